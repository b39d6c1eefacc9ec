// Keyboard focus needs a window that the display has focused, and the pointer is the display's
// one: these run on their own.
#include "ViewFixture.h"
#include "views/LoginPanel.h"
#include "support/PointerQueries.h"
#include "xdnd/FakePointer.h"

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

namespace
{
    // The pointer, like the focus, is the display's: warped here, it would land on the windows of
    // tests running beside these.
    class PointerOverTheView : public ViewTest {};
}

TEST_F (PointerOverTheView, TooltipsWatchThePointerOnlyWhileItIsOverTheView)
{
    ASSERT_TRUE (fake_pointer::available());
    makeProcessor();
    auto& v = makeView();
    v.addToDesktop (0);
    v.setTopLeftPosition (100, 100);
    v.setVisible (true);
    fake_pointer::moveTo (10, 10);

    // Tips show only in the program that has the focus.
    v.toFront (true);
    ASSERT_TRUE (pumpUntil ([&] { return v.getPeer() != nullptr && v.getPeer()->isFocused(); }, 5000));
    pumpFor (300);
    EXPECT_EQ (v.tooltips.window, nullptr) << "the pointer is elsewhere: nothing watches it";

    // Resting on the help button: its tip shows.
    // Moved a pixel to and fro until the view sees it come in: a motion that reached the display
    // before the window stood at its place would go unseen.
    const auto help = v.helpButton.getScreenBounds().getCentre();
    int step = 0;
    ASSERT_TRUE (pumpUntil ([&]
    {
        fake_pointer::moveTo (help.x + (++step % 2), help.y);
        return v.tooltips.window != nullptr;
    }, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return v.tooltips.window != nullptr && v.tooltips.window->isVisible(); }, 10000))
        << "over the view: " << v.isMouseOverOrDragging (true) << ", focused: " << v.getPeer()->isFocused();

    fake_pointer::moveTo (10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return v.tooltips.window == nullptr; }, 10000));
}

TEST_F (PointerOverTheView, NothingPollsThePointerWhileItIsElsewhere)
{
    ASSERT_TRUE (fake_pointer::available());
    fake_pointer::moveTo (10, 10);
    makeProcessor();
    auto& e = makeEditor();
    e.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    e.setTopLeftPosition (100, 100);
    e.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! e.view->storePacks.isEmpty() && processor->client.pool.getNumJobs() == 0; }));
    pointer_queries::startCounting();

    const auto queriesOver = [] (int milliseconds)
    {
        const auto before = pointer_queries::made();
        pumpFor (milliseconds);
        return pointer_queries::made() - before;
    };

    // Opened with the pointer never over it.
    pumpFor (300);
    EXPECT_EQ (queriesOver (1000), 0) << "opened with the pointer elsewhere";

    // Over the view, the framework watches the pointer for the tooltips and the text fields.
    const auto help = e.view->helpButton.getScreenBounds().getCentre();
    int step = 0;
    ASSERT_TRUE (pumpUntil ([&]
    {
        fake_pointer::moveTo (help.x + (++step % 2), help.y);
        return e.view->isMouseOverOrDragging (true);
    }, 10000));
    EXPECT_GT (queriesOver (500), 0) << "over the view";

    // Away again, through the editor's resizer corner, which is not the view's.
    const auto corner = e.getScreenBounds().getBottomRight() - juce::Point<int> (4, 4);
    ASSERT_TRUE (pumpUntil ([&]
    {
        fake_pointer::moveTo (corner.x - (++step % 2), corner.y);
        return ! e.view->isMouseOverOrDragging (true) && e.isMouseOverOrDragging (true);
    }, 10000));
    fake_pointer::moveTo (10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return ! e.isMouseOverOrDragging (true); }, 10000));
    pumpFor (300);
    EXPECT_EQ (queriesOver (1000), 0) << "the pointer left";

    // A panel with text fields that comes and goes while the pointer is elsewhere.
    e.view->setMode (false);
    ASSERT_NE (e.view->loginPanel, nullptr);
    pumpFor (300);
    EXPECT_EQ (queriesOver (1000), 0) << "the sign-in panel came";

    e.view->setMode (true);
    ASSERT_EQ (e.view->loginPanel, nullptr);
    pumpFor (300);
    EXPECT_EQ (queriesOver (1000), 0) << "the sign-in panel went";
}
