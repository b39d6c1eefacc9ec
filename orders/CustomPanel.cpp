#include "CustomPanel.h"
#include "views/look/Look.h"

CustomPanel::CustomPanel (LibraryProcessor& p, std::function<void()> needLogin)
    : processor (p), onNeedLogin (std::move (needLogin))
{
}

CustomPanel::~CustomPanel() = default;

void CustomPanel::refreshOffersAndBriefs() {}

void CustomPanel::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
}

void CustomPanel::resized() {}
