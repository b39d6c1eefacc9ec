// The editor: its language, its size limits, and the rebuild of its main view.
#include "ViewFixture.h"

#include <map>

using namespace testing_support;

namespace
{
    // One row of the table: the stored "lang" setting (empty for none stored), the language the
    // system reports, and whether the interface must come out French.
    struct LanguageCase
    {
        const char* setting;
        const char* systemLanguage;
        bool french;
    };

    class EditorLanguage : public ViewTest, public ::testing::WithParamInterface<LanguageCase> {};
    class Editor : public ViewTest {};
}

TEST_P (EditorLanguage, ComesFromTheSettingElseTheSystem)
{
    const auto& c = GetParam();
    // Must be in place before makeEditor(), so that the editor sees this case's language and not
    // that of the machine running the tests.
    LibraryEditor::systemLanguage() = [&c] { return juce::String (c.systemLanguage); };

    auto& p = makeProcessor();
    // An empty setting is not stored at all, so those rows test a missing entry and not an empty
    // one.
    if (*c.setting != 0)
        p.client.setSetting ("lang", c.setting);

    // Starts from the wrong value, so an editor that never sets the language fails. In the "fr"
    // row it begins false and has to become true.
    frenchInterface = ! c.french;
    makeEditor();

    // The flag alone would not show that the view was built with it, so a visible text is checked
    // too.
    EXPECT_EQ (frenchInterface, c.french);
    EXPECT_EQ (editor->view->storeTab.getButtonText(), c.french ? "Boutique" : "Store");
    // Choosing the language writes nothing.
    EXPECT_EQ (p.client.settings->getValue ("lang", "(none)"), *c.setting != 0 ? c.setting : "(none)");
}

// A stored setting decides by itself: "de" gives English even on a French system. The setting must
// be exactly "fr", as "FR" gives English, while the system's language counts as French in either
// case and with a region, as "FR_ca" does.
INSTANTIATE_TEST_SUITE_P (Table, EditorLanguage, ::testing::Values (
    LanguageCase { "fr", "English", true },
    LanguageCase { "FR", "French",  false },
    LanguageCase { "en", "French",  false },
    LanguageCase { "de", "French",  false },
    LanguageCase { "",   "French",  true },    // what the system gives under a French locale
    LanguageCase { "",   "fr",      true },
    LanguageCase { "",   "FR_ca",   true },
    LanguageCase { "",   "English", false },
    LanguageCase { "",   "German",  false },
    LanguageCase { "",   "",        false })); // the C locale names no language

TEST_F (Editor, ReadingTheSystemLanguageLeavesTheProcessLocaleAlone)
{
    // The user's locale differs from the process's: the framework would switch to it for good.
    LibraryEditor::systemLanguage() = savedLanguage;
    // Kept so that the variable can be put back at the end.
    const auto previousLcAll = juce::SystemStats::getEnvironmentVariable ("LC_ALL", {});
    ::setenv ("LC_ALL", "C.UTF-8", 1);
    // A null locale only asks. The answer is copied because a later setlocale call may overwrite
    // the text it points to.
    const std::string before = std::setlocale (LC_ALL, nullptr);
    // The test proves something only while the process is in "C" and the environment names another
    // locale. Changing the variable alone does not move the process.
    ASSERT_EQ (before, "C");

    makeProcessor();
    makeEditor();
    EXPECT_EQ (std::string (std::setlocale (LC_ALL, nullptr)), before);

    if (previousLcAll.isEmpty())
        ::unsetenv ("LC_ALL");
    else
        ::setenv ("LC_ALL", previousLcAll.toRawUTF8(), 1);
}

TEST_F (Editor, OpensAt1100x660WithinItsLimits)
{
    makeProcessor();
    auto& e = makeEditor();

    EXPECT_EQ (e.getWidth(), 1100);
    EXPECT_EQ (e.getHeight(), 660);
    EXPECT_TRUE (e.isResizable());
    ASSERT_NE (e.view, nullptr);
    EXPECT_EQ (e.view->getBounds(), juce::Rectangle<int> (0, 0, 1100, 660));

    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 900);
    EXPECT_EQ (limits->getMinimumHeight(), 520);
    EXPECT_EQ (limits->getMaximumWidth(), 1800);
    EXPECT_EQ (limits->getMaximumHeight(), 1300);

    // The host cannot go past them.
    for (auto [w, h, ew, eh] : { std::tuple { 400, 300, 900, 520 }, { 4000, 3000, 1800, 1300 }, { 1234, 777, 1234, 777 } })
    {
        // The flags say that the bottom and right edges are being dragged, and the 10000 x 10000
        // area is too large to matter, so only the size limits act: 400 x 300 grows to 900 x 520,
        // and 1234 x 777 passes unchanged.
        juce::Rectangle<int> bounds (0, 0, w, h);
        limits->checkBounds (bounds, e.getBounds(), { 0, 0, 10000, 10000 }, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), ew);
        EXPECT_EQ (bounds.getHeight(), eh);
    }

    // A plain resize has to reach the view as well, which must go on filling the editor.
    e.setSize (1400, 700);
    EXPECT_EQ (e.view->getBounds(), juce::Rectangle<int> (0, 0, 1400, 700));
}

