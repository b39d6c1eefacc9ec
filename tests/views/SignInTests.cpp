// The sign-in panel and the main view's sign-in and sign-out, against the stand-in.
#include "ViewFixture.h"
#include "views/LoginPanel.h"

using namespace testing_support;

namespace
{
    // The two steps are separate helpers so that a test can script a slow or refused reply between
    // them, or act while the code is still being checked.
    class SignIn : public ViewTest
    {
    protected:
        // Tests that pass this to makeProcessor start with a session; the others start signed out
        // and go through the panel.
        const juce::String address { "voice@example.com" };

        /** The first step: a code requested for `email` (`address` when empty), the code field shown. */
        void requestCodeFrom (LoginPanel& panel, juce::String email = {})
        {
            email = email.isEmpty() ? address : email;
            // Counted before the click, so the helper also works for a repeated request: codeSent
            // is then already true from the first code, and only a count above this one shows that
            // a new request went out.
            const auto asked = requestCount ("auth/code");
            // The blanks around the address must not reach the service; TwoStepsThenSignedIn
            // compares the address in the payload.
            panel.emailEditor.setText ("  " + email + "  ");
            click (panel.sendCodeButton);
            // The button is disabled while a request is on its way, so its being enabled again
            // means the reply has been handled. ASSERT_TRUE leaves only this helper: after a
            // timeout the test is marked failed but the caller runs on.
            ASSERT_TRUE (pumpUntil ([&] { return panel.codeSent && requestCount ("auth/code") > asked && panel.sendCodeButton.isEnabled(); }));
        }

        /** The second step, with the code the stand-in sent; returns that code. */
        juce::String enterCode (LoginPanel& panel, juce::String email = {})
        {
            email = email.isEmpty() ? address : email;
            const juce::String code (service->codeFor (email.toStdString()));
            // EXPECT and not ASSERT, because the fatal macros return without a value and so cannot
            // be used in a function that returns one.
            EXPECT_EQ (code.length(), 6);
            // Typed in two groups, 123456 as "123 456", so each sign-in also exercises the removal
            // of the space.
            panel.codeEditor.setText (code.substring (0, 3) + " " + code.substring (3));
            // Returns without waiting for the answer. The caller pumps until the sign-in has
            // ended, or uses the gap to leave, rebuild or sign out.
            click (panel.signInButton);
            return code;
        }

        // The first pack that is neither free nor owned, or null when there is none, so the
        // catalogue has to be loaded first. The pointer refers into v.storePacks and is good only
        // until that list changes; copy the id before pumping further.
        const StorePack* paidPack (LibraryView& v)
        {
            for (auto& p : v.storePacks)
                if (! p.gratuit && ! p.possede)
                    return &p;
            return nullptr;
        }
    };
}

TEST_F (SignIn, PanelStartsAskingForTheEmail)
{
    frenchInterface = false;
    auto& p = makeProcessor();
    // Set on the client before the panel is built, since the panel takes its initial text from
    // there.
    p.client.email = "last@example.com";   // kept by an earlier sign-out
    LoginPanel panel (p.client, [] {});

    EXPECT_EQ (panel.emailEditor.getText(), "last@example.com");
    EXPECT_TRUE (panel.emailEditor.isVisible());
    EXPECT_TRUE (panel.sendCodeButton.isVisible());
    EXPECT_FALSE (panel.codeEditor.isVisible());
    EXPECT_FALSE (panel.signInButton.isVisible());
    EXPECT_EQ (panel.sendCodeButton.getButtonText(), "Send me a code");
    // The bytes c3 a9 are é in UTF-8. A hex escape takes in every hex digit that follows it, and
    // the l after it is not one, so the literal needs no split here.
    EXPECT_EQ (panel.emailEditor.getTextToShowWhenEmpty(), juce::String::fromUTF8 ("Email used on plimso.tov\xc3\xa9l"));
    EXPECT_EQ (panel.sendCodeButton.findColour (juce::TextButton::buttonColourId), palette::accent);
    EXPECT_EQ (panel.sendCodeButton.findColour (juce::TextButton::textColourOffId), palette::background);
    EXPECT_EQ (panel.statusLabel.findColour (juce::Label::textColourId), palette::textDim);

    // The texts are chosen at construction, so the other language needs a second panel; the first
    // one would keep its English.
    frenchInterface = true;
    LoginPanel french (p.client, [] {});
    EXPECT_EQ (french.sendCodeButton.getButtonText(), "Recevoir un code");
    EXPECT_EQ (french.signInButton.getButtonText(), "Se connecter");
    EXPECT_EQ (french.codeEditor.getTextToShowWhenEmpty(), juce::String::fromUTF8 ("Code \xc3\xa0 6 chiffres"));
}

