// processBlock must never allocate, lock or read a file: this binary counts every heap
// allocation, mutex lock and read(2) made on the thread that runs it, by standing in for the
// C allocator (operator new goes through it too), pthread_mutex_lock and read.
#include "support/TestSupport.h"
#include "support/SineFiles.h"
#include "processor/LibraryProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// A sanitizer's runtime replaces the allocator itself and is not ready when the first
// allocation comes: there the counting steps aside and its tests are skipped.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define PLIMSO_SANITIZED_BUILD 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (memory_sanitizer)
  #define PLIMSO_SANITIZED_BUILD 1
 #endif
#endif

#ifndef PLIMSO_SANITIZED_BUILD
 #define PLIMSO_SANITIZED_BUILD 0
#endif

#if ! PLIMSO_SANITIZED_BUILD
extern "C"
{
    // glibc's own entry points. The functions below forward to them, because calling malloc or
    // read by name from inside a replacement would only call the replacement again.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    ssize_t __read (int, void*, size_t);
}

namespace
{
    // Thread-local, so that work on another thread, such as the decoding of a preview, never adds
    // to the counts of the thread under test.
    thread_local bool countingAllocations = false;
    thread_local long allocationCount = 0, lockCount = 0, readCount = 0;

    inline void noteAllocation()
    {
        if (countingAllocations)
            ++allocationCount;
    }

    // Counting lasts as long as the object. The constructor zeroes the counters before it turns
    // counting on; the destructor only turns it off. Two must not overlap on one thread: the inner
    // one would wipe the outer one's counts and end its counting early.
    struct ScopedAllocationCount
    {
        ScopedAllocationCount()     { allocationCount = lockCount = readCount = 0; countingAllocations = true; }
        ~ScopedAllocationCount()    { countingAllocations = false; }
        long count() const          { return allocationCount; }
        long locks() const          { return lockCount; }
        long reads() const          { return readCount; }
    };

    using MutexLock = int (*) (pthread_mutex_t*);
    // Looked up once, at start-up. RTLD_NEXT finds the definition that follows this binary's own
    // in the search order; a plain lookup by name would lead back to the hook.
    const MutexLock realMutexLock = (MutexLock) dlsym (RTLD_NEXT, "pthread_mutex_lock");
}

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (countingAllocations)
            ++lockCount;

        return realMutexLock (mutex);
    }

    ssize_t read (int fd, void* destination, size_t bytes)
    {
        if (countingAllocations)
            ++readCount;

        return __read (fd, destination, bytes);
    }
}

