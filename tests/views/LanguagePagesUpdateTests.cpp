// The language switch, the pages opened in the browser and the update button.
#include "ViewFixture.h"

#include "views/CoverImage.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iostream>

using namespace testing_support;

namespace
{
    // Drives the language button, the pages opened in the browser and the update button, then
    // checks the view's texts, the stored setting and the addresses collected in `opened`. The
    // language is a flag shared by the tests, and a view takes its texts from it when it is built,
    // so a test sets the flag before makeView. A switch made in a living editor replaces the whole
    // view once the message loop runs, which is why tests pump before they look again. Replies are
    // scripted before the click that asks for them, and views go before the processor they were
    // made for.
    class Language : public ViewTest {};
    class Pages : public ViewTest {};

    struct UpdateCase
    {
        const char* latest;
        bool shown;
    };

    class UpdateButton : public ViewTest, public ::testing::WithParamInterface<UpdateCase> {};
}

TEST_F (Language, ButtonNamesTheOtherLanguage)
{
    // Set before the view exists, because the texts are chosen as the view is built. The button
    // names the language it leads to, not the current one.
    frenchInterface = true;
    makeProcessor();
    auto& fr = makeView();
    EXPECT_EQ (fr.languageButton.getButtonText(), "EN");
    EXPECT_EQ (fr.languageButton.getTooltip(), "Switch to English");
    EXPECT_EQ (fr.libraryTab.getButtonText(), juce::String::fromUTF8 ("Ma biblioth\xc3\xa8que"));
    EXPECT_EQ (fr.signOutButton.getButtonText(), juce::String::fromUTF8 ("D\xc3\xa9" "connexion"));
    EXPECT_EQ (fr.helpButton.getTooltip(), "Aide");

    // The French view goes first and the processor stays, so the English texts below can come only
    // from building a view under the changed flag.
    view.reset();
    frenchInterface = false;
    auto& en = makeView();
    EXPECT_EQ (en.languageButton.getButtonText(), "FR");
    EXPECT_EQ (en.languageButton.getTooltip(), juce::String::fromUTF8 ("Passer en fran\xc3\xa7" "ais"));
    EXPECT_EQ (en.libraryTab.getButtonText(), "My library");
    EXPECT_EQ (en.helpButton.getTooltip(), "Help");
}

TEST_F (Language, SwitchStoresTheChoiceAndRebuildsIntoTheRightMode)
{
    // libraryAfter holds when there is a session or My library was open before the switch. Signed
    // in on the store, the new view lands in My library; signed out on the store, it stays in the
    // store.
    struct Case { bool signedIn; int page; bool libraryAfter; };
    // page: 0 store, 1 My library, 2 Made to order
    for (auto c : { Case { true, 1, true }, Case { true, 0, true }, Case { false, 0, false },
                    Case { false, 1, true }, Case { true, 2, true } })
    {
        SCOPED_TRACE (juce::String (c.signedIn ? "signed in, " : "signed out, ") + "page " + juce::String (c.page));
        // The last round's editor must go before makeProcessor puts another processor in place.
        editor.reset();
        frenchInterface = false;
        auto& p = makeProcessor (c.signedIn ? "polyglot@example.com" : "");
        auto& e = makeEditor();
        // Each round has to start in English, or finding French after the click would prove
        // nothing.
        ASSERT_FALSE (frenchInterface);

        if (c.page == 0) click (e.view->storeTab);
        if (c.page == 1) click (e.view->libraryTab);
        if (c.page == 2) click (e.view->customTab);
        e.view->searchBox.setText ("left behind");

        // The click returns before the view is replaced.
        markView (e);
        // Called directly, so no message is handled before the next three checks: the flag and the
        // setting change at once, while the new view waits for the message loop.
        e.view->languageButton.onClick();
        EXPECT_FALSE (viewWasRebuilt (e));
        EXPECT_TRUE (frenchInterface);
        EXPECT_EQ (p.client.settings->getValue ("lang"), "fr");
        ASSERT_TRUE (pumpUntil ([&] { return viewWasRebuilt (e); }));

        EXPECT_EQ (e.view->storeTab.getButtonText(), "Boutique");
        EXPECT_EQ (e.view->languageButton.getButtonText(), "EN");
        EXPECT_EQ (e.view->storeMode, ! c.libraryAfter);
        // Even the round that began on the made-to-order page does not come back to it.
        EXPECT_FALSE (e.view->madeToOrder);
        EXPECT_TRUE (e.view->searchBox.isEmpty());
        // Of the five cases just one expects the panel: signed out with My library open.
        EXPECT_EQ (e.view->loginPanel != nullptr, c.libraryAfter && ! c.signedIn);

        // And back.
        markView (e);
        click (e.view->languageButton);
        ASSERT_TRUE (pumpUntil ([&] { return viewWasRebuilt (e); }));
        EXPECT_FALSE (frenchInterface);
        EXPECT_EQ (p.client.settings->getValue ("lang"), "en");
        EXPECT_EQ (e.view->storeTab.getButtonText(), "Store");

        // The file holds it at once.
        juce::PropertiesFile reread (LibraryClient::settingsFileLocation(), LibraryClient::settingsOptions());
        // A second PropertiesFile reads from the disk, so a value held only in the client's memory
        // would not pass.
        EXPECT_EQ (reread.getValue ("lang"), "en");
    }
}

