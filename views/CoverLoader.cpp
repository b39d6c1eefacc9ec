#include "CoverLoader.h"
#include "client/LibraryClient.h"

namespace
{
    constexpr int minimumCachedBytes = 100;
    constexpr int connectionTimeoutMs = 10000;
    constexpr int teardownWaitMs = 4000;

    class CoverJob final : public juce::ThreadPoolJob
    {
    public:
        explicit CoverJob (std::function<void (juce::ThreadPoolJob&)> taskToRun)
            : juce::ThreadPoolJob ("cover"), task (std::move (taskToRun)) {}

        JobStatus runJob() override
        {
            if (! shouldExit())
                task (*this);

            return jobHasFinished;
        }

    private:
        std::function<void (juce::ThreadPoolJob&)> task;
    };

    /** Cancels the exchange from the thread that asks the job to exit. */
    class CancelOnExit final : private juce::Thread::Listener
    {
    public:
        CancelOnExit (juce::ThreadPoolJob& jobToWatch, juce::WebInputStream& streamToCancel)
            : job (jobToWatch), stream (streamToCancel)
        {
            job.addListener (this);
        }

        ~CancelOnExit() override    { job.removeListener (this); }

    private:
        void exitSignalSent() override      { stream.cancel(); }

        juce::ThreadPoolJob& job;
        juce::WebInputStream& stream;
    };

    juce::Image decode (const juce::MemoryBlock& bytes)
    {
        return bytes.isEmpty() ? juce::Image() : juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    }
}

CoverLoader::CoverLoader() = default;

CoverLoader::~CoverLoader()
{
    pool.removeAllJobs (true, teardownWaitMs);
}

juce::File CoverLoader::cacheFileFor (const juce::String& imageAddress)
{
    return LibraryClient::appDataFolder ("Caches").getChildFile ("covers")
               .getChildFile (juce::String::toHexString (imageAddress.hashCode64()) + ".img");
}

CoverLoader::Download CoverLoader::download (const juce::URL& address, juce::ThreadPoolJob& job)
{
    Download result;
    const auto scheme = address.getScheme().toLowerCase();

    if ((scheme != "http" && scheme != "https") || address.getDomain().isEmpty() || job.shouldExit())
        return result;

    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    const CancelOnExit cancel (job, stream);

    if (job.shouldExit() || ! stream.connect (nullptr))
        return result;

    result.status = stream.getStatusCode();

    juce::MemoryOutputStream body (result.bytes, false);
    body.writeFromInputStream (stream, -1);
    body.flush();

    // A body that broke off is no cover.
    if (stream.isError() || job.shouldExit()
        || (stream.getTotalLength() >= 0 && (juce::int64) result.bytes.getSize() != stream.getTotalLength()))
        result.status = 0;

    return result;
}

juce::Image CoverLoader::read (const juce::URL& address, const juce::File& cacheFile, juce::ThreadPoolJob& job)
{
    juce::MemoryBlock cached;

    if (cacheFile.existsAsFile() && cacheFile.loadFileAsData (cached) && cached.getSize() >= (size_t) minimumCachedBytes)
        if (auto image = decode (cached); image.isValid())
            return image;

    // Not cached, or a cached file that is not a picture: fetch it again.
    auto fetched = download (address, job);

    if (fetched.status <= 0)
        return {};

    auto image = decode (fetched.bytes);

    if (fetched.status == 200 && image.isValid() && fetched.bytes.getSize() > (size_t) minimumCachedBytes)
    {
        // Other jobs may be creating the same folders at this very moment, and the framework gives
        // up when a level it is making appears meanwhile: what counts is that it exists afterwards.
        const auto folder = cacheFile.getParentDirectory();

        for (int attempt = 0; attempt < 4 && ! folder.isDirectory(); ++attempt)
            folder.createDirectory();

        if (folder.isDirectory())
            cacheFile.replaceWithData (fetched.bytes.getData(), fetched.bytes.getSize());
    }

    return fetched.status == 200 ? image : juce::Image();
}

void CoverLoader::run (std::function<void (juce::ThreadPoolJob&)> task)
{
    pool.addJob (new CoverJob (std::move (task)), true);
}