TEST_F (SignIn, AnEmailWithoutAtIsRefusedHere)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});

    // Nothing at all, only blanks, and a text with no @ in it: all three get the same message, and
    // the button stays usable for another try.
    for (auto text : { "", "   ", "voice.example.com" })
    {
        panel.emailEditor.setText (text);
        click (panel.sendCodeButton);
        EXPECT_EQ (panel.statusLabel.getText(), "Enter your email.");
        EXPECT_TRUE (panel.sendCodeButton.isEnabled());
    }

    pumpFor (200);
    EXPECT_EQ (requestCount ("auth/code"), 0u);
}

TEST_F (SignIn, CodeFieldTakesSevenDigitsOrSpaces)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});

    // The letters are dropped first, giving "12 345678", and the rest is then cut to seven
    // characters, "12 3456". Cutting first would leave "12 3a4b" and so only "12 34". Seven leaves
    // room for six digits and one space.
    panel.codeEditor.insertTextAtCaret ("12 3a4b5678");
    EXPECT_EQ (panel.codeEditor.getText(), "12 3456");
}

TEST_F (SignIn, TwoStepsThenSignedIn)
{
    auto& p = makeProcessor();
    // Stands in for the view: a panel reports success through this callback and does not remove
    // itself.
    int signedIn = 0;
    LoginPanel panel (p.client, [&] { ++signedIn; });
    panel.setBounds (0, 0, 800, 600);

    // Each step answers a little later, so that its waiting state can be seen.
    service->script ("auth/code", { 0, {}, {}, 300 });
    panel.emailEditor.setText ("  " + address + "  ");
    click (panel.sendCodeButton);
    EXPECT_FALSE (panel.sendCodeButton.isEnabled());
    EXPECT_EQ (panel.statusLabel.getText(), "Sending...");

    ASSERT_TRUE (pumpUntil ([&] { return panel.codeSent; }));
    const auto sent = service->requests ("auth/code");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (juce::JSON::parse (sent[0].payload()).getProperty ("email", {}).toString(), address) << sent[0].payload();

    // The second step takes the first one's place.
    EXPECT_TRUE (panel.codeEditor.isVisible());
    EXPECT_TRUE (panel.signInButton.isVisible());
    EXPECT_FALSE (panel.sendCodeButton.isVisible());
    // Hidden but enabled again, which is the sign of a handled reply that requestCodeFrom waits
    // for.
    EXPECT_TRUE (panel.sendCodeButton.isEnabled());
    EXPECT_EQ (panel.statusLabel.getText(), "A code is on its way.\nCheck your inbox (and spam).");

    // The card is 380 by 340, centred in 800 by 600, with a margin of 30 on each side of the 320
    // wide fields. So x0 is 210 + 30 = 240 and y0 is 130, which puts the e-mail field at (240,
    // 254).
    const int x0 = (800 - 380) / 2 + 30, y0 = (600 - 340) / 2;
    EXPECT_EQ (panel.emailEditor.getBounds(), juce::Rectangle<int> (x0, y0 + 124, 320, 40));
    EXPECT_EQ (panel.codeEditor.getBounds(), juce::Rectangle<int> (x0, y0 + 174, 320, 40));
    EXPECT_EQ (panel.signInButton.getBounds(), juce::Rectangle<int> (x0, y0 + 224, 320, 38));
    EXPECT_EQ (panel.statusLabel.getBounds(), juce::Rectangle<int> (x0, y0 + 270, 320, 44));

    service->script ("auth/verifier", { 0, {}, {}, 300 });
    const auto code = enterCode (panel);
    EXPECT_FALSE (panel.signInButton.isEnabled());
    EXPECT_EQ (panel.statusLabel.getText(), "Checking...");
    ASSERT_TRUE (pumpUntil ([&] { return signedIn == 1; }));

    // The code went out without its space, and the client now holds the session.
    const auto verified = service->requests ("auth/verifier");
    ASSERT_EQ (verified.size(), 1u);
    EXPECT_EQ (juce::JSON::parse (verified[0].payload()).getProperty ("code", {}).toString(), code);
    EXPECT_TRUE (p.client.token.isNotEmpty());
    EXPECT_EQ (p.client.email, address);
    // Success writes no new text. In the main view the panel is removed at this point; here it
    // stays because the callback only counts.
    EXPECT_EQ (panel.statusLabel.getText(), "Checking...");
    EXPECT_TRUE (panel.signInButton.isEnabled());
}

TEST_F (SignIn, ReturnInTheEmailFieldAsksAgainAfterTheCodeWasSent)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});
    requestCodeFrom (panel);

    // The send button is hidden by now, but the e-mail field is still there and its Return key
    // must still ask for a code. The total of 2 is the helper's request plus this one.
    panel.emailEditor.onReturnKey();
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("auth/code") == 2; }));
}