// The editor goes right after the click, and the pumping gives anything still posted its chance to
// run without it. The choice of language stands all the same.
TEST_F (Language, ASwitchWhoseEditorWentDoesNothing)
{
    makeProcessor();
    makeEditor();
    click (editor->view->languageButton);
    editor.reset();
    pumpFor (100);
    EXPECT_TRUE (frenchInterface);
}

TEST_F (Language, ASwitchAndAClosedEditorDuringASlowDecodeWaitForNothing)
{
    // The test's own decoder: it says when it has begun, then holds every decode until let go.
    struct SlowDecode
    {
        // Manual reset: one signal lets through every decode that is waiting, and any that comes
        // later.
        juce::WaitableEvent release { true };
        // Atomic because the pool's threads count while the test's thread reads.
        std::atomic<int> begun { 0 }, ended { 0 };
    };

    // The decoder holds its own share of this state, so a decode still running after a view has
    // gone finds the event and the counters alive.
    const auto slow = std::make_shared<SlowDecode>();
    const CoverLoader::Decoder decoder = [slow] (const juce::MemoryBlock& bytes)
    {
        ++slow->begun;
        // The limit of 20 seconds keeps a decode from hanging for good if an assertion ends the
        // test before the signal.
        slow->release.wait (20000);
        auto image = covers::decodeCover (bytes.getData(), bytes.getSize());
        ++slow->ended;
        return image;
    };

    makeProcessor();
    auto& e = makeEditor();
    e.view->coverLoader.setDecoder (decoder);
    // A decode must be inside the hold before the switch; otherwise the rebuild would have nothing
    // to wait for and the timing would mean nothing.
    ASSERT_TRUE (pumpUntil ([&] { return slow->begun > 0; }));

    // The rebuild deletes the view whose covers are being decoded.
    markView (e);
    e.view->languageButton.onClick();
    auto since = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return viewWasRebuilt (e); }));
    const auto rebuildMs = juce::Time::getMillisecondCounterHiRes() - since;
    std::cout << "rebuilt in " << rebuildMs << " ms\n";
    // A held decode lasts up to 20 seconds, so a view that waited for its covers on the way out
    // would be far over 100 ms.
    EXPECT_LT (rebuildMs, 100.0);

    // The new view's covers are held too; then the editor closes.
    e.view->coverLoader.setDecoder (decoder);
    // The pool is the client's, not the view's, so held jobs outlast the view that queued them.
    ASSERT_TRUE (pumpUntil ([&] { return processor->client.coverWorkPool.getNumJobs() >= 2; }));
    since = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - since;
    std::cout << "closed in " << closeMs << " ms\n";
    EXPECT_LT (closeMs, 100.0);
    // No decode has finished yet, so neither the rebuild nor the closing can have waited for one.
    EXPECT_EQ (slow->ended, 0);

    // The decodes end after both views: what they post finds their loaders gone.
    slow->release.signal();
    // An empty pool and equal counters together mean that every decode begun has also returned;
    // the pumping after it delivers what they posted.
    ASSERT_TRUE (pumpUntil ([&] { return processor->client.coverWorkPool.getNumJobs() == 0 && slow->ended == slow->begun; }));
    pumpFor (200);

    // The next editor shows every cover.
    auto& next = makeEditor();
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto& images = next.view->coverImages;
        // The size is checked first, since all_of is true for an empty map.
        return images.size() == 4 && std::all_of (images.begin(), images.end(), [] (const auto& entry) { return entry.second.isValid(); });
    }, 10000));
}

