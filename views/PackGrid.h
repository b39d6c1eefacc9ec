#pragma once

#include "client/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

/** The packs of one list as a scrollable grid of tiles: cover, badge of new packs, name,
    attributes and a price or ownership line. A click on a tile selects it and reports it. */
class PackGrid final : public juce::Component
{
public:
    PackGrid();
    ~PackGrid() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Takes a copy of the rows; the cover map is the owner's and outlives the grid's use of it. */
    void setPacks (const juce::Array<StorePack>& list, const std::map<juce::String, juce::Image>* coverMap);
    void setEmptyText (const juce::String& text);
    void setSelectedId (const juce::String& id);

    int columnCount() const;
    int columnWidth() const;
    juce::Rectangle<int> tileBounds (int index) const;

    /** Rows lie one tile height plus the 12-px gap apart, so tiles never overlap. */
    int rowSpacing() const;

    /** The component that paints the tiles and takes the mouse. */
    juce::Component& tiles()                        { return content; }
    const juce::Array<StorePack>& shownPacks() const { return packs; }
    const juce::String& getEmptyText() const        { return emptyText; }

    /** The ids of the tiles that the view shows at least in part, in the grid's order. */
    juce::StringArray idsInView() const;

    std::function<void (const juce::String& packId)> onSelect;

    /** Called when other tiles may have come into view: scrolled, resized or a new list. */
    std::function<void()> onTilesInViewChanged;

private:
    class Content final : public juce::Component
    {
    public:
        explicit Content (PackGrid& ownerGrid) : owner (ownerGrid) {}

        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void moved() override;

        PackGrid& owner;
        int hoveredIndex = -1;

    private:
        void paintTile (juce::Graphics& g, int index);
        int tileAt (juce::Point<int> position) const;
    };

    juce::String emptyText;
    Content content { *this };
    juce::Viewport viewport;
    juce::Array<StorePack> packs;
    const std::map<juce::String, juce::Image>* covers = nullptr;

public:
    juce::String selectedId;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackGrid)
};
