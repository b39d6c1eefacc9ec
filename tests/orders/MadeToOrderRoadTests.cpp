#include "OrdersFixture.h"
#include "views/LibraryEditor.h"
#include "views/LibraryView.h"

using namespace testing_support;

// The whole road of a brief in the real editor: the tab, the offers, a sign-in asked for by
// the send button, the upload and the brief, and the new order in the list.
TEST_F (OrdersTest, BriefRoadThroughTheEditor)
{
    panel.reset();
    signOut();
    processor->client.setSetting ("lang", "en");

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    auto* view = dynamic_cast<LibraryEditor&> (*editor).view.get();
    ASSERT_NE (view, nullptr);
    auto& p = view->customPanel;

    view->customTab.onClick();
    EXPECT_TRUE (p.isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return p.formulaAt (0).isObject(); }));
    EXPECT_EQ (p.getNumRows(), 0);

    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> firstCard (40.0f, 40.0f);
    p.mouseUp ({ juce::Desktop::getInstance().getMainMouseSource(), firstCard, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &p, &p, now, firstCard, now, 1, false });
    EXPECT_EQ (p.selectedFormula, 0);

    const auto beat = home.folder().getChildFile ("Road Beat.FLAC");
    beat.replaceWithText (juce::String::repeatedString ("beat", 4096));
    p.filesDropped ({ beat.getFullPathName() }, 500, 300);
    p.artistNameEditor.setText ("Mira");
    p.termsToggle.setToggleState (true, juce::dontSendNotification);

    // Signed out: the send button asks for the sign-in overlay and sends nothing.
    p.sendButton.onClick();
    EXPECT_NE (view->loginPanel, nullptr);
    EXPECT_FALSE (p.sending);

    // Signed in, the page comes back with fresh offers and orders; the form kept its fields.
    processor->client.token = token;
    view->onSignedIn();
    EXPECT_EQ (view->loginPanel, nullptr);
    EXPECT_TRUE (p.isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumRows() == 9; }));
    EXPECT_EQ (p.instrumentalFile, beat);

    p.sendButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.statusLabel.getText().startsWith ("Brief sent!"); }, 30000));
    ASSERT_TRUE (pumpUntil ([&] { return p.getNumRows() == 10; }));
    settle();

    const auto reference = p.statusLabel.getText().fromFirstOccurrenceOf ("Reference ", false, false)
                                                  .upToFirstOccurrenceOf (".", false, false);
    EXPECT_EQ (p.orders[0]["reference"].toString(), reference);
    EXPECT_EQ (p.orders[0]["formule"].toString(), "Essentiel");
    EXPECT_EQ (p.orders[0]["etape"].toString(), "recu");

    snapshot (*editor, "orders-editor-sent-en.png");
    editor.reset();
}
