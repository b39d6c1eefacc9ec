#include "CoverLoader.h"
#include "CoverImage.h"
#include "client/LibraryClient.h"

#include <algorithm>
#include <deque>

namespace
{
    constexpr size_t minimumCachedBytes = 100;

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

    juce::Image decodeCover (const juce::MemoryBlock& bytes)
    {
        return covers::decodeCover (bytes.getData(), bytes.getSize());
    }
}

struct CoverLoader::Waiting
{
    juce::String key, address;
    juce::File cacheFile;
    std::function<void (juce::Image)> onLoaded;
};

/** What the loader shares with its jobs. Everything but the decoder's copy in a job is read
    and written on the message thread. */
struct CoverLoader::State
{
    explicit State (LibraryClient& c) : client (c) {}

    /** Runs `call` on the message thread, unless the loader has gone by then. */
    template <typename Call>
    static void post (const std::shared_ptr<State>& state, Call&& call)
    {
        juce::MessageManager::callAsync ([state, call = std::forward<Call> (call)]() mutable
        {
            if (state->alive)
                call();
        });
    }

    /** Runs `task` on the client's pool of cover work, which outlives every view. */
    void run (std::function<void()> task)
    {
        client.coverWorkPool.addJob (new CoverJob (std::move (task)), true);
    }

    /** Queues a cover not in the cache; one of the preferred ones goes behind the preferred
        ones already at the front, which a cover read from the cache can't hold up. */
    void queueFetch (Waiting cover)
    {
        if (! preferred.contains (cover.key))
        {
            toFetch.push_back (std::move (cover));
            return;
        }

        const auto at = std::find_if (toFetch.begin(), toFetch.end(), [this] (const Waiting& w) { return ! preferred.contains (w.key); });
        toFetch.insert (at, std::move (cover));
    }

    LibraryClient& client;      // used on the message thread while `alive` only
    bool alive = true;
    std::deque<Waiting> waiting;    // not yet looked for in the cache
    std::deque<Waiting> toFetch;    // not in the cache
    int reading = 0, fetching = 0;
    juce::StringArray preferred;    // the keys of the last preferFirst
    Decoder decoder = decodeCover;
};

CoverLoader::CoverLoader (LibraryClient& client)
    : state (std::make_shared<State> (client))
{
}

CoverLoader::~CoverLoader()
{
    // Nothing is waited for: a job under way finds the loader gone when its result arrives, and
    // the fetches of this loader give their slots to those of the view that comes next.
    state->alive = false;
    state->waiting.clear();
    state->toFetch.clear();
    state->client.cancelCoverFetches (state.get());
}

juce::File CoverLoader::cacheFileFor (const juce::String& imageAddress)
{
    return LibraryClient::appDataFolder ("Caches").getChildFile ("covers")
               .getChildFile (juce::String::toHexString (imageAddress.hashCode64()) + ".img");
}

void CoverLoader::setDecoder (Decoder decoder)
{
    state->decoder = std::move (decoder);
}

int CoverLoader::pendingJobs() const
{
    return (int) (state->waiting.size() + state->toFetch.size()) + state->reading + state->fetching;
}

//==============================================================================
void CoverLoader::load (const juce::String& address, const juce::File& cacheFile, std::function<void (juce::Image)> onLoaded,
                        const juce::String& key)
{
    state->waiting.push_back ({ key, address, cacheFile, std::move (onLoaded) });
    startWaiting (state);
}

void CoverLoader::preferFirst (const juce::StringArray& keys)
{
    // Each one found moves just behind those moved before it; the others keep their order.
    // Those still being looked for in the cache keep their place when they come to be fetched.
    state->preferred = keys;

    for (auto* queue : { &state->waiting, &state->toFetch })
    {
        auto front = queue->begin();

        for (const auto& key : keys)
        {
            const auto found = std::find_if (front, queue->end(), [&key] (const Waiting& w) { return w.key == key; });

            if (found != queue->end())
            {
                std::rotate (front, found, std::next (found));
                ++front;
            }
        }
    }
}

void CoverLoader::startWaiting (const std::shared_ptr<State>& state)
{
    // Reads of the cache and fetches each have their few places, so that covers still to be
    // fetched, however slow, never hold up those in the cache. As many reads as the pool of
    // cover work runs at once, as many fetches as the client makes: more would only wait in
    // those pools, out of reach of the reordering.
    while (state->reading < LibraryClient::coverWorkThreads && ! state->waiting.empty())
    {
        auto cover = std::move (state->waiting.front());
        state->waiting.pop_front();
        ++state->reading;
        read (state, std::move (cover));
    }

    while (state->fetching < LibraryClient::coverFetchesAtOnce && ! state->toFetch.empty())
    {
        auto cover = std::move (state->toFetch.front());
        state->toFetch.pop_front();
        ++state->fetching;
        fetch (state, std::move (cover));
    }
}

void CoverLoader::read (const std::shared_ptr<State>& state, Waiting cover)
{
    state->run ([state, cover = std::move (cover), decode = state->decoder]() mutable
    {
        auto cached = readCached (cover.cacheFile, decode);

        // Not cached, or a cached file that is not a picture: fetch it again.
        State::post (state, [state, cover = std::move (cover), cached]() mutable
        {
            --state->reading;

            if (cached.isValid())
                cover.onLoaded (cached);
            else
                state->queueFetch (std::move (cover));

            startWaiting (state);
        });
    });
}

void CoverLoader::fetch (const std::shared_ptr<State>& state, Waiting cover)
{
    const auto address = cover.address;

    state->client.fetchCover (address, [state, cover = std::move (cover)] (int status, juce::MemoryBlock bytes) mutable
    {
        if (! state->alive)
            return;

        state->run ([state, status, bytes = std::move (bytes), cover = std::move (cover), decode = state->decoder]() mutable
        {
            auto image = keepFetched (status, bytes, cover.cacheFile, decode);

            State::post (state, [state, cover = std::move (cover), image]
            {
                --state->fetching;
                cover.onLoaded (image);
                startWaiting (state);
            });
        });
    }, state.get());
}

juce::Image CoverLoader::readCached (const juce::File& cacheFile, const Decoder& decode)
{
    if (! cacheFile.existsAsFile())
        return {};

    juce::MemoryBlock cached;
    juce::Image image;

    if (cacheFile.loadFileAsData (cached) && cached.getSize() >= minimumCachedBytes)
        image = decode (cached);

    // A file that gives no picture would be read again at every start.
    if (! image.isValid())
        cacheFile.deleteFile();

    return image;
}

juce::Image CoverLoader::keepFetched (int status, const juce::MemoryBlock& bytes, const juce::File& cacheFile, const Decoder& decode)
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
