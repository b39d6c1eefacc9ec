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

    LibraryClient& client;
    std::function<void()> onSignedIn;
    juce::TextEditor emailEditor;
    juce::TextEditor codeEditor;
    juce::TextButton sendCodeButton;
    juce::TextButton signInButton;
    juce::Label statusLabel;
    bool codeSent = false;
    /** Called instead of `onSignedIn` when the verification succeeds after the panel is gone. */
    std::function<void()> onSignedInAfterLeaving;
    const juce::String title, explanation;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginPanel)
};
