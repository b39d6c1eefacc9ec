#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;

    juce::File previewFile()
    {
        static const auto file = testing_support::writeConstantWav (
            juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bench-preview.wav"),
            sampleRate, (int) sampleRate * 60, 0.5f, 0.25f);
        return file;
    }

    // What a processor that only passes audio through would cost: one copy of the block.
    void plainCopy (benchmark::State& state)
    {
        const auto block = (int) state.range (0);
        juce::AudioBuffer<float> source (2, block), destination (2, block);
        source.clear();

        for (auto _ : state)
        {
            for (int c = 0; c < 2; ++c)
                destination.copyFrom (c, 0, source, c, 0, block);

            benchmark::DoNotOptimize (destination.getReadPointer (0));
        }

        state.SetItemsProcessed (state.iterations() * block);
    }

    // The preview decodes on a thread of its own, and a loop of blocks runs far faster than
    // real time: each batch of blocks waits, untimed, until the ring holds all of it.
    void processBlockWithPreview (benchmark::State& state)
    {
        const auto block = (int) state.range (0);
        constexpr int blocksPerBatch = 8;
        LibraryProcessor processor;
        processor.prepareToPlay (sampleRate, block);
        processor.startPreview (previewFile());

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        long played = 0;

        for (auto _ : state)
        {
            // Start again well before the end of the file.
            if (played > (long) sampleRate * 50)
            {
                processor.startPreview (previewFile());
                played = 0;
            }

            // Spin rather than sleep: a core woken from sleep runs slowly for a while.
            while (! processor.transport.isReadyFor (block * blocksPerBatch))
            {
            }

            const auto start = std::chrono::steady_clock::now();

            for (int i = 0; i < blocksPerBatch; ++i)
            {
                processor.processBlock (buffer, midi);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }

            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            state.SetIterationTime (took.count() / blocksPerBatch);
            played += block * blocksPerBatch;
        }

        state.SetItemsProcessed (state.iterations() * block);
    }

    // Stopping a playing preview while a real audio thread keeps calling processBlock.
    void stopPlayingPreview (benchmark::State& state)
    {
        constexpr int block = 512;
        LibraryProcessor processor;
        processor.prepareToPlay (sampleRate, block);

        std::atomic<bool> running { true };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto period = std::chrono::microseconds ((int) (1.0e6 * block / sampleRate));

            while (running)
            {
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_for (period);
            }
        });

        for (auto _ : state)
        {
            state.PauseTiming();
            processor.startPreview (previewFile());
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
            state.ResumeTiming();

            processor.stopPreview();
        }

        running = false;
        audio.join();
    }
}

BENCHMARK (plainCopy)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (processBlockWithPreview)->Arg (64)->Arg (512)->Arg (2048)->UseManualTime()->Iterations (4000);
BENCHMARK (stopPlayingPreview)->Unit (benchmark::kMicrosecond)->Iterations (50);