TEST_F (SignIn, FailuresShowTheirTextWithoutTheSessionMark)
{
    auto& p = makeProcessor();
    int signedIn = 0;
    LoginPanel panel (p.client, [&] { ++signedIn; });

    // A refusal in the first step leaves the panel in that step: the message of the reply is
    // shown, codeSent stays false and the send button stays in place.
    service->script ("auth/code", { 429, R"({"message":"Too many codes."})" });
    panel.emailEditor.setText (address);
    click (panel.sendCodeButton);
    ASSERT_TRUE (pumpUntil ([&] { return panel.sendCodeButton.isEnabled(); }));
    EXPECT_EQ (panel.statusLabel.getText(), "Too many codes.");
    EXPECT_FALSE (panel.codeSent);
    EXPECT_TRUE (panel.sendCodeButton.isVisible());

    // The scripted refusal was used up by the request above, so this one gets the ordinary answer
    // and the panel moves on to the code.
    requestCodeFrom (panel);
    // Here a 401 concerns the code and not a session. The panel shows the message, keeps what was
    // typed so that it can be corrected, and neither calls back nor stores a token.
    service->script ("auth/verifier", { 401, R"({"message":"This code has expired."})" });
    panel.codeEditor.setText ("000 000");
    click (panel.signInButton);
    ASSERT_TRUE (pumpUntil ([&] { return panel.signInButton.isEnabled(); }));
    EXPECT_EQ (panel.statusLabel.getText(), "This code has expired.");
    EXPECT_EQ (panel.codeEditor.getText(), "000 000");
    EXPECT_EQ (signedIn, 0);
    EXPECT_TRUE (p.client.token.isEmpty());
}

TEST_F (SignIn, APanelDeletedBeforeItsReplyIsLeftAlone)
{
    auto& p = makeProcessor();
    service->script ("auth/code", { 0, {}, "application/json", 300 });
    // Held by pointer so that it can be destroyed between the click and the reply, which comes 300
    // ms late.
    auto panel = std::make_unique<LoginPanel> (p.client, [] {});
    panel->emailEditor.setText (address);
    click (panel->sendCodeButton);
    panel.reset();
    // The request still goes out although its panel is gone; only the handling of the reply has to
    // notice the deletion.
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("auth/code") == 1; }));
    // Longer than the 300 ms delay, so the reply arrives within the test. There is no state left
    // to compare: the test passes if handling that reply does not touch the deleted panel.
    pumpFor (400);
    SUCCEED();
}

TEST_F (SignIn, FromMyLibraryShowsMyLibraryAndSurvivesARestart)
{
    makeProcessor();
    auto& v = makeView();
    // My library needs a session, so without one the click puts the sign-in panel up in that mode.
    click (v.libraryTab);
    ASSERT_NE (v.loginPanel, nullptr);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    // The view deletes the panel after a successful sign-in, so nothing may keep a reference to it
    // beyond this wait.
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));

    EXPECT_FALSE (v.storeMode);
    EXPECT_TRUE (v.signOutButton.isVisible());
    EXPECT_EQ (v.emailLabel.getText(), address);
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("moi") >= 1; }));

    // A new processor reads the session back and opens in My library.
    restartProcessor();
    // Both values come from the settings file, as this processor never went through a sign-in
    // itself.
    EXPECT_TRUE (processor->client.token.isNotEmpty());
    EXPECT_EQ (processor->client.email, address);
    auto& again = makeView();
    EXPECT_FALSE (again.storeMode);
    EXPECT_EQ (again.loginPanel, nullptr);
}

TEST_F (SignIn, APendingPurchaseResumesAfterTheSignIn)
{
    makeProcessor();
    auto& v = makeView();
    waitForCatalogue (v);
    const auto* pack = paidPack (v);
    ASSERT_NE (pack, nullptr);
    // A copy, because the sign-in below loads the lists again and the pointer into the old one may
    // not outlast that.
    const auto id = pack->id;

    // Without a session the purchase is not sent. The view remembers the pack's id, shows the
    // panel and stays in the Store.
    v.onActionButton (*pack);
    EXPECT_EQ (v.pendingPackId, id);
    ASSERT_NE (v.loginPanel, nullptr);
    EXPECT_TRUE (v.storeMode);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));

    EXPECT_TRUE (v.storeMode);
    EXPECT_TRUE (v.pendingPackId.isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return requestCount ("acheter") == 1; }));
    // The id may travel in the body or in the query; the test only requires that the purchase
    // names the right pack.
    EXPECT_TRUE (juce::String (service->requests ("acheter")[0].payload()).contains (id)
                 || juce::String (service->requests ("acheter")[0].query).contains (id));
    ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; }));
    // The payment page is opened in the language of the interface.
    EXPECT_TRUE (opened[0].endsWith ("&l=en")) << opened[0];
}

