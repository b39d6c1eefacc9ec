// The sign-in panel and the main view's sign-in and sign-out, against the stand-in.
#include "ViewFixture.h"
#include "views/LoginPanel.h"

using namespace testing_support;

namespace
{
    // Holds the two halves of a sign-in. They must run in this order on the same panel, because
    // the service has no code for the address until one was requested.
    class SignIn : public ViewTest
    {
    protected:
        const juce::String address { "voice@example.com" };

        /** The first step: a code requested for `address`, the code field shown. */
        void requestCodeFrom (LoginPanel& panel)
        {
            // The surrounding spaces check that the panel trims the address before sending it.
            panel.emailEditor.setText ("  " + address + "  ");
            click (panel.sendCodeButton);
            // A timeout ends this helper but not the test that called it, so callers go on to
            // their own checks.
            ASSERT_TRUE (pumpUntil ([&] { return panel.codeSent; }));
        }

        /** The second step, with the code the stand-in sent; returns that code. */
        juce::String enterCode (LoginPanel& panel)
        {
            const juce::String code (service->codeFor (address.toStdString()));
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_EQ (code.length(), 6);
            // Typed as people copy it: 123456 becomes "123 456", seven characters, exactly what
            // the field accepts.
            panel.codeEditor.setText (code.substring (0, 3) + " " + code.substring (3));
            click (panel.signInButton);
            return code;
        }

        // The first pack that is neither gratuit nor possede, or nullptr. The pointer leads into
        // storePacks and is good only until that array changes, so copy what is needed before a
        // reload.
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
    p.client.email = "last@example.com";   // kept by an earlier sign-out
    LoginPanel panel (p.client, [] {});

    EXPECT_EQ (panel.emailEditor.getText(), "last@example.com");
    EXPECT_TRUE (panel.emailEditor.isVisible());
    EXPECT_TRUE (panel.sendCodeButton.isVisible());
    EXPECT_FALSE (panel.codeEditor.isVisible());
    EXPECT_FALSE (panel.signInButton.isVisible());
    EXPECT_EQ (panel.sendCodeButton.getButtonText(), "Send me a code");
    // The accented letter is written as UTF-8 bytes, which juce::String accepts through fromUTF8
    // but not through its plain constructor.
    EXPECT_EQ (panel.emailEditor.getTextToShowWhenEmpty(), juce::String::fromUTF8 ("Email used on plimso.tov\xc3\xa9l"));
    EXPECT_EQ (panel.sendCodeButton.findColour (juce::TextButton::buttonColourId), palette::accent);
    EXPECT_EQ (panel.sendCodeButton.findColour (juce::TextButton::textColourOffId), palette::background);
    EXPECT_EQ (panel.statusLabel.findColour (juce::Label::textColourId), palette::textDim);

    // Switched while the first panel still exists: the language is taken at construction, so a
    // second panel is needed to see the French texts.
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

    for (auto text : { "", "   ", "voice.example.com" })
    {
        panel.emailEditor.setText (text);
        click (panel.sendCodeButton);
        EXPECT_EQ (panel.statusLabel.getText(), "Enter your email.");
        // The refusal happens before any waiting state is entered, so the button stays usable for
        // the next attempt.
        EXPECT_TRUE (panel.sendCodeButton.isEnabled());
    }

    // Leaves time for a request sent by mistake to reach the service before the count is taken.
    pumpFor (200);
    EXPECT_EQ (requestCount ("auth/code"), 0u);
}

TEST_F (SignIn, CodeFieldTakesSevenDigitsOrSpaces)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});

    // Inserted at the caret because that passes through the input filter, which setText bypasses.
    // The letters a and b drop out, and the limit of seven characters (six digits and a space)
    // then cuts 7 and 8.
    panel.codeEditor.insertTextAtCaret ("12 3a4b5678");
    EXPECT_EQ (panel.codeEditor.getText(), "12 3456");
}

