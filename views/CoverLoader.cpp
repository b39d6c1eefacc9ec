#include "CoverLoader.h"
#include "CoverImage.h"
#include "client/LibraryClient.h"

namespace
{
    constexpr size_t minimumCachedBytes = 100;
    constexpr int teardownWaitMs = 4000;

    class CoverJob final : public juce::ThreadPoolJob
    {
    public:
        explicit CoverJob (std::function<void()> taskToRun)
            : juce::ThreadPoolJob ("cover"), task (std::move (taskToRun)) {}

        JobStatus runJob() override
        {
            if (! shouldExit())
                task();

            return jobHasFinished;
        }

    private:
        std::function<void()> task;
    };

    juce::Image decode (const juce::MemoryBlock& bytes)
    {
        return covers::decodeCover (bytes.getData(), bytes.getSize());
    }
}

CoverLoader::CoverLoader (LibraryClient& clientToFetchWith)
    : client (clientToFetchWith)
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
    run ([this, address, cacheFile, onLoaded = std::move (onLoaded)] () mutable
    {
        if (auto cached = readCached (cacheFile); cached.isValid())
        {
            post ([onLoaded, cached] { onLoaded (cached); });
            return;
        }

        // Not cached, or a cached file that is not a picture: fetch it again.
        post ([this, address, cacheFile, onLoaded]
        {
            client.fetchCover (address, [this, alive = aliveFlag, cacheFile, onLoaded] (int status, juce::MemoryBlock bytes)
            {
                if (! *alive)
                    return;

                run ([this, status, bytes = std::move (bytes), cacheFile, onLoaded]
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
void CoverLoader::run (std::function<void()> task)
{
    pool.addJob (new CoverJob (std::move (task)), true);
}