//==============================================================================
TEST_F (Pages, HelpAndPluginPagesSitBesideTheScript)
{
    // The page's name replaces what follows the last slash: "/app/api.php" gives "/app/aide.php",
    // and a base that ends in a slash just gets the name added.
    struct Case { const char* apiBase; const char* help; const char* plugin; };
    for (auto c : { Case { "https://plimso.example/app/api.php", "https://plimso.example/app/aide.php", "https://plimso.example/app/plugin.php" },
                    Case { "https://plimso.example/", "https://plimso.example/aide.php", "https://plimso.example/plugin.php" },
                    Case { "api.php", "aide.php", "plugin.php" } })
    {
        view.reset();
        opened.clear();
        makeProcessor();
        auto& v = makeView();
        // Changed after the view was built, so the addresses must be worked out at the click.
        processor->client.apiBase = c.apiBase;

        click (v.helpButton);
        v.openPluginPage();

        // An address that is not an absolute web address opens nothing.
        juce::StringArray expected;
        if (juce::String (c.help).startsWith ("https://"))
            expected.addArray ({ c.help, c.plugin });
        EXPECT_EQ (opened, expected) << c.apiBase;
        // These two pages are found without asking the service, unlike the account page.
        EXPECT_EQ (requestCount ("lien-site"), 0u);
    }
}

TEST_F (Pages, UpdateButtonOpensThePluginPage)
{
    makeProcessor();
    auto& v = makeView();
    // Handing over the version directly makes the button usable without waiting for the update
    // check.
    v.onUpdateVersion ("0.7.0");
    click (v.updateButton);
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], juce::String (service->rootUrl()) + "/plugin.php");
}

