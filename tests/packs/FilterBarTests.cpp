// The filter bar: its fixed lists, the refill of its options, the chips' layout and the
// choices it reports.
#include "PackViewFixture.h"
#include "views/FilterBar.h"

#include <cmath>
#include <limits>
#include <map>

using namespace pack_views;

namespace
{
    int visibleChips (const FilterBar& bar)
    {
        int count = 0;

        for (auto* chip : bar.chips)
            count += chip->isVisible() ? 1 : 0;

        return count;
    }

    // The width a chip is expected to have: its text in the 14 px plain font, rounded up to a
    // whole pixel, plus 24 px of padding. The layout test uses it instead of fixed numbers because
    // text widths depend on the machine's fonts.
    int chipWidth (const juce::String& text)
    {
        return (int) std::ceil (juce::Font (14.0f, juce::Font::plain).getStringWidthFloat (text)) + 24;
    }
}

TEST (FilterBar, StartsWithOneChipAndTheWholeDefaultRange)
{
    const ScopedLanguage english (false);
    FilterBar bar;

    ASSERT_EQ (bar.chips.size(), 1);
    EXPECT_EQ (bar.chips[0]->getButtonText(), "All");
    EXPECT_EQ (bar.chips[0]->findColour (juce::TextButton::buttonColourId), palette::accent);
    EXPECT_EQ (bar.keyBox.getNumItems(), 1);
    EXPECT_EQ (bar.keyBox.getText(), "Any key");
    EXPECT_EQ (bar.bpmLabel.getText(), "BPM 59-181");
    EXPECT_EQ (bar.bpmSlider.getMinimum(), 59.0);
    EXPECT_EQ (bar.bpmSlider.getMaximum(), 181.0);

    const auto s = bar.getSelection();
    EXPECT_TRUE (s.genre.isEmpty() && s.key.isEmpty() && s.language.isEmpty());
    EXPECT_EQ (s.bpmMin, 59);
    EXPECT_EQ (s.bpmMax, 181);
    EXPECT_EQ (s.sortOrder, 0);
}

TEST (FilterBar, FixedListsGiveTheirValues)
{
    // A pointer to member lets one table cover both boxes. Item ids start at 1 while getItemText()
    // takes an index from 0, hence item.id - 1 below.
    struct Item { juce::ComboBox FilterBar::* box; int id; juce::String english, french; };

    for (const auto french : { false, true })
    {
        const ScopedLanguage language (french);
        FilterBar bar;

        for (const auto& item : { Item { &FilterBar::languageBox, 1, "Any language", "Toutes langues" },
                                  Item { &FilterBar::languageBox, 2, "French", juce::String::fromUTF8 ("Français") },
                                  Item { &FilterBar::languageBox, 3, "English", "Anglais" },
                                  Item { &FilterBar::sortBox, 1, "Newest", juce::String::fromUTF8 ("Nouveautés") },
                                  Item { &FilterBar::sortBox, 2, "BPM", "BPM" },
                                  Item { &FilterBar::sortBox, 3, "Price", "Prix" },
                                  Item { &FilterBar::sortBox, 4, "Name", "Nom" } })
            EXPECT_EQ ((bar.*item.box).getItemText (item.id - 1), french ? item.french : item.english);

        EXPECT_EQ (bar.keyBox.getItemText (0), french ? juce::String::fromUTF8 ("Toutes tonalités") : juce::String ("Any key"));
        EXPECT_EQ (bar.chips[0]->getButtonText(), french ? "Tous" : "All");
    }

    FilterBar bar;
    int changes = 0;
    bar.onChanged = [&] { ++changes; };

    struct Choice { int languageId, sortId; juce::String language; int sortOrder; };

    // Each row differs from the one before it in both boxes, and the first differs from the
    // starting ids 1 and 1. A combo box reports only an actual change, so four rows times two
    // boxes give the 8 changes counted below; a repeated id would break that count. sortOrder is
    // the box's id minus 1.
    for (const auto& c : { Choice { 2, 2, "fr", 1 }, Choice { 3, 3, "en", 2 }, Choice { 1, 4, "", 3 }, Choice { 2, 1, "fr", 0 } })
    {
        bar.languageBox.setSelectedId (c.languageId, juce::sendNotificationSync);
        bar.sortBox.setSelectedId (c.sortId, juce::sendNotificationSync);
        EXPECT_EQ (bar.getSelection().language, c.language);
        EXPECT_EQ (bar.getSelection().sortOrder, c.sortOrder);
    }

    EXPECT_EQ (changes, 8);
}

