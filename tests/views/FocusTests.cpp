// Keyboard focus needs a window that the display has focused, so these run on their own.
#include "ViewFixture.h"
#include "views/LoginPanel.h"

using namespace testing_support;

namespace
{
    // Its window opens on a bare display: the binary links the window-manager atoms in
    // (support/BareDisplay.cpp).
    class SignInFocus : public ViewTest {};
}

TEST_F (SignInFocus, CodeFieldTakesTheFocusOnceTheCodeIsSent)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});
    panel.setBounds (0, 0, 800, 600);
    panel.addToDesktop (0);
    panel.setVisible (true);
    panel.toFront (true);
    ASSERT_TRUE (pumpUntil ([&] { return panel.getPeer() != nullptr && panel.getPeer()->isFocused(); }, 5000));

    panel.emailEditor.setText ("focus@example.com");
    click (panel.sendCodeButton);
    ASSERT_TRUE (pumpUntil ([&] { return panel.codeSent; }));

    EXPECT_TRUE (panel.codeEditor.hasKeyboardFocus (false));
}
