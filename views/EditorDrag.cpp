#include "LibraryEditor.h"
#include "LibraryView.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

namespace
{
    /** How a file is named to the operating system's drag. X11 drop targets read a
        text/uri-list, and the framework would put "file://" before the raw path, which breaks
        on the library folder's space and "é"; a text that is already a URI passes as it is. */
    juce::String dragName (const juce::File& file)
    {
       #if JUCE_LINUX || JUCE_BSD
        juce::String uri ("file://");
        const auto* bytes = file.getFullPathName().toRawUTF8();

        for (; *bytes != 0; ++bytes)
        {
            const auto c = (unsigned char) *bytes;

            if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
                uri << (char) c;
            else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
                uri << (char) c;
            else
                uri << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        return uri;
       #else
        return file.getFullPathName();
       #endif
    }
}

bool LibraryEditor::shouldDropFilesWhenDraggingExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                           juce::StringArray& files, bool& canMoveFiles)
{
    // The library keeps its files: the host only ever gets copies.
    canMoveFiles = false;

    if (view == nullptr || view->storeMode)
        return false;

    auto& panel = view->soundsPanel;
    juce::StringArray onDisk;
    const auto selected = panel.table.getSelectedRows();

    for (int i = 0; i < selected.size(); ++i)
    {
        const auto row = selected[i];

        if (! juce::isPositiveAndBelow (row, panel.rows.size()) || SoundsPanel::isGroupRow (panel.rows.getReference (row)))
            continue;

        const auto file = LibraryClient::soundFile (panel.pack, panel.rows.getReference (row));

        if (file.existsAsFile())
            onDisk.add (dragName (file));
    }

    // The downloads started when the rows were selected; the next drag finds them.
    if (onDisk.isEmpty())
        panel.statusLabel.setText (localised ("Downloading... drag again in a second.",
                                              "Téléchargement... reglisse dans une seconde."),
                                   juce::dontSendNotification);

    files = onDisk;
    return ! files.isEmpty();
}

//==============================================================================
// The framework's own hand-over of a drag that leaves the window (its container's
// shouldDropFilesWhenDraggedExternally) deletes the drag image inside the image's mouse
// handler, which then goes on reading it. So the container keeps its default there (no file
// leaves that way), and the editor starts the operating system's drag itself, from its own
// mouse listener, once the pointer is past its edge.

void LibraryEditor::dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&)
{
    dragLeftWindow = false;

    // A drag that may leave the window puts its image on the desktop, after every other window.
    auto& desktop = juce::Desktop::getInstance();
    auto* last = desktop.getNumComponents() > 0 ? desktop.getComponent (desktop.getNumComponents() - 1) : nullptr;
    const auto imageFlags = juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks;
    const bool isImage = last != nullptr && last != getTopLevelComponent() && last->getPeer() != nullptr
                      && (last->getPeer()->getStyleFlags() & imageFlags) == imageFlags;
    dragImage = isImage ? last : nullptr;
}

void LibraryEditor::mouseDrag (const juce::MouseEvent& event)
{
    if (dragLeftWindow || ! isDragAndDropActive()
        || getLocalBounds().contains (event.getEventRelativeTo (this).getPosition()))
        return;

    // Once per drag, as the framework would: a drag that found no file on disk goes on inside.
    dragLeftWindow = true;

    juce::StringArray files;
    bool canMoveFiles = false;

    if (! shouldDropFilesWhenDraggingExternally ({ getCurrentDragDescription(), event.originalComponent, event.getPosition() },
                                                 files, canMoveFiles))
        return;

    // The image's window would lie under the pointer, where the system's drag looks for the
    // window to drop on. The drag inside ends as Escape ends it, hidden first so that it does
    // not fly back; this runs after the image's own handling of the event.
    if (dragImage != nullptr)
    {
        dragImage->setVisible (false);
        dragImage->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

   #if JUCE_LINUX || JUCE_BSD
    // The framework joins the URIs with CR LF, but a text/uri-list ends its last line so too.
    files.getReference (files.size() - 1) << "\r\n";
   #endif

    const auto drag = ++externalDrag.drag;
    juce::Component::SafePointer<LibraryEditor> self (this);

    const auto started = performExternalDragDropOfFiles (files, canMoveFiles, this, [self, drag]
    {
        if (self != nullptr && self->externalDrag.drag == drag)
            self->externalDrag.ended();
    });

   #if JUCE_LINUX || JUCE_BSD
    // The system's drag holds the pointer; the editor holds the keyboard beside it, or Escape
    // would go to whichever window has the focus while the release still drops the files.
    if (auto* peer = getPeer(); started && peer != nullptr
                                && externalDrag.keys.hold ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()))
    {
        externalDrag.cancelled = false;
        externalDrag.startTimer (20);
    }
   #else
    juce::ignoreUnused (started);
   #endif
}

void LibraryEditor::ExternalDragWatch::timerCallback()
{
    // Escape ends the drag as it does inside the window: the framework lets go at once, and the
    // drop window hears that the drag left it once the framework has stopped speaking to it.
    if (! cancelled && keys.escapePressed())
    {
        cancelled = true;
        keys.abandonDrag();
    }

    // Once the button is up, the drop runs on without the keyboard.
    if (! keys.anyButtonDown())
        ended();
}

void LibraryEditor::ExternalDragWatch::ended()
{
    if (cancelled)
        keys.tellTargetDragLeft();

    cancelled = false;
    stopTimer();
    keys.release();
}
