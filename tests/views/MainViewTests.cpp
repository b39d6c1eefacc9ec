// The main view: header and body geometry, the three modes, the search field and painting.
#include "ViewFixture.h"

using namespace testing_support;

namespace
{
    using R = juce::Rectangle<int>;

    // Checks where the main view puts its parts at given window sizes, and which parts show for
    // each page, with and without a session. The geometry tests compare exact rectangles, from a
    // table or from fixed numbers, while the others click tabs and read the view's mode, colours
    // and child panels. A test sets the language first, then makes the processor, whose address
    // decides whether there is a session, and then the view. Tests that loop drop the view before
    // they replace its processor. Replies come in only while messages are pumped, so checks that
    // depend on the service wait for them.
    struct GeometryCase
    {
        const char* name;
        int width, height;
        bool french, signedIn, update;
        R search, email;           // an empty email: hidden
        R filterBar, grid, detail;
    };

    class MainViewGeometry : public ViewTest, public ::testing::WithParamInterface<GeometryCase> {};
    class MainView : public ViewTest {};

    juce::Colour fillOf (juce::TextButton& b)   { return b.findColour (juce::TextButton::buttonColourId); }
}

TEST_P (MainViewGeometry, HeaderAndBody)
{
    const auto& c = GetParam();
    // The language comes before the view because the header's buttons differ in width from one
    // language to the other.
    frenchInterface = c.french;
    makeProcessor (c.signedIn ? "geometry@example.com" : "");
    auto& v = makeView (c.width, c.height);

    if (c.update)
        v.onUpdateVersion ("9.0.0");

    // Laid out once more, so that the bounds below belong to the header as it now stands, with or
    // without the update button.
    v.resized();

    EXPECT_EQ (v.searchBox.getBounds(), c.search);
    EXPECT_EQ (v.emailLabel.isVisible(), ! c.email.isEmpty());
    // A hidden label's bounds are not compared. Signed in with French texts, a width of 1100
    // leaves no room for the address, while 1400 gives it 180 pixels.
    if (! c.email.isEmpty())
        EXPECT_EQ (v.emailLabel.getBounds(), c.email);

    EXPECT_EQ (v.filterBar.getBounds(), c.filterBar);
    EXPECT_EQ (v.packGrid.getBounds(), c.grid);
    EXPECT_EQ (v.storeDetail.getBounds(), c.detail);
    // The store's detail and the sounds panel share one rectangle; the mode decides which of them
    // shows.
    EXPECT_EQ (v.soundsPanel.getBounds(), c.detail);

    // The made-to-order page covers the body and the filter bar's row.
    EXPECT_EQ (v.customPanel.getBounds(), c.grid.getUnion (c.detail).withTop (52));

    // Every header component stands on the one button row.
    const int rowHeight = juce::jmax (0, juce::jmin (c.height, 52) - 20);
    // The row is the header less 10 pixels above and below: 52 - 20 = 32 in a full window, and 40
    // - 20 = 20 when the window is only 40 high.
    for (juce::Component* h : { (juce::Component*) &v.storeTab, (juce::Component*) &v.libraryTab, (juce::Component*) &v.customTab,
                                (juce::Component*) &v.languageButton, (juce::Component*) &v.helpButton, (juce::Component*) &v.searchBox })
    {
        EXPECT_EQ (h->getY(), 10);
        EXPECT_EQ (h->getHeight(), rowHeight);
    }
}

