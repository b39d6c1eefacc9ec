#pragma once

#include "ExternalDragKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class LibraryProcessor;
class LibraryView;

/** The plug-in's editor: chooses the interface language, owns the one main view and rebuilds
    it after a language switch. It is also the drag-and-drop container of everything inside,
    and hands sounds dragged out of the window to the operating system as a file drag. */
class LibraryEditor final : public juce::AudioProcessorEditor,
                            public juce::DragAndDropContainer
{
public:
    explicit LibraryEditor (LibraryProcessor& processor);
    ~LibraryEditor() override;

    /** Deletes the main view and builds a new one, keeping My library when it was shown. */
    void recreateView();

    void resized() override;

    /** The files that a drag of sounds takes out of the window: the selected sounds on disk,
        none while the store is shown. True when at least one leaves. */
    bool shouldDropFilesWhenDraggingExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                                juce::StringArray& files, bool& canMoveFiles);

    void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails& sourceDetails) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    /** Where the user's language comes from when the "lang" setting is empty; tests swap it. */
    using SystemLanguageSource = std::function<juce::String()>;
    static SystemLanguageSource& systemLanguage();

    /** French exactly for "fr"; without a setting, French when the system language starts with "fr". */
    static bool choosesFrench (const juce::String& langSetting, const juce::String& systemLanguage);

    LibraryProcessor& processor;
    std::unique_ptr<LibraryView> view;

private:
    /** The framework's image of the drag under way, while it is on the desktop. */
    juce::Component::SafePointer<juce::Component> dragImage;
    bool dragLeftWindow = false;

    /** While the system's drag runs: the keyboard, held so that Escape ends the drag. */
    struct ExternalDragWatch final : juce::Timer
    {
        void timerCallback() override;
        /** The system's drag ended, dropped or not. */
        void ended();

        ExternalDragKeys keys;
        bool cancelled = false;
        int drag = 0;   // counts the system's drags, so that a late end concerns only its own
    };

    ExternalDragWatch externalDrag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryEditor)
};
