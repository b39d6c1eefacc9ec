#pragma once

// Views driven for real: a LibraryProcessor whose client talks to the in-process stand-in
// over loopback HTTP, in a home folder of the test's own, with the message loop pumped until
// a condition holds.
#include "support/StandInSuite.h"
#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"
#include "views/LibraryEditor.h"
#include "views/LibraryView.h"
#include "views/look/Look.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <tuple>
#include <memory>

class ViewTest : public testing_support::StandInSuite
{
protected:
    // The demo media take a while to make: one service for the whole binary, not per suite;
    // it stops after the last test (below).
    static void TearDownTestSuite() {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (StandInSuite::SetUp());

        home = std::make_unique<testing_support::ScopedTemporaryHome>();
        savedOpener = browserOpener();
        browserOpener() = [this] (const juce::String& address) { opened.add (address); return true; };
        savedLanguage = LibraryEditor::systemLanguage();
        LibraryEditor::systemLanguage() = [] { return juce::String ("English"); };
        frenchInterface = false;
    }

    void TearDown() override
    {
        editor.reset();
        view.reset();
        processor.reset();
        // Let late replies of the destroyed views run and find them gone.
        testing_support::pumpFor (50);
        browserOpener() = savedOpener;
        LibraryEditor::systemLanguage() = savedLanguage;
        frenchInterface = false;
        home.reset();
        StandInSuite::TearDown();
    }

    /** A new processor, signed in to `email` on the stand-in, or signed out without one. */
    LibraryProcessor& makeProcessor (const juce::String& email = {})
    {
        processor = std::make_unique<LibraryProcessor>();
        processor->client.token = email.isNotEmpty() ? juce::String (service->issueToken (email.toStdString())) : juce::String();
        processor->client.email = email;
        processor->client.saveSession();
        return *processor;
    }

    /** A new processor with whatever the settings file holds, as at a restart. */
    LibraryProcessor& restartProcessor()
    {
        view.reset();
        editor.reset();
        processor = std::make_unique<LibraryProcessor>();
        return *processor;
    }

    /** A main view of its own (no editor) at the given size. */
    LibraryView& makeView (int width = 1100, int height = 660)
    {
        view = std::make_unique<LibraryView> (*processor, [] {});
        view->setBounds (0, 0, width, height);
        view->setVisible (true);
        return *view;
    }

    LibraryEditor& makeEditor()
    {
        editor = std::make_unique<LibraryEditor> (*processor);
        return *editor;
    }

    /** Marks the editor's current view, to tell it from the one a rebuild makes. */
    static void markView (LibraryEditor& e)         { e.view->getProperties().set ("earlier", true); }
    static bool viewWasRebuilt (LibraryEditor& e)   { return e.view != nullptr && ! e.view->getProperties().contains ("earlier"); }

    /** Waits for the first catalogue reply of a view. */
    void waitForCatalogue (LibraryView& v)
    {
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! v.storePacks.isEmpty(); }));
    }

    /** Lets everything already posted run, e.g. a button's click or a text field's change. */
    static void settle()
    {
        bool done = false;
        juce::MessageManager::callAsync ([&done] { done = true; });
        testing_support::pumpUntil ([&done] { return done; });
    }

    /** Waits until the client has no exchange left and every result it posted has run. */
    void waitUntilQuiet()
    {
        ASSERT_TRUE (testing_support::pumpUntil ([this] { return processor->client.pool.getNumJobs() == 0; }));
        settle();
    }

    /** A click as the user makes it: the button handles it from the message loop. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        settle();
    }

    size_t requestCount (const std::string& route) const    { return service->requests (route).size(); }

    /** Requests of the whole catalogue; a pack's store contents share its route with an "id". */
    size_t catalogueRequestCount() const
    {
        size_t count = 0;
        for (const auto& request : service->requests ("catalogue"))
            count += request.query == "r=catalogue" ? 1 : 0;
        return count;
    }

    std::unique_ptr<testing_support::ScopedTemporaryHome> home;
    std::unique_ptr<LibraryProcessor> processor;
    std::unique_ptr<LibraryView> view;
    std::unique_ptr<LibraryEditor> editor;
    juce::StringArray opened;
    BrowserOpener savedOpener;
    LibraryEditor::SystemLanguageSource savedLanguage;   // the real one
};

namespace view_fixture
{
    /** Stops the binary's one stand-in after the last test, while the program is still whole:
        left running, its workers would answer late requests while the statics are destroyed. */
    struct StopStandIn final : ::testing::Environment
    {
        void TearDown() override    { testing_support::StandInSuite::stopService(); }
    };

    inline ::testing::Environment* const stopStandIn = ::testing::AddGlobalTestEnvironment (new StopStandIn);
}