// The detail pane takes two fifths of the width, between 360 and 520: 1100 gives 440, and 1400
// would give 560 but stops at 520. A window of 300 is below the minimum, so the pane takes it all
// and the grid gets 0. The French update button costs the search field 118 pixels, 254 down to
// 136: its width of 112 and a gap of 6. Windows too low for the body give heights of 0, not
// negative ones.
INSTANTIATE_TEST_SUITE_P (Table, MainViewGeometry, ::testing::Values (
    GeometryCase { "DefaultSizeFrenchSignedIn", 1100, 660, true, true, false,
                   R (536, 10, 254, 32), R(),
                   R (0, 52, 1100, 48), R (0, 100, 660, 560), R (660, 100, 440, 560) },
    GeometryCase { "Wide1400FrenchSignedIn", 1400, 660, true, true, false,
                   R (578, 10, 320, 32), R (910, 10, 180, 32),
                   R (0, 52, 1400, 48), R (0, 100, 880, 560), R (880, 100, 520, 560) },
    GeometryCase { "FrenchSignedInWithUpdate", 1100, 660, true, true, true,
                   R (536, 10, 136, 32), R(),
                   R (0, 52, 1100, 48), R (0, 100, 660, 560), R (660, 100, 440, 560) },
    GeometryCase { "EnglishSignedOut", 1100, 660, false, false, false,
                   R (684, 10, 320, 32), R(),
                   R (0, 52, 1100, 48), R (0, 100, 660, 560), R (660, 100, 440, 560) },
    GeometryCase { "NarrowerThan360", 300, 660, false, false, false,
                   R (288, 10, 0, 32), R(),
                   R (0, 52, 300, 48), R (0, 100, 0, 560), R (0, 100, 300, 560) },
    GeometryCase { "Only52High", 1100, 52, false, false, false,
                   R (684, 10, 320, 32), R(),
                   R (0, 52, 1100, 0), R (0, 52, 660, 0), R (660, 52, 440, 0) },
    GeometryCase { "Only40High", 1100, 40, false, false, false,
                   R (684, 10, 320, 20), R(),
                   R (0, 40, 1100, 0), R (0, 40, 660, 0), R (660, 40, 440, 0) }),
    [] (const auto& info) { return std::string (info.param.name); });

// Buttons in each group stand 6 pixels apart. From the right, the language button ends at 1048 +
// 40 = 1088, 12 short of the edge, and the help button ends at 1042, 6 before it. From the left,
// the store tab ends at 202 + 76 = 278 and the next begins at 284.
TEST_F (MainView, HeaderButtonsLineUpFromBothEnds)
{
    frenchInterface = true;
    makeProcessor ("tabs@example.com");
    auto& v = makeView();
    v.onUpdateVersion ("0.6.1");

    EXPECT_EQ (v.storeTab.getBounds(), R (202, 10, 76, 32));
    EXPECT_EQ (v.libraryTab.getBounds(), R (284, 10, 130, 32));
    EXPECT_EQ (v.customTab.getBounds(), R (420, 10, 100, 32));
    EXPECT_EQ (v.languageButton.getBounds(), R (1048, 10, 40, 32));
    EXPECT_EQ (v.helpButton.getBounds(), R (1010, 10, 32, 32));
    EXPECT_EQ (v.updateButton.getBounds(), R (892, 10, 112, 32));
    EXPECT_EQ (v.signOutButton.getBounds(), R (790, 10, 96, 32));
    EXPECT_EQ (v.accountButton.getBounds(), R (680, 10, 104, 32));
}

TEST_F (MainView, DetailPaneStaysBetween360And520)
{
    makeProcessor();
    auto& v = makeView();

    // Begins at 360 because a narrower window cannot hold the pane's minimum. The odd step also
    // brings in widths that do not divide evenly: 952 * 2 / 5 is 380, rounded down.
    for (int w = 360; w <= 1800; w += 37)
    {
        v.setSize (w, 660);
        const int d = v.storeDetail.getWidth();
        EXPECT_GE (d, 360) << w;
        EXPECT_LE (d, 520) << w;
        EXPECT_EQ (d, juce::jlimit (360, 520, w * 2 / 5)) << w;
        // The grid takes exactly what the pane leaves, down to 0 at a width of 360.
        EXPECT_EQ (v.packGrid.getWidth() + d, w);
    }
}

