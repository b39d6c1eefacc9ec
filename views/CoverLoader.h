#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LibraryClient;

/** Pack covers: the disk cache named by the 64-bit hash of the cover's address, and the jobs
    that read, decode and store them off the message thread. A cover that is not cached yet is
    fetched through the client's pool of covers, whose exchanges are cut short when it goes.

    Covers wait in queues of their own, one for the cache and one for fetches, and only a few of
    each are under way at once, so that the ones asked for first (`preferFirst`: the tiles in
    view) overtake a long list of others, and slow fetches hold up no cover in the cache.

    The jobs run on the client's pool of cover work, which lives as long as the processor, and
    share with the loader only the state they use. The loader never waits for them: when it
    goes, the covers still waiting are dropped, its fetches are cut short, a job under way runs
    to its end (decoding is bounded), and what it posts does nothing, so no cover work touches
    the view that owned it. */
class CoverLoader
{
public:
    explicit CoverLoader (LibraryClient& client);
    ~CoverLoader();

    /** The cache file of a cover address: "Caches/covers/<hash>.img" in the program's folder. */
    static juce::File cacheFileFor (const juce::String& imageAddress);

    /** Loads one cover: from its cache file when that holds a picture of at least 100 bytes,
        else fetched, and then kept in the cache when it came with status 200, holds more than
        100 bytes and decodes. A cache file that gives no picture is removed. `onLoaded` gets
        the picture, null when there was none, on the message thread; never once the loader has
        started to go away. `key` names the cover for `preferFirst`. */
    void load (const juce::String& address, const juce::File& cacheFile, std::function<void (juce::Image)> onLoaded,
               const juce::String& key = {});

    /** Moves the waiting covers of these keys to the front of the queue, in this order. */
    void preferFirst (const juce::StringArray& keys);

    /** Turns a cover's bytes into its picture, on a job's thread. Tests put a slower one in
        place; a job keeps the one it started with. */
    using Decoder = std::function<juce::Image (const juce::MemoryBlock&)>;
    void setDecoder (Decoder decoder);

    /** Covers waiting or under way. */
    int pendingJobs() const;

private:
    struct State;
    struct Waiting;

    static void startWaiting (const std::shared_ptr<State>& state);
    static void read (const std::shared_ptr<State>& state, Waiting cover);
    static void fetch (const std::shared_ptr<State>& state, Waiting cover);

    /** The cache file's picture; null, and the file removed, when it is shorter than 100 bytes
        or no picture. */
    static juce::Image readCached (const juce::File& cacheFile, const Decoder& decode);

    /** Decodes fetched bytes, and stores them in the cache file when they are worth keeping. */
    static juce::Image keepFetched (int status, const juce::MemoryBlock& bytes, const juce::File& cacheFile, const Decoder& decode);

    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (CoverLoader)
};
