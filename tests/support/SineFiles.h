#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace testing_support
{
    /** A sine of `frequency` on the left (or only) channel and of `rightFrequency` on the right,
        both at `amplitude`, starting at phase 0. */
    struct SineSound
    {
        double sampleRate = 48000.0;
        double seconds = 1.0;
        int channels = 2;
        double frequency = 1000.0;
        double rightFrequency = 1500.0;
        float amplitude = 0.5f;
        int bitrate = 0;           // MP3 kbit/s; 0 for 128 (96 below 32 kHz)

        float sample (int channel, int index) const;
        int numSamples() const    { return (int) std::lround (sampleRate * seconds); }
    };

    /** As a 32-bit float WAV file. */
    juce::File writeSineWav (const juce::File& file, const SineSound& sound);

    /** As a constant-bitrate MP3 made by lame, with its LAME header (delay and padding). */
    juce::File writeSineMp3 (const juce::File& file, const SineSound& sound);
}