TEST_F (MainView, ModeTable)
{
    // The sign-in panel is expected in one case alone: My library without a session. The
    // made-to-order page opens without one.
    struct Case { bool signedIn; int page; bool overlay; };
    // page: 0 store, 1 My library, 2 Made to order
    for (auto c : { Case { false, 0, false }, Case { false, 1, true }, Case { false, 2, false },
                    Case { true, 0, false },  Case { true, 1, false }, Case { true, 2, false } })
    {
        SCOPED_TRACE (juce::String (c.signedIn ? "signed in, " : "signed out, ") + "page " + juce::String (c.page));
        view.reset();
        makeProcessor (c.signedIn ? "modes@example.com" : "");
        auto& v = makeView();

        // Start: the store without a session, My library with one.
        EXPECT_EQ (v.storeMode, ! c.signedIn);

        // Remembered because the made-to-order page lies over the other two modes and leaves
        // storeMode as it was: signed out it stays true, signed in it stays false.
        const bool storeBefore = v.storeMode;
        click (c.page == 0 ? v.storeTab : c.page == 1 ? v.libraryTab : v.customTab);

        const bool store = c.page == 0, library = c.page == 1, custom = c.page == 2;
        EXPECT_EQ (v.storeMode, custom ? storeBefore : store);
        EXPECT_EQ (v.madeToOrder, custom);

        EXPECT_EQ (v.filterBar.isVisible(), ! custom);
        EXPECT_EQ (v.packGrid.isVisible(), ! custom);
        EXPECT_EQ (v.searchBox.isVisible(), ! custom);
        // On the made-to-order page neither of the two detail panes shows, whatever storeMode
        // says.
        EXPECT_EQ (v.storeDetail.isVisible(), store);
        EXPECT_EQ (v.soundsPanel.isVisible(), library);
        EXPECT_EQ (v.customPanel.isVisible(), custom);
        EXPECT_EQ (v.loginPanel != nullptr, c.overlay);

        EXPECT_EQ (fillOf (v.storeTab), store ? palette::accent : palette::panel);
        EXPECT_EQ (fillOf (v.libraryTab), library ? palette::accent : palette::panel);
        EXPECT_EQ (fillOf (v.customTab), custom ? palette::accent : palette::panel);
        // The selected tab's text turns dark too, so that it can be read on the accent colour.
        EXPECT_EQ (v.storeTab.findColour (juce::TextButton::textColourOffId), store ? palette::background : palette::text);

        // The account buttons follow the session; the other header buttons look unselected.
        EXPECT_EQ (v.signOutButton.isVisible(), c.signedIn);
        EXPECT_EQ (v.accountButton.isVisible(), c.signedIn);
        EXPECT_EQ (v.emailLabel.getText(), c.signedIn ? "modes@example.com" : "");
        for (auto* b : { &v.signOutButton, &v.accountButton, &v.languageButton, &v.helpButton })
            EXPECT_EQ (fillOf (*b), palette::panel);
        // The update button keeps the accent on every page, though no newer version was announced
        // here.
        EXPECT_EQ (fillOf (v.updateButton), palette::accent);
    }
}

TEST_F (MainView, OverlayCoversTheBodyAndLeavesWithTheNextTab)
{
    makeProcessor();
    auto& v = makeView();

    click (v.libraryTab);
    ASSERT_NE (v.loginPanel, nullptr);
    EXPECT_TRUE (v.loginPanel->isVisible());
    EXPECT_EQ (v.loginPanel->getParentComponent(), &v);
    // The panel begins at 100, below the header and the filter bar, and fills the remaining 560
    // pixels.
    EXPECT_EQ (v.loginPanel->getBounds(), R (0, 100, 1100, 560));
    // The header stays clickable.
    EXPECT_EQ (v.getComponentAt (v.storeTab.getBounds().getCentre()), &v.storeTab);

    // Over the made-to-order page it covers the filter bar's row too.
    v.showMadeToOrder();
    EXPECT_EQ (v.loginPanel, nullptr);
    // Calls the page's own callback, as when it needs a session, without going through its
    // controls.
    v.customPanel.onNeedLogin();
    ASSERT_NE (v.loginPanel, nullptr);
    // There is no filter bar on this page, so the panel begins right under the header: 660 - 52 =
    // 608 high.
    EXPECT_EQ (v.loginPanel->getBounds(), R (0, 52, 1100, 608));

    click (v.storeTab);
    EXPECT_EQ (v.loginPanel, nullptr);

    // Each click on My library builds a new panel.
    click (v.libraryTab);
    ASSERT_NE (v.loginPanel, nullptr);
    v.loginPanel->emailEditor.setText ("typed@example.com");
    // My library is already open here, yet the click still replaces the panel, so the typed
    // address is gone.
    click (v.libraryTab);
    ASSERT_NE (v.loginPanel, nullptr);
    EXPECT_TRUE (v.loginPanel->emailEditor.isEmpty());
}

