// processBlock must never allocate: this binary counts every heap allocation made on the
// thread that runs it, by standing in for the C allocator (operator new goes through it too).
#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace
{
    thread_local bool countingAllocations = false;
    thread_local long allocationCount = 0;

    inline void noteAllocation()
    {
        if (countingAllocations)
            ++allocationCount;
    }

    struct ScopedAllocationCount
    {
        ScopedAllocationCount()     { allocationCount = 0; countingAllocations = true; }
        ~ScopedAllocationCount()    { countingAllocations = false; }
        long count() const          { return allocationCount; }
    };
}

extern "C"
{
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
    struct ScopedAllocationCount
    {
        long count() const          { return 0; }
    };
}
#endif

#define SKIP_IN_A_SANITIZER_BUILD() \
    if (PLIMSO_SANITIZED_BUILD) GTEST_SKIP() << "the sanitizer's runtime owns the allocator"

TEST (ProcessorAllocation, HookSeesAllocations)
{
    SKIP_IN_A_SANITIZER_BUILD();

    ScopedAllocationCount counter;
    auto* p = new int[16];
    delete[] p;
    EXPECT_GT (counter.count(), 0);
}

TEST (ProcessorAllocation, ProcessBlockAllocatesNothing)
{
    SKIP_IN_A_SANITIZER_BUILD();

    const auto file = testing_support::writeConstantWav (
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("allocation-preview.wav"),
        48000.0, 48000 * 5, 0.5f, 0.25f);

    struct Case { double rate; int block; };

    for (const auto c : { Case { 48000.0, 64 }, Case { 48000.0, 512 }, Case { 44100.0, 2048 } })
    {
        LibraryProcessor processor;
        processor.prepareToPlay (c.rate, c.block);
        ASSERT_TRUE (processor.startPreview (file));

        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;

        long allocations = 0;
        {
            ScopedAllocationCount counter;

            for (int i = 0; i < 50; ++i)
                processor.processBlock (buffer, midi);

            allocations = counter.count();
        }

        EXPECT_EQ (allocations, 0) << "block of " << c.block << " at " << c.rate;
        EXPECT_TRUE (processor.transport.isPlaying());
    }
}
