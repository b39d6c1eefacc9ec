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

    /** How often the decoding thread has woken so far: the voluntary context switches of the
        thread that the system knows by the decoder's name. */
    long long decoderWakeUps()
    {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "Preview decoder")
                for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                    if (line.startsWith ("voluntary_ctxt_switches:"))
                        return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return -1;
    }

    // The decoding thread's wake-ups a second with a preview playing: with an audio thread
    // that takes one block per block period (argument 1), and with nothing taking from the
    // ring (argument 0: the standalone without an audio device, a host whose engine stopped).
    void decoderWakeUpsPerSecond (benchmark::State& state)
    {
        constexpr int block = 512;
        constexpr double seconds = 3.0;
        const auto consumed = state.range (0) != 0;
        LibraryProcessor processor;
        processor.prepareToPlay (sampleRate, block);

        // The file is a constant: a silent block while it plays is one the decoder missed.
        std::atomic<bool> running { true }, counting { false };
        std::atomic<int> silentBlocks { 0 };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto period = std::chrono::microseconds ((int) (1.0e6 * block / sampleRate));
            auto next = std::chrono::steady_clock::now();

            while (running)
            {
                if (consumed)
                {
                    buffer.clear();
                    processor.processBlock (buffer, midi);

                    if (counting && buffer.getMagnitude (0, 0, block) == 0.0f)
                        ++silentBlocks;
                }

                next += period;
                std::this_thread::sleep_until (next);
            }
        });

        for (auto _ : state)
        {
            processor.startPreview (previewFile());
            std::this_thread::sleep_for (std::chrono::milliseconds (500));   // the ring fills

            const auto before = decoderWakeUps();
            counting = true;
            std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
            counting = false;
            state.counters["wake_ups_per_s"] = (double) (decoderWakeUps() - before) / seconds;
            state.counters["silent_blocks"] = silentBlocks.load();
            state.counters["playing"] = processor.transport.isPlaying() ? 1.0 : 0.0;
        }

        running = false;
        audio.join();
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
BENCHMARK (decoderWakeUpsPerSecond)->ArgName ("consumed")->Arg (1)->Arg (0)->Iterations (1)->Unit (benchmark::kSecond);
