/*
 * Lays out a list of packs as tiles inside a scrolling viewport and reports clicks and changes of
 * the visible range. All geometry derives from the viewport's width: columnCount() gives
 * columnWidth(), that gives rowSpacing(), and tileBounds() combines them for painting, hit tests
 * and idsInView() alike. The outer component holds the list, the selected id and a pointer to the
 * cover map, while the nested content component paints them and handles the mouse. The viewport
 * must have its bounds before the content is sized, which is the order resized() keeps.
 */
#include "PackGrid.h"
#include "look/Look.h"

#include <cmath>

namespace
{
    constexpr int minimumColumnWidth = 180;
    // Space left of the first column and above the first row; resized() also adds it once below
    // the last row.
    constexpr int gridMargin = 12;
    constexpr int tileGap = 12;
    constexpr int textBelowCover = 56;   // a tile is its column width plus this
}

PackGrid::PackGrid()
{
    // The false leaves ownership with this class: content is a member, so the viewport must not
    // delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);
}

PackGrid::~PackGrid() = default;

void PackGrid::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
}

void PackGrid::resized()
{
    viewport.setBounds (0, 0, getWidth(), getHeight());

    const auto columns = columnCount();
    // Division rounded up, so a part-filled last row counts: 7 packs in 3 columns give (7 + 2) / 3
    // = 3.
    const auto rows = (packs.size() + columns - 1) / columns;
    // The width leaves out the 8-px scroll bar. The height is at least that of the viewport, so
    // the text for an empty list is centred in the whole view.
    content.setSize (juce::jmax (0, viewport.getWidth() - 8),
                     juce::jmax (viewport.getHeight(), rows * rowSpacing() + gridMargin));

    // A new size or list can show other tiles without moving the content, and then
    // Content::moved() would not report it.
    if (onTilesInViewChanged)
        onTilesInViewChanged();
}

void PackGrid::setPacks (const juce::Array<StorePack>& list, const std::map<juce::String, juce::Image>* coverMap)
{
    packs = list;
    // Only the pointer is kept. Covers are looked up at paint time, so an image added to the map
    // later appears with the next repaint.
    covers = coverMap;
    resized();
    content.repaint();
}

void PackGrid::setEmptyText (const juce::String& text)
{
    // Stored without a repaint; the text shows when the content is next painted, for example after
    // setPacks().
    emptyText = text;
}

void PackGrid::setSelectedId (const juce::String& id)
{
    // Changes the highlight only; onSelect is called for clicks, not from here.
    selectedId = id;
    content.repaint();
}

int PackGrid::columnCount() const
{
    // The 20 px are the left margin of 12 and the scroll bar of 8. A view 600 wide gives 580 / 180
    // = 3 columns. The minimum of 1 keeps the divisions by this count valid in a narrow or unsized
    // view.
    return juce::jmax (1, (viewport.getWidth() - 20) / minimumColumnWidth);
}

int PackGrid::columnWidth() const
{
    // Shares the usable width out evenly, dropping the remainder: 580 / 3 = 193, so columns are
    // usually wider than the minimum.
    return (viewport.getWidth() - 20) / columnCount();
}

int PackGrid::rowSpacing() const
{
    return columnWidth() + textBelowCover + tileGap;
}

juce::Rectangle<int> PackGrid::tileBounds (int index) const
{
    const auto columns = columnCount();
    const auto width = columnWidth();

    // With 3 columns of 193, index 4 is column 1 of row 1: x = 12 + 193 = 205 and y = 12 + 261 =
    // 273. The tile is 181 by 249, which leaves a 12-px gap to its neighbours both ways.
    return { gridMargin + width * (index % columns),
             gridMargin + rowSpacing() * (index / columns),
             width - tileGap,
             width + textBelowCover };
}