TEST_F (SignIn, APendingPackThatIsGoneResumesNothing)
{
    makeProcessor();
    auto& v = makeView();
    // Only the id is set, and no pack of the catalogue has it. The view remembers it like any
    // other, and finds out after the sign-in that there is nothing to resume.
    StorePack gone;
    gone.id = "no-such-pack";
    v.onActionButton (gone);
    ASSERT_NE (v.loginPanel, nullptr);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));
    EXPECT_TRUE (v.storeMode);
    pumpFor (300);
    EXPECT_EQ (requestCount ("acheter"), 0u);
    EXPECT_EQ (requestCount ("obtenir"), 0u);
}

TEST_F (SignIn, FromMadeToOrderGoesBackThereAndDropsThePendingPack)
{
    makeProcessor();
    auto& v = makeView();
    // Left over from an earlier attempt to buy. A sign-in asked for by the made-to-order page has
    // to drop it and not go on to buy that pack.
    v.pendingPackId = "waiting";
    v.showMadeToOrder();
    v.customPanel.onNeedLogin();
    ASSERT_NE (v.loginPanel, nullptr);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));

    EXPECT_TRUE (v.madeToOrder);
    EXPECT_TRUE (v.customPanel.isVisible());
    EXPECT_TRUE (v.pendingPackId.isEmpty());
    EXPECT_TRUE (v.signOutButton.isVisible());
}

TEST_F (SignIn, SignOutEmptiesTheLibraryAndKeepsTheEmail)
{
    makeProcessor (address);
    auto& v = makeView();
    ASSERT_FALSE (v.storeMode);
    // Replies to the requests made at opening could otherwise replace ownedPacks after the next
    // line, or be counted with those of the sign-out.
    waitUntilQuiet();
    // A placeholder, so that the empty list checked below is the work of the sign-out and not
    // merely how the account began.
    v.ownedPacks.add (StorePack());
    service->clearRequests();

    click (v.signOutButton);

    EXPECT_TRUE (processor->client.token.isEmpty());
    // Only the token goes. The address stays so that the new panel comes up already filled in.
    EXPECT_EQ (processor->client.email, address);
    EXPECT_TRUE (v.ownedPacks.isEmpty());
    EXPECT_FALSE (v.storeMode);
    ASSERT_NE (v.loginPanel, nullptr);
    EXPECT_EQ (v.loginPanel->emailEditor.getText(), address);
    EXPECT_FALSE (v.signOutButton.isVisible());
    EXPECT_FALSE (v.emailLabel.isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("auth/deconnexion") == 1 && catalogueRequestCount() == 1; }));
    // The saved copy has to go too, or the next processor would read the session back from the
    // file.
    EXPECT_TRUE (processor->client.settings->getValue ("token").isEmpty());
}

TEST_F (SignIn, ARefusedSessionFromTheSoundsPanelSignsOut)
{
    makeProcessor (address);
    auto& v = makeView();
    waitUntilQuiet();
    StorePack kept;
    kept.id = "kept";
    v.ownedPacks.add (kept);

    // The callback that the panel makes when the service refuses its session, called directly
    // here.
    v.soundsPanel.onSessionEnded();
    EXPECT_TRUE (processor->client.token.isNotEmpty());   // posted, not done inside the panel's call
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel != nullptr; }));

    EXPECT_TRUE (processor->client.token.isEmpty());
    EXPECT_FALSE (v.storeMode);
    // Unlike the sign-out button, which empties this list, the end of a refused session leaves the
    // packs in place.
    EXPECT_EQ (v.ownedPacks.size(), 1);
}

TEST_F (SignIn, ALibraryReplyOfAnEndedSessionIsDropped)
{
    // The library answers only once the user has signed out: the old account's packs stay away,
    // and its refusal signs nobody out.
    for (int status : { 0, 401 })
    {
        // Status 0 delays the ordinary list of packs and 401 delays a refusal, both by 400 ms, so
        // either one arrives after the sign-out.
        service->script ("moi", { status, R"({"message": "Session expired."})", "application/json", 400 });
        // Gives the late reply a pack to carry; if it were accepted, ownedPacks would not stay
        // empty.
        ASSERT_TRUE (service->setOwned (address.toStdString(), "nuit-blanche"));
        makeProcessor (address);
        auto& v = makeView();
        // The request must have left under the old session before the sign-out, or there would be
        // no late reply to drop.
        ASSERT_TRUE (pumpUntil ([&] { return requestCount ("moi") >= 1; }));

        click (v.signOutButton);
        waitUntilQuiet();
        EXPECT_TRUE (v.ownedPacks.isEmpty()) << status;
        ASSERT_NE (v.loginPanel, nullptr);
        EXPECT_EQ (v.loginPanel->emailEditor.getText(), address) << status;
        // One notice, from the click. If the late 401 were taken for the end of the current
        // session, a second sign-out would follow.
        EXPECT_EQ (requestCount ("auth/deconnexion"), 1u) << status;

        view.reset();
        service->clearScripts();
        service->clearRequests();
    }
}

