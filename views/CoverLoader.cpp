#include "CoverLoader.h"
#include "CoverImage.h"
#include "client/LibraryClient.h"

#include <algorithm>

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
void CoverLoader::load (const juce::String& address, const juce::File& cacheFile, std::function<void (juce::Image)> onLoaded,
                        const juce::String& key)
{
    waiting.push_back ({ key, address, cacheFile, std::move (onLoaded) });
    startWaiting();
}

void CoverLoader::preferFirst (const juce::StringArray& keys)
{
    // Each one found moves just behind those moved before it; the others keep their order.
    auto front = waiting.begin();

    for (const auto& key : keys)
    {
        const auto found = std::find_if (front, waiting.end(), [&key] (const Waiting& w) { return w.key == key; });

        if (found != waiting.end())
        {
            std::rotate (front, found, std::next (found));
            ++front;
        }
    }
}

void CoverLoader::startWaiting()
{
    // As many as the client fetches at once: more would only wait in its pool, out of reach.
    while (underWay < LibraryClient::coverFetchesAtOnce && ! waiting.empty())
    {
        auto cover = std::move (waiting.front());
        waiting.pop_front();
        ++underWay;
        start (std::move (cover));
    }
}

void CoverLoader::finish (const std::function<void (juce::Image)>& onLoaded, const juce::Image& image)
{
    --underWay;
    onLoaded (image);
    startWaiting();
}

void CoverLoader::start (Waiting cover)
{
    run ([this, address = cover.address, cacheFile = cover.cacheFile, onLoaded = std::move (cover.onLoaded)]
    {
        if (auto cached = readCached (cacheFile); cached.isValid())
        {
            post ([this, onLoaded, cached] { finish (onLoaded, cached); });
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
                    post ([this, onLoaded, image] { finish (onLoaded, image); });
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
