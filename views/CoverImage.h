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

    /** Decodes a PNG, JPEG or GIF cover (a GIF's first picture).

        Safe on any bytes: anything else, a damaged or cut-short picture, and a picture wider or
        higher than maxCoverSide give a null image. What is allocated is bounded by
        maxCoverSide, whatever a header claims. */
    juce::Image decodeCover (const void* data, std::size_t size);
}