TEST_F (SignIn, ASignInThatEndsAfterThePanelWasLeftStillSignsTheViewIn)
{
    // The last two fields are the mode expected after leaving. Made to order counts as store mode
    // with madeToOrder set as well, which is why its row has both true.
    struct Case { const char* left; std::function<void (LibraryView&)> leave; bool store, madeToOrder; };

    const Case cases[] = {
        { "for the Store tab",         [] (LibraryView& v) { click (v.storeTab); },   true,  false },
        { "for My library",            [] (LibraryView& v) { click (v.libraryTab); }, false, false },
        { "for the Made to order tab", [] (LibraryView& v) { click (v.customTab); },  true,  true },
    };

    for (const auto& c : cases)
    {
        makeProcessor();
        auto& v = makeView();
        waitForCatalogue (v);
        const auto* pack = paidPack (v);
        ASSERT_NE (pack, nullptr);

        // Buy while signed out, ask for a code, then leave while the code is being checked.
        v.onActionButton (*pack);
        ASSERT_NE (v.loginPanel, nullptr);
        requestCodeFrom (*v.loginPanel);
        // Slow enough for c.leave to run before the answer, so the sign-in ends with its panel
        // already gone or replaced.
        service->script ("auth/verifier", { 0, {}, {}, 800 });
        enterCode (*v.loginPanel);
        c.leave (v);
        // From here on the counts cover only what follows the leaving, so the reloads checked
        // below belong to the new session.
        service->clearRequests();
        EXPECT_EQ (v.loginPanel == nullptr, c.store) << c.left;   // My library without a session asks again

        ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isNotEmpty(); })) << c.left;
        EXPECT_TRUE (pumpUntil ([&] { return v.signOutButton.isVisible(); })) << c.left;
        EXPECT_TRUE (v.accountButton.isVisible()) << c.left;
        EXPECT_EQ (v.storeMode, c.store) << c.left;
        EXPECT_EQ (v.madeToOrder, c.madeToOrder) << c.left;
        EXPECT_EQ (v.loginPanel, nullptr) << c.left;

        // The lists of the new session, and nothing of the purchase the user walked away from.
        EXPECT_TRUE (pumpUntil ([&] { return catalogueRequestCount() >= 1; })) << c.left;
        if (! c.store)
            EXPECT_TRUE (pumpUntil ([&] { return requestCount ("moi") >= 1; })) << c.left;
        if (c.madeToOrder)
            EXPECT_TRUE (pumpUntil ([&] { return requestCount ("mes-briefs") >= 1; })) << c.left;
        waitUntilQuiet();
        pumpFor (300);
        // Leaving the panel gives up the purchase, although the sign-in itself still succeeds.
        // Compare APendingPurchaseResumesAfterTheSignIn, where the panel stays until the end.
        EXPECT_EQ (requestCount ("acheter"), 0u) << c.left;
        EXPECT_TRUE (opened.isEmpty()) << c.left;
        EXPECT_TRUE (v.pendingPackId.isEmpty()) << c.left;

        view.reset();
        service->clearScripts();
        service->clearRequests();
    }
}

namespace
{
    /** Waits until an editor's view has opened My library with its first pack's sounds, and
        nothing it asked for at opening (lists, covers) is still on its way. */
    void waitUntilOpened (LibraryProcessor& p, LibraryView& v)
    {
        // The account has to own at least one pack with sounds, or this times out. The assertion
        // returns from this function alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop as well.
        ASSERT_TRUE (pumpUntil ([&]
        {
            return ! v.ownedPacks.isEmpty() && ! v.soundsPanel.sounds.isEmpty() && p.client.pool.getNumJobs() == 0
                && v.coverLoader.pendingJobs() == 0;
        }));
        // An empty pool does not mean that the messages its jobs posted have been handled; this
        // lets them run.
        pumpFor (100);
    }

