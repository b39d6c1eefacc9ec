#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LibraryClient;

/** The sign-in overlay: a card that asks for the e-mail, has the service send a 6-digit code,
    then verifies that code. A successful verification calls `onSignedIn`; the owner removes
    the panel afterwards. Message thread. */
class LoginPanel final : public juce::Component
{
public:
    LoginPanel (LibraryClient& client, std::function<void()> onSignedIn);

    void onSendCodeClicked();
    void onCodeSent (bool ok, const juce::var& reply, const juce::String& error);
    void onSignInClicked();
    void onVerified (bool ok, const juce::var& reply, const juce::String& error);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Gives the keyboard to the field of the step: the e-mail, or the code once it was sent;
        only in a window that has the keyboard, so that a card opened late steals nothing. */
    void focusField();

    LibraryClient& client;
    std::function<void()> onSignedIn;
    juce::TextEditor emailEditor;
    juce::TextEditor codeEditor;
    juce::TextButton sendCodeButton;
    juce::TextButton signInButton;
    juce::Label statusLabel;
    bool codeSent = false;
    /** The client's sign-in attempt that this panel made last (-1: none yet). */
    int attempt = -1;
    const juce::String title, explanation;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginPanel)
};
