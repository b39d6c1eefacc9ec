// The cover decoder on the files that cost a decoder most, each within the 16 MiB that the
// loader accepts, and on the largest pictures it reads: CPU time of one decode and the resident
// size it peaks at above the size before it.
#include "support/CoverPictures.h"
#include "support/TestSupport.h"
#include "views/CoverImage.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace
{
    // Calls make() once, ahead of the loop, so building the file is not timed. The library may
    // call this function again while it settles on an iteration count, and the file is then built
    // anew.
    void decodeFile (benchmark::State& state, const std::function<std::string()>& make)
    {
        const auto bytes = make();
        double peakAbove = 0;
        bool decoded = false;

        for (auto _ : state)
        {
            state.PauseTiming();
            // Made afresh while the clock is stopped, so each decode is measured against the size
            // just before it.
            const testing_support::ResidentPeak peak;
            state.ResumeTiming();

            const auto image = covers::decodeCover (bytes.data(), bytes.size());

            state.PauseTiming();
            decoded = image.isValid();
            // Read while the decoded image is still alive, so its pixels count too. The highest of
            // the iterations is kept.
            peakAbove = std::max (peakAbove, (double) peak.bytesAbove() / (1 << 20));
            state.ResumeTiming();
        }

        // Decimal megabytes, unlike the peak's MiB: the loader's limit of 16 MiB would read here
        // as about 16.8.
        state.counters["file_MB"] = (double) bytes.size() / 1.0e6;
        state.counters["peak_MiB_above"] = peakAbove;
        // Tells a refused file (0) from a decoded one (1), since a quick refusal would otherwise
        // pass for a fast decode.
        state.counters["decoded"] = decoded ? 1 : 0;
    }

    juce::Image picture()    { return cover_pictures::sample (200, 200, false); }

    juce::Image largest (bool alpha)
    {
        // Cleared first, as the half-transparent end of the gradient blends with what lies
        // beneath; with alpha, the picture keeps varied translucent pixels.
        juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, covers::maxCoverSide, covers::maxCoverSide, true);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::teal, 0, 0, juce::Colours::orange.withAlpha (alpha ? 0.5f : 1.0f),
                                                 (float) covers::maxCoverSide, (float) covers::maxCoverSide, false));
        g.fillAll();
        return image;
    }

    // Rewrites the height and width in the JPEG's frame header, leaving the compressed data as it
    // was. After the two marker bytes come the length (2) and the precision (1), so height starts
    // at offset 5 and width at 7, high byte first: 3600 is stored as 0x0E, 0x10.
    std::string claiming (std::string jpeg, const char* frameMarker, int side)
    {
        const auto frame = jpeg.find (frameMarker);
        jpeg[frame + 5] = jpeg[frame + 7] = (char) (side >> 8);
        jpeg[frame + 6] = jpeg[frame + 8] = (char) side;
        return jpeg;
    }
}

BENCHMARK_CAPTURE (decodeFile, png_idat_bomb, [] { return cover_pictures::idatBomb (picture(), 15900000); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, png_ztxt_bomb, [] { return cover_pictures::textBomb (picture(), 1000); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, png_iccp_bomb, [] { return cover_pictures::profileBomb (picture(), 1000); })->Unit (benchmark::kMillisecond);
// The data covers 200 x 200 pixels but the header claims 3600 x 3600, 324 times as many.
BENCHMARK_CAPTURE (decodeFile, jpeg_ending_at_marker, [] { return claiming (cover_pictures::jpeg (picture()), "\xff\xc0", 3600); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, progressive_jpeg_ending_at_marker,
                   [] { return claiming (cover_pictures::jpegThroughLibjpeg (picture(), true, false), "\xff\xc2", 3600); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, progressive_jpeg_of_400_scans,
                   [] { return cover_pictures::withRepeatedLastScan (cover_pictures::jpegThroughLibjpeg (largest (false), true, false), 400); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, largest_png_rgba, [] { return cover_pictures::png (largest (true)); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, largest_png_interlaced, [] { return cover_pictures::interlacedPng (largest (true)); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, largest_jpeg, [] { return cover_pictures::jpeg (largest (false)); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, largest_progressive_jpeg, [] { return cover_pictures::jpegThroughLibjpeg (largest (false), true, false); })->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeFile, largest_gif, [] { return cover_pictures::gif (largest (false), false); })->Unit (benchmark::kMillisecond);
