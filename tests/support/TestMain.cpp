#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Every test binary runs in a home folder of its own.
    testing_support::ScopedTemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    return RUN_ALL_TESTS();
}
