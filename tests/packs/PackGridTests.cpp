// The pack grid: its geometry, the tiles' badge and status line, the mouse and the empty text.
#include "PackViewFixture.h"
#include "views/PackGrid.h"

#include <cmath>

using namespace pack_views;

namespace
{
    juce::Array<StorePack> packsNamed (int count)
    {
        juce::Array<StorePack> packs;

        for (int i = 0; i < count; ++i)
            packs.add (makePack ("p" + juce::String (i), "Pack " + juce::String (i), "120"));

        return packs;
    }

    struct GridGeometry
    {
        int width, columns, columnWidth;
    };
}

TEST (PackGrid, GeometryFollowsTheWidth)
{
    // The widths agree with taking 20 px off and dividing by a column of at least 180 px: 660 - 20
    // = 640 holds three, each 640 / 3 = 213 wide. 379 and 380 sit on either side of the step to
    // two columns, as 359 is short of 2 x 180 and 360 just reaches it.
    for (const auto& c : { GridGeometry { 660, 3, 213 }, GridGeometry { 379, 1, 359 }, GridGeometry { 300, 1, 280 },
                           GridGeometry { 380, 2, 180 }, GridGeometry { 200, 1, 180 }, GridGeometry { 1000, 5, 196 } })
    {
        PackGrid grid;
        grid.setBounds (0, 0, c.width, 500);
        EXPECT_EQ (grid.columnCount(), c.columns) << c.width;
        EXPECT_EQ (grid.columnWidth(), c.columnWidth) << c.width;
        EXPECT_EQ (grid.tileBounds (0), juce::Rectangle<int> (12, 12, c.columnWidth - 12, c.columnWidth + 56)) << c.width;
    }
}

TEST (PackGrid, SevenPacksInThreeColumnsMakeThreeRowsThatNeverOverlap)
{
    PackGrid grid;
    grid.setBounds (0, 0, 660, 400);
    grid.setPacks (packsNamed (7), nullptr);

    // Tiles 201 px wide, covers 185 px; rows a tile height plus 12 apart.
    const auto spacing = 213 + 56 + 12;
    // Index 6 is alone in the third row, so its top is 12 + 2 * 281 = 574. The content is 3 * 281
    // + 12 = 855 high, more than the view's 400.
    EXPECT_EQ (grid.tileBounds (6), juce::Rectangle<int> (12, 12 + 2 * spacing, 201, 269));
    EXPECT_EQ (grid.tileBounds (5).getX(), 12 + 2 * 213);
    EXPECT_EQ (grid.tiles().getHeight(), 3 * spacing + 12);
    EXPECT_EQ (grid.tiles().getWidth(), 660 - 8);

    for (int i = 0; i < 7; ++i)
        for (int j = i + 1; j < 7; ++j)
            EXPECT_FALSE (grid.tileBounds (i).intersects (grid.tileBounds (j))) << i << " " << j;

    // Fewer rows than the view is high: the content takes the view's height.
    grid.setPacks (packsNamed (1), nullptr);
    EXPECT_EQ (grid.tiles().getHeight(), 400);
}