// Only the choice between store and My library can survive a rebuild, and signing in overrides the
// store: a signed-in user on the store or on Made to order comes back to My library, while a
// signed-out user returns to whichever of the two was showing.
TEST_F (Editor, RebuildKeepsMyLibraryOnly)
{
    struct Case { bool signedIn; int page; bool libraryAfter; };
    // page: 0 store, 1 My library, 2 Made to order
    for (auto c : { Case { true, 1, true }, Case { false, 1, true }, Case { true, 0, true },
                    Case { false, 0, false }, Case { true, 2, true } })
    {
        SCOPED_TRACE (juce::String (c.signedIn ? "signed in, " : "signed out, ") + "page " + juce::String (c.page));
        // The editor refers to its processor, so the previous case's editor goes before the next
        // processor is made.
        editor.reset();
        makeProcessor (c.signedIn ? "keeper@example.com" : "");
        auto& e = makeEditor();

        if (c.page == 0) e.view->setMode (true);
        if (c.page == 1) e.view->setMode (false);
        if (c.page == 2) e.view->showMadeToOrder();

        // Marked after the page is chosen and just before the rebuild, so that viewWasRebuilt()
        // can tell a new view from the old one put back.
        markView (e);
        e.recreateView();

        ASSERT_NE (e.view, nullptr);
        EXPECT_TRUE (viewWasRebuilt (e));
        EXPECT_EQ (e.view->storeMode, ! c.libraryAfter);
        EXPECT_FALSE (e.view->madeToOrder);
        // A new view has to be placed and sized by the rebuild itself, since no resize of the
        // editor follows.
        EXPECT_EQ (e.view->getBounds(), e.getLocalBounds());
        EXPECT_EQ (e.view->getParentComponent(), &e);
    }
}

TEST_F (Editor, ARebuildAskedForAfterTheEditorWentDoesNothing)
{
    makeProcessor();
    makeEditor();
    // A copy of the callback, since the original is destroyed along with the view.
    auto rebuild = editor->view->onRebuildRequested;
    editor.reset();
    rebuild();   // must not touch the deleted editor
    SUCCEED();
}

TEST_F (Editor, OpeningAsksForEachThingOnce)
{
    for (bool signedIn : { false, true })
    {
        SCOPED_TRACE (signedIn ? "signed in" : "signed out");
        // The editor goes before the processor it refers to. The pump then lets messages already
        // posted run before the request log is emptied, so that the first round's leftovers do not
        // count in the second.
        editor.reset();
        processor.reset();
        pumpFor (50);
        service->clearRequests();

        // A home of its own each time: the covers and the extract come from the service.
        home = std::make_unique<testing_support::ScopedTemporaryHome>();
        auto& p = makeProcessor (signedIn ? "opening@example.com" : "");

        // Owned packs have to exist before the editor opens: with an empty list the signed-in case
        // would never settle.
        if (signedIn)
            for (const auto* id : { "golden-hour", "echo-park" })
                ASSERT_TRUE (service->setOwned (p.client.token.toStdString(), id));

        auto& e = makeEditor();
        auto& v = *e.view;

        // The list, the first pack's contents (and in the store its extract) and every cover.
        const auto settled = [&]
        {
            const auto& list = signedIn ? v.ownedPacks : v.storePacks;

            // Idle queues alone are not enough, as they are also empty before the first request
            // goes out. The list must have arrived, with a cover entry for each of its packs.
            if (list.isEmpty() || v.coverImages.size() < (size_t) list.size()
                || processor->client.pool.getNumJobs() > 0 || v.coverLoader.pendingJobs() > 0)
                return false;

            // An entry may be there without a usable image yet.
            for (const auto& [id, image] : v.coverImages)
                if (! image.isValid())
                    return false;

            // The first pack is the one the view opens by itself. In the store its extract is
            // waited for only when it has one.
            const auto& first = list.getReference (0);
            return signedIn ? v.soundsPanel.pack.id == first.id && ! v.soundsPanel.sounds.isEmpty()
                            : v.storeDetail.shownPack().id == first.id && ! v.storeDetail.rows().isEmpty()
                                  && (first.extrait.isEmpty() || v.storeDetail.preview().isEnabled());
        };
        ASSERT_TRUE (pumpUntil (settled));
        // Extra time after everything has arrived, so that a repeated request has a chance to be
        // recorded.
        pumpFor (300);
        waitUntilQuiet();

        const auto first = (signedIn ? v.ownedPacks : v.storePacks).getReference (0).id.toStdString();
        // The same contents come by different routes: "pack" for an owned pack, "catalogue" with
        // an id in the store.
        const auto contentsRoute = signedIn ? "pack" : "catalogue";
        size_t lists = 0, contents = 0;
        std::map<std::string, int> sent;
        juce::String all;

        for (const auto& request : service->requests())
        {
            ++sent[request.method + " " + request.path + "?" + request.query];
            all << request.method << " " << request.path << "?" << request.query << "\n";

            // Signed out, the list and a pack's contents share the catalogue route. The bare query
            // marks the list, and the id marks the contents.
            if (request.route == "catalogue" && request.query == "r=catalogue")
                ++lists;

            if (request.route == contentsRoute && request.param ("id") == first)
                ++contents;
        }

        EXPECT_EQ (lists, 1u) << all;
        EXPECT_EQ (contents, 1u) << all;
        // Signed in, the account is asked for once. Signed out, the route for owned packs must not
        // be used at all.
        EXPECT_EQ (requestCount (signedIn ? "moi" : "pack"), signedIn ? 1u : 0u) << all;

        // Catches repeats that the counters above do not look at, such as a cover fetched twice.
        // The query is part of the key, so two different packs' requests do not count as one.
        for (const auto& [request, times] : sent)
            EXPECT_EQ (times, 1) << request;
    }
}
