// Choosing a pack, buying or claiming it, and the polling that waits until it shows as owned,
// against the stand-in. The timer's callback is driven directly.
#include "PackViewFixture.h"
#include "views/LibraryView.h"

using namespace pack_views;
using testing_support::pumpUntil;
using testing_support::pumpFor;

namespace
{
    class PurchaseTest : public ServiceTest
    {
    protected:
        void SetUp() override
        {
            ServiceTest::SetUp();
            // browserOpener() gives access to an opener that outlives the fixture, so the value
            // found here is kept for TearDown.
            previousOpener = browserOpener();
            // Returning true tells the view that the page opened. The lambda holds this, so it
            // must be gone from browserOpener() before the fixture is.
            browserOpener() = [this] (const juce::String& address) { opened.add (address); return true; };
        }

        void TearDown() override
        {
            // The view goes first because it was built on *processor, which the base TearDown
            // destroys.
            view.reset();
            browserOpener() = previousOpener;
            ServiceTest::TearDown();
        }

        // An empty email leaves the client's token as it is, so a test that signed in and wants a
        // signed-out store clears the token itself. The reference returned is good until view is
        // reset or replaced.
        LibraryView& openStore (const std::string& email = {})
        {
            if (! email.empty())
            {
                // The session is in place before the view exists, so the view's first requests
                // already carry it.
                processor->client.token = service->issueToken (email);
                processor->client.email = email;
            }

            // make_unique builds the new view before the assignment destroys an old one. Callers
            // that open the store again reset view first, so that two views do not overlap.
            view = std::make_unique<LibraryView> (*processor, [] {});
            view->setSize (1100, 660);
            view->setMode (true);
            EXPECT_TRUE (pumpUntil ([&] { return view->storePacks.size() == 4; }));
            settle();
            return *view;
        }

        // Moves the grid's selection and the detail together. ASSERT_EQ returns from this helper
        // only, so a failed selection is recorded while the calling test carries on.
        void select (const juce::String& id)
        {
            view->packGrid.setSelectedId (id);
            view->showPack (id);
            ASSERT_EQ (view->storeDetail.shownPack().id, id);
        }

        size_t requestsOf (const std::string& route) const     { return service->requests (route).size(); }

        /** Waits for the requests and the covers under way, so that nothing resets the detail later. */
        void settle()
        {
            // Hides the base settle(), and calls it once the covers are in. all_of is true for an
            // empty map, so a view without cover entries passes straight through.
            EXPECT_TRUE (pumpUntil ([&]
            {
                return view->coverLoader.pendingJobs() == 0
                    && std::all_of (view->coverImages.begin(), view->coverImages.end(),
                                    [] (const auto& entry) { return entry.second.isValid(); });
            }));
            ServiceTest::settle();
        }

        // Reads the line under the pack's button, which carries both progress and errors; view
        // must exist.
        juce::String status() const     { return view->storeDetail.statusLabel.getText(); }

        BrowserOpener previousOpener;
        // Addresses in the order they were opened; stays empty while a test uses the system's
        // launcher.
        juce::StringArray opened;
        // Null until openStore.
        std::unique_ptr<LibraryView> view;
    };
}

