#pragma once

// Demo media made from code: sung-sounding WAV phrases, PNG covers and MP3 extracts
// (encoded with libmp3lame). Nothing here is read from disk.

#include <cstdint>
#include <string>
#include <vector>

namespace standin::media
{
    /** What a generated phrase sounds like. */
    struct Voice
    {
        double rootHz = 220.0;          // the note the phrase circles around
        std::vector<double> chord { 0 }; // semitones above the root, one voice each
        double seconds = 1.0;
        bool wet = false;               // adds a feedback echo
        bool shout = false;             // a short "hey": a falling glide, no phrase
        std::uint32_t seed = 1;         // picks the melody
        int rate = 22050;               // samples per second
    };

    /** 16-bit PCM mono samples of a voice. */
    std::vector<std::int16_t> sing (const Voice& voice);

    /** A whole RIFF/WAVE file (44-byte header) around 16-bit mono samples. */
    std::string wavFile (const std::vector<std::int16_t>& samples, int rate);

    /** A PNG file of a square cover: a diagonal blend of two colours (0xRRGGBB) with bars. */
    std::string pngCover (int size, std::uint32_t from, std::uint32_t to, std::uint32_t seed);

    /** An MP3 file of 16-bit mono samples: constant 64 kbit/s with LAME's "Info" frame first,
        what `lame --preset cbr 64` makes of the same WAV. Empty when encoding failed. */
    std::string mp3File (const std::vector<std::int16_t>& samples, int rate);
}
