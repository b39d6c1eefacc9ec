// Keyboard focus needs a window that the display has focused, so these run on their own.
#include "ViewFixture.h"
#include "views/LoginPanel.h"

#include <X11/Xlib.h>

using namespace testing_support;

namespace
{
    class SignInFocus : public ViewTest
    {
    protected:
        static void SetUpTestSuite()
        {
            ViewTest::SetUpTestSuite();

            // The framework ignores X errors only in a standalone program; a host brings its
            // own handler, and this test is the host. Without one, the first harmless error
            // of a bare display (a window property set under an atom it lacks) ends the process.
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        }
    };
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