TEST_F (SignIn, TwoStepsThenSignedIn)
{
    auto& p = makeProcessor();
    int signedIn = 0;
    LoginPanel panel (p.client, [&] { ++signedIn; });
    panel.setBounds (0, 0, 800, 600);

    // Each step answers a little later, so that its waiting state can be seen.
    service->script ("auth/code", { 0, {}, {}, 300 });
    panel.emailEditor.setText ("  " + address + "  ");
    click (panel.sendCodeButton);
    // Checked right after the click, before the message loop runs again, so the reply cannot have
    // changed the waiting state yet.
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
    EXPECT_TRUE (panel.sendCodeButton.isEnabled());
    EXPECT_EQ (panel.statusLabel.getText(), "A code is on its way.\nCheck your inbox (and spam).");

    // The card of 380 x 340 is centred in 800 x 600, so its corner is at (210, 130). The fields
    // are inset by 30 on both sides, which gives x0 = 240 and a width of 320.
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
    // Success writes no text of its own: the panel reports through its callback and leaves it to
    // the owner to close it.
    EXPECT_EQ (panel.statusLabel.getText(), "Checking...");
    EXPECT_TRUE (panel.signInButton.isEnabled());
}

TEST_F (SignIn, ReturnInTheEmailFieldAsksAgainAfterTheCodeWasSent)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});
    requestCodeFrom (panel);

    // Calls the key handler directly. The send button is hidden by now, so this is a way to get
    // another code from the same panel.
    panel.emailEditor.onReturnKey();
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("auth/code") == 2; }));
}

TEST_F (SignIn, FailuresShowTheirTextWithoutTheSessionMark)
{
    auto& p = makeProcessor();
    int signedIn = 0;
    LoginPanel panel (p.client, [&] { ++signedIn; });

    service->script ("auth/code", { 429, R"({"message":"Too many codes."})" });
    panel.emailEditor.setText (address);
    click (panel.sendCodeButton);
    // The button is disabled from the click until the reply, so its return marks the moment the
    // failure was handled.
    ASSERT_TRUE (pumpUntil ([&] { return panel.sendCodeButton.isEnabled(); }));
    EXPECT_EQ (panel.statusLabel.getText(), "Too many codes.");
    EXPECT_FALSE (panel.codeSent);
    EXPECT_TRUE (panel.sendCodeButton.isVisible());

    // The scripted 429 served a single reply; this request is answered normally and brings the
    // panel to its second step.
    requestCodeFrom (panel);
    service->script ("auth/verifier", { 401, R"({"message":"This code has expired."})" });
    panel.codeEditor.setText ("000 000");
    click (panel.signInButton);
    ASSERT_TRUE (pumpUntil ([&] { return panel.signInButton.isEnabled(); }));
    EXPECT_EQ (panel.statusLabel.getText(), "This code has expired.");
    // A refused code stays in the field, so it can be corrected instead of typed again.
    EXPECT_EQ (panel.codeEditor.getText(), "000 000");
    EXPECT_EQ (signedIn, 0);
    EXPECT_TRUE (p.client.token.isEmpty());
}

TEST_F (SignIn, APanelDeletedBeforeItsReplyIsLeftAlone)
{
    auto& p = makeProcessor();
    service->script ("auth/code", { 0, {}, "application/json", 300 });
    // On the heap, so that the test can delete it between the click and the reply.
    auto panel = std::make_unique<LoginPanel> (p.client, [] {});
    panel->emailEditor.setText (address);
    click (panel->sendCodeButton);
    panel.reset();
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("auth/code") == 1; }));
    // Outlasts the reply delay of 300, so the answer arrives with no panel left to receive it.
    // Reaching the end without a crash is the result.
    pumpFor (400);
    SUCCEED();
}

