#pragma once

#include "SoundsFixture.h"
#include "views/LibraryEditor.h"
#include "views/LibraryView.h"

/** The fixture's processor with a real editor on it, signed in, showing My library; the panel
    under test is the main view's sounds panel. */
class EditorFixture : public SoundsFixture
{
protected:
    void SetUp() override
    {
        SoundsFixture::SetUp();
        editor = std::make_unique<LibraryEditor> (*processor);
        ASSERT_NE (editor->view, nullptr);
        ASSERT_FALSE (editor->view->storeMode);   // signed in: My library
        panel = &editor->view->soundsPanel;

        // The view lists the account's packs, shows the first and loads its cover by itself;
        // any of these landing later would reload the panel's list under the test.
        const auto settled = [this]
        {
            return ! editor->view->ownedPacks.isEmpty() && panel->pack.id == packId && ! panel->sounds.isEmpty()
                && processor->client.pool.getNumJobs() == 0 && editor->view->coverLoader.pendingJobs() == 0;
        };
        ASSERT_TRUE (testing_support::pumpUntil (settled));
        testing_support::pumpFor (100);
        ASSERT_TRUE (testing_support::pumpUntil (settled));
    }

    void TearDown() override
    {
        panel = nullptr;
        editor.reset();
        SoundsFixture::TearDown();
    }

    /** The path that a drop target reads back from what the editor handed over. */
    static juce::String pathDropped (const juce::String& handedOver)
    {
       #if JUCE_LINUX || JUCE_BSD
        EXPECT_TRUE (handedOver.startsWith ("file:///")) << handedOver;
        return juce::URL::removeEscapeChars (handedOver.fromFirstOccurrenceOf ("file://", false, false));
       #else
        return handedOver;
       #endif
    }

    std::unique_ptr<LibraryEditor> editor;
};
