// A real drag: the X server's pointer presses on two selected sounds in the editor's window,
// drags them out onto another program's XDND window and lets go there (or presses Escape
// first). That program prints the text/uri-list exactly as it arrived.
#include "EditorFixture.h"
#include "xdnd/FakePointer.h"

using namespace testing_support;

namespace
{
    juce::String readAll (const juce::File& file);

    class ExternalDrag : public EditorFixture
    {
    protected:
        /** Moves the pointer in steps, letting the editor see each of them. */
        void dragTo (juce::Point<int> from, juce::Point<int> to, int steps)
        {
            for (int i = 1; i <= steps; ++i)
            {
                const auto p = from + (to - from) * i / steps;
                fake_pointer::moveTo (p.x, p.y);
                pumpUntil ([&] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == p; }, 200);
            }
        }

        /** Presses on the two selected sounds and drags them over the drop target's window, until
            that window has seen the drag. The target prints to `report`. */
        void dragOntoTarget (juce::ChildProcess& target, const juce::File& report)
        {
            loadFixturePack();
            putOnDisk (leadWet);
            putOnDisk (leadDry);

            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing() && panel->table.getComponentForRowNumber (0) != nullptr; }));

            ASSERT_TRUE (target.start (juce::StringArray { XDND_DROP_TARGET, "1250", "150", "200", "200", report.getFullPathName() }, 0));
            ASSERT_TRUE (pumpUntil ([&] { return readAll (report).contains ("ready"); }));

            juce::SparseSet<int> both;
            both.addRange ({ 0, 2 });
            panel->table.setSelectedRows (both, juce::dontSendNotification);

            const auto start = panel->table.getComponentForRowNumber (0)->getScreenBounds().getCentre();

            // Until the window is really up, a move may reach nothing: nudge until the row sees the pointer.
            auto mouse = juce::Desktop::getInstance().getMainMouseSource();
            int nudge = 0;
            ASSERT_TRUE (pumpUntil ([&]
            {
                nudge = 1 - nudge;
                fake_pointer::moveTo (start.x + nudge, start.y);
                pumpFor (10);
                return mouse.getScreenPosition().roundToInt().getDistanceFrom (start) <= 1
                    && mouse.getComponentUnderMouse() != nullptr
                    && panel->table.isParentOf (mouse.getComponentUnderMouse());
            }, 10000));
            fake_pointer::press();
            ASSERT_TRUE (pumpUntil ([&] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); }, 10000));

            // Inside the window the framework's own drag starts; past its edge the editor hands it to X.
            dragTo (start, { 1080, start.y }, 12);
            dragTo ({ 1080, start.y }, overTarget, 12);

            const bool over = pumpUntil ([&]
            {
                fake_pointer::moveTo (overTarget.x + (juce::Time::getMillisecondCounter() / 100) % 3, overTarget.y);
                return readAll (report).contains ("over");
            }, 10000);

            if (! over)
            {
                fake_pointer::release();
                target.kill();
            }

            ASSERT_TRUE (over) << "the drop target never saw the drag";
        }

        static bool screenFits()
        {
            const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
            return fake_pointer::available() && screen.getWidth() >= 1500 && screen.getHeight() >= 700;
        }

        const juce::Point<int> overTarget { 1350, 250 };
    };

    juce::String readAll (const juce::File& file)
    {
        return file.existsAsFile() ? file.loadFileAsString() : juce::String();
    }
}

TEST_F (ExternalDrag, SelectedSoundsLandOnAnotherWindowAsFileUris)
{
    if (! screenFits())
        GTEST_SKIP() << "needs an X server with XTest and a screen of at least 1500 x 700";

    const auto report = home.folder().getChildFile ("drop.txt");
    juce::ChildProcess target;
    ASSERT_NO_FATAL_FAILURE (dragOntoTarget (target, report));

    fake_pointer::release();
    const bool dropped = pumpUntil ([&] { return readAll (report).contains ("end"); }, 10000);
    target.kill();

    ASSERT_TRUE (dropped) << readAll (report);

    const auto list = readAll (report).fromFirstOccurrenceOf ("drop:", false, false).upToLastOccurrenceOf ("\nend", false, false);
    juce::StringArray uris;
    uris.addLines (list);
    uris.removeEmptyStrings();

    ASSERT_EQ (uris.size(), 2) << list;
    EXPECT_EQ (pathDropped (uris[0]), fileOf (leadWet).getFullPathName());
    EXPECT_EQ (pathDropped (uris[1]), fileOf (leadDry).getFullPathName());
    EXPECT_TRUE (uris[0].contains ("/plimso.tov%C3%A9l%20library/Nuit%20blanche/Couplet/Lead%20wet.wav")) << uris[0];
    // A text/uri-list ends every line in CR LF, the last one too.
    EXPECT_EQ (list, uris[0] + "\r\n" + uris[1] + "\r\n") << list.replace ("\r", "<CR>").replace ("\n", "<LF>");

    // The drag inside the window ended when the system's drag took over.
    EXPECT_FALSE (editor->isDragAndDropActive());
}

TEST_F (ExternalDrag, EscapeEndsADragThatLeftTheWindowAndNothingIsDropped)
{
    if (! screenFits())
        GTEST_SKIP() << "needs an X server with XTest and a screen of at least 1500 x 700";

    const auto report = home.folder().getChildFile ("drop.txt");
    juce::ChildProcess target;
    ASSERT_NO_FATAL_FAILURE (dragOntoTarget (target, report));

    // The pointer is over the other window; the keyboard is the editor's while the drag runs.
    EXPECT_FALSE (fake_pointer::keyboardIsFree());
    fake_pointer::tapEscape();
    const bool left = pumpUntil ([&] { return readAll (report).contains ("leave"); }, 5000);

    // The release over the drop window drops nothing.
    fake_pointer::moveTo (overTarget.x + 2, overTarget.y + 2);
    pumpFor (100);
    fake_pointer::release();
    pumpFor (2000);
    const auto seen = readAll (report);
    target.kill();

    EXPECT_TRUE (left) << seen;
    EXPECT_FALSE (seen.contains ("drop:")) << seen;
    EXPECT_FALSE (editor->isDragAndDropActive());
    EXPECT_TRUE (pumpUntil ([] { return fake_pointer::keyboardIsFree(); }, 2000)) << "the editor keeps the keyboard";
}
