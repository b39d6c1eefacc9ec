// The sounds panel against the in-process stand-in: its rows and filters, its painting, the
// click and selection rules of preview and download.
#include "SoundsFixture.h"
#include "support/RepaintCounter.h"

using namespace testing_support;

namespace
{
    /** One line per row: the sound's path, or "#N" for the group row of N ad-libs. */
    std::vector<std::string> rowLabels (const SoundsPanel& panel)
    {
        std::vector<std::string> labels;

        for (const auto& row : panel.rows)
            labels.push_back (SoundsPanel::isGroupRow (row) ? "#" + std::to_string (row.taille)
                                                            : row.chemin.toStdString());
        return labels;
    }

    juce::Image blankCell (int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        image.clear (image.getBounds(), juce::Colours::black);
        return image;
    }

    bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
}

//==============================================================================
TEST_F (SoundsFixture, ListDropsPreviewsAndFillsTheSections)
{
    loadFixturePack();

    EXPECT_EQ (panel->sounds.size(), 6);

    for (const auto& sound : panel->sounds)
        EXPECT_NE (sound.categorie, "Preview");

    ASSERT_EQ (panel->sectionBox.getNumItems(), 3);
    EXPECT_EQ (panel->sectionBox.getItemText (0), "All sections");
    EXPECT_EQ (panel->sectionBox.getItemText (1), "Couplet");
    EXPECT_EQ (panel->sectionBox.getItemText (2), "Refrain");
    EXPECT_EQ (panel->sectionBox.getSelectedId(), 1);
    EXPECT_TRUE (panel->statusLabel.getText().startsWith ("Click to preview"));
}

TEST_F (SoundsFixture, RowsFollowTheFiltersTheSearchAndTheGroup)
{
    loadFixturePack();

    struct Case
    {
        const char* what;
        int sectionId, variantId;
        const char* search;
        bool expanded;
        std::vector<std::string> rows;
    };

    const std::vector<Case> cases {
        { "everything, group closed", 1, 1, "", false, { leadWet, leadDry, high, low, "#2" } },
        { "one section",              3, 1, "", false, { high, low, "#1" } },
        { "section and Wet",          2, 2, "", false, { leadWet } },
        { "Wet",                      1, 2, "", false, { leadWet, high, "#1" } },
        { "Dry hides an empty variant", 1, 3, "", false, { leadDry, "#1" } },
        { "search by name",           1, 1, "lead", false, { leadWet, leadDry } },
        { "search by layer label, trimmed, any case", 1, 1, "  high HARMONY ", false, { high } },
        { "a one-shot found, group closed", 1, 1, "hey", false, { "#1" } },
        { "group opened",             1, 1, "", true, { leadWet, leadDry, high, low, "#2", yeah, hey } },
        { "\"adlib\" opens the group", 1, 1, "ADLIB", false, { "#2", yeah, hey } },
        { "\"ad-lib\" opens the group", 1, 1, "ad-lib", false, { "#2", yeah, hey } },
        { "nothing found",            1, 1, "zzz", false, {} },
    };

    for (const auto& c : cases)
    {
        panel->sectionBox.setSelectedId (c.sectionId, juce::dontSendNotification);
        panel->variantBox.setSelectedId (c.variantId, juce::dontSendNotification);
        panel->searchText = c.search;
        panel->adlibsExpanded = c.expanded;
        panel->rebuildRows();

        EXPECT_EQ (rowLabels (*panel), c.rows) << c.what;
        EXPECT_EQ (panel->table.getNumRows(), (int) c.rows.size()) << c.what;
    }
}

TEST_F (SoundsFixture, SelectionFollowsTheSoundsAcrossRebuilds)
{
    loadFixturePack();
    ASSERT_EQ (rowLabels (*panel), (std::vector<std::string> { leadWet, leadDry, high, low, "#2" }));

    juce::SparseSet<int> chosen;
    chosen.addRange ({ 1, 3 });   // lead dry, high
    panel->table.setSelectedRows (chosen, juce::dontSendNotification);

    // A keystroke that hides lead dry and moves high to the top.
    panel->searchText = "refrain";
    panel->rebuildRows();
    ASSERT_EQ (rowLabels (*panel), (std::vector<std::string> { high, low }));
    EXPECT_EQ (panel->table.getSelectedRows().size(), 1);
    EXPECT_TRUE (panel->table.isRowSelected (0));

    // Lead dry left the selection for good; high is found again at its old place.
    panel->searchText = {};
    panel->rebuildRows();
    EXPECT_EQ (panel->table.getSelectedRows().size(), 1);
    EXPECT_TRUE (panel->table.isRowSelected (2));

    // The group row stays chosen while it is shown, wherever it moves.
    panel->table.selectRow (4, true, true);
    panel->variantBox.setSelectedId (3, juce::dontSendNotification);
    panel->rebuildRows();
    ASSERT_EQ (rowLabels (*panel), (std::vector<std::string> { leadDry, "#1" }));
    EXPECT_EQ (panel->table.getSelectedRows().size(), 1);
    EXPECT_TRUE (panel->table.isRowSelected (1));

    // Another pack shows none of them.
    StorePack other;
    other.id = "p-other";
    other.nom = "Other";
    panel->loadPackSounds (other, {});
    EXPECT_EQ (panel->table.getSelectedRows().size(), 0);
}

