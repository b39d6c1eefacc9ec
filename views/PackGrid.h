#pragma once

#include "client/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

/** The scrollable grid of pack tiles; reports a click on a tile through `onSelect`. */
class PackGrid final : public juce::Component
{
public:
    PackGrid();
    ~PackGrid() override;

    void setPacks (const juce::Array<StorePack>& list, const std::map<juce::String, juce::Image>* coverMap);
    void setEmptyText (const juce::String& text);
    void setSelectedId (const juce::String& id);

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (const juce::String& packId)> onSelect;
    juce::String emptyText;
    juce::Array<StorePack> packs;
    const std::map<juce::String, juce::Image>* covers = nullptr;
    juce::String selectedId;

private:
    JUCE_DECLARE_NON_COPYABLE (PackGrid)
};
