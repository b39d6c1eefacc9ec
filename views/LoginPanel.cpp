/*
 * Runs a two-step sign-in on a centred card: an e-mail address goes out through the client, then
 * the code typed by the user does. The `codeSent` flag separates the steps and decides which
 * button is laid out and which field takes the keyboard. Each request returns at once, and its
 * reply comes back through a guarded pointer to a handler that re-enables the button and either
 * moves on or shows the error. Painting draws only the card and its two texts, so it and the
 * layout must compute the same card origin.
 */
#include "LoginPanel.h"
#include "look/Look.h"
#include "client/LibraryClient.h"

namespace
{
    // The field width is the card width less an inset on both sides: 380 - 2 * 30 = 320. Changing
    // one of the three means adjusting the others.
    constexpr int cardWidth = 380, cardHeight = 340, fieldInset = 30, fieldWidth = 320;

    juce::String withoutSessionMark (const juce::String& error)
    {
        // The mark is for code that tests the error, not for the user: "session:expired" is shown
        // as "expired", and a text without the mark passes unchanged.
        return error.replace ("session:", {});
    }
}

LoginPanel::LoginPanel (LibraryClient& c, std::function<void()> signedIn)
    : client (c), onSignedIn (std::move (signedIn)),
      // Chosen now: another instance may switch the shared language while this panel shows.
      title (localised ("Your vocal library", "Ta biblioth\xc3\xa8que vocale")),
      explanation (localised ("Sign in with your email to get packs\nand drag them straight into your track.",
                              "Connecte-toi avec ton email pour obtenir des packs\net les glisser directement dans ton morceau."))
{
    sendCodeButton.setButtonText (localised ("Send me a code", "Recevoir un code"));
    signInButton.setButtonText (localised ("Sign in", "Se connecter"));

    styleTextEditor (emailEditor, localised ("Email used on plimso.tov\xc3\xa9l", "Ton email"));
    styleTextEditor (codeEditor, localised ("6-digit code", "Code \xc3\xa0 6 chiffres"));

    emailEditor.setText (client.email, false);
    // Seven characters leave room for a code typed or pasted as "123 456"; the space is taken out
    // before the code is verified.
    codeEditor.setInputRestrictions (7, "0123456789 ");

    styleTabButton (sendCodeButton, true);
    styleTabButton (signInButton, true);

    statusLabel.setColour (juce::Label::textColourId, palette::textDim);
    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setFont (juce::Font (13.0f, juce::Font::plain));

    addAndMakeVisible (emailEditor);
    addAndMakeVisible (codeEditor);
    addAndMakeVisible (sendCodeButton);
    addAndMakeVisible (signInButton);
    addAndMakeVisible (statusLabel);
    codeEditor.setVisible (false);
    signInButton.setVisible (false);

    // Tab goes round the card's own controls, never to what lies under it.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    sendCodeButton.onClick = [this] { onSendCodeClicked(); };
    // The e-mail field stays visible in the second step, so Return there requests another code
    // even though the send button is hidden by then.
    emailEditor.onReturnKey = [this] { onSendCodeClicked(); };
    signInButton.onClick = [this] { onSignInClicked(); };
    codeEditor.onReturnKey = [this] { onSignInClicked(); };
}

void LoginPanel::onSendCodeClicked()
{
    const auto address = emailEditor.getText().trim();

    // Only an obviously incomplete address is stopped here, before any request; whether it is
    // accepted is for the reply to tell.
    if (! address.containsChar ('@'))
    {
        statusLabel.setText (localised ("Enter your email.", "Entre ton email."), juce::dontSendNotification);
        return;
    }

    sendCodeButton.setEnabled (false);
    statusLabel.setText (localised ("Sending...", "Envoi..."), juce::dontSendNotification);

    // A new code abandons the check under way: its answer will not come.
    signInButton.setEnabled (true);

    // The panel may be deleted before the reply arrives. The pointer then reads as null and the
    // reply is dropped, where a captured `this` would dangle.
    juce::Component::SafePointer<LoginPanel> self (this);
    attempt = client.requestCode (address, [self] (bool ok, const juce::var& reply, const juce::String& error)
    {
        if (self != nullptr)
            self->onCodeSent (ok, reply, error);
    });
}

