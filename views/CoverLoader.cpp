#include "CoverLoader.h"
#include "client/LibraryClient.h"

namespace
{
    constexpr size_t minimumCachedBytes = 100;
    constexpr int connectionTimeoutMs = 10000;
    constexpr int teardownWaitMs = 4000;
    constexpr juce::int64 maximumCoverBytes = 16 << 20;   // far above any cover; a bound for a hostile reply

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

CoverLoader::CoverLoader()
    : fetcher ([this] (const juce::String& address, FetchCallback onDone) { fetchOnPool (address, std::move (onDone)); })
{
}

CoverLoader::~CoverLoader()
{
    *aliveFlag = false;
    pool.removeAllJobs (true, teardownWaitMs);
}

juce::File CoverLoader::cacheFileFor (const juce::String& imageAddress)
{
    return LibraryClient::appDataFolder ("Caches").getChildFile ("covers")
               .getChildFile (juce::String::toHexString (imageAddress.hashCode64()) + ".img");
}

//==============================================================================
void CoverLoader::load (const juce::String& address, const juce::File& cacheFile, std::function<void (juce::Image)> onLoaded)
{
    run ([this, address, cacheFile, onLoaded = std::move (onLoaded)] (juce::ThreadPoolJob&) mutable
    {
        if (auto cached = readCached (cacheFile); cached.isValid())
        {
            post ([onLoaded, cached] { onLoaded (cached); });
            return;
        }

        // Not cached, or a cached file that is not a picture: fetch it again.
        post ([this, address, cacheFile, onLoaded]
        {
            fetcher (address, [this, alive = aliveFlag, cacheFile, onLoaded] (int status, juce::MemoryBlock bytes)
            {
                if (! *alive)
                    return;

                run ([this, status, bytes = std::move (bytes), cacheFile, onLoaded] (juce::ThreadPoolJob&)
                {
                    auto image = keepFetched (status, bytes, cacheFile);
                    post ([onLoaded, image] { onLoaded (image); });
                });
            });
        });
    });
}

juce::Image CoverLoader::readCached (const juce::File& cacheFile)
{
    juce::MemoryBlock cached;

    if (cacheFile.existsAsFile() && cacheFile.loadFileAsData (cached) && cached.getSize() >= minimumCachedBytes)
        return decode (cached);

    return {};
}

juce::Image CoverLoader::keepFetched (int status, const juce::MemoryBlock& bytes, const juce::File& cacheFile)
{
    // An error page is no cover, even when it happens to be a picture.
    if (status != 200)
        return {};

    auto image = decode (bytes);

    if (image.isValid() && bytes.getSize() > minimumCachedBytes)
    {
        // Other jobs may be creating the same folders at this very moment, and the framework gives
        // up when a level it is making appears meanwhile: what counts is that it exists afterwards.
        const auto folder = cacheFile.getParentDirectory();

        for (int attempt = 0; attempt < 4 && ! folder.isDirectory(); ++attempt)
            folder.createDirectory();

        if (folder.isDirectory())
            cacheFile.replaceWithData (bytes.getData(), bytes.getSize());
    }

    return image;
}

//==============================================================================
void CoverLoader::fetchOnPool (const juce::String& address, FetchCallback onDone)
{
    run ([this, address, onDone = std::move (onDone)] (juce::ThreadPoolJob& job)
    {
        auto [status, bytes] = download (juce::URL::createWithoutParsing (address), job);
        post ([onDone, status = status, bytes = std::move (bytes)] { onDone (status, bytes); });
    });
}

std::pair<int, juce::MemoryBlock> CoverLoader::download (const juce::URL& address, juce::ThreadPoolJob& job)
{
    const auto scheme = address.getScheme().toLowerCase();

    if ((scheme != "http" && scheme != "https") || address.getDomain().isEmpty() || job.shouldExit())
        return {};

    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    const CancelOnExit cancel (job, stream);

    if (job.shouldExit() || ! stream.connect (nullptr))
        return {};

    if (stream.getTotalLength() > maximumCoverBytes)
        return {};

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream body (bytes, false);
    body.writeFromInputStream (stream, maximumCoverBytes + 1);
    body.flush();

    // A body that broke off, or that never ends, is no cover.
    if (stream.isError() || job.shouldExit() || (juce::int64) bytes.getSize() > maximumCoverBytes
        || (stream.getTotalLength() >= 0 && (juce::int64) bytes.getSize() != stream.getTotalLength()))
        return {};

    return { stream.getStatusCode(), std::move (bytes) };
}

void CoverLoader::run (std::function<void (juce::ThreadPoolJob&)> task)
{
    pool.addJob (new CoverJob (std::move (task)), true);
}