TEST (FilterBar, RefillKeepsWhatIsStillOfferedAndMovesTheThumbsToTheEnds)
{
    const ScopedLanguage english (false);
    FilterBar bar;
    bar.setBounds (0, 0, 1100, 48);
    bar.setFilterOptions ({ "house", "autre" }, { "Am", "C" }, 90, 128);

    ASSERT_EQ (bar.chips.size(), 3);
    EXPECT_EQ (bar.chips[1]->getButtonText(), "House");
    EXPECT_EQ (bar.chips[2]->getButtonText(), "Other");
    EXPECT_EQ (bar.bpmLabel.getText(), "BPM 89-129");

    int changes = 0;
    bar.onChanged = [&] { ++changes; };

    bar.chips[1]->triggerClick();
    // triggerClick() only posts the click, so the message loop has to run before the genre is
    // read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Id 1 is "Any key" and the offered keys start at id 2, so the second key, "C", has id 3.
    bar.keyBox.setSelectedId (3, juce::sendNotificationSync);
    bar.bpmSlider.setMinAndMaxValues (100, 120, juce::sendNotificationSync);
    EXPECT_GE (changes, 3);
    EXPECT_EQ (bar.bpmLabel.getText(), "BPM 100-120");
    EXPECT_EQ (bar.getSelection().genre, "house");
    EXPECT_EQ (bar.getSelection().key, "C");
    EXPECT_EQ (bar.chips[1]->findColour (juce::TextButton::buttonColourId), palette::accent);
    EXPECT_EQ (bar.chips[0]->findColour (juce::TextButton::buttonColourId), palette::panel);

    // Still offered: both stay; the thumbs go to the ends of the new range.
    bar.setFilterOptions ({ "techno", "house" }, { "C", "Dm" }, 128, 90);
    // The match goes by value, not by place: "house" moves from chip 1 to chip 2 and "C" from id 3
    // to id 2, and both stay chosen.
    auto s = bar.getSelection();
    EXPECT_EQ (s.genre, "house");
    EXPECT_EQ (s.key, "C");
    EXPECT_EQ (bar.keyBox.getSelectedId(), 2);
    // This refill passes its tempos in reverse, 128 and 90. The lower end comes from the smaller
    // of the two, 90 - 1 = 89, while the upper end follows the second argument, 90 + 1 = 91, so
    // the range does not come out inverted.
    EXPECT_EQ (s.bpmMin, 89);
    EXPECT_EQ (s.bpmMax, 91);
    EXPECT_EQ (bar.chips[2]->findColour (juce::TextButton::buttonColourId), palette::accent);

    // No longer offered: back to every genre and any key.
    bar.setFilterOptions ({ "techno" }, { "Dm" }, 60, 180);
    s = bar.getSelection();
    EXPECT_TRUE (s.genre.isEmpty());
    EXPECT_TRUE (s.key.isEmpty());
    EXPECT_EQ (bar.keyBox.getSelectedId(), 1);
    EXPECT_EQ (bar.chips[0]->findColour (juce::TextButton::buttonColourId), palette::accent);
}

TEST (FilterBar, LayoutFromTheRightAndChipsThatDoNotFitHide)
{
    const ScopedLanguage english (false);
    FilterBar bar;
    bar.setFilterOptions ({ "house", "melodic_techno", "pop" }, {}, 60, 180);

    bar.setBounds (0, 0, 1100, 48);
    // Places are counted back from 1088, the bar's width of 1100 less a 12 px margin. Going left
    // come the sort box (100), a gap of 6, the language box (120), 6, the key box (100), 10, the
    // slider (120) and the label (86), 548 px in all. The 9 px top centres a height of 30 in 48.
    EXPECT_EQ (bar.sortBox.getBounds(), juce::Rectangle<int> (1088 - 100, 9, 100, 30));
    EXPECT_EQ (bar.languageBox.getBounds(), juce::Rectangle<int> (1088 - 226, 9, 120, 30));
    EXPECT_EQ (bar.keyBox.getBounds(), juce::Rectangle<int> (1088 - 332, 9, 100, 30));
    EXPECT_EQ (bar.bpmSlider.getBounds(), juce::Rectangle<int> (1088 - 462, 9, 120, 30));
    EXPECT_EQ (bar.bpmLabel.getBounds(), juce::Rectangle<int> (1088 - 548, 9, 86, 30));
    EXPECT_EQ (visibleChips (bar), 4);
    EXPECT_EQ (bar.chips[0]->getBounds(), juce::Rectangle<int> (12, 9, chipWidth ("All"), 30));
    EXPECT_EQ (bar.chips[1]->getX(), 12 + chipWidth ("All") + 6);

    // Room for "All" and "House" only; "Pop", narrower than "Melodic Techno", still fits after it.
    const auto chipsRoom = chipWidth ("All") + 6 + chipWidth ("House") + 6 + chipWidth ("Pop") + 2;
    // The 24 is both side margins and the 556 is the 548 px of controls plus 8. What remains is
    // chipsRoom, in which "Pop" placed straight after "House" ends 2 px before the limit. This
    // holds only if the hidden chip takes up no room.
    bar.setBounds (0, 0, 24 + 556 + chipsRoom, 48);
    EXPECT_TRUE (bar.chips[0]->isVisible());
    EXPECT_TRUE (bar.chips[1]->isVisible());
    EXPECT_FALSE (bar.chips[2]->isVisible());
    EXPECT_TRUE (bar.chips[3]->isVisible());

    // Too narrow for any chip, "All" included; they come back when the bar grows.
    bar.setBounds (0, 0, 600, 48);
    // At 600 px the chips get 600 - 24 - 556 = 20 px, less than the 24 px of padding alone, so no
    // text is short enough to fit.
    EXPECT_EQ (visibleChips (bar), 0);
    bar.setBounds (0, 0, 1100, 48);
    EXPECT_EQ (visibleChips (bar), 4);

    bar.setBounds (0, 0, 1100, 48);
    snapshot (bar, "filter-bar");
    {
        const ScopedLanguage french (true);
        FilterBar frenchBar;
        frenchBar.setFilterOptions ({ "house", "autre", "afro_house" }, { "Am", "C" }, 118, 126);
        frenchBar.setBounds (0, 0, 1100, 48);
        snapshot (frenchBar, "filter-bar-fr");
    }
}