TEST (PackGrid, ClickSelectsAndReportsHoverTintsAndClears)
{
    PackGrid grid;
    grid.setBounds (0, 0, 660, 600);
    grid.setPacks (packsNamed (4), nullptr);

    juce::StringArray reported;
    grid.onSelect = [&] (const juce::String& id) { reported.add (id); };

    auto& tiles = grid.tiles();
    const auto inSecond = grid.tileBounds (1).getCentre().toFloat();
    // In the 12 px margin outside the first tile, so a click here hits no pack.
    const auto between = juce::Point<float> (5.0f, 5.0f);
    auto source = juce::Desktop::getInstance().getMainMouseSource();

    // Builds an event in the tiles' own coordinates and hands it straight to the handlers, so no
    // window and no real pointer are needed.
    const auto event = [&] (juce::Point<float> at)
    {
        return juce::MouseEvent (source, at, {}, juce::MouseInputSource::defaultPressure, 0, 0, 0, 0,
                                 &tiles, &tiles, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    };

    tiles.mouseUp (event (between));
    EXPECT_TRUE (reported.isEmpty());

    tiles.mouseUp (event (inSecond));
    // The second click falls on the pack that is already selected and must report it again:
    // reporting does not depend on the selection changing.
    tiles.mouseUp (event (inSecond));
    EXPECT_EQ (reported, juce::StringArray ({ "p1", "p1" }));
    EXPECT_EQ (grid.selectedId, "p1");

    // setSelectedId alone reports nothing.
    grid.setSelectedId ("p3");
    EXPECT_EQ (reported.size(), 2);

    // The pointer goes over tile 0 while p3 is selected, so the tint found there comes from
    // hovering and not from the selection.
    tiles.mouseMove (event (grid.tileBounds (0).getCentre().toFloat()));
    auto picture = snapshot (grid, "grid-hover");
    const auto hoverTint = palette::panel.withAlpha ((juce::uint8) 0x99);
    // 0x99 / 255 is 0.6, so the tile's surface should be 60 % of the way from the background to
    // the panel colour. The tint is made opaque first because interpolatedWith() would otherwise
    // blend the alpha as well.
    const auto expectedTint = palette::background.interpolatedWith (hoverTint.withAlpha (1.0f), 0x99 / 255.0f);
    // A strip of 100 x 2 = 200 pixels near the tile's bottom edge, below the cover and the text.
    // Hovering must tint more than 150 of them; after the pointer leaves, all 200 must be plain
    // background.
    const auto cardStrip = juce::Rectangle<int> (grid.tileBounds (0).getX() + 20, grid.tileBounds (0).getBottom() - 4, 100, 2);
    EXPECT_GT (countPixels (picture, cardStrip, expectedTint, 6), 150);

    tiles.mouseExit (event (between));
    picture = snapshot (grid, "grid-no-hover");
    EXPECT_EQ (countPixels (picture, cardStrip, palette::background, 3), 200);
}

TEST (PackGrid, BadgeAndStatusLine)
{
    const ScopedLanguage english (false);

    auto fresh = makePack ("fresh", "Fresh", "124");
    fresh.nouveau = true;
    fresh.prix_actuel = 12.0;

    auto freshOwned = fresh;
    freshOwned.id = "fresh-owned";
    freshOwned.possede = true;

    auto ownedFree = makePack ("owned-free", "Owned free", "120");
    // Both flags are set so that the test can tell which wins: the status line must show ownership
    // and not the free price.
    ownedFree.possede = ownedFree.gratuit = true;

    auto free = makePack ("free", "Free one", "120");
    free.gratuit = true;

    auto launch = makePack ("launch", "Launch", "90-100");
    launch.en_lancement = true;
    launch.prix_actuel = 9.9;
    launch.prix = 19.9;
    launch.langue = "fr_en";

    PackGrid grid;
    grid.setBounds (0, 0, 660, 600);
    grid.setPacks ({ fresh, freshOwned, ownedFree, free, launch }, nullptr);
    grid.setSelectedId ("free");
    const auto picture = snapshot (grid, "grid");

    const auto coverOf = [&] (int i)
    {
        const auto t = grid.tileBounds (i);
        // The cover is a square inset by 8 px in a tile that is 12 px narrower than its column,
        // hence the side of columnWidth - 12 - 16: 213 - 28 = 185.
        return juce::Rectangle<int> (t.getX() + 8, t.getY() + 8, grid.columnWidth() - 28, grid.columnWidth() - 28);
    };

    // The badge area is 38 x 18 = 684 pixels; more than 300 in the badge colour show a filled
    // shape while leaving room for its letters and rounded corners.
    const auto badgeOf = [&] (int i) { return coverOf (i).reduced (6).withSize (38, 18); };
    EXPECT_GT (countPixels (picture, badgeOf (0), palette::accentLight), 300);   // new, not owned
    EXPECT_EQ (countPixels (picture, badgeOf (1), palette::accentLight), 0);     // new but owned

    // The status box lies 6 + 18 + 16 px under the cover.
    const auto statusOf = [&] (int i)
    {
        const auto cover = coverOf (i);
        return juce::Rectangle<int> (cover.getX(), cover.getBottom() + 40, cover.getWidth(), 18);
    };

    const auto dimText = countPixels (picture, statusOf (2), palette::textDim, 40);
    EXPECT_GT (dimText, 20);                                                      // "In your library"
    EXPECT_EQ (countPixels (picture, statusOf (2), palette::accentLight, 40), 0); // not "Free"
    EXPECT_GT (countPixels (picture, statusOf (3), palette::accentLight, 40), 10);

    // The launch price in light accent, the regular one struck through 8 px to its right.
    const juce::Font statusFont (12.5f, juce::Font::bold), regularFont (12.0f, juce::Font::plain);
    const auto w1 = (int) std::ceil (statusFont.getStringWidthFloat (formatPrice (9.9)));
    const auto w2 = (int) std::ceil (regularFont.getStringWidthFloat (formatPrice (19.9)));
    const auto status = statusOf (4);
    // The line is one pixel high, so the number of matching pixels is its length, which must equal
    // the old price's width.
    const juce::Rectangle<int> strike (status.getX() + w1 + 8, status.getY() + 9, w2, 1);
    EXPECT_EQ (countPixels (picture, strike, palette::textDim, 6), w2);
    EXPECT_GT (countPixels (picture, status.withWidth (w1), palette::accentLight, 40), 10);
    // Three pixels higher the colour must not fill the whole width, which tells a thin line from a
    // solid block.
    EXPECT_EQ (countPixels (picture, strike.translated (0, -3), palette::textDim, 6) < w2, true);
}

TEST (PackGrid, EmptyTextIsDrawnCentredInDimText)
{
    PackGrid grid;
    grid.setBounds (0, 0, 500, 300);
    grid.setEmptyText ("No pack matches these filters.");
    grid.setPacks ({}, nullptr);
    const auto picture = snapshot (grid, "grid-empty");

    EXPECT_GT (countPixels (picture, { 30, 140, 440, 20 }, palette::textDim, 40), 30);
    EXPECT_EQ (countPixels (picture, { 0, 0, 500, 120 }, palette::textDim, 40), 0);
}

TEST (PackGrid, TheNewBadgeFitsItsWordInBothLanguages)
{
    const juce::Font badgeFont (11.0f, juce::Font::bold);

    for (const auto french : { false, true })
    {
        const ScopedLanguage language (french);
        auto fresh = makePack ("fresh", "Fresh", "124");
        fresh.nouveau = true;
        auto plain = makePack ("plain", "Plain", "124");

        PackGrid grid;
        grid.setBounds (0, 0, 660, 600);
        grid.setPacks ({ fresh, plain }, nullptr);
        const auto picture = snapshot (grid, french ? "grid-badge-fr" : "grid-badge-en");

        const auto tile = grid.tileBounds (0);
        // One pixel row, 2 px below the badge's top at 8 + 6. Counting the badge colour along it
        // gives the badge's width, so fill can be compared with the word's width.
        const juce::Rectangle<int> badgeTop (tile.getX() + 14, tile.getY() + 16, 120, 1);   // under the rounded corners
        const auto word = localised ("NEW", "NOUVEAU");
        const auto wordWidth = (int) std::ceil (badgeFont.getStringWidthFloat (word));
        const auto fill = countPixels (picture, badgeTop, palette::accentLight, 6);

        // As wide as before when the word fits, wider by no more than the word needs otherwise.
        EXPECT_GE (fill, juce::jmax (34, wordWidth)) << word;
        // For a word 25 px wide fill must lie between 34 and 38; for a word 50 px wide, between 50
        // and 60.
        EXPECT_LE (fill, juce::jmax (38, wordWidth + 10)) << word;

        // The name under the cover and the other tile did not move.
        const auto nameBox = juce::Rectangle<int> (tile.getX() + 8, tile.getY() + 8 + grid.columnWidth() - 28 + 6, 120, 18);
        EXPECT_GT (countPixels (picture, nameBox, palette::text, 60), 10);
        // Moved one column to the right, the same row crosses the second tile, whose pack is not
        // new and so has no badge.
        EXPECT_EQ (countPixels (picture, badgeTop.translated (grid.columnWidth(), 0), palette::accentLight, 6), 0);
    }
}
