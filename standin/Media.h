#pragma once

// Demo media made from code: sung-sounding WAV phrases, PNG covers and MP3 extracts
// (through the "lame" encoder). Nothing here is read from disk except what lame writes.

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

    /** Encodes WAV files to MP3 with the "lame" program, all at once. Runs lame directly
        (no shell) in a temporary folder that is removed afterwards. Returns one MP3 file per
        WAV, empty where encoding failed; `problem` gets a readable reason when any failed. */
    std::vector<std::string> encodeMp3 (const std::vector<std::string>& wavFiles,
                                        const std::string& encoder, std::string& problem);
}