    /** The requests that reached the stand-in after the first one of `route`. */
    size_t requestsAfterFirst (const standin::StandIn& service, const std::string& route)
    {
        const auto all = service.requests();
        const auto first = std::find_if (all.begin(), all.end(), [&] (const standin::RecordedRequest& r) { return r.route == route; });
        // With "pack" and then "auth/deconnexion" recorded, the distance is 2 and the result 1. A
        // route never seen gives 0 straight away, because the subtraction would wrap around to a
        // huge unsigned number.
        return first == all.end() ? 0 : (size_t) std::distance (first, all.end()) - 1;
    }
}

TEST_F (SignIn, ARefusedSessionInMyLibrarySignsOutOnceAndAsksForNothingAgain)
{
    struct Case { const char* what; bool twoProcessors; };

    for (const auto& c : { Case { "one editor, a refused pack", false },
                           Case { "the other processor on the settings file signed out", true } })
    {
        ASSERT_TRUE (service->setOwned (address.toStdString(), "nuit-blanche"));
        auto& p = makeProcessor (address);

        // The second instance reads the same session from the shared settings file.
        std::unique_ptr<LibraryProcessor> otherProcessor;
        // Declared after its processor so that it is destroyed before it, also when an assertion
        // leaves the test early.
        std::unique_ptr<LibraryEditor> otherEditor;

        if (c.twoProcessors)
        {
            otherProcessor = std::make_unique<LibraryProcessor>();
            ASSERT_EQ (otherProcessor->client.token, p.client.token) << c.what;
        }

        auto& v = *makeEditor().view;
        ASSERT_FALSE (v.storeMode) << c.what;
        ASSERT_NO_FATAL_FAILURE (waitUntilOpened (p, v)) << c.what;

        if (c.twoProcessors)
        {
            // Signed out there, while this one still shows itself signed in.
            otherEditor = std::make_unique<LibraryEditor> (*otherProcessor);
            ASSERT_NO_FATAL_FAILURE (waitUntilOpened (*otherProcessor, *otherEditor->view)) << c.what;
            click (otherEditor->view->signOutButton);
            ASSERT_TRUE (pumpUntil ([&] { return requestCount ("auth/deconnexion") == 1 && otherProcessor->client.pool.getNumJobs() == 0; }));
            pumpFor (100);
        }
        else
        {
            service->script ("pack", { 401, R"({"message":"Session expired."})" });
        }

        service->clearRequests();
        v.packGrid.onSelect (v.packGrid.selectedId);   // a click on the pack's tile

        ASSERT_TRUE (pumpUntil ([&] { return requestCount ("pack") >= 1 && v.loginPanel != nullptr; })) << c.what;
        // Turns null when the panel is deleted, which tells a panel that stayed from a new one put
        // in its place.
        juce::Component::SafePointer<LoginPanel> panel (v.loginPanel.get());
        // Long enough for a loop of refusals, sign-outs and new requests to show itself in the
        // counts.
        pumpFor (2000);

        // The sign-out's own notice to the service, and nothing else.
        EXPECT_LE (requestsAfterFirst (*service, "pack"), 1u) << c.what;
        EXPECT_EQ (requestCount ("pack"), 1u) << c.what;
        EXPECT_EQ (requestCount ("son"), 0u) << c.what;
        EXPECT_TRUE (p.client.token.isEmpty()) << c.what;
        EXPECT_FALSE (v.signOutButton.isVisible()) << c.what;
        EXPECT_TRUE (v.soundsPanel.pack.id.isEmpty()) << c.what;

        // The card stays as it is, so the code can be asked for and typed.
        ASSERT_NE (panel.getComponent(), nullptr) << c.what;
        EXPECT_EQ (v.loginPanel.get(), panel.getComponent()) << c.what;
        panel->emailEditor.setText (address);
        click (panel->sendCodeButton);
        // Stops at once if the panel disappears, so that codeSent is not read through a null
        // pointer; the next assertion then reports the loss.
        ASSERT_TRUE (pumpUntil ([&] { return panel == nullptr || panel->codeSent; })) << c.what;
        ASSERT_NE (panel.getComponent(), nullptr) << c.what;
        pumpFor (200);
        ASSERT_NE (panel.getComponent(), nullptr) << c.what;
        EXPECT_TRUE (panel->codeEditor.isVisible()) << c.what;

        editor.reset();
        otherEditor.reset();
        otherProcessor.reset();
        pumpFor (50);
        service->setOwned (address.toStdString(), "nuit-blanche", false);
        service->clearScripts();
        service->clearRequests();
    }
}