// Follows one purchase from the click to the thanks: button off while the answer is awaited,
// payment page opened, polling on, one tick with the pack unpaid, one with it paid.
TEST_F (PurchaseTest, BuyOpensThePaymentPageAndPollingStopsWhenThePackTurnsOwned)
{
    const ScopedLanguage english (false);
    auto& v = openStore ("buyer@example.com");
    select ("nuit-blanche");
    settle();

    // The purchase's own answer, a little late, so that the state while it is awaited shows.
    service->script ("acheter", { 0, {}, {}, 300 });
    // triggerClick only posts the click, so the messages must be pumped before it shows. The 50 ms
    // pump ends well inside the 300 ms that hold back the answer, which is when the button is
    // still off.
    v.storeDetail.actionButton.triggerClick();
    pumpFor (50);
    EXPECT_EQ (status(), "Opening the secure payment page...");
    EXPECT_FALSE (v.storeDetail.actionButton.isEnabled());

    ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; }));
    // The language is joined with & because the address already has a query, as the next check
    // shows.
    EXPECT_TRUE (opened[0].endsWith ("&l=en"));
    EXPECT_TRUE (opened[0].contains ("/payer.php?achat="));
    EXPECT_TRUE (v.polling);
    EXPECT_EQ (v.pollCount, 0);
    EXPECT_TRUE (v.isTimerRunning());
    EXPECT_EQ (v.getTimerInterval(), 5000);
    // The button comes back as soon as the page is open; it does not wait for the payment.
    EXPECT_TRUE (v.storeDetail.actionButton.isEnabled());
    EXPECT_EQ (status(), "Pay in the window that just opened (PayPal or card).\nYour pack appears here and in My library as soon as it's paid.");

    // Not paid yet: the tick refreshes and polling goes on.
    service->clearRequests();
    // One tick is worth one catalogue request. The requests were cleared just before, so the count
    // below is this tick's alone.
    v.timerCallback();
    settle();
    EXPECT_EQ (catalogueRefreshes(), 1u);
    EXPECT_TRUE (v.polling);

    // Paid: the next refresh stops polling, asks for the library and thanks.
    ASSERT_TRUE (service->setOwned ("buyer@example.com", "nuit-blanche"));
    v.timerCallback();
    // The tick only sends the request. Polling stops when the answer shows the pack as owned,
    // hence the wait.
    ASSERT_TRUE (pumpUntil ([&] { return ! v.polling; }));
    EXPECT_FALSE (v.isTimerRunning());
    EXPECT_EQ (status(), "Thank you! Your new pack is in My library.");
    EXPECT_EQ (v.storeDetail.actionButton.getButtonText(), "Open in My library");
    // The library has its own request, which may finish after the thanks are shown, so it is
    // waited for separately.
    ASSERT_TRUE (pumpUntil ([&] { return v.ownedPacks.size() == 1; }));
    snapshot (v, "view-thanks");
}

// A run is limited to 180 refreshes, which at the 5000 ms interval is 15 minutes. The tick after
// those ends it without a request.
TEST_F (PurchaseTest, PollingEndsSilentlyAtTheHundredAndEighty_firstTick)
{
    auto& v = openStore ("patient@example.com");
    settle();

    v.polling = true;
    // Starting at 178 puts the limit three ticks away: 179 and 180 still refresh, 181 does not.
    v.pollCount = 178;
    service->clearRequests();

    v.timerCallback();   // 179
    v.timerCallback();   // 180
    settle();
    EXPECT_EQ (catalogueRefreshes(), 2u);
    EXPECT_TRUE (v.polling);

    v.timerCallback();   // 181: no request, the run ends
    pumpFor (300);
    EXPECT_EQ (catalogueRefreshes(), 2u);
    EXPECT_FALSE (v.polling);
    EXPECT_EQ (v.pollCount, 181);

    // Idle ticks do nothing.
    v.timerCallback();
    pumpFor (200);
    EXPECT_EQ (catalogueRefreshes(), 2u);
    // With polling off, the callback returns before it counts, so the number stays at 181.
    EXPECT_EQ (v.pollCount, 181);

    // A new purchase after a run that reached its limit gets a whole run again.
    auto* reply = new juce::DynamicObject();
    // The var below takes shared ownership of the object, so nothing here deletes it.
    reply->setProperty ("url", juce::String (service->rootUrl()) + "/payer.php?achat=abc");
    v.onCheckoutReply (true, juce::var (reply), {});
    EXPECT_TRUE (v.polling);
    // The count is back from 181 to 0; without that the next tick would end the new run at once.
    EXPECT_EQ (v.pollCount, 0);
    EXPECT_EQ (opened, juce::StringArray (juce::String (service->rootUrl()) + "/payer.php?achat=abc&l=en"));
}