TEST_F (MainView, ConstructionLogsAndAsksForTheCatalogue)
{
    for (bool signedIn : { false, true })
    {
        SCOPED_TRACE (signedIn ? "signed in" : "signed out");
        view.reset();
        // The counts below must cover this round's view alone.
        service->clearRequests();
        makeProcessor (signedIn ? "log@example.com" : "");
        auto& v = makeView();
        waitForCatalogue (v);

        EXPECT_TRUE (pumpUntil ([&] { return requestCount ("plugin/version.txt") == 1; }));
        // This counts requests for the list itself; the route's full count further down also takes
        // in the requests for one pack's contents.
        EXPECT_EQ (catalogueRequestCount(), 1u);
        if (signedIn)
            EXPECT_TRUE (pumpUntil ([&] { return requestCount ("moi") == 1; }));
        else
            EXPECT_EQ (requestCount ("moi"), 0u);

        // Searched for one line and not compared whole, since the log holds other lines as well.
        const auto log = logFile().loadFileAsString();
        EXPECT_TRUE (log.contains (juce::String ("editor opened, signed in: ") + (signedIn ? "yes" : "no"))) << log;
        EXPECT_FALSE (v.isTimerRunning()) << "no polling: no timer";

        // Of the catalogue's route nothing more: in the store, the first pack's contents when it
        // is shown, and not again when its cover arrives.
        if (! signedIn)
        {
            const auto first = v.storePacks.getReference (0).id.toStdString();
            ASSERT_TRUE (pumpUntil ([&] { return v.coverImages[v.storePacks.getReference (0).id].isValid(); }));
            // The cover is in by now; the pause gives a repeated request for the contents time to
            // reach the service and be counted.
            pumpFor (300);
            EXPECT_EQ (catalogueRequestCount(), 1u);
            // One request for the list, with "r=catalogue" as its whole query, and one that
            // carries the first pack's id.
            EXPECT_EQ (service->requests ("catalogue").size(), 2u);

            for (const auto& request : service->requests ("catalogue"))
                EXPECT_TRUE (request.query == "r=catalogue" || request.param ("id") == first) << request.query;
        }
    }
}

TEST_F (MainView, SearchReachesTheGridAndTheSoundsTable)
{
    makeProcessor ("search@example.com");
    auto& v = makeView();

    v.searchBox.setText ("  Hook ", true);   // notifies, as typing does
    settle();
    // The spaces on both sides arrive untouched: the view passes on the text as typed.
    EXPECT_EQ (v.soundsPanel.searchText, "  Hook ");
}

TEST_F (MainView, OpenInLibraryShowsThePackInMyLibrary)
{
    makeProcessor ("open@example.com");
    auto& v = makeView();
    // With a session the view starts in My library, so it is put in the store first to give
    // openInLibrary something to change.
    v.setMode (true);

    StorePack pack;
    pack.id = "some-pack";
    v.openInLibrary (pack);

    EXPECT_FALSE (v.storeMode);
    EXPECT_EQ (v.packGrid.selectedId, "some-pack");
    // The grid keeps the id even though no such pack is listed, while the sounds panel needs the
    // pack itself and stays empty.
    EXPECT_EQ (v.soundsPanel.pack.id, juce::String());  // not in the (still empty) library list
}

TEST_F (MainView, DestroyedWhileRepliesAreOnTheirWay)
{
    makeProcessor ("late@example.com");
    // Scripted before the view exists, because building it already sends requests.
    service->script ("moi", { 0, {}, "application/json", 300 });
    makeView();
    view.reset();    // catalogue, library and update check still under way
    // Lets the replies arrive after the view has gone. Reaching the end is the result: a callback
    // that used the deleted view could bring the test down here.
    pumpFor (600);
    SUCCEED();
}