TEST_F (SignIn, ASignInThatEndsWhileTheViewIsRebuiltSignsInTheViewShownThen)
{
    struct Case { const char* what; bool fromMyLibrary; bool newEditor; };

    const Case cases[] = {
        { "the language switched, buying in the Store", false, false },
        { "the language switched, in My library",       true,  false },
        { "the editor closed and opened again",         false, true },
    };

    for (const auto& c : cases)
    {
        // The language button flips this shared flag, so each round has to set it again.
        frenchInterface = false;
        makeProcessor();
        auto& e = makeEditor();
        // Good only until the view is rebuilt or the editor closed; after that the test uses
        // `shown`.
        auto* v = e.view.get();
        waitForCatalogue (*v);

        if (c.fromMyLibrary)
        {
            click (v->libraryTab);
        }
        else
        {
            const auto* pack = paidPack (*v);
            ASSERT_NE (pack, nullptr);
            v->onActionButton (*pack);
        }

        ASSERT_NE (v->loginPanel, nullptr) << c.what;
        requestCodeFrom (*v->loginPanel);
        // The view that started this check is gone before the answer comes, so the result has to
        // reach the view that took its place.
        service->script ("auth/verifier", { 0, {}, {}, 800 });
        enterCode (*v->loginPanel);

        if (c.newEditor)
        {
            editor.reset();
            makeEditor();
        }
        else
        {
            // Marks the present view so that viewWasRebuilt can tell when the editor has put
            // another in its place.
            markView (*editor);
            click (v->languageButton);
            ASSERT_TRUE (pumpUntil ([&] { return viewWasRebuilt (*editor); })) << c.what;
        }

        auto& shown = *editor->view;
        ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isNotEmpty(); })) << c.what;
        EXPECT_TRUE (pumpUntil ([&] { return shown.signOutButton.isVisible(); })) << c.what;
        EXPECT_TRUE (shown.accountButton.isVisible()) << c.what;
        EXPECT_EQ (shown.loginPanel, nullptr) << c.what;
        // The rebuilt view comes up in the mode that the old one was in, and the sign-in does not
        // move it.
        EXPECT_EQ (shown.storeMode, ! c.fromMyLibrary) << c.what;

        // Signed in for real: a purchase goes to the payment page without a sign-in.
        waitUntilQuiet();
        if (shown.storeMode)
        {
            const auto* pack = paidPack (shown);
            ASSERT_NE (pack, nullptr) << c.what;
            shown.onActionButton (*pack);
            EXPECT_EQ (shown.loginPanel, nullptr) << c.what;
            EXPECT_TRUE (pumpUntil ([&] { return requestCount ("acheter") >= 1; })) << c.what;
        }

        editor.reset();
        pumpFor (50);
        service->clearScripts();
        service->clearRequests();
        opened.clear();
    }
}

TEST_F (SignIn, AnAbandonedSignInChangesNothing)
{
    // Each case starts a code check that answers 3 s late, then abandons it.
    const juce::String other ("other@example.com");

    struct Case { const char* what; std::function<void (LibraryView&)> start, abandon; };

    const Case cases[] = {
        { "the card left, then another address signed in",
          [this] (LibraryView& v) { click (v.libraryTab); },
          [this, &other] (LibraryView& v)
          {
              // Going to the Store removes the first card, and coming back makes a new one. The 3
              // s delay was used up by the first check, so this second sign-in is answered first
              // and the older answer arrives on top of it.
              click (v.storeTab);
              click (v.libraryTab);
              ASSERT_NE (v.loginPanel, nullptr);
              requestCodeFrom (*v.loginPanel, other);
              enterCode (*v.loginPanel, other);
              ASSERT_TRUE (pumpUntil ([&] { return processor->client.email == other && v.loginPanel == nullptr; }));
          } },
        { "a new code asked for the same address",
          [this] (LibraryView& v) { click (v.libraryTab); },
          [this] (LibraryView& v) { requestCodeFrom (*v.loginPanel); } },
        { "a sign-out",
          [this] (LibraryView& v)
          {
              // Signed in, and asked to sign in again by the made-to-order page.
              processor->client.token = service->issueToken ("signed@example.com");
              processor->client.email = "signed@example.com";
              v.showMadeToOrder();
              v.customPanel.onNeedLogin();
          },
          [] (LibraryView& v) { click (v.signOutButton); } },
    };

    for (const auto& c : cases)
    {
        makeProcessor();
        auto& v = makeView();
        waitForCatalogue (v);
        c.start (v);
        ASSERT_NE (v.loginPanel, nullptr) << c.what;

        requestCodeFrom (*v.loginPanel);
        service->script ("auth/verifier", { 0, {}, {}, 3000 });
        enterCode (*v.loginPanel);
        ASSERT_TRUE (pumpUntil ([&] { return requestCount ("auth/verifier") == 1; })) << c.what;

        c.abandon (v);
        pumpFor (500);

        // What the view and the client hold now, before the late answer.
        const auto token = processor->client.token, email = processor->client.email;
        // Compared by address only and never dereferenced, so it does no harm if the card has been
        // deleted by then.
        const auto* card = v.loginPanel.get();
        const auto store = v.storeMode, madeToOrder = v.madeToOrder;
        const auto libraryRequests = requestCount ("moi");

        // Waits out the late answer; the short pause after it leaves time for anything that the
        // answer might set off.
        waitUntilQuiet();
        pumpFor (300);

        EXPECT_EQ (processor->client.token, token) << c.what;
        EXPECT_EQ (processor->client.email, email) << c.what;
        // A late answer could also reach the settings file alone, and would then bring the wrong
        // account back at the next start, so the saved values are compared too.
        EXPECT_EQ (processor->client.settings->getValue ("token"), token) << c.what;
        EXPECT_EQ (processor->client.settings->getValue ("email"), email) << c.what;
        EXPECT_EQ (v.loginPanel.get(), card) << c.what;
        EXPECT_EQ (v.storeMode, store) << c.what;
        EXPECT_EQ (v.madeToOrder, madeToOrder) << c.what;
        EXPECT_EQ (requestCount ("moi"), libraryRequests) << c.what;

        view.reset();
        pumpFor (50);
        service->clearScripts();
        service->clearRequests();
    }
}