TEST_F (SoundsFixture, RowBackgrounds)
{
    loadFixturePack();
    const int groupRow = 4;

    struct Case { int row; bool selected; juce::uint32 argb; };

    for (const auto& c : { Case { 0, false, 0xff12151e }, Case { 1, false, 0xff0e111a },
                           Case { 2, true, 0xff282c38 }, Case { groupRow, false, 0xff171c29 },
                           Case { groupRow, true, 0xff171c29 } })
    {
        auto image = blankCell (4, 4);
        {
            juce::Graphics g (image);
            panel->paintRowBackground (g, c.row, 4, 4, c.selected);
        }
        EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), c.argb) << "row " << c.row << (c.selected ? " selected" : "");
    }
}

TEST_F (SoundsFixture, CellsOfAPlayingADownloadingAndAStoredRow)
{
    loadFixturePack();
    processor->prepareToPlay (44100.0, 512);

    putOnDisk (leadWet);
    putOnDisk (high);
    service->script ("son", { 0, {}, {}, 3000 });   // lead dry's download stays in flight

    panel->cellClicked (0, 2, fakeClick());               // on disk: plays at once
    ASSERT_EQ (panel->playingKey, juce::String (leadWet));
    panel->startSoundDownload (1, false);
    ASSERT_EQ (panel->downloading.size(), 1u);

    // A quarter of the sound played.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < wavSamples / 4 / 512; ++i)
    {
        pumpUntil ([&] { return processor->transport.isReadyFor (512); }, 2000);   // decoded on its own thread
        processor->processBlock (buffer, midi);
    }

    const int w = 120, h = 28;
    const auto cell = [&] (int row, int column)
    {
        auto image = blankCell (w, h);
        juce::Graphics g (image);
        panel->paintCell (g, row, column, w, h, false);
        return image;
    };
    const auto text = [&] (const juce::String& t, juce::Colour colour)
    {
        auto image = blankCell (w, h);
        juce::Graphics g (image);
        g.setColour (colour);
        g.setFont (juce::Font (12.5f, juce::Font::plain));
        g.drawText (t, 0, 0, w, h, juce::Justification::centred, true);
        return image;
    };

    // Play mark: the stop square on the playing row (its corner is set), the triangle elsewhere.
    const int x0 = (w - 9) / 2, y0 = (h - 9) / 2;
    EXPECT_EQ (cell (0, 1).getPixelAt (x0 + 7, y0 + 1).getARGB(), palette::accentLight.getARGB());
    EXPECT_EQ (cell (2, 1).getPixelAt (x0 + 7, y0 + 1).getARGB(), 0xff000000u);
    EXPECT_EQ (cell (2, 1).getPixelAt (x0 + 1, y0 + 4).getARGB(), palette::textDim.getARGB());

    // Progress bar under the playing name: a quarter of the width, in the light accent at 0.25.
    const auto playingName = cell (0, 2);
    const auto barColour = juce::Colours::black.overlaidWith (palette::accentLight.withAlpha ((juce::uint8) 0x40));
    EXPECT_EQ (playingName.getPixelAt (2, h - 2), barColour);
    EXPECT_EQ (playingName.getPixelAt (w / 4 + 4, h - 2), juce::Colours::black);
    EXPECT_EQ (cell (2, 2).getPixelAt (2, h - 2), juce::Colours::black);

    // File state: "..." while downloading, the check mark on disk, nothing otherwise.
    EXPECT_TRUE (sameImages (cell (1, 8), text ("...", palette::accentLight)));
    EXPECT_TRUE (sameImages (cell (2, 8), text (juce::String::fromUTF8 ("\xe2\x9c\x93"), palette::accentLight)));
    EXPECT_TRUE (sameImages (cell (3, 8), blankCell (w, h)));

    // The group row paints its name column only.
    EXPECT_TRUE (sameImages (cell (4, 1), blankCell (w, h)));
    EXPECT_FALSE (sameImages (cell (4, 2), blankCell (w, h)));
    EXPECT_TRUE (sameImages (cell (99, 2), blankCell (w, h)));

    service->clearScripts();
}