// A free pack needs both ticks. Its claim is confirmed by the refresh that follows the answer, so
// polling is already over when the thanks appear.
TEST_F (PurchaseTest, ClaimWhoseFirstRefreshShowsThePackOwnedThanksWithoutATick)
{
    for (const auto french : { false, true })
    {
        const ScopedLanguage language (french);
        auto& v = openStore (french ? "claimer-fr@example.com" : "claimer@example.com");
        select ("premiers-pas");

        // One tick is not enough.
        v.storeDetail.licenceTick.setToggleState (true, juce::dontSendNotification);
        // Calling the handler directly runs it at once, so the status can be read on the next line
        // without pumping.
        v.onActionButton (v.storeDetail.shownPack());
        EXPECT_EQ (status(), french ? juce::String::fromUTF8 ("Coche les deux cases pour obtenir ce pack gratuit.")
                                    : juce::String ("Tick both boxes to get this free pack."));
        EXPECT_TRUE (v.storeDetail.actionButton.isEnabled());
        pumpFor (200);
        // The missing tick is caught in the view, before any request goes out.
        EXPECT_EQ (requestsOf ("obtenir"), 0u);

        // No notification is sent, so the claim has to read the tick's state when the button is
        // used.
        v.storeDetail.newsletterTick.setToggleState (true, juce::dontSendNotification);
        v.onActionButton (v.storeDetail.shownPack());
        EXPECT_EQ (status(), french ? juce::String::fromUTF8 ("Ajout à ta bibliothèque...") : juce::String ("Adding it to your library..."));

        ASSERT_TRUE (pumpUntil ([&] { return status().startsWith (french ? "Merci" : "Thank you"); }));
        EXPECT_FALSE (v.polling);
        EXPECT_TRUE (find (v.storePacks, "premiers-pas").possede);
        ASSERT_TRUE (pumpUntil ([&] { return v.ownedPacks.size() == 1; }));
        EXPECT_EQ (v.ownedPacks.getReference (0).id, "premiers-pas");
        EXPECT_EQ (service->requests ("obtenir").size(), 1u);

        if (french)
            snapshot (v, "view-claimed-fr");

        view.reset();
        service->clearRequests();
    }
}

// A purchase made while signed out waits for the sign-in and is then judged on the new session's
// catalogue: a pack not owned goes on to payment, one already owned is only shown.
TEST_F (PurchaseTest, PurchaseWhileSignedOutResumesOnTheCatalogueOfTheNewSession)
{
    const ScopedLanguage english (false);

    struct Case { const char* what; bool alreadyOwned; };

    for (const auto& c : { Case { "not owned: the payment page opens", false },
                           Case { "already owned: it is only shown", true } })
    {
        const auto email = std::string ("later-") + (c.alreadyOwned ? "owner" : "buyer") + "@example.com";
        auto& v = openStore();
        select ("golden-hour");
        settle();

        v.storeDetail.actionButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel != nullptr; })) << c.what;
        EXPECT_EQ (v.pendingPackId, "golden-hour");
        EXPECT_EQ (requestsOf ("acheter"), 0u);

        // Ownership is set before the sign-in, so that the first catalogue of the session already
        // reports it.
        if (c.alreadyOwned)
            ASSERT_TRUE (service->setOwned (email, "golden-hour"));

        // The sign-in panel's success, as it reaches the view.
        processor->client.token = service->issueToken (email);
        v.onSignedIn();
        // The id leaves pendingPackId during the call itself, although the purchase goes out only
        // after the catalogue has come.
        EXPECT_TRUE (v.pendingPackId.isEmpty());
        EXPECT_TRUE (v.storeMode);
        EXPECT_EQ (v.loginPanel, nullptr);

        settle();
        // Leaves time for a purchase that should not happen, so that the checks for none mean
        // something.
        pumpFor (300);

        if (c.alreadyOwned)
        {
            EXPECT_TRUE (opened.isEmpty()) << c.what;
            EXPECT_EQ (requestsOf ("acheter"), 0u) << c.what;
            EXPECT_EQ (v.storeDetail.actionButton.getButtonText(), "Open in My library") << c.what;
            EXPECT_EQ (v.packGrid.selectedId, "golden-hour");
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; })) << c.what;
            EXPECT_EQ (requestsOf ("acheter"), 1u) << c.what;
            EXPECT_TRUE (v.polling) << c.what;
        }

        view.reset();
        // The next pass opens the store without an email, which would keep this token and skip the
        // sign-in.
        processor->client.token = {};
        opened.clear();
        service->clearRequests();
    }
}

