#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** Pack covers: the disk cache named by the 64-bit hash of the cover's address, the fetch of a
    cover that is not cached yet, and a small pool that reads, decodes and stores them off the
    message thread.

    The pool's jobs are cut short and waited for when the loader goes, and nothing it posts runs
    after that, so no cover work outlives the view that owns the loader. */
class CoverLoader
{
public:
    CoverLoader();
    ~CoverLoader();

    /** The cache file of a cover address: "Caches/covers/<hash>.img" in the program's folder. */
    static juce::File cacheFileFor (const juce::String& imageAddress);

    /** A fetched cover: the reply's status (0 when nothing answered, the body broke off, or the
        address is not http or https) and the body's bytes as they came. */
    using FetchCallback = std::function<void (int status, juce::MemoryBlock body)>;

    /** Fetches a cover's bytes and calls back on the message thread. */
    using Fetcher = std::function<void (const juce::String& address, FetchCallback onDone)>;

    /** Loads one cover: from its cache file when that holds a picture of at least 100 bytes,
        else fetched, and then kept in the cache when it came with status 200, holds more than
        100 bytes and decodes. `onLoaded` gets the picture, null when there was none, on the
        message thread; never once the loader has started to go away. */
    void load (const juce::String& address, const juce::File& cacheFile, std::function<void (juce::Image)> onLoaded);

    /** How covers are fetched; by default on this loader's own pool (see fetchOnPool). */
    Fetcher fetcher;

    /** The cache file's picture, or null when the file is missing, shorter than 100 bytes or
        not a picture. */
    static juce::Image readCached (const juce::File& cacheFile);

    /** Decodes fetched bytes, and stores them in the cache file when they are worth keeping. */
    static juce::Image keepFetched (int status, const juce::MemoryBlock& bytes, const juce::File& cacheFile);

    /** One cover exchange: http and https only, cut short when `job` is asked to exit. */
    static std::pair<int, juce::MemoryBlock> download (const juce::URL& address, juce::ThreadPoolJob& job);

    /** Jobs queued or running. */
    int pendingJobs() const     { return pool.getNumJobs(); }

private:
    void fetchOnPool (const juce::String& address, FetchCallback onDone);
    void run (std::function<void (juce::ThreadPoolJob&)> task);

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

    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);
    juce::ThreadPool pool { 2 };

    JUCE_DECLARE_NON_COPYABLE (CoverLoader)
};
