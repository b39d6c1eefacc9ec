#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The filter bar's choices, as the main view reads them. */
struct FilterSelection
{
    juce::String genre;
    juce::String key;
    juce::String language;
    int bpmMin = 0;
    int bpmMax = 999;
    int sortOrder = 0;
};

/** The row of filters over the pack list: genres, tempo range, key, language and sort order. */
class FilterBar final : public juce::Component
{
public:
    FilterBar();

    void setFilterOptions (juce::StringArray genres, juce::StringArray keys, int low, int high);
    FilterSelection getSelection() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onChanged;

private:
    JUCE_DECLARE_NON_COPYABLE (FilterBar)
};