// When the service refuses the session at the purchase, the token is dropped, the sign-in panel
// opens and the pack is kept in pendingPackId for the next sign-in.
TEST_F (PurchaseTest, RefusedSessionSignsOutAndKeepsThePackWaiting)
{
    auto& v = openStore ("expired@example.com");
    select ("echo-park");
    settle();

    // The token is changed after the store has loaded, so the purchase is the request that meets
    // the refusal.
    processor->client.token = "no-such-session";
    v.onActionButton (v.storeDetail.shownPack());
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel != nullptr; }));
    EXPECT_TRUE (processor->client.token.isEmpty());
    EXPECT_EQ (v.pendingPackId, "echo-park");
    EXPECT_TRUE (status().isEmpty() || ! status().startsWith ("session:"));
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_FALSE (v.polling);
    EXPECT_TRUE (v.storeDetail.actionButton.isEnabled());
}

TEST_F (PurchaseTest, LibrarySessionErrorSignsOutAndShowsTheSignInPanel)
{
    auto& v = openStore ("library-expired@example.com");
    settle();

    processor->client.token = "no-such-session";
    // Leaving the store loads the library, and that request carries the unknown session.
    v.setMode (false);
    ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isEmpty(); }));
    EXPECT_FALSE (v.storeMode);
    EXPECT_NE (v.loginPanel, nullptr);
}

TEST_F (PurchaseTest, BuyReplyWithoutAUsableAddressOpensNothing)
{
    const ScopedLanguage english (false);

    // An answer with status 200 may still have no address, an empty one, or one that is not a web
    // page. The third string needs the delimiter j because its text contains a bracket followed by
    // a quote, which would end a plain raw string.
    for (const auto* body : { R"({"ok": true})", R"({"url": ""})", R"j({"url": "javascript:alert(1)"})j",
                              R"({"url": "file:///etc/passwd?x=1"})" })
    {
        auto& v = openStore ("odd-reply@example.com");
        select ("nuit-blanche");
        settle();

        service->script ("acheter", { 200, body });
        v.onActionButton (v.storeDetail.shownPack());
        // The button is off while the answer is awaited, so its return marks the answer as
        // handled.
        ASSERT_TRUE (pumpUntil ([&] { return v.storeDetail.actionButton.isEnabled(); })) << body;

        EXPECT_TRUE (opened.isEmpty()) << body;
        EXPECT_FALSE (v.polling) << body;
        EXPECT_EQ (status(), "The payment page could not be opened. Please try again.") << body;
        view.reset();
    }

    // Any other error is shown as it came.
    auto& v = openStore ("odd-reply@example.com");
    select ("nuit-blanche");
    settle();
    service->script ("acheter", { 503, R"({"message": "Maintenance en cours"})" });
    v.onActionButton (v.storeDetail.shownPack());
    ASSERT_TRUE (pumpUntil ([&] { return v.storeDetail.actionButton.isEnabled(); }));
    // The service's own message is shown untranslated, whatever the interface language.
    EXPECT_EQ (status(), "Maintenance en cours");
}

TEST_F (PurchaseTest, AnEmptyPackCannotBeBought)
{
    auto& v = openStore ("empty@example.com");
    settle();

    // An unknown id leaves the detail with an empty pack, whose id is empty.
    v.showPack ("no-such-pack");
    EXPECT_TRUE (v.storeDetail.shownPack().id.isEmpty());
    v.onActionButton (v.storeDetail.shownPack());
    v.storeDetail.onActionClicked();
    pumpFor (300);
    // Both counts are unsigned, so a sum of 0 means that neither route was called.
    EXPECT_EQ (requestsOf ("acheter") + requestsOf ("obtenir"), 0u);
    EXPECT_TRUE (status().isEmpty());
}

TEST_F (PurchaseTest, StoreShowsTheDemoPacksWithTheirCovers)
{
    const ScopedLanguage french (true);
    auto& v = openStore();
    // The size is checked too, because all_of alone is true while the map is still empty.
    ASSERT_TRUE (pumpUntil ([&] { return v.coverImages.size() == 4
                                         && std::all_of (v.coverImages.begin(), v.coverImages.end(),
                                                         [] (const auto& entry) { return entry.second.isValid(); }); }));

    for (const auto& [id, image] : v.coverImages)
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 320, 320)) << id;

    // The selected pack was shown again with its cover; the cache holds every cover.
    for (const auto& pack : v.storePacks)
        EXPECT_TRUE (CoverLoader::cacheFileFor (pack.image).existsAsFile()) << pack.id;

    ASSERT_TRUE (pumpUntil ([&] { return v.storeDetail.preview().isEnabled(); }));
    pumpFor (200);
    snapshot (v, "view-store-fr");

    // A second view takes its covers from the disk.
    view.reset();
    service->clearRequests();
    auto& again = openStore();
    ASSERT_TRUE (pumpUntil ([&] { return std::count_if (again.coverImages.begin(), again.coverImages.end(),
                                                        [] (const auto& entry) { return entry.second.isValid(); }) == 4; }));
    EXPECT_TRUE (service->requests ("media/golden-hour/cover.png").empty());
}