void LoginPanel::onCodeSent (bool ok, const juce::var&, const juce::String& error)
{
    sendCodeButton.setEnabled (true);

    if (! ok)
    {
        statusLabel.setText (withoutSessionMark (error), juce::dontSendNotification);
        return;
    }

    // Set before the layout and focus calls below, since both read it to choose the step.
    codeSent = true;
    codeEditor.setVisible (true);
    signInButton.setVisible (true);
    sendCodeButton.setVisible (false);
    statusLabel.setText (localised ("A code is on its way.\nCheck your inbox (and spam).",
                                    "Un code arrive par email.\nRegarde aussi dans les spams."),
                         juce::dontSendNotification);
    // Showing the code field and its button does not place them: their bounds are set only by a
    // layout made with `codeSent` true.
    resized();
    focusField();
}

void LoginPanel::onSignInClicked()
{
    signInButton.setEnabled (false);
    statusLabel.setText (localised ("Checking...", "V\xc3\xa9rification..."), juce::dontSendNotification);

    // The sign-in counts even when the user has left the panel before the reply: the client
    // keeps the session and tells its views.
    juce::Component::SafePointer<LoginPanel> self (this);
    attempt = client.verifyCode (emailEditor.getText(), codeEditor.getText().removeCharacters (" "),
                                 [self] (bool ok, const juce::var& reply, const juce::String& error)
    {
        if (self != nullptr)
            self->onVerified (ok, reply, error);
    });
}

void LoginPanel::onVerified (bool ok, const juce::var&, const juce::String& error)
{
    // Done for either outcome, so a mistyped code can be corrected and sent again.
    signInButton.setEnabled (true);

    if (ok)
    {
        // The owner only posts its work from here, so this panel outlives the call.
        if (onSignedIn)
            onSignedIn();
        return;
    }

    statusLabel.setText (withoutSessionMark (error), juce::dontSendNotification);
}

void LoginPanel::focusField()
{
    auto* peer = getPeer();

    // `codeSent` is never reset here, so once a code has gone out the focus goes to the code
    // field, even after a failed check.
    if (isShowing() && peer != nullptr && peer->isFocused())
        (codeSent ? codeEditor : emailEditor).grabKeyboardFocus();
}

void LoginPanel::resized()
{
    // In a view 1000 wide the card starts at (1000 - 380) / 2 = 310 and the fields at 340.
    const int x0 = (getWidth() - cardWidth) / 2 + fieldInset;
    const int y0 = (getHeight() - cardHeight) / 2;

    emailEditor.setBounds (x0, y0 + 124, fieldWidth, 40);

    int buttonRow = y0 + 174;

    if (codeSent)
    {
        codeEditor.setBounds (x0, y0 + 174, fieldWidth, 40);
        // The code field takes the button's former row, 174 to 214, and pushes the button down to
        // 224. The status text then ends at 224 + 46 + 44 = 314, still inside the card's 340.
        buttonRow = y0 + 224;
    }

    (codeSent ? signInButton : sendCodeButton).setBounds (x0, buttonRow, fieldWidth, 38);
    statusLabel.setBounds (x0, buttonRow + 46, fieldWidth, 44);
}

void LoginPanel::paint (juce::Graphics& g)
{
    // At 240 out of 255 the view underneath stays faintly visible.
    g.fillAll (palette::background.withAlpha ((juce::uint8) 240));

    const int cx = (getWidth() - cardWidth) / 2;
    const int cy = (getHeight() - cardHeight) / 2;
    const juce::Rectangle<float> card ((float) cx, (float) cy, (float) cardWidth, (float) cardHeight);

    g.setColour (palette::panel);
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (palette::border);
    g.drawRoundedRectangle (card, 10.0f, 1.0f);

    g.setColour (palette::text);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<int> (cx, cy + 24, cardWidth, 46), juce::Justification::centred, true);

    g.setColour (palette::textDim);
    g.setFont (juce::Font (13.0f, juce::Font::plain));
    // Two lines at most, matching the line break in the text; the area ends at 114, ten pixels
    // above the e-mail field.
    g.drawFittedText (explanation, juce::Rectangle<int> (cx, cy + 70, cardWidth, 44), juce::Justification::centred, 2);
}