TEST_F (Pages, AccountPageOpensTheLinkTheServiceGives)
{
    makeProcessor ("account@example.com");
    auto& v = makeView();

    service->script ("lien-site", { 200, R"({"url":"https://plimso.example/compte?t=abc"})" });
    click (v.accountButton);
    ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; }));
    EXPECT_EQ (opened[0], "https://plimso.example/compte?t=abc");

    // A failed request, or an address that would not be a web page, opens nothing.
    for (auto reply : { standin::Reply { 500, R"({"message":"down"})" },
                        standin::Reply { 200, R"({"url":"file:///etc/passwd"})" },
                        standin::Reply { 200, R"({"url":"https://x.example/\"$(touch /tmp/owned)\""})" },
                        standin::Reply { 200, R"({"nothing":true})" } })
    {
        // Cleared in each round, so that a count of one means this round's click.
        service->clearRequests();
        service->script ("lien-site", reply);
        click (v.accountButton);
        ASSERT_TRUE (pumpUntil ([&] { return requestCount ("lien-site") == 1; }));
        // The count rises when the request arrives, before its reply has been dealt with; the
        // pause leaves time for a wrong page to open.
        pumpFor (250);
    }
    // Still the one page from the good reply above, as the list is not cleared between rounds.
    EXPECT_EQ (opened.size(), 1);
}

TEST_F (Pages, AnAccountLinkArrivingAfterTheViewWentOpensNothing)
{
    makeProcessor ("late@example.com");
    service->script ("lien-site", { 200, R"({"url":"https://plimso.example/compte"})", "application/json", 200 });
    makeView().openAccountPage();
    // The view goes while the link is being fetched; the pumping below lets the reply come in with
    // no view left.
    view.reset();
    ASSERT_TRUE (pumpUntil ([&] { return requestCount ("lien-site") == 1; }));
    pumpFor (500);
    EXPECT_TRUE (opened.isEmpty());
}

//==============================================================================
TEST_P (UpdateButton, ShowsForANewerVersionOnly)
{
    frenchInterface = false;
    makeProcessor ("update@example.com");
    auto& v = makeView();
    const auto searchBefore = v.searchBox.getBounds();

    v.onUpdateVersion (GetParam().latest);

    EXPECT_EQ (v.updateButton.isVisible(), GetParam().shown);
    if (GetParam().shown)
    {
        EXPECT_EQ (v.updateButton.getButtonText(), "Update");
        EXPECT_EQ (v.updateButton.getTooltip(), juce::String ("Version ") + GetParam().latest
                                                    + " is out: download it from the website, then install it over this one.");
        EXPECT_EQ (v.updateButton.getWidth(), 84);
        // Showing the button lays the header out again, at the search field's expense.
        EXPECT_NE (v.searchBox.getBounds(), searchBefore);
        EXPECT_EQ (v.updateButton.findColour (juce::TextButton::buttonColourId), palette::accent);
    }
}

// The dividing line is 0.6.0, which counts as 6000. "0.6.1" gives 6001 and shows the button, "0.6"
// gives an equal 6000 and does not, "0.5.9" gives 5009, and an empty version gives 0.
INSTANTIATE_TEST_SUITE_P (Table, UpdateButton, ::testing::Values (
    UpdateCase { "0.6.1", true },
    UpdateCase { "1.0", true },
    UpdateCase { "0.7", true },
    UpdateCase { "0.6", false },
    UpdateCase { "0.6.0", false },
    UpdateCase { "0.5.9", false },
    UpdateCase { "", false },
    UpdateCase { "99999999999999999999.0", true },    // too long for an int: saturates, still newer
    UpdateCase { "0.0.99999999999999999999", true })); // a huge last part is still more than 6000

// A plain test on a fixture that can take parameters: GetParam has no value here and must not be
// called.
TEST_F (UpdateButton, FrenchTexts)
{
    frenchInterface = true;
    makeProcessor();
    auto& v = makeView();
    v.onUpdateVersion ("0.6.1");
    EXPECT_EQ (v.updateButton.getButtonText(), juce::String::fromUTF8 ("Mise \xc3\xa0 jour"));
    EXPECT_EQ (v.updateButton.getTooltip(),
               juce::String::fromUTF8 ("Version 0.6.1 est sortie : t\xc3\xa9l\xc3\xa9" "charge-la sur le site, puis installe-la par-dessus celle-ci."));
    EXPECT_EQ (v.updateButton.getWidth(), 112);
}

TEST_F (UpdateButton, VersionNumbersNeverOverflow)
{
    EXPECT_EQ (LibraryView::versionNumber ("0.6.0"), 6000);
    EXPECT_EQ (LibraryView::versionNumber ("0.6"), 6000);
    EXPECT_EQ (LibraryView::versionNumber ("1.0"), 1000000);
    EXPECT_EQ (LibraryView::versionNumber ("1.2.3.4"), 1002003);
    EXPECT_EQ (LibraryView::versionNumber (""), 0);
    EXPECT_EQ (LibraryView::versionNumber ("2147.483.647"), 2147483647);
    EXPECT_EQ (LibraryView::versionNumber ("2148.0.0"), 2148000000);             // past an int
    // The cast applies before the multiplication, which would overflow if done in int.
    EXPECT_EQ (LibraryView::versionNumber ("99999999999.0.0"), (juce::int64) INT_MAX * 1000000);
    EXPECT_EQ (LibraryView::versionNumber ("0.0.99999999999999999999999"), INT_MAX);
    EXPECT_EQ (LibraryView::versionNumber (" 7x.8"), 7008000);                    // atoi: digits up to the first other character
}

TEST_F (UpdateButton, TheServicesVersionFileDrivesIt)
{
    standin::Options options;
    options.log = [] (const std::string&) {};
    options.latestVersion = "0.6.1";
    standin::StandIn newer (options);
    // The service must be up and its address in the environment before the processor is made, as
    // the client is to talk to this one and not to the fixture's.
    ASSERT_TRUE (newer.start());
    ::setenv ("PLIMSO_TOVEL_API", newer.baseUrl().c_str(), 1);

    makeProcessor();
    auto& v = makeView();
    EXPECT_TRUE (pumpUntil ([&] { return v.updateButton.isVisible(); }));

    // The view and the processor go before the service that they talk to stops.
    view.reset();
    processor.reset();
    newer.stop();
}