namespace
{
    juce::String noConnection()     { return juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l."); }

    // True for exactly one recorded purchase whose payload contains the id; an empty list gives
    // false.
    bool boughtOnly (const std::vector<standin::RecordedRequest>& purchases, const std::string& id)
    {
        return purchases.size() == 1 && purchases[0].payload().find (id) != std::string::npos;
    }
}

// The pack kept for a sign-in is bought on that session's first catalogue or not at all. A failed
// catalogue, another purchase, a sign-out or a new sign-in drops it, and nothing later may bring
// it back.
TEST_F (PurchaseTest, APendingPurchaseBelongsToTheOneSignInThatItWaitedFor)
{
    const ScopedLanguage english (false);
    // The 900 ms delay leaves room for the meanwhile step to run between the sign-in and the
    // catalogue.
    const standin::Reply slowCatalogue { 0, {}, {}, 900, false, std::nullopt, 2 };

    struct Case
    {
        const char* what;
        std::function<void()> script;                // the replies after the sign-in
        // May be empty, in which case nothing happens before the catalogue.
        std::function<void (LibraryView&)> meanwhile; // what the user does before the catalogue comes
        // Empty for the cases where the user's own action drops the purchase; it also decides
        // whether the later purchase below is tried.
        juce::String status;                         // shown when the resumed purchase is dropped
    };

    // The lambdas refer to slowCatalogue and the fixture, and run only within this test. The first
    // status is written as two literals because the e after the escaped bytes is a hex digit and
    // would be read as part of the escape.
    const Case cases[] = {
        { "the first catalogue fails",   [&] { service->failNext ("catalogue", 2, 500); }, {},
          juce::String::fromUTF8 ("Panne simul\xc3\xa9" "e (500).") },
        { "the first catalogue has no list", [&] { service->script ("catalogue", { 200, "{}", "application/json", 0, false, std::nullopt, 2 }); },
          {}, noConnection() },
        { "another pack is bought first", [&] { service->script ("catalogue", slowCatalogue); },
          [&] (LibraryView& v) { select ("echo-park"); v.onActionButton (v.storeDetail.shownPack()); }, {} },
        { "the user signs out first",    [&] { service->script ("catalogue", slowCatalogue); },
          [&] (LibraryView& v) { v.onSignOutClicked(); }, {} },
        { "a new sign-in comes first",   [&] { service->script ("catalogue", slowCatalogue); },
          [&] (LibraryView& v) { processor->client.token = service->issueToken ("other@example.com"); v.onSignedInToLibrary(); }, {} },
    };

    for (const auto& c : cases)
    {
        auto& v = openStore();
        select ("golden-hour");
        v.onActionButton (v.storeDetail.shownPack());
        ASSERT_NE (v.loginPanel, nullptr) << c.what;
        // A pack's contents use the catalogue route as well, so a request still under way could
        // take the reply scripted next.
        settle();   // the pack's contents went out when it was shown

        c.script();
        processor->client.token = service->issueToken ("one-sign-in@example.com");
        v.onSignedIn();

        if (c.meanwhile)
            c.meanwhile (v);

        settle();
        pumpFor (300);
        EXPECT_TRUE (v.pendingPackId.isEmpty()) << c.what;

        if (c.status.isNotEmpty())
        {
            EXPECT_EQ (requestsOf ("acheter"), 0u) << c.what;
            EXPECT_EQ (status(), c.status) << c.what;
            EXPECT_EQ (v.storePacks.size(), 4) << c.what;

            // A later purchase of another pack, and the polling after it, buy nothing else.
            select ("echo-park");
            // If the dropped purchase were still waiting, this is where golden-hour could be
            // bought along with echo-park.
            v.onActionButton (v.storeDetail.shownPack());
            settle();
        }

        // One tick shows that a refresh does not revive the purchase either. After a sign-out
        // there is no session to refresh, so the tick is left out.
        if (processor->client.token.isNotEmpty())
        {
            v.timerCallback();
            settle();
        }

        const auto purchases = service->requests ("acheter");

        // No purchase is expected when signed out or away from the store's packs. Otherwise
        // echo-park is the one purchase, made either in the meanwhile step or after the failed
        // catalogue.
        if (processor->client.token.isEmpty() || v.madeToOrder || ! v.storeMode)
            EXPECT_TRUE (purchases.empty()) << c.what;
        else
            EXPECT_TRUE (boughtOnly (purchases, "echo-park")) << c.what;

        EXPECT_LE (opened.size(), 1) << c.what;
        // A payment page must not have opened while the store shows golden-hour, the pack whose
        // purchase was dropped.
        EXPECT_FALSE (v.storeMode && v.storeDetail.shownPack().id == "golden-hour" && ! opened.isEmpty()) << c.what;

        view.reset();
        processor->client.token = {};
        opened.clear();
        // A case may leave scripted replies unused, and they would answer the next case's
        // requests.
        service->clearScripts();
        service->clearRequests();
    }
}

// The new session's catalogue shows the pack again before the claim goes out. If that cleared the
// ticks, the claim would stop at the request to tick both boxes and obtenir would not be called.
TEST_F (PurchaseTest, AClaimResumedAfterTheSignInKeepsTheTicksOfItsPack)
{
    const ScopedLanguage english (false);
    auto& v = openStore();
    select ("premiers-pas");
    v.storeDetail.licenceTick.setToggleState (true, juce::dontSendNotification);
    v.storeDetail.newsletterTick.setToggleState (true, juce::dontSendNotification);
    v.storeDetail.actionButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel != nullptr; }));

    processor->client.token = service->issueToken ("claim-later@example.com");
    v.onSignedIn();

    ASSERT_TRUE (pumpUntil ([&] { return requestsOf ("obtenir") == 1; })) << status();
    ASSERT_TRUE (pumpUntil ([&] { return status().startsWith ("Thank you"); })) << status();
    EXPECT_TRUE (find (v.storePacks, "premiers-pas").possede);
}