TEST_F (SignIn, WhateverSignsTheClientOutShowsInEveryViewOfItsProcessor)
{
    // Two views on one processor: the Store in one, My library in the other.
    struct Case { const char* what; std::function<void (LibraryView& store, LibraryView& library)> signOut; };

    const Case cases[] = {
        { "the sign-out button", [] (LibraryView& store, LibraryView&) { click (store.signOutButton); } },
        { "a purchase refused", [this] (LibraryView& store, LibraryView&)
          {
              const auto* pack = paidPack (store);
              ASSERT_NE (pack, nullptr);
              // Scripted before the click, so the purchase itself meets the refusal while both
              // views still show a session.
              service->script ("acheter", { 401, R"({"message":"Session expired."})" });
              store.packGrid.setSelectedId (pack->id);
              store.showPack (pack->id);
              click (store.storeDetail.actionButton);
              ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isEmpty(); }));
          } },
        { "a pack's sounds refused", [this] (LibraryView&, LibraryView& library)
          {
              service->script ("pack", { 401, R"({"message":"Session expired."})" });
              // Selects the pack that is already selected, which makes the library ask for its
              // sounds again and meet the refusal.
              library.packGrid.onSelect (library.packGrid.selectedId);
              ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isEmpty(); }));
          } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (service->setOwned (address.toStdString(), "nuit-blanche"));
        makeProcessor (address);
        auto& store = makeView();
        // A view built with a session opens in My library, so the first one is moved to the Store
        // by hand.
        store.setMode (true);
        // A local of the loop body: it is destroyed at the end of each round, before makeProcessor
        // makes the processor of the next.
        LibraryView library (*processor, [] {});
        library.setBounds (0, 0, 1400, 660);
        library.setVisible (true);
        waitForCatalogue (store);
        ASSERT_FALSE (library.storeMode);
        // The sounds have to be there first, or the emptied panel checked below would prove
        // nothing.
        ASSERT_TRUE (pumpUntil ([&] { return ! library.soundsPanel.sounds.isEmpty(); }));
        waitUntilQuiet();
        ASSERT_TRUE (store.signOutButton.isVisible() && library.signOutButton.isVisible() && library.emailLabel.isVisible());

        c.signOut (store, library);
        // Drops the requests that led to the sign-out, such as the refused one for the pack, so
        // the zero counts below cover only what comes after it.
        service->clearRequests();
        settle();

        // Only one of the views took part in the sign-out, yet both must show it, since they share
        // one client.
        for (auto* v : { &store, &library })
        {
            const auto which = juce::String (c.what) + (v == &store ? ", the Store" : ", My library");
            EXPECT_FALSE (v->signOutButton.isVisible()) << which;
            EXPECT_FALSE (v->accountButton.isVisible()) << which;
            EXPECT_TRUE (v->emailLabel.getText().isEmpty()) << which;
            EXPECT_FALSE (v->emailLabel.isVisible()) << which;
        }

        ASSERT_NE (library.loginPanel, nullptr) << c.what;
        EXPECT_TRUE (library.soundsPanel.pack.id.isEmpty()) << c.what;

        // Signed out, the library asks for no pack's sounds, whatever moves its grid.
        library.packGrid.onSelect (library.packGrid.selectedId);
        pumpFor (300);
        EXPECT_EQ (requestCount ("pack"), 0u) << c.what;
        EXPECT_EQ (requestCount ("son"), 0u) << c.what;

        view.reset();
        pumpFor (50);
        service->setOwned (address.toStdString(), "nuit-blanche", false);
        service->clearScripts();
        service->clearRequests();
    }
}