extern "C"
{
    // Each of these counts first and then passes the request to glibc, so the memory still comes
    // from its heap and free needs no replacement.
    void* malloc (size_t size)                  { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)        { noteAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size)        { noteAllocation(); return __libc_realloc (p, size); }
    void* aligned_alloc (size_t a, size_t size) { noteAllocation(); return __libc_memalign (a, size); }
    void* memalign (size_t a, size_t size)      { noteAllocation(); return __libc_memalign (a, size); }

    int posix_memalign (void** out, size_t a, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (a, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
}
#else
namespace
{
    // The same interface with constant zeros, so that the tests compile in a sanitizer build too;
    // the skip macro leaves them before a zero could pass for a measurement.
    struct ScopedAllocationCount
    {
        long count() const          { return 0; }
        long locks() const          { return 0; }
        long reads() const          { return 0; }
    };
}
#endif

// A macro and not a function: GTEST_SKIP returns from the function it stands in, which has to be
// the test itself.
#define SKIP_IN_A_SANITIZER_BUILD() \
    if (PLIMSO_SANITIZED_BUILD) GTEST_SKIP() << "the sanitizer's runtime owns the allocator"

// Backs up the zeros expected further down: if the hooks were not in effect, every count would be
// zero and those tests would pass without measuring anything.
TEST (ProcessorAllocation, HookSeesAllocations)
{
    SKIP_IN_A_SANITIZER_BUILD();

    ScopedAllocationCount counter;
    auto* p = new int[16];
    delete[] p;
    EXPECT_GT (counter.count(), 0);
}

TEST (ProcessorAllocation, HookSeesLocksAndReads)
{
    SKIP_IN_A_SANITIZER_BUILD();

    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("hook.txt");
    file.replaceWithText ("something to read");
    juce::CriticalSection lock;

    ScopedAllocationCount counter;
    { const juce::ScopedLock sl (lock); }
    EXPECT_TRUE (file.loadFileAsString().isNotEmpty());
    EXPECT_GT (counter.locks(), 0);
    EXPECT_GT (counter.reads(), 0);
}

namespace
{
    juce::File scratch (const juce::String& name)
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
    }

    struct Counts { long allocations = 0, locks = 0, reads = 0; };

    /** Blocks on this thread with everything counted; between blocks, uncounted, it waits
        for the preview to decode, so the blocks carry sound. A processor that renders
        offline waits inside processBlock instead, and that wait is counted too. */
    Counts playBlocks (LibraryProcessor& processor, int numBlocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        Counts counts;

        for (int i = 0; i < numBlocks; ++i)
        {
            // Each block gets its own ten seconds. If they run out the block is processed anyway,
            // so a stalled decoder cannot hang this loop.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

            while (! processor.isNonRealtime() && ! processor.transport.isReadyFor (blockSize)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            // Starts again from zero for each block, so the sums below add each block once. It is
            // created after the wait, so that polling and sleeping are not charged to
            // processBlock.
            ScopedAllocationCount counter;
            processor.processBlock (buffer, midi);
            counts.allocations += counter.count();
            counts.locks += counter.locks();
            counts.reads += counter.reads();
        }

        return counts;
    }
}

// The name is both the stem of the sound file and the test's name, so it must be unique in the
// table and hold only letters, digits and underscores.
struct AllocationCase
{
    const char* name;
    double fileRate, hostRate;
    int block;
    bool mp3;
    bool offline = false;
};

class ProcessBlock : public ::testing::TestWithParam<AllocationCase> {};

TEST_P (ProcessBlock, NeverAllocatesLocksOrReads)
{
    SKIP_IN_A_SANITIZER_BUILD();

    const auto& c = GetParam();
    testing_support::SineSound sound;
    sound.sampleRate = c.fileRate;
    sound.seconds = 1.0;
    const auto file = c.mp3 ? testing_support::writeSineMp3 (scratch (juce::String (c.name) + ".mp3"), sound)
                            : testing_support::writeSineWav (scratch (juce::String (c.name) + ".wav"), sound);

    LibraryProcessor processor;
    processor.setNonRealtime (c.offline);
    processor.prepareToPlay (c.hostRate, c.block);
    const auto blocksPerSecond = (int) (c.hostRate / c.block);

    const auto expectNone = [&] (const Counts& counts, const char* step)
    {
        EXPECT_EQ (counts.allocations, 0) << step;
        EXPECT_EQ (counts.locks, 0) << step;
        EXPECT_EQ (counts.reads, 0) << step;
    };

    ASSERT_TRUE (processor.startPreview (file));
    expectNone (playBlocks (processor, 4, c.block), "start");
    expectNone (playBlocks (processor, blocksPerSecond / 4, c.block), "steady play");
    // Little of the one-second file is used up by now: with blocks of 2048 at 44100 Hz it is 4 + 5
    // blocks, 18432 samples or about 0.42 s.
    EXPECT_TRUE (processor.transport.isPlaying());

    ASSERT_TRUE (processor.startPreview (file));
    expectNone (playBlocks (processor, blocksPerSecond / 4, c.block), "restart while playing");

    // Picks a rate the host is not using, so the rate really changes. blocksPerSecond keeps its
    // value from the old rate.
    processor.prepareToPlay (c.hostRate == 48000.0 ? 44100.0 : 48000.0, c.block);
    expectNone (playBlocks (processor, blocksPerSecond / 4, c.block), "rate change while playing");

    processor.stopPreview();
    expectNone (playBlocks (processor, 8, c.block), "stop");

    ASSERT_TRUE (processor.startPreview (file));
    // Enough to pass the end in each row: the shortest run, 42 blocks of 2048 samples at the new
    // 48000 Hz, lasts about 1.79 s against one second of sound.
    expectNone (playBlocks (processor, blocksPerSecond * 2, c.block), "to the end of the file");
    EXPECT_FALSE (processor.transport.isPlaying());
}

// Each row plays at unequal file and host rates at some point: where the two agree here, the rate
// change in the middle of the test makes them differ.
INSTANTIATE_TEST_SUITE_P (Table, ProcessBlock, ::testing::Values (
    AllocationCase { "wav_48000_block_64", 48000.0, 48000.0, 64, false },
    AllocationCase { "wav_48000_block_512", 48000.0, 48000.0, 512, false },
    AllocationCase { "upsampling_44100_to_48000", 44100.0, 48000.0, 480, false },
    AllocationCase { "mp3_22050_at_44100_block_2048", 22050.0, 44100.0, 2048, true },
    AllocationCase { "mp3_44100_at_44100_block_127", 44100.0, 44100.0, 127, true },
    AllocationCase { "offline_mp3_44100_at_48000_block_512", 44100.0, 48000.0, 512, true, true },
    AllocationCase { "offline_wav_48000_block_64", 48000.0, 48000.0, 64, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });
