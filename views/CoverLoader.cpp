#include "CoverLoader.h"
#include "CoverImage.h"
#include "client/LibraryClient.h"

#include <algorithm>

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

    LibraryClient& client;      // used on the message thread while `alive` only
    bool alive = true;
    std::deque<Waiting> waiting;
    int underWay = 0;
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
    return (int) state->waiting.size() + state->underWay;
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
    auto& waiting = state->waiting;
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

void CoverLoader::startWaiting (const std::shared_ptr<State>& state)
{
    // As many as the client fetches at once: more would only wait in its pool, out of reach.
    while (state->underWay < LibraryClient::coverFetchesAtOnce && ! state->waiting.empty())
    {
        auto cover = std::move (state->waiting.front());
        state->waiting.pop_front();
        ++state->underWay;
        start (state, std::move (cover));
    }
}

void CoverLoader::finish (const std::shared_ptr<State>& state, const Waiting& cover, const juce::Image& image)
{
    --state->underWay;
    cover.onLoaded (image);
    startWaiting (state);
}

void CoverLoader::start (const std::shared_ptr<State>& state, Waiting cover)
{
    state->run ([state, cover = std::move (cover), decode = state->decoder]() mutable
    {
        auto cached = readCached (cover.cacheFile, decode);

        // Not cached, or a cached file that is not a picture: fetch it again.
        State::post (state, [state, cover = std::move (cover), cached]() mutable
        {
            if (cached.isValid())
                finish (state, cover, cached);
            else
                fetch (state, std::move (cover));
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
            State::post (state, [state, cover = std::move (cover), image] { finish (state, cover, image); });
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
