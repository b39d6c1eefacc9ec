#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LibraryProcessor;

/** The plug-in's editor window. */
class LibraryEditor final : public juce::AudioProcessorEditor
{
public:
    explicit LibraryEditor (LibraryProcessor& processor);
    ~LibraryEditor() override;

    void paint (juce::Graphics& g) override;

private:
    LibraryProcessor& libraryProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryEditor)
};