juce::StringArray PackGrid::idsInView() const
{
    // From the content's position: the viewport learns of a scroll only after the content moved.
    const juce::Rectangle<int> area (-content.getX(), -content.getY(),
                                     viewport.getMaximumVisibleWidth(), viewport.getMaximumVisibleHeight());
    const auto columns = columnCount();
    const auto spacing = juce::jmax (1, rowSpacing());
    // Narrows the search to the rows around the view. Scrolled down 300 in a view 400 high with a
    // spacing of 261, the rows run from 288 / 261 = 1 to 688 / 261 = 2.
    const auto firstRow = juce::jmax (0, (area.getY() - gridMargin) / spacing);
    const auto lastRow = juce::jmax (0, (area.getBottom() - gridMargin) / spacing);

    juce::StringArray ids;

    // The end is capped at the list's size because the last row may be part-filled. The
    // intersection test then drops a row of which only the gap below it is in view.
    for (int i = firstRow * columns; i < juce::jmin (packs.size(), (lastRow + 1) * columns); ++i)
        if (tileBounds (i).intersects (area))
            ids.add (packs.getReference (i).id);

    return ids;
}

//==============================================================================
void PackGrid::Content::moved()
{
    // The viewport scrolls by moving the content.
    if (owner.onTilesInViewChanged)
        owner.onTilesInViewChanged();
}

int PackGrid::Content::tileAt (juce::Point<int> position) const
{
    // Margins and gaps belong to no tile, so a position there gives -1.
    for (int i = 0; i < owner.packs.size(); ++i)
        if (owner.tileBounds (i).contains (position))
            return i;

    return -1;
}

void PackGrid::Content::mouseMove (const juce::MouseEvent& e)
{
    const auto index = tileAt (e.getPosition());

    // Repaints only when the pointer crosses into another tile or a gap, not on every move.
    if (index != hoveredIndex)
    {
        hoveredIndex = index;
        repaint();
        setMouseCursor (index >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    }
}

void PackGrid::Content::mouseExit (const juce::MouseEvent&)
{
    hoveredIndex = -1;
    repaint();
}

void PackGrid::Content::mouseUp (const juce::MouseEvent& e)
{
    // The tile under the release point counts, not the one where the button went down.
    const auto index = tileAt (e.getPosition());

    if (index < 0)
        return;

    // Set before the callback, so a handler that reads selectedId already finds the new one.
    owner.selectedId = owner.packs.getReference (index).id;
    repaint();

    if (owner.onSelect)
        owner.onSelect (owner.selectedId);
}

void PackGrid::Content::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);

    if (owner.packs.isEmpty())
    {
        g.setColour (palette::textDim);
        g.setFont (juce::Font (14.0f, juce::Font::plain));
        const auto area = getLocalBounds().reduced (30);
        g.drawFittedText (owner.emptyText, area.getX(), area.getY(),
                          juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()),
                          juce::Justification::centred, 3);
        return;
    }

    // Only the tiles the repaint touches: with a long list most of them lie outside the view.
    const auto clip = g.getClipBounds();

    for (int i = 0; i < owner.packs.size(); ++i)
        if (owner.tileBounds (i).intersects (clip))
            paintTile (g, i);
}

