#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace testing_support
{
    /** Points HOME at a new empty folder for as long as it lives, so settings, logs, caches
        and the sound library of the code under test all land inside it. */
    class ScopedTemporaryHome
    {
    public:
        ScopedTemporaryHome();
        ~ScopedTemporaryHome();

        juce::File folder() const     { return home; }

    private:
        juce::File home;
        juce::String previousHome;
    };

    /** Runs the message loop until the condition holds or the time is up; true when it held. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Runs the message loop for a while, so that anything posted gets its chance to run. */
    void pumpFor (int milliseconds);

    /** Writes a WAV file whose left channel is `left` and right channel `right` for every sample. */
    juce::File writeConstantWav (const juce::File& file, double sampleRate, int numSamples,
                                 float left, float right, int numChannels = 2);

    /** The process's resident size at its peak from now on, above its resident size now. */
    class ResidentPeak
    {
    public:
        ResidentPeak();                   // starts the peak afresh from the present size
        std::size_t bytesAbove() const;

    private:
        std::size_t before;
    };
}
