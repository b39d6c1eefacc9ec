#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
    /** Counts the repaints that reach a visible component, its children's included, standing in
        for the component's cached image (which the component owns once given). While it is
        set, the component paints nothing of its own: take it away before a snapshot. */
    struct RepaintCounter final : juce::CachedComponentImage
    {
        int count = 0;

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                           { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override  { ++count; return true; }
        void releaseResources() override {}
    };
}
