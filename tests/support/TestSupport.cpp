/*
 * Gives tests a private home folder, a way to run the message loop while they wait, constant WAV
 * files and a measure of peak memory. The home folder works through the HOME variable, which
 * belongs to the whole process, so code that reads HOME sees it only after the object is made. The
 * pump functions run JUCE's dispatch loop and belong on the message thread. ResidentPeak reads
 * Linux's /proc, once when made and again at each question.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace testing_support
{
    ScopedTemporaryHome::ScopedTemporaryHome()
        : previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        // Test processes run in parallel: the name must be unique across them, not just free now.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("plimso-test-home-" + juce::String ((int) ::getpid()) + "-"
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ScopedTemporaryHome::~ScopedTemporaryHome()
    {
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        // HOME points elsewhere again before the folder goes.
        home.deleteRecursively();
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        // The condition is tested before the clock, so one that already holds succeeds even with a
        // timeout of 0, and one met during the last 5 ms slice still counts.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    void pumpFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::File writeConstantWav (const juce::File& file, double sampleRate, int numSamples,
                                 float left, float right, int numChannels)
    {
        file.getParentDirectory().createDirectory();
        // The stream below would otherwise append to an old file.
        file.deleteFile();

        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            buffer.setSample (0, i, left);

            if (numChannels > 1)
                buffer.setSample (1, i, right);
        }

        juce::WavAudioFormat wav;
        // Owns the stream, and completes the file when destroyed on return.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                 (unsigned int) numChannels, 32, {}, 0));
        jassert (writer != nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
        return file;
    }

    namespace
    {
        /** A size line of /proc/self/status ("VmRSS", "VmHWM") in bytes. */
        std::size_t statusBytes (const std::string& name)
        {
            std::ifstream status ("/proc/self/status");

            // The colon makes the whole name match. "VmRSS:   1024 kB" gives 1048576: stoull skips
            // the blanks and stops at the unit.
            for (std::string line; std::getline (status, line);)
                if (line.rfind (name + ":", 0) == 0)
                    return (std::size_t) std::stoull (line.substr (name.size() + 1)) * 1024;

            return 0;
        }
    }

    ResidentPeak::ResidentPeak()
    {
        // Writing 5 there starts the peak resident size afresh from the present one.
        std::ofstream ("/proc/self/clear_refs") << "5";
        before = statusBytes ("VmRSS");
    }

    std::size_t ResidentPeak::bytesAbove() const
    {
        const auto peak = statusBytes ("VmHWM");
        // The sizes are unsigned, so a peak at or below the start must give 0 instead of wrapping
        // round. Memory freed since then still counts, as this is the peak.
        return peak > before ? peak - before : 0;
    }
}