//==============================================================================
TEST_F (SoundsFixture, ClickRules)
{
    loadFixturePack();
    putOnDisk (leadWet);

    // A sound on disk plays on its click; the selection that the click's press made
    // downloads nothing.
    panel->table.selectRow (0);
    panel->cellClicked (0, 3, fakeClick());
    EXPECT_EQ (panel->playingKey, juce::String (leadWet));
    EXPECT_TRUE (processor->transport.isPlaying());
    EXPECT_TRUE (service->requests ("son").empty());

    // A click on the playing row, in any column, stops it.
    panel->cellClicked (0, 7, fakeClick());
    EXPECT_TRUE (panel->playingKey.isEmpty());
    EXPECT_FALSE (processor->transport.isPlaying());

    // A sound not on disk: the press selects it and downloads it, the click itself adds
    // nothing and nothing plays when it is there ...
    panel->table.selectRow (2);
    panel->cellClicked (2, 2, fakeClick());
    EXPECT_EQ (panel->downloading.size(), 1u);
    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    EXPECT_EQ (service->requests ("son").size(), 1u);
    EXPECT_TRUE (fileOf (high).existsAsFile());
    EXPECT_TRUE (panel->playingKey.isEmpty());

    // ... until the next click.
    panel->cellClicked (2, 2, fakeClick());
    EXPECT_EQ (panel->playingKey, juce::String (high));

    // A click whose download starts it plays once there (an already selected row).
    panel->cellClicked (3, 2, fakeClick());
    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    EXPECT_EQ (panel->playingKey, juce::String (low));

    // The group row opens and closes, clears the selection, neither plays nor downloads.
    const auto requestsBefore = service->requests ("son").size();
    const int group = 4;
    panel->cellClicked (group, 1, fakeClick());
    EXPECT_TRUE (panel->adlibsExpanded);
    EXPECT_EQ (rowLabels (*panel).size(), 7u);
    EXPECT_EQ (panel->table.getSelectedRows().size(), 0);
    panel->cellClicked (group, 8, fakeClick());
    EXPECT_FALSE (panel->adlibsExpanded);
    EXPECT_EQ (service->requests ("son").size(), requestsBefore);
    EXPECT_EQ (panel->playingKey, juce::String (low));

    // The preview ends: the next tick clears the mark.
    processor->stopPreview();
    panel->timerCallback();
    EXPECT_TRUE (panel->playingKey.isEmpty());
}

// With no audio callbacks a preview stays playing while its progress stands still.
TEST_F (SoundsFixture, ProgressBarRepaintsOnlyWhenItGrowsByAPixel)
{
    loadFixturePack();
    putOnDisk (leadWet);
    processor->prepareToPlay (44100.0, 512);
    panel->setVisible (true);
    auto* repaints = new RepaintCounter();
    panel->setCachedComponentImage (repaints);

    panel->cellClicked (0, 2, fakeClick());
    ASSERT_EQ (panel->playingKey, juce::String (leadWet));
    panel->timerCallback();   // the bar appears
    const auto first = repaints->count;

    for (int i = 0; i < 20; ++i)
        panel->timerCallback();

    EXPECT_EQ (repaints->count, first);

    // Blocks as an offline host plays them, without the message loop, until the bar has grown.
    const auto width = panel->table.getHeader().getColumnWidth (2);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 200 && processor->previewProgress() * width < 1.0; ++i)
    {
        for (int wait = 0; wait < 2000 && ! processor->transport.isReadyFor (512); ++wait)
            juce::Thread::sleep (1);

        processor->processBlock (buffer, midi);
    }

    ASSERT_GE (processor->previewProgress() * width, 1.0);
    panel->timerCallback();
    EXPECT_EQ (repaints->count, first + 1);

    panel->setCachedComponentImage (nullptr);
}

TEST_F (SoundsFixture, SelectionDownloadsEachSoundOnce)
{
    loadFixturePack();
    putOnDisk (leadWet);
    service->script ("son", { 0, {}, {}, 400, false, {}, -1 });   // every download takes a while

    panel->table.selectRangeOfRows (0, 2);              // lead wet (on disk), lead dry, high
    EXPECT_EQ (panel->downloading.size(), 2u);
    panel->table.selectRangeOfRows (0, 3);              // and low
    EXPECT_EQ (panel->downloading.size(), 3u);

    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    service->clearScripts();

    std::multiset<std::string> asked;
    for (const auto& r : service->requests ("son"))
        asked.insert (r.param ("chemin"));

    EXPECT_EQ (asked, (std::multiset<std::string> { leadDry, high, low }));
    for (const auto* chemin : { leadWet, leadDry, high, low })
        EXPECT_EQ (fileOf (chemin).getSize(), (juce::int64) service->soundBytes (packId, chemin).size()) << chemin;

    EXPECT_TRUE (panel->playingKey.isEmpty());
    EXPECT_FALSE (processor->transport.isPlaying());
}

