// Keyboard focus needs a window that the display has focused, and the pointer is the display's
// one: these run on their own.
#include "ViewFixture.h"
#include "views/LoginPanel.h"
#include "support/PointerQueries.h"
#include "xdnd/FakePointer.h"

#include <set>
#include <typeinfo>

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

namespace
{
    class CardKeyboard : public ViewTest
    {
    protected:
        /** The view in a window of its own that has the keyboard. */
        LibraryView& viewInFocusedWindow()
        {
            auto& v = makeView();
            v.addToDesktop (0);
            v.setVisible (true);
            v.toFront (true);
            EXPECT_TRUE (pumpUntil ([&] { return v.getPeer() != nullptr && v.getPeer()->isFocused(); }, 5000));
            return v;
        }

        static void press (LibraryView& v, const juce::KeyPress& key)
        {
            v.getPeer()->handleKeyPress (key);
            settle();
        }
    };
}

TEST_F (CardKeyboard, TheCardOpensOnItsEmailFieldAndTabGoesRoundItsOwnControlsOnly)
{
    // Signed in with a pack shown, then signed out: the sounds panel's filters lie under the card.
    const juce::String address ("keys@example.com");
    ASSERT_TRUE (service->setOwned (address.toStdString(), "nuit-blanche"));
    makeProcessor (address);
    auto& v = viewInFocusedWindow();
    ASSERT_TRUE (pumpUntil ([&] { return v.soundsPanel.sectionBox.getNumItems() > 1; }));
    waitUntilQuiet();

    click (v.signOutButton);
    ASSERT_NE (v.loginPanel, nullptr);
    auto& card = *v.loginPanel;
    EXPECT_TRUE (card.emailEditor.hasKeyboardFocus (false)) << "the card opens on its e-mail field";

    card.emailEditor.setText (address);
    click (card.sendCodeButton);
    ASSERT_TRUE (pumpUntil ([&] { return card.codeSent; }));
    EXPECT_TRUE (card.codeEditor.hasKeyboardFocus (false));

    const auto section = v.soundsPanel.sectionBox.getSelectedId();
    const auto variant = v.soundsPanel.variantBox.getSelectedId();
    const juce::KeyPress tab (juce::KeyPress::tabKey), backTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    std::set<juce::Component*> visited;

    // From the card's fields, from the header's search box, forwards and back, with the arrows
    // pressed on whatever has the focus.
    for (auto* start : std::initializer_list<juce::Component*> { &card.emailEditor, &v.searchBox })
        for (const auto& key : { tab, backTab })
        {
            start->grabKeyboardFocus();

            for (int i = 0; i < 6; ++i)
            {
                press (v, key);
                auto* focused = juce::Component::getCurrentlyFocusedComponent();
                ASSERT_NE (focused, nullptr);
                EXPECT_TRUE (card.isParentOf (focused)) << "Tab " << i << " went to " << focused->getName() << " " << typeid (*focused).name();
                visited.insert (focused);
                press (v, juce::KeyPress (juce::KeyPress::downKey));
                press (v, juce::KeyPress (juce::KeyPress::upKey));
            }
        }

    // Round the card's controls: the two fields and the step's button.
    EXPECT_EQ (visited, (std::set<juce::Component*> { &card.emailEditor, &card.codeEditor, &card.signInButton }));
    EXPECT_EQ (v.soundsPanel.sectionBox.getSelectedId(), section);
    EXPECT_EQ (v.soundsPanel.variantBox.getSelectedId(), variant);

    // A picture of the card with its button focused, to look at.
    card.signInButton.grabKeyboardFocus();
    const auto image = v.createComponentSnapshot (v.getLocalBounds(), true, 1.0f);
    juce::File ("/tmp/plimso-view-images").createDirectory();
    juce::FileOutputStream out (juce::File ("/tmp/plimso-view-images/sign-in-card-keyboard.png"));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

TEST_F (CardKeyboard, AFocusedButtonIsMarkedOnEveryButtonColour)
{
    makeProcessor ("marks@example.com");
    auto& v = viewInFocusedWindow();
    v.setMode (true);
    waitForCatalogue (v);
    v.packGrid.setSelectedId ("premiers-pas");
    v.showPack ("premiers-pas");   // a free pack: its ticks show
    waitUntilQuiet();

    struct Case { const char* what; juce::Component* button; };

    for (const auto& c : { Case { "a dark header button", &v.helpButton },
                           Case { "the selected tab, in the accent", &v.storeTab },
                           Case { "a tick", &v.storeDetail.licenceTick } })
    {
        ASSERT_TRUE (c.button->isShowing()) << c.what;
        v.searchBox.grabKeyboardFocus();
        const auto plain = c.button->createComponentSnapshot (c.button->getLocalBounds(), true, 1.0f);
        c.button->grabKeyboardFocus();
        ASSERT_TRUE (c.button->hasKeyboardFocus (false)) << c.what;
        const auto marked = c.button->createComponentSnapshot (c.button->getLocalBounds(), true, 1.0f);

        // A mark that the eye sees: pixels far from what they were, enough to ring the button.
        int changed = 0;
        for (int y = 0; y < plain.getHeight(); ++y)
            for (int x = 0; x < plain.getWidth(); ++x)
            {
                const auto a = plain.getPixelAt (x, y), b = marked.getPixelAt (x, y);
                changed += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                             + std::abs (a.getBlue() - b.getBlue()) > 120 ? 1 : 0;
            }

        const auto wanted = c.button == &v.storeDetail.licenceTick ? 40 : c.button->getWidth() + c.button->getHeight();
        EXPECT_GE (changed, wanted) << c.what;

        juce::File ("/tmp/plimso-view-images").createDirectory();
        for (const auto& [image, suffix] : { std::pair (plain, "plain"), std::pair (marked, "focused") })
        {
            juce::FileOutputStream out (juce::File ("/tmp/plimso-view-images/focus-" + juce::String (c.what).replaceCharacter (' ', '-') + "-" + suffix + ".png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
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
