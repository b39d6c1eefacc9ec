// The editor's side of a drag of sounds: which files leave the window, and the sounds panel
// inside a real main view (a refused session signs out through the view).
#include "EditorFixture.h"

using namespace testing_support;

namespace
{
    class EditorDrag : public EditorFixture {};
}

// Calls the editor's drag hook directly, with no pointer involved, once for each row of a table.
// Rows 0, 1 and 3 are leadWet, leadDry and low, which are on disk; row 2 is a sound that is not,
// and row 4 is the group row.
TEST_F (EditorDrag, FilesThatLeaveTheWindow)
{
    loadFixturePack();
    putOnDisk (leadWet);
    putOnDisk (leadDry);
    putOnDisk (low);

    const auto downloadingText = juce::String ("Downloading... drag again in a second.");
    const int group = 4;

    struct Case
    {
        const char* what;
        std::vector<int> selected;
        bool storeShown;
        std::vector<const char*> files;
        bool showsText;
    };

    // Rows 0, 2 and 3 hand over two files, since row 2 is missing, and the status stays as it was.
    // Row 2 alone leaves nothing to hand over, so the text appears. With the store shown there are
    // no files and no text either, though both selected sounds are on disk.
    const std::vector<Case> cases {
        { "all on disk",                     { 0, 1 },       false, { leadWet, leadDry }, false },
        { "some missing: only those on disk", { 0, 2, 3 },   false, { leadWet, low },     false },
        { "none on disk",                    { 2 },          false, {},                   true },
        { "only the group row",              { group },      false, {},                   true },
        { "the group row is skipped",        { 1, group },   false, { leadDry },          false },
        { "nothing selected",                {},             false, {},                   true },
        { "the store is shown",              { 0, 1 },       true,  {},                   false },
    };

    for (const auto& c : cases)
    {
        editor->view->storeMode = c.storeShown;

        // Each row becomes a half-open range of one, so row 3 is added as 3 to 4.
        juce::SparseSet<int> rows;
        for (auto r : c.selected)
            rows.addRange ({ r, r + 1 });
        panel->table.setSelectedRows (rows, juce::dontSendNotification);   // no download of its own
        // A known text in the label tells a hook that left it alone from one that wrote to it.
        panel->statusLabel.setText ("before", juce::dontSendNotification);

        juce::StringArray files;
        // Starts as true, so that finding false afterwards proves the hook set it: the library's
        // files may be copied out but not moved.
        bool canMoveFiles = true;
        const bool leaves = editor->shouldDropFilesWhenDraggingExternally ({ SoundsPanel::dragDescription, panel, {} },
                                                                          files, canMoveFiles);

        EXPECT_FALSE (canMoveFiles) << c.what;
        EXPECT_EQ (leaves, ! c.files.empty()) << c.what;
        // An assert and not an expect, because the loop below indexes files by the expected count.
        ASSERT_EQ (files.size(), (int) c.files.size()) << c.what;

        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ (pathDropped (files[(int) i]), fileOf (c.files[i]).getFullPathName()) << c.what;

        EXPECT_EQ (panel->statusLabel.getText(), c.showsText ? downloadingText : juce::String ("before")) << c.what;
    }

    editor->view->storeMode = false;
}

// The drag hands over file URIs on Linux and BSD, so spaces and accented letters must be escaped
// as UTF-8 bytes: the é becomes %C3%A9 and a space %20.
TEST_F (EditorDrag, PathsTravelPercentEncoded)
{
    loadFixturePack();
    putOnDisk (leadWet);
    panel->table.selectRow (0);

    juce::StringArray files;
    bool canMoveFiles = true;
    ASSERT_TRUE (editor->shouldDropFilesWhenDraggingExternally ({ SoundsPanel::dragDescription, panel, {} }, files, canMoveFiles));
    ASSERT_EQ (files.size(), 1);

   #if JUCE_LINUX || JUCE_BSD
    // The library folder "plimso.tovél library", the pack "Nuit blanche", the space of "Lead wet.wav".
    const auto expected = "file://" + home.folder().getFullPathName()   // a temporary folder's plain name
                        + "/Music/plimso.tov%C3%A9l%20library/Nuit%20blanche/Couplet/Lead%20wet.wav";
    EXPECT_EQ (files[0], expected);
    // A plus sign for a space belongs to form encoding; in a file URI it would be read as a
    // literal plus.
    EXPECT_FALSE (files[0].containsAnyOf (" +"));
   #endif
    // Runs on each platform: pathDropped decodes a URI where one is used and returns the plain
    // path elsewhere.
    EXPECT_EQ (pathDropped (files[0]), fileOf (leadWet).getFullPathName());
}

// An empty selection is the shortest way to the status text, as it needs no sound on disk.
TEST_F (EditorDrag, FrenchText)
{
    frenchInterface = true;
    loadFixturePack();
    panel->table.setSelectedRows ({}, juce::dontSendNotification);

    juce::StringArray files;
    bool canMoveFiles = true;
    EXPECT_FALSE (editor->shouldDropFilesWhenDraggingExternally ({ SoundsPanel::dragDescription, panel, {} }, files, canMoveFiles));
    EXPECT_EQ (panel->statusLabel.getText(), juce::String::fromUTF8 ("Téléchargement... reglisse dans une seconde."));
    frenchInterface = false;
}

TEST_F (EditorDrag, RefusedSessionDuringADownloadSignsOutThroughTheView)
{
    loadFixturePack();
    // The refusal is scripted before the row is selected, because the selection itself starts the
    // download.
    service->script ("son", { 401, R"({"message":"expired"})" });

    panel->table.selectRow (1);
    // Two steps are awaited in turn: the client drops its token, then the view puts up its login
    // panel. The view must also stay on My library and not fall back to the store.
    ASSERT_TRUE (pumpUntil ([&] { return processor->client.token.isEmpty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return editor->view->loginPanel != nullptr; }));
    EXPECT_FALSE (editor->view->storeMode);
    EXPECT_TRUE (editor->view->loginPanel->isVisible());
}

TEST_F (EditorDrag, PaintedInTheEditor)
{
    loadFixturePack();
    putOnDisk (leadWet);
    panel->table.setSelectedRows ({}, juce::dontSendNotification);
    panel->table.selectRow (1);
    // Row 1 is not on disk, so selecting it starts a download; the picture is taken once none is
    // running, or its content would depend on timing.
    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    saveSnapshot (*editor, "editor-library-sounds");
}
