#include "LibraryEditor.h"
#include "LibraryView.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

#include <clocale>
#include <string>

namespace
{
    /** The framework reads the language by switching the whole process to the user's locale
        and does not switch back; in a host that would change how the host reads numbers. */
    juce::String userLanguageKeepingLocale()
    {
        const char* current = std::setlocale (LC_ALL, nullptr);
        const std::string previous = current != nullptr ? current : "C";
        auto language = juce::SystemStats::getUserLanguage();
        std::setlocale (LC_ALL, previous.c_str());
        return language;
    }
}

LibraryEditor::SystemLanguageSource& LibraryEditor::systemLanguage()
{
    static SystemLanguageSource source = userLanguageKeepingLocale;
    return source;
}

bool LibraryEditor::choosesFrench (const juce::String& langSetting, const juce::String& system)
{
    if (langSetting.isNotEmpty())
        return langSetting == "fr";

    return system.startsWithIgnoreCase ("fr");
}

LibraryEditor::LibraryEditor (LibraryProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    const auto lang = processor.client.settings->getValue ("lang", {});
    frenchInterface = choosesFrench (lang, lang.isEmpty() && systemLanguage() ? systemLanguage()() : juce::String());
    useInterfaceTypeface (juce::LookAndFeel::getDefaultLookAndFeel());

    // Drags start on the sounds table deep inside; the editor follows them to its edge.
    addMouseListener (this, true);

    setResizable (true, true);
    setResizeLimits (900, 520, 1800, 1300);
    recreateView();
    setSize (1100, 660);
}

LibraryEditor::~LibraryEditor()
{
    view.reset();
}

void LibraryEditor::recreateView()
{
    const bool keepLibrary = view != nullptr && ! view->storeMode;

    // The old view goes before the new one exists: its alive flag drops its late replies.
    view.reset();

    juce::Component::SafePointer<LibraryEditor> self (this);
    view = std::make_unique<LibraryView> (processor, [self]
    {
        if (self != nullptr)
            self->recreateView();
    });

    addAndMakeVisible (*view);

    if (keepLibrary)
        view->setMode (false);

    resized();
}

void LibraryEditor::resized()
{
    if (view != nullptr)
        view->setBounds (0, 0, getWidth(), getHeight());
}