TEST_F (SignIn, FromMyLibraryShowsMyLibraryAndSurvivesARestart)
{
    makeProcessor();
    auto& v = makeView();
    click (v.libraryTab);
    ASSERT_NE (v.loginPanel, nullptr);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    // The view removes the panel itself once the session is there, so a null pointer means the
    // sign-in has been carried through.
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));

    EXPECT_FALSE (v.storeMode);
    EXPECT_TRUE (v.signOutButton.isVisible());
    EXPECT_EQ (v.emailLabel.getText(), address);
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("moi") >= 1; }));

    // A new processor reads the session back and opens in My library.
    restartProcessor();
    EXPECT_TRUE (processor->client.token.isNotEmpty());
    EXPECT_EQ (processor->client.email, address);
    // A new reference is needed: v belonged to the view from before the restart.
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
    // Copied now, because the sign-in loads the catalogue again and pack points into the list that
    // is replaced.
    const auto id = pack->id;

    v.onActionButton (*pack);
    // The view remembers the id and not the pack, and looks it up again once the user is signed
    // in.
    EXPECT_EQ (v.pendingPackId, id);
    ASSERT_NE (v.loginPanel, nullptr);
    EXPECT_TRUE (v.storeMode);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));

    EXPECT_TRUE (v.storeMode);
    EXPECT_TRUE (v.pendingPackId.isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return requestCount ("acheter") == 1; }));
    // Accepts the id in the body or in the query; what matters is that the purchase is for the
    // remembered pack.
    EXPECT_TRUE (juce::String (service->requests ("acheter")[0].payload()).contains (id)
                 || juce::String (service->requests ("acheter")[0].query).contains (id));
    ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; }));
    EXPECT_TRUE (opened[0].endsWith ("&l=en")) << opened[0];
}

TEST_F (SignIn, APendingPackThatIsGoneResumesNothing)
{
    makeProcessor();
    auto& v = makeView();
    StorePack gone;
    // An id the catalogue does not hold, as when a pack is withdrawn between the click and the
    // sign-in.
    gone.id = "no-such-pack";
    v.onActionButton (gone);
    ASSERT_NE (v.loginPanel, nullptr);

    requestCodeFrom (*v.loginPanel);
    enterCode (*v.loginPanel);
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel == nullptr; }));
    EXPECT_TRUE (v.storeMode);
    // The absence of a request can be judged only after giving a late one time to show up.
    pumpFor (300);
    EXPECT_EQ (requestCount ("acheter"), 0u);
    EXPECT_EQ (requestCount ("obtenir"), 0u);
}

TEST_F (SignIn, FromMadeToOrderGoesBackThereAndDropsThePendingPack)
{
    makeProcessor();
    auto& v = makeView();
    // Left over from an earlier purchase. A sign-in started from the made-to-order page must not
    // resume it.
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
    // The library reply has to be in before a pack is added by hand, or it could overwrite the
    // list; the requests cleared below are then finished ones too.
    waitUntilQuiet();
    v.ownedPacks.add (StorePack());
    service->clearRequests();

    click (v.signOutButton);

    EXPECT_TRUE (processor->client.token.isEmpty());
    EXPECT_EQ (processor->client.email, address);
    EXPECT_TRUE (v.ownedPacks.isEmpty());
    // Signing out stays on My library, which without a session shows the sign-in panel, already
    // filled with the kept email.
    EXPECT_FALSE (v.storeMode);
    ASSERT_NE (v.loginPanel, nullptr);
    EXPECT_EQ (v.loginPanel->emailEditor.getText(), address);
    EXPECT_FALSE (v.signOutButton.isVisible());
    EXPECT_FALSE (v.emailLabel.isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return requestCount ("auth/deconnexion") == 1 && catalogueRequestCount() == 1; }));
    // The stored token has to go as well, since a restarted processor reads its session back from
    // the settings.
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

    v.soundsPanel.onSessionEnded();
    EXPECT_TRUE (processor->client.token.isNotEmpty());   // posted, not done inside the panel's call
    ASSERT_TRUE (pumpUntil ([&] { return v.loginPanel != nullptr; }));

    EXPECT_TRUE (processor->client.token.isEmpty());
    EXPECT_FALSE (v.storeMode);
    // Unlike the sign-out button, this path leaves the list of owned packs as it was.
    EXPECT_EQ (v.ownedPacks.size(), 1);
}

