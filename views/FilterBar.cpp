/*
 * Runs one row of filter controls and reports their state as a FilterSelection. The language and
 * sort lists are filled once by the constructor, while setFilterOptions rebuilds chips, keys and
 * tempo range whenever the owner has new ones. A user's edit ends in changed(), directly from the
 * combo boxes, through updateBpmLabel from the slider and through selectGenre from a chip; the
 * owner's callback can then read getSelection. The widgets themselves hold the choices, except the
 * genre, which lives in selectedGenre and so outlasts its chips.
 */
#include "FilterBar.h"
#include "look/Look.h"

#include <cmath>
#include <limits>

FilterBar::FilterBar()
{
    bpmSlider.setColour (juce::Slider::trackColourId, palette::accent);
    bpmSlider.setColour (juce::Slider::thumbColourId, palette::accentLight);
    bpmSlider.setColour (juce::Slider::backgroundColourId, palette::border);
    bpmSlider.onValueChange = [this] { updateBpmLabel(); };

    bpmLabel.setColour (juce::Label::textColourId, palette::textDim);
    bpmLabel.setFont (juce::Font (12.0f, juce::Font::plain));

    addAndMakeVisible (bpmSlider);
    addAndMakeVisible (bpmLabel);

    for (auto* box : { &keyBox, &languageBox, &sortBox })
    {
        styleComboBox (*box);
        box->onChange = [this] { changed(); };
        addAndMakeVisible (*box);
    }

    // Ids start at 1 because a ComboBox keeps 0 for "nothing selected". getSelection translates
    // these numbers, so a new or reordered item has to be matched there.
    languageBox.addItem (localised ("Any language", "Toutes langues"), 1);
    languageBox.addItem (localised ("French", "Français"), 2);
    languageBox.addItem (localised ("English", "Anglais"), 3);
    languageBox.setSelectedId (1, juce::dontSendNotification);

    sortBox.addItem (localised ("Newest", "Nouveautés"), 1);
    sortBox.addItem ("BPM", 2);
    sortBox.addItem (localised ("Price", "Prix"), 3);
    sortBox.addItem (localised ("Name", "Nom"), 4);
    sortBox.setSelectedId (1, juce::dontSendNotification);

    setFilterOptions ({}, {}, 60, 180);
}

void FilterBar::changed()
{
    // Still empty while the constructor runs, which already gets here through setFilterOptions and
    // selectGenre.
    if (onChanged)
        onChanged();
}

void FilterBar::setFilterOptions (const juce::StringArray& genres, const juce::StringArray& keys, int low, int high)
{
    // Deleting the old buttons also removes them from this component.
    chips.clear();
    addGenreChip ({}, localised ("All", "Tous"));

    for (const auto& genre : genres)
        addGenreChip (genre, genreLabel (genre));

    if (! genres.contains (selectedGenre))
        selectedGenre = {};

    selectGenre (selectedGenre);

    // Read before the list is cleared, which would lose it. Ids are the index plus 2, so the key
    // at index 3 gets id 5; a key no longer offered gives index -1 and falls back to id 1.
    const auto shownKey = keyBox.getText();
    keyBox.clear (juce::dontSendNotification);
    keyBox.addItem (localised ("Any key", "Toutes tonalités"), 1);
    keyBox.addItemList (keys, 2);
    const auto keyIndex = keys.indexOf (shownKey);
    keyBox.setSelectedId (keyIndex >= 0 ? keyIndex + 2 : 1, juce::dontSendNotification);

    // One beyond each end, stopping at an int's limits: a tempo text can hold any number.
    const auto lo = (int) juce::jmax ((juce::int64) std::numeric_limits<int>::lowest(), (juce::int64) juce::jmin (low, high) - 1);
    // Low 60 and high 180 give 59 to 181; a swapped 200 and 100 give 99 to 101, so the range never
    // runs backwards.
    const auto hi = (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), (juce::int64) high + 1);
    bpmSlider.setRange (lo, hi, 1.0);
    bpmSlider.setMinAndMaxValues (lo, hi, juce::dontSendNotification);
    // The values above were set silently, so updateBpmLabel has not run.
    bpmLabel.setText ("BPM " + juce::String (lo) + "-" + juce::String (hi), juce::dontSendNotification);

    // The new chips have no bounds until they are laid out.
    resized();
}