void PackGrid::Content::paintTile (juce::Graphics& g, int index)
{
    const auto& pack = owner.packs.getReference (index);
    const auto tile = owner.tileBounds (index).toFloat();
    const auto selected = pack.id == owner.selectedId;

    // Card and outline.
    g.setColour (selected ? palette::panel
                          : index == hoveredIndex ? palette::panel.withAlpha ((juce::uint8) 0x99)
                                                  : palette::background);
    g.fillRoundedRectangle (tile, 10.0f);

    // Moved in by half a pixel so that the 1-px stroke, which is centred on its path, stays within
    // the tile.
    const juce::Rectangle<float> outline (tile.getX() + 0.5f, tile.getY() + 0.5f,
                                          juce::jmax (0.0f, tile.getWidth() - 1.0f),
                                          juce::jmax (0.0f, tile.getHeight() - 1.0f));
    g.setColour (selected ? palette::accentLight : palette::border);
    g.drawRoundedRectangle (outline, 10.0f, selected ? 2.0f : 1.0f);

    // Cover: the top square of the tile's inner area.
    const auto inner = tile.reduced (8.0f);
    // The tile is 12 narrower than its column and loses 8 on each side, hence 28: a column of 193
    // gives a cover of 165.
    const auto side = (float) juce::jmax (0, owner.columnWidth() - 28);
    const juce::Rectangle<float> coverArea (inner.getX(), inner.getY(), side, side);

    const juce::Image* image = nullptr;

    // Without a map, or without an entry for this id, image stays null and drawCover() receives
    // that.
    if (owner.covers != nullptr)
        if (const auto found = owner.covers->find (pack.id); found != owner.covers->end())
            image = &found->second;

    drawCover (g, image, coverArea, 6.0f);

    // A pack that is already owned gets no badge, even when it is marked as new.
    if (pack.nouveau && ! pack.possede)
    {
        // 38 px wide, or as wide as its word needs ("NOUVEAU" does not fit in 38).
        const juce::Font badgeFont (11.0f, juce::Font::bold);
        const auto word = localised ("NEW", "NOUVEAU");
        const auto wordWidth = std::ceil (badgeFont.getStringWidthFloat (word)) + 8.0f;
        const auto badgeArea = coverArea.reduced (6.0f);
        const juce::Rectangle<float> badge (badgeArea.getX(), badgeArea.getY(),
                                            juce::jmin (juce::jmax (38.0f, wordWidth), badgeArea.getWidth()),
                                            juce::jmin (18.0f, badgeArea.getHeight()));
        g.setColour (palette::accentLight);
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (palette::background);
        g.setFont (badgeFont);
        g.drawText (word, badge, juce::Justification::centred, true);
    }

    // Text lines under the cover, each box cut to what is left of the inner area.
    const auto x = coverArea.getX();
    const auto width = coverArea.getWidth();
    auto y = coverArea.getBottom() + 6.0f;

    // Each call hands out the next line and moves y down, so the order of the calls is the order
    // of the lines. In a normal column 62 px remain below the cover, and the three lines take 18 +
    // 16 + 18 = 52.
    const auto nextBox = [&] (float nominal)
    {
        const auto height = juce::jlimit (0.0f, nominal, inner.getBottom() - y);
        const juce::Rectangle<float> box (x, y, width, height);
        y += height;
        return box;
    };

    const auto nameBox = nextBox (18.0f).toNearestInt();
    g.setColour (palette::text);
    g.setFont (juce::Font (13.5f, juce::Font::bold));
    g.drawFittedText (pack.nom, nameBox, juce::Justification::centredLeft, 1);

    auto attributes = pack.bpm + " BPM" + attributeSeparator + pack.tonalite;

    if (const auto language = languageLabel (pack.langue); language.isNotEmpty())
        attributes << attributeSeparator << language;

    const auto attributesBox = nextBox (16.0f).toNearestInt();
    g.setColour (palette::textDim);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawFittedText (attributes, attributesBox, juce::Justification::centredLeft, 1);

    const auto statusBox = nextBox (18.0f).toNearestInt();
    const juce::Font statusFont (12.5f, juce::Font::bold);
    g.setFont (statusFont);

    // Ownership is tested first, so an owned free pack shows as in the library and not as free.
    if (pack.possede)
    {
        g.setColour (palette::textDim);
        g.drawText (localised ("In your library", "Dans ta bibliothèque"), statusBox, juce::Justification::centredLeft, true);
    }
    else if (pack.gratuit)
    {
        g.setColour (palette::accentLight);
        g.drawText (localised ("Free", "Gratuit"), statusBox, juce::Justification::centredLeft, true);
    }
    else
    {
        const auto price = formatPrice (pack.prix_actuel);
        g.setColour (palette::accentLight);
        g.drawText (price, statusBox, juce::Justification::centredLeft, true);

        if (pack.en_lancement)
        {
            // The regular price, struck through, beside the launch price.
            const auto w1 = (int) std::ceil (statusFont.getStringWidthFloat (price));
            const juce::Font regularFont (12.0f, juce::Font::plain);
            const auto regular = formatPrice (pack.prix);
            const juce::Rectangle<int> regularBox (statusBox.getX() + w1 + 8, statusBox.getY(),
                                                   juce::jmax (0, (int) width - w1 - 8), statusBox.getHeight());
            g.setColour (palette::textDim);
            g.setFont (regularFont);
            g.drawText (regular, regularBox, juce::Justification::centredLeft, true);

            // The strike is a 1-px bar at half the line's height, as long as the measured text.
            if (const auto w2 = (int) std::ceil (regularFont.getStringWidthFloat (regular)); w2 > 0)
                g.fillRect (regularBox.getX(), statusBox.getY() + statusBox.getHeight() / 2, w2, 1);
        }
    }
}
