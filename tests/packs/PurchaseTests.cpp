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
            previousOpener = browserOpener();
            browserOpener() = [this] (const juce::String& address) { opened.add (address); return true; };
        }

        void TearDown() override
        {
            view.reset();
            browserOpener() = previousOpener;
            ServiceTest::TearDown();
        }

        LibraryView& openStore (const std::string& email = {})
        {
            if (! email.empty())
            {
                processor->client.token = service->issueToken (email);
                processor->client.email = email;
            }

            view = std::make_unique<LibraryView> (*processor, [] {});
            view->setSize (1100, 660);
            view->setMode (true);
            EXPECT_TRUE (pumpUntil ([&] { return view->storePacks.size() == 4; }));
            settle();
            return *view;
        }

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
            EXPECT_TRUE (pumpUntil ([&]
            {
                return view->coverLoader.pendingJobs() == 0
                    && std::all_of (view->coverImages.begin(), view->coverImages.end(),
                                    [] (const auto& entry) { return entry.second.isValid(); });
            }));
            ServiceTest::settle();
        }

        juce::String status() const     { return view->storeDetail.statusLabel.getText(); }

        BrowserOpener previousOpener;
        juce::StringArray opened;
        std::unique_ptr<LibraryView> view;
    };
}

TEST_F (PurchaseTest, BuyOpensThePaymentPageAndPollingStopsWhenThePackTurnsOwned)
{
    const ScopedLanguage english (false);
    auto& v = openStore ("buyer@example.com");
    select ("nuit-blanche");
    settle();

    v.storeDetail.actionButton.triggerClick();
    pumpFor (1);
    EXPECT_EQ (status(), "Opening the secure payment page...");
    EXPECT_FALSE (v.storeDetail.actionButton.isEnabled());

    ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; }));
    EXPECT_TRUE (opened[0].endsWith ("&l=en"));
    EXPECT_TRUE (opened[0].contains ("/payer.php?achat="));
    EXPECT_TRUE (v.polling);
    EXPECT_EQ (v.pollCount, 0);
    EXPECT_TRUE (v.storeDetail.actionButton.isEnabled());
    EXPECT_EQ (status(), "Pay in the window that just opened (PayPal or card).\nYour pack appears here and in My library as soon as it's paid.");

    // Not paid yet: the tick refreshes and polling goes on.
    service->clearRequests();
    v.timerCallback();
    settle();
    EXPECT_EQ (catalogueRefreshes(), 1u);
    EXPECT_TRUE (v.polling);

    // Paid: the next refresh stops polling, asks for the library and thanks.
    ASSERT_TRUE (service->setOwned ("buyer@example.com", "nuit-blanche"));
    v.timerCallback();
    ASSERT_TRUE (pumpUntil ([&] { return ! v.polling; }));
    EXPECT_EQ (status(), "Thank you! Your new pack is in My library.");
    EXPECT_EQ (v.storeDetail.actionButton.getButtonText(), "Open in My library");
    ASSERT_TRUE (pumpUntil ([&] { return v.ownedPacks.size() == 1; }));
    snapshot (v, "view-thanks");
}

TEST_F (PurchaseTest, PollingEndsSilentlyAtTheHundredAndEighty_firstTick)
{
    auto& v = openStore ("patient@example.com");
    settle();

    v.polling = true;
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
    EXPECT_EQ (v.pollCount, 181);

    // A new purchase after a run that reached its limit gets a whole run again.
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("url", juce::String (service->rootUrl()) + "/payer.php?achat=abc");
    v.onCheckoutReply (true, juce::var (reply), {});
    EXPECT_TRUE (v.polling);
    EXPECT_EQ (v.pollCount, 0);
    EXPECT_EQ (opened, juce::StringArray (juce::String (service->rootUrl()) + "/payer.php?achat=abc&l=en"));
}

TEST_F (PurchaseTest, ClaimWhoseFirstRefreshShowsThePackOwnedThanksWithoutATick)
{
    for (const auto french : { false, true })
    {
        const ScopedLanguage language (french);
        auto& v = openStore (french ? "claimer-fr@example.com" : "claimer@example.com");
        select ("premiers-pas");

        // One tick is not enough.
        v.storeDetail.licenceTick.setToggleState (true, juce::dontSendNotification);
        v.onActionButton (v.storeDetail.shownPack());
        EXPECT_EQ (status(), french ? juce::String::fromUTF8 ("Coche les deux cases pour obtenir ce pack gratuit.")
                                    : juce::String ("Tick both boxes to get this free pack."));
        EXPECT_TRUE (v.storeDetail.actionButton.isEnabled());
        pumpFor (200);
        EXPECT_EQ (requestsOf ("obtenir"), 0u);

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

        if (c.alreadyOwned)
            ASSERT_TRUE (service->setOwned (email, "golden-hour"));

        // The sign-in panel's success, as it reaches the view.
        processor->client.token = service->issueToken (email);
        v.onSignedIn();
        EXPECT_TRUE (v.pendingPackId.isEmpty());
        EXPECT_TRUE (v.storeMode);
        EXPECT_EQ (v.loginPanel, nullptr);

        settle();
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
        processor->client.token = {};
        opened.clear();
        service->clearRequests();
    }
}

TEST_F (PurchaseTest, RefusedSessionSignsOutAndKeepsThePackWaiting)
{
    auto& v = openStore ("expired@example.com");
    select ("echo-park");
    settle();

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
    v.setMode (false);
    ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isEmpty(); }));
    EXPECT_FALSE (v.storeMode);
    EXPECT_NE (v.loginPanel, nullptr);
}

TEST_F (PurchaseTest, BuyReplyWithoutAUsableAddressOpensNothing)
{
    const ScopedLanguage english (false);

    for (const auto* body : { R"({"ok": true})", R"({"url": ""})", R"j({"url": "javascript:alert(1)"})j",
                              R"({"url": "file:///etc/passwd?x=1"})" })
    {
        auto& v = openStore ("odd-reply@example.com");
        select ("nuit-blanche");
        settle();

        service->script ("acheter", { 200, body });
        v.onActionButton (v.storeDetail.shownPack());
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
    EXPECT_EQ (status(), "Maintenance en cours");
}

TEST_F (PurchaseTest, AnEmptyPackCannotBeBought)
{
    auto& v = openStore ("empty@example.com");
    settle();

    v.showPack ("no-such-pack");
    EXPECT_TRUE (v.storeDetail.shownPack().id.isEmpty());
    v.onActionButton (v.storeDetail.shownPack());
    v.storeDetail.onActionClicked();
    pumpFor (300);
    EXPECT_EQ (requestsOf ("acheter") + requestsOf ("obtenir"), 0u);
    EXPECT_TRUE (status().isEmpty());
}

TEST_F (PurchaseTest, StoreShowsTheDemoPacksWithTheirCovers)
{
    const ScopedLanguage french (true);
    auto& v = openStore();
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