TEST_F (SignIn, ALibraryReplyOfAnEndedSessionIsDropped)
{
    // The library answers only once the user has signed out: the old account's packs stay away,
    // and its refusal signs nobody out.
    for (int status : { 0, 401 })
    {
        // Scripted before the view is built, because its construction already sends this request.
        // The delay of 400 leaves room to sign out before the answer.
        service->script ("moi", { status, R"({"message": "Session expired."})", "application/json", 400 });
        // Gives the account a pack, so that an empty list at the end means the reply was dropped
        // and not that it had nothing in it.
        ASSERT_TRUE (service->setOwned (address.toStdString(), "nuit-blanche"));
        makeProcessor (address);
        auto& v = makeView();
        // The request must have reached the service before the sign-out, otherwise no reply of the
        // old session would be under way.
        ASSERT_TRUE (pumpUntil ([&] { return requestCount ("moi") >= 1; }));

        click (v.signOutButton);
        waitUntilQuiet();
        EXPECT_TRUE (v.ownedPacks.isEmpty()) << status;
        ASSERT_NE (v.loginPanel, nullptr);
        EXPECT_EQ (v.loginPanel->emailEditor.getText(), address) << status;
        // Exactly one: a late 401 that was acted upon would sign out a second time.
        EXPECT_EQ (requestCount ("auth/deconnexion"), 1u) << status;

        view.reset();
        service->clearScripts();
        service->clearRequests();
    }
}

TEST_F (SignIn, ASignInThatEndsAfterThePanelWasLeftStillSignsTheViewIn)
{
    // left names the case in failure messages, leave performs the departure, and the two flags are
    // the page expected afterwards. Made to order expects store as well, because it keeps the mode
    // it was opened from.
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
        // Long enough for the user to leave while the code is still being checked; the checks
        // below depend on that order.
        service->script ("auth/verifier", { 0, {}, {}, 800 });
        enterCode (*v.loginPanel);
        c.leave (v);
        // From here on the requests counted come from after the departure, so those of the first,
        // signed-out catalogue load do not satisfy the checks below.
        service->clearRequests();
        // store serves here as "no panel left": leaving for the store or for made to order removes
        // it, while My library puts a new one in its place.
        EXPECT_EQ (v.loginPanel == nullptr, c.store) << c.left;   // My library without a session asks again

        // The client receives its token although the panel that asked for it is gone.
        ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isNotEmpty(); })) << c.left;
        EXPECT_TRUE (pumpUntil ([&] { return v.signOutButton.isVisible(); })) << c.left;
        EXPECT_TRUE (v.accountButton.isVisible()) << c.left;
        EXPECT_EQ (v.storeMode, c.store) << c.left;
        EXPECT_EQ (v.madeToOrder, c.madeToOrder) << c.left;
        // In the My library case this is the second panel, which has to close although the sign-in
        // was started in the first.
        EXPECT_EQ (v.loginPanel, nullptr) << c.left;

        // The lists of the new session, and nothing of the purchase the user walked away from.
        EXPECT_TRUE (pumpUntil ([&] { return catalogueRequestCount() >= 1; })) << c.left;
        if (! c.store)
            EXPECT_TRUE (pumpUntil ([&] { return requestCount ("moi") >= 1; })) << c.left;
        if (c.madeToOrder)
            EXPECT_TRUE (pumpUntil ([&] { return requestCount ("mes-briefs") >= 1; })) << c.left;
        waitUntilQuiet();
        pumpFor (300);
        // Leaving the panel gave up the purchase, so the session that arrives later must neither
        // buy nor open a page.
        EXPECT_EQ (requestCount ("acheter"), 0u) << c.left;
        EXPECT_TRUE (opened.isEmpty()) << c.left;
        EXPECT_TRUE (v.pendingPackId.isEmpty()) << c.left;

        // The view goes before the scripts and requests are cleared, so it cannot add requests to
        // the next round.
        view.reset();
        service->clearScripts();
        service->clearRequests();
    }
}
