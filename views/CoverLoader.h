#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Pack covers: the disk cache named by the 64-bit hash of the cover's address, the fetch of
    a cover that is not cached yet, and a small pool that does both off the message thread.

    The pool's jobs are cut short and waited for when the loader goes, so no cover work
    outlives the view that owns it. */
class CoverLoader
{
public:
    CoverLoader();
    ~CoverLoader();

    /** The cache file of a cover address: "Caches/covers/<hash>.img" in the program's folder. */
    static juce::File cacheFileFor (const juce::String& imageAddress);

    /** What one cover fetch brought back; status 0 when nothing answered. */
    struct Download
    {
        int status = 0;
        juce::MemoryBlock bytes;
    };

    /** Fetches a cover's bytes from an http or https address; anything else makes no request.
        Cut short when `job` is asked to exit. */
    static Download download (const juce::URL& address, juce::ThreadPoolJob& job);

    /** The cover from its cache file when that holds a picture of at least 100 bytes, else from
        its address; a fetched cover is cached when it came with status 200, holds more than
        100 bytes and decodes. A null image when none could be had. Runs on a pool thread. */
    static juce::Image read (const juce::URL& address, const juce::File& cacheFile, juce::ThreadPoolJob& job);

    /** Runs `task` on the pool; it is told to stop (`shouldExit`) when the loader goes. */
    void run (std::function<void (juce::ThreadPoolJob&)> task);

    /** Jobs queued or running. */
    int pendingJobs() const     { return pool.getNumJobs(); }

private:
    juce::ThreadPool pool { 2 };

    JUCE_DECLARE_NON_COPYABLE (CoverLoader)
};
