#include "LibraryEditor.h"
#include "processor/LibraryProcessor.h"

LibraryEditor::LibraryEditor (LibraryProcessor& p)
    : juce::AudioProcessorEditor (p), libraryProcessor (p)
{
    setResizable (true, true);
    setResizeLimits (900, 520, 1800, 1300);
    setSize (1100, 660);
}

LibraryEditor::~LibraryEditor() = default;

void LibraryEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0e111a));
    g.setColour (juce::Colour (0xffeef1f5));
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (libraryProcessor.getName(), getLocalBounds(), juce::Justification::centred);
}