// Status 200 is not enough: without an array under packs the answer counts as a failure, and the
// store, the library and the polling keep what they had.
TEST_F (PurchaseTest, ASuccessfulReplyWithoutItsListIsAFailureAndTheListsStay)
{
    struct Body { const char* what; standin::Reply reply; };

    for (const auto& b : { Body { "an HTML page", { 200, "<html><body>Welcome to the hotel network</body></html>", "text/html" } },
                           Body { "an empty object", { 200, "{}" } },
                           Body { "a number for the list", { 200, R"({"packs": 5})" } },
                           Body { "an object for the list", { 200, R"({"packs": {"id": "x"}})" } } })
    {
        const std::string email = "lists@example.com";
        // Gives the library one pack, so that there is a list to lose.
        ASSERT_TRUE (service->setOwned (email, "golden-hour"));
        auto& v = openStore (email);
        select ("nuit-blanche");
        settle();

        // The client reports it as a failure with the no-connection text.
        service->script ("catalogue", b.reply);
        // Starts as true so that only the callback can make the check below pass.
        bool ok = true;
        juce::String error;
        bool done = false;
        processor->client.fetchCatalogue ([&] (bool o, juce::Array<StorePack>, juce::String e) { ok = o; error = e; done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        EXPECT_FALSE (ok) << b.what;
        EXPECT_EQ (error, noConnection()) << b.what;

        // The store keeps its list, its grid and its selection.
        service->script ("catalogue", b.reply);
        // The reply is scripted a second time because the direct fetch above used the first.
        v.refreshCatalogue();
        settle();
        EXPECT_EQ (v.storePacks.size(), 4) << b.what;
        EXPECT_EQ (v.packGrid.shownPacks().size(), 4) << b.what;
        EXPECT_EQ (v.packGrid.selectedId, "nuit-blanche") << b.what;
        EXPECT_EQ (v.storeDetail.shownPack().id, "nuit-blanche") << b.what;

        // So does the library.
        v.refreshLibrary();
        // The good list must be in before the bad reply comes, otherwise the size of 1 after it
        // would prove nothing.
        ASSERT_TRUE (pumpUntil ([&] { return v.ownedPacks.size() == 1; })) << b.what;
        service->script ("moi", b.reply);
        v.refreshLibrary();
        settle();
        EXPECT_EQ (v.ownedPacks.size(), 1) << b.what;
        // A malformed answer is not a refused session, so the user stays signed in.
        EXPECT_EQ (processor->client.token.isNotEmpty(), true) << b.what;

        // The polling after a purchase still finds the pack newly owned after such a reply.
        v.onActionButton (v.storeDetail.shownPack());
        ASSERT_TRUE (pumpUntil ([&] { return v.polling; })) << b.what;
        service->script ("catalogue", b.reply);
        v.timerCallback();
        settle();
        // The bad reply neither ends the run nor counts as a change. The next good catalogue is
        // still compared with the packs owned before, which is how nuit-blanche is seen as new.
        EXPECT_TRUE (v.polling) << b.what;
        ASSERT_TRUE (service->setOwned (email, "nuit-blanche"));
        v.timerCallback();
        ASSERT_TRUE (pumpUntil ([&] { return ! v.polling; })) << b.what;
        EXPECT_EQ (status(), "Thank you! Your new pack is in My library.") << b.what;

        view.reset();
        // The account is shared by the passes. Left owned, nuit-blanche could not be bought in the
        // next pass, and the library would hold 2 packs instead of 1.
        ASSERT_TRUE (service->setOwned (email, "nuit-blanche", false));
        opened.clear();
        service->clearScripts();
        service->clearRequests();
    }
}

// Uses real launcher scripts, with PATH reduced to one folder, to check which is run, what it
// receives and how its exit code reaches the status line.
TEST_F (PurchaseTest, ThePaymentPageOpensThroughTheLauncherOnThePath)
{
    const ScopedLanguage english (false);
    const juce::String couldNotOpen ("The payment page could not be opened. Please try again.");
    const juce::String payHere ("Pay in the window that just opened (PayPal or card).\n"
                                "Your pack appears here and in My library as soon as it's paid.");

    struct Launcher { const char* name; const char* body; };
    struct Case { const char* what; std::vector<Launcher> launchers; bool opens; };

    const Case cases[] = {
        { "xdg-open first, and it starts", { { "xdg-open", "exit 0" }, { "sensible-browser", "echo wrong > \"$0.ran\"; exit 0" } }, true },
        { "xdg-open fails",                { { "xdg-open", "echo 'no browser' >&2; exit 3" } }, false },
        { "only the last one, and it finds no browser",
          { { "sensible-browser", "echo \"Couldn't find a suitable web browser!\" >&2; exit 1" } }, false },
        { "a launcher that stays while the browser runs", { { "x-www-browser", "exec /bin/sleep 6" } }, true },
        { "no launcher at all",            {}, false },
    };

    const auto savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // With no opener set, the view falls back to the launchers on the PATH; TearDown puts the
    // previous opener back.
    browserOpener() = nullptr;   // the system's launcher

    for (const auto& c : cases)
    {
        // The case's position in the array names its folder, so the third case gets launchers-2
        // and does not see the scripts of the others.
        const auto folder = home.folder().getChildFile ("launchers-" + juce::String (&c - cases));
        folder.createDirectory();

        for (const auto& l : c.launchers)
        {
            const auto script = folder.getChildFile (l.name);
            // Each script first writes its argument count and then each argument on its own line
            // to a file beside it. printf is built into the usual shells, and the bodies call
            // sleep by its full path, since the PATH has no system folder.
            script.replaceWithText (juce::String ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n") + l.body + "\n", false, false, "\n");
            script.setExecutePermission (true);
        }

        ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);

        auto& v = openStore ("launcher@example.com");
        select ("nuit-blanche");
        settle();

        auto* reply = new juce::DynamicObject();
        // The $(id) must arrive as plain text. It would be replaced in the recorded argument if a
        // shell had read the address on the way.
        const auto address = juce::String (service->rootUrl()) + "/payer.php?achat=a1&x=$(id)";
        reply->setProperty ("url", address);

        // The message thread hands the launcher over and goes on at once.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        v.onCheckoutReply (true, juce::var (reply), {});
        // One launcher runs for 6 seconds, so a call that waited for it to exit would go over this
        // limit.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1500.0) << c.what;

        // A failure shows within a few seconds; after those, the opening counts as done.
        if (c.opens)
            pumpFor (4500);
        else
            pumpUntil ([&] { return status() == couldNotOpen; }, 6000);

        // The launcher that sleeps for 6 seconds is still running after the 4500 ms pump, and
        // already counts as opened.
        EXPECT_EQ (status(), c.opens ? payHere : couldNotOpen) << c.what;
        EXPECT_EQ (v.polling, c.opens) << c.what;

        if (! c.launchers.empty())
        {
            const auto args = folder.getChildFile (juce::String (c.launchers.front().name) + ".args");
            // The expected file is the count 1, then the whole address with its language on one
            // line. The .ran file would show that the second launcher had been tried after the
            // first succeeded.
            EXPECT_EQ (args.loadFileAsString(), "1\n" + address + "&l=en\n") << c.what;
            EXPECT_FALSE (folder.getChildFile ("sensible-browser.ran").exists()) << c.what;
        }

        view.reset();
        ::setenv ("PATH", savedPath.toRawUTF8(), 1);
    }
}

// The launcher's failure arrives after polling has begun. It ends the polling wherever the user
// is, but its message is shown only if the pack is still on screen.
TEST_F (PurchaseTest, ALauncherFailureShowsUnderThePackItWasForOnly)
{
    const ScopedLanguage english (false);
    const juce::String couldNotOpen ("The payment page could not be opened. Please try again.");

    struct Case { const char* what; std::function<void (LibraryView&)> meanwhile; bool shows; };

    const Case cases[] = {
        { "the pack still shown",  [] (LibraryView&) {}, true },
        { "another pack shown",    [this] (LibraryView&) { select ("golden-hour"); }, false },
        { "My library shown",      [] (LibraryView& v) { v.setMode (false); }, false },
    };

    // A launcher that finds no browser a second after it started.
    const auto savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto folder = home.folder().getChildFile ("late-failing-launcher");
    folder.createDirectory();
    const auto script = folder.getChildFile ("xdg-open");
    // The second of sleep leaves time for the meanwhile step to change what is shown before the
    // exit code arrives.
    script.replaceWithText ("#!/bin/sh\n/bin/sleep 1\nexit 3\n", false, false, "\n");
    script.setExecutePermission (true);
    ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    browserOpener() = nullptr;

    for (const auto& c : cases)
    {
        auto& v = openStore ("launcher@example.com");
        select ("nuit-blanche");
        settle();

        v.storeDetail.actionButton.triggerClick();
        // Polling starts once the launcher is handed the address, before its result is known.
        ASSERT_TRUE (pumpUntil ([&] { return v.polling; })) << c.what;
        c.meanwhile (v);

        // The failure ends the wait in every case, and speaks only under its own pack.
        ASSERT_TRUE (pumpUntil ([&] { return ! v.polling; }, 6000)) << c.what;
        // Lets a message that comes just after the end of polling reach the label before it is
        // read.
        pumpFor (100);
        // Comparing the two booleans checks both directions: the message must appear in the first
        // case and stay away in the others.
        EXPECT_EQ (status() == couldNotOpen, c.shows) << c.what << ": " << status();

        if (c.shows)
            EXPECT_EQ (v.storeDetail.shownPack().id, "nuit-blanche") << c.what;

        view.reset();
    }

    ::setenv ("PATH", savedPath.toRawUTF8(), 1);
}
