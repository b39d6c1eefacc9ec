#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

// Benchmarks run in a home folder of their own, with the framework started as in the tests.
int main (int argc, char** argv)
{
    testing_support::ScopedTemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
