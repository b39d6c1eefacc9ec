#include "SoundsPanel.h"
#include "look/Look.h"

SoundsPanel::SoundsPanel (LibraryProcessor& p, std::function<void()> sessionEnded)
    : processor (p), onSessionEnded (std::move (sessionEnded))
{
    addAndMakeVisible (table);
    addAndMakeVisible (statusLabel);
}

SoundsPanel::~SoundsPanel() = default;

void SoundsPanel::loadPackSounds (const StorePack& newPack, const juce::Image& newCover)
{
    pack = newPack;
    cover = newCover;
    sounds.clear();
    rebuildRows();
}

void SoundsPanel::rebuildRows()
{
    rows = sounds;
    table.updateContent();
}

void SoundsPanel::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

void SoundsPanel::paint (juce::Graphics& g)
{
    g.fillAll (palette::panel);
}

void SoundsPanel::resized()
{
    table.setBounds (getLocalBounds().reduced (16).withTrimmedBottom (30));
    statusLabel.setBounds (16, getHeight() - 30, juce::jmax (0, getWidth() - 32), 26);
}

int SoundsPanel::getNumRows()    { return rows.size(); }

void SoundsPanel::paintRowBackground (juce::Graphics&, int, int, int, bool) {}
void SoundsPanel::paintCell (juce::Graphics&, int, int, int, int, bool) {}
