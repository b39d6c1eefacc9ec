#include "PackGrid.h"
#include "look/Look.h"

PackGrid::PackGrid() = default;
PackGrid::~PackGrid() = default;

void PackGrid::setPacks (const juce::Array<StorePack>& list, const std::map<juce::String, juce::Image>* coverMap)
{
    packs = list;
    covers = coverMap;
    repaint();
}

void PackGrid::setEmptyText (const juce::String& text)    { emptyText = text; }

void PackGrid::setSelectedId (const juce::String& id)
{
    selectedId = id;
    repaint();
}

void PackGrid::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
}

void PackGrid::resized() {}
