#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>

class LibraryClient;

/** Pack covers: the disk cache named by the 64-bit hash of the cover's address, and a small
    pool that reads, decodes and stores them off the message thread. A cover that is not cached
    yet is fetched through the client's pool of covers, whose exchanges are cut short when it goes.

    Covers wait in a queue of their own and only a few are under way at once, so that the ones
    asked for first (`preferFirst`: the tiles in view) overtake a long list of others.

    The pool's jobs are waited for when the loader goes, covers still waiting are dropped, and
    nothing it posts runs after that, so no cover work outlives the view that owns the loader. */
class CoverLoader
{
public:
    explicit CoverLoader (LibraryClient& client);
    ~CoverLoader();

    /** The cache file of a cover address: "Caches/covers/<hash>.img" in the program's folder. */
    static juce::File cacheFileFor (const juce::String& imageAddress);

    /** Loads one cover: from its cache file when that holds a picture of at least 100 bytes,
        else fetched, and then kept in the cache when it came with status 200, holds more than
        100 bytes and decodes. `onLoaded` gets the picture, null when there was none, on the
        message thread; never once the loader has started to go away. `key` names the cover for
        `preferFirst`. */
    void load (const juce::String& address, const juce::File& cacheFile, std::function<void (juce::Image)> onLoaded,
               const juce::String& key = {});

    /** Moves the waiting covers of these keys to the front of the queue, in this order. */
    void preferFirst (const juce::StringArray& keys);

    /** The cache file's picture, or null when the file is missing, shorter than 100 bytes or
        not a picture. */
    static juce::Image readCached (const juce::File& cacheFile);

    /** Decodes fetched bytes, and stores them in the cache file when they are worth keeping. */
    static juce::Image keepFetched (int status, const juce::MemoryBlock& bytes, const juce::File& cacheFile);

    /** Covers waiting or under way. */
    int pendingJobs() const     { return (int) waiting.size() + underWay; }

private:
    struct Waiting
    {
        juce::String key, address;
        juce::File cacheFile;
        std::function<void (juce::Image)> onLoaded;
    };

    void startWaiting();
    void start (Waiting cover);
    void finish (const std::function<void (juce::Image)>& onLoaded, const juce::Image& image);
    void run (std::function<void()> task);

    /** Runs on the message thread unless the loader has started to go away by then. */
    template <typename Call>
    void post (Call&& call)
    {
        juce::MessageManager::callAsync ([alive = aliveFlag, call = std::forward<Call> (call)]() mutable
        {
            if (*alive)
                call();
        });
    }

    LibraryClient& client;
    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);
    juce::ThreadPool pool { 2 };
    std::deque<Waiting> waiting;
    int underWay = 0;

    JUCE_DECLARE_NON_COPYABLE (CoverLoader)
};
