#include "FilterBar.h"
#include "look/Look.h"

FilterBar::FilterBar() = default;

void FilterBar::setFilterOptions (juce::StringArray, juce::StringArray, int, int) {}

FilterSelection FilterBar::getSelection() const    { return {}; }

void FilterBar::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
}

void FilterBar::resized() {}