TEST (FilterBar, HostileTemposSaturateTheRangeInsteadOfWrapping)
{
    struct Case { int low, high; double lo, hi; };
    constexpr auto most = std::numeric_limits<int>::max();
    constexpr auto least = std::numeric_limits<int>::lowest();

    // Each end moves out by one only where an int has room for it: 999 gives 998 but the highest
    // int stays as it is, and 120 gives 121 while the lowest int stays. With both tempos at the
    // highest int the range is still one wide, from most - 1 to most.
    for (const auto& c : { Case { 999, most, 998, most }, Case { most, most, most - 1, most },
                           Case { least, 120, least, 121 }, Case { least, most, least, most } })
    {
        FilterBar bar;
        bar.setFilterOptions ({}, {}, c.low, c.high);
        EXPECT_EQ (bar.bpmSlider.getMinimum(), c.lo) << c.low << " " << c.high;
        EXPECT_EQ (bar.bpmSlider.getMaximum(), c.hi) << c.low << " " << c.high;
        EXPECT_EQ (bar.bpmLabel.getText(), "BPM " + juce::String ((int) c.lo) + "-" + juce::String ((int) c.hi));

        const auto selection = bar.getSelection();
        EXPECT_EQ (selection.bpmMin, (int) c.lo);
        EXPECT_EQ (selection.bpmMax, (int) c.hi);
    }
}

TEST (FilterBar, TheKeyBoxFitsItsFirstItemAndNothingElseChanges)
{
    // The text area that the framework's look leaves a combo box's label.
    const auto fits = [] (juce::ComboBox& box)
    {
        auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
        EXPECT_NE (label, nullptr);
        if (label == nullptr)
            return false;

        const auto room = label->getBorderSize().subtractedFrom (label->getLocalBounds()).getWidth();
        return label->getFont().getStringWidthFloat (box.getItemText (0)) <= (float) room;
    };

    std::map<bool, juce::Rectangle<int>> keyBoxes;

    for (const auto french : { false, true })
    {
        const ScopedLanguage language (french);
        FilterBar bar;
        bar.setFilterOptions ({ "house" }, { "Am" }, 90, 128);
        bar.setBounds (0, 0, 1100, 48);
        snapshot (bar, french ? "filter-bar-key-fr" : "filter-bar-key-en");

        EXPECT_TRUE (fits (bar.keyBox)) << bar.keyBox.getItemText (0) << " in " << bar.keyBox.getWidth();
        EXPECT_EQ (bar.sortBox.getBounds(), juce::Rectangle<int> (1088 - 100, 9, 100, 30));
        EXPECT_EQ (bar.languageBox.getBounds(), juce::Rectangle<int> (1088 - 226, 9, 120, 30));
        // The key box keeps its right edge and grows to the left. The slider keeps its width and
        // its 10 px gap, so it shifts left by whatever the box gains.
        EXPECT_EQ (bar.keyBox.getRight(), 1088 - 232);
        EXPECT_EQ (bar.bpmSlider.getRight(), bar.keyBox.getX() - 10);
        EXPECT_EQ (bar.bpmSlider.getWidth(), 120);
        EXPECT_EQ (bar.bpmLabel.getWidth(), 86);
        keyBoxes[french] = bar.keyBox.getBounds();
    }

    // English fits in the box as it was.
    EXPECT_EQ (keyBoxes[false].getWidth(), 100);
}