TEST_F (SoundsFixture, DownloadOfAnEarlierPackNeitherPlaysNorMarksTheNewOne)
{
    // A second pack whose sound has the same relative path as one of the first.
    standin::Pack second;
    second.id = "p-twin";
    second.nom = "Twin";
    service->addPack (second);
    ASSERT_TRUE (service->setOwned (token, second.id));
    ASSERT_TRUE (service->addSound (second.id, soundNamed (high, "Twin high", "Vocals", "Refrain", "HarmHigh", "Wet"), wavBytes));

    loadFixturePack();
    const auto firstPacksHigh = fileOf (high);
    service->script ("son", { 0, {}, {}, 800 });
    panel->cellClicked (2, 2, fakeClick());            // high, not on disk: plays when ready
    ASSERT_EQ (panel->downloading.size(), 1u);

    StorePack twin;
    twin.id = second.id;
    twin.nom = second.nom;
    panel->loadPackSounds (twin, {});
    ASSERT_TRUE (pumpUntil ([&] { return panel->rows.size() == 1; }));

    // The twin's row is not marked as downloading, and starts its own download.
    auto image = blankCell (28, 28);
    {
        juce::Graphics g (image);
        panel->paintCell (g, 0, 8, 28, 28, false);
    }
    EXPECT_TRUE (sameImages (image, blankCell (28, 28)));

    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    EXPECT_TRUE (firstPacksHigh.existsAsFile());          // the first pack's sound is there for later
    EXPECT_TRUE (panel->playingKey.isEmpty());
    EXPECT_FALSE (processor->transport.isPlaying());

    panel->table.selectRow (0);
    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty()
                                           && LibraryClient::soundFile (panel->pack, panel->rows[0]).existsAsFile(); }));
}

TEST_F (SoundsFixture, RefusedSessionEndsTheSignInAndOtherErrorsShow)
{
    loadFixturePack();

    service->script ("son", { 404, R"({"message":"gone"})" });
    panel->table.selectRow (1);
    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    EXPECT_EQ (panel->statusLabel.getText(), "Download failed (404).");
    EXPECT_EQ (sessionsEnded, 0);

    service->script ("son", { 401, R"({"message":"expired"})" });
    panel->table.selectRow (2);
    ASSERT_TRUE (pumpUntil ([&] { return panel->downloading.empty(); }));
    EXPECT_EQ (sessionsEnded, 1);
    EXPECT_EQ (panel->statusLabel.getText(), "Download failed (404).");   // the session's text is not shown
}

TEST_F (SoundsFixture, VolumeSliderWritesThePreviewGain)
{
    EXPECT_FLOAT_EQ ((float) panel->volumeSlider.getValue(), 0.8f);
    panel->volumeSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->previewGain.load(), 0.25f);
}

TEST_F (SoundsFixture, DragDescription)
{
    juce::SparseSet<int> none, some;
    some.addRange ({ 4, 5 });
    EXPECT_TRUE (panel->getDragSourceDescription (none).isVoid());
    EXPECT_EQ (panel->getDragSourceDescription (some).toString(), "plimso.tovel.sounds");
}

//==============================================================================
TEST_F (SoundsFixture, PaintedPanel)
{
    panel->setSize (440, 560);
    saveSnapshot (*panel, "sounds-panel-empty-en");

    loadFixturePack();
    processor->prepareToPlay (44100.0, 512);
    putOnDisk (leadWet);
    putOnDisk (high);
    service->script ("son", { 0, {}, {}, 3000 });

    panel->cellClicked (0, 2, fakeClick());
    panel->startSoundDownload (1, false);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < wavSamples / 3 / 512; ++i)
    {
        pumpUntil ([&] { return processor->transport.isReadyFor (512); }, 2000);   // decoded on its own thread
        processor->processBlock (buffer, midi);
    }

    panel->table.selectRow (2, true, true);
    panel->adlibsExpanded = true;
    panel->rebuildRows();
    saveSnapshot (*panel, "sounds-panel-en");

    frenchInterface = true;
    SoundsPanel french (*processor, {});
    french.setSize (440, 560);
    saveSnapshot (french, "sounds-panel-empty-fr");
    StorePack pack;
    pack.id = packId;
    pack.nom = packName;
    pack.bpm = "124";
    pack.tonalite = "La mineur";
    french.loadPackSounds (pack, {});
    ASSERT_TRUE (pumpUntil ([&] { return french.rows.size() > 0; }));
    french.table.getHeader().setColumnVisible (5, true);
    saveSnapshot (french, "sounds-panel-fr");
    frenchInterface = false;

    service->clearScripts();
}
