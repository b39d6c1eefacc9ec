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

bool LibraryEditor::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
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
