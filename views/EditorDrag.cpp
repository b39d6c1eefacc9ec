#include "LibraryEditor.h"

bool LibraryEditor::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                          juce::StringArray&, bool&)
{
    return false;
}
