#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The filter bar's choices as one record. */
struct FilterSelection
{
    juce::String genre;      // empty: every genre
    juce::String key;        // empty: any key
    juce::String language;   // "fr", "en", or empty for any language
    int bpmMin = 0;
    int bpmMax = 999;
    int sortOrder = 0;       // 0 newest (the list's own order), 1 BPM, 2 price, 3 name
};

/** One row of filters over the pack list: genre chips, a BPM range, key, language and sort
    order. It knows nothing of packs: the owner fills its options and reads its choices. */
class FilterBar final : public juce::Component
{
public:
    FilterBar();

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Rebuilds the chips, the key list and the BPM range; keeps the genre and the key when
        they are still offered. */
    void setFilterOptions (const juce::StringArray& genres, const juce::StringArray& keys, int low, int high);
    FilterSelection getSelection() const;

    void selectGenre (const juce::String& key);
    void addGenreChip (const juce::String& key, const juce::String& text);
    void updateBpmLabel();

    /** Called after every change of a choice. */
    std::function<void()> onChanged;

    juce::OwnedArray<juce::TextButton> chips;
    juce::String selectedGenre;
    juce::Slider bpmSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::Label bpmLabel;
    juce::ComboBox keyBox, languageBox, sortBox;

private:
    void changed();
    /** The key box's width at that height: 100 px, wider when its first item needs it. */
    int keyBoxWidth (int height);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterBar)
};