FilterSelection FilterBar::getSelection() const
{
    FilterSelection selection;
    selection.genre = selectedGenre;
    selection.key = keyBox.getSelectedId() < 2 ? juce::String() : keyBox.getText();

    switch (languageBox.getSelectedId())
    {
        case 2:  selection.language = "fr"; break;
        case 3:  selection.language = "en"; break;
        default: break;
    }

    selection.bpmMin = (int) bpmSlider.getMinValue();
    selection.bpmMax = (int) bpmSlider.getMaxValue();
    selection.sortOrder = sortBox.getSelectedId() - 1;
    return selection;
}

void FilterBar::selectGenre (const juce::String& key)
{
    selectedGenre = key;

    const auto label = genreLabel (key);

    // Chips carry no key, so they are matched by their text; the first one stands for the empty
    // key.
    for (int i = 0; i < chips.size(); ++i)
        styleTabButton (*chips[i], i == 0 ? key.isEmpty() : chips[i]->getButtonText() == label);

    changed();
}

void FilterBar::addGenreChip (const juce::String& key, const juce::String& text)
{
    auto* chip = chips.add (new juce::TextButton (text));
    chip->setButtonText (text);
    chip->setClickingTogglesState (false);
    chip->onClick = [this, key] { selectGenre (key); };
    addAndMakeVisible (chip);
}

void FilterBar::updateBpmLabel()
{
    bpmLabel.setText ("BPM " + juce::String ((int) bpmSlider.getMinValue()) + "-"
                          + juce::String ((int) bpmSlider.getMaxValue()),
                      juce::dontSendNotification);
    changed();
}

void FilterBar::resized()
{
    const auto rowY = 9;
    const auto rowHeight = juce::jmax (0, getHeight() - 18);
    const auto left = 12;
    auto right = left + juce::jmax (0, getWidth() - 24);

    // From the right edge leftwards, each piece takes what it asks for or what is left.
    const auto cut = [&] (int wanted)
    {
        const auto width = juce::jmin (wanted, right - left);
        right -= width;
        return juce::Rectangle<int> (right, rowY, width, rowHeight);
    };

    // At a width of 200, right starts at 188: the sort box takes 88 to 188, the language box gets
    // only 70 of its 120, and everything after it gets zero width.
    sortBox.setBounds (cut (100));
    cut (6);
    languageBox.setBounds (cut (120));
    cut (6);
    keyBox.setBounds (cut (keyBoxWidth (rowHeight)));
    cut (10);
    bpmSlider.setBounds (cut (120));
    bpmLabel.setBounds (cut (86));
    cut (8);

    const juce::Font chipFont (14.0f, juce::Font::plain);
    auto x = left;

    for (auto* chip : chips)
    {
        const auto width = (int) std::ceil (chipFont.getStringWidthFloat (chip->getButtonText())) + 24;

        // A chip that does not fit is hidden, yet a narrower one after it may still be placed.
        if (width > right - x)
        {
            chip->setVisible (false);
            continue;
        }

        chip->setBounds (x, rowY, width, rowHeight);
        chip->setVisible (true);
        x += width + juce::jmin (6, right - (x + width));
    }
}

int FilterBar::keyBoxWidth (int height)
{
    // 100 px, or what its first item needs: the look gives the text the box less 30 px for the
    // arrow, 1 px before the label and the label's 5 px borders, in a font that follows the height.
    keyBox.setSize (keyBox.getWidth(), height);
    // Asked for only once the box has its new height, since the font depends on it.
    const auto font = getLookAndFeel().getComboBoxFont (keyBox);
    return juce::jmax (100, (int) std::ceil (font.getStringWidthFloat (keyBox.getItemText (0))) + 41);
}

void FilterBar::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);

    if (getWidth() > 0)
    {
        g.setColour (palette::border);
        g.fillRect (0, getHeight() - 1, getWidth(), 1);
    }
}
