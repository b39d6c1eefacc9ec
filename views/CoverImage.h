#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace covers
{
    /** The widest a cover may be, and the highest. No view is wider than the editor at its
        largest (1800 px), so no cover is ever shown larger; twice that keeps covers sharp on a
        display at twice the scale. A picture beyond it only costs memory: its size is read from
        its header and it is refused before anything is decoded. */
    constexpr int largestShownSide = 1800;
    constexpr int maxCoverSide = 2 * largestShownSide;

    /** What a decoder may hold besides the picture itself, whatever the file claims. */
    constexpr std::size_t maxWorkingBytes = std::size_t (64) << 20;

    /** Decodes a PNG, JPEG or GIF cover (a GIF's first picture).

        Safe on any bytes: anything else, a damaged or cut-short picture, and a picture wider or
        higher than maxCoverSide give a null image. What is allocated is bounded by
        maxCoverSide and maxWorkingBytes, whatever a header claims, and so is the work: it
        reads what the pixels need and no more, never inflates the text, colour profiles or
        other chunks beside them, and refuses a file that would take far more passes over its
        pixels than a picture needs. */
    juce::Image decodeCover (const void* data, std::size_t size);
}
