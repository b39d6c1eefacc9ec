/*
 * Lists the sounds of one pack in a table, from which they can be played, downloaded or dragged.
 * Loading a pack empties the list and asks the client for its sounds; the answer fills `sounds`,
 * and rebuildRows() derives `rows` from it through the filters, the search text and the ad-lib
 * group. The table's callbacks work by index into `rows`. Clicks and selection changes both lead
 * to startSoundDownload(), whose completion can start the preview, and a timer then follows
 * playback until it ends. Client answers come back later, so they test `aliveFlag` before they
 * touch the panel.
 */
#include "SoundsPanel.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

namespace
{
    // Ids start at 1 because the table header keeps 0 to mean "no column".
    enum Column { markColumn = 1, nameColumn, sectionColumn, variantColumn, bpmColumn, keyColumn, lengthColumn, stateColumn };

    // fromUTF8() is needed because a plain char string handed to juce::String has to be ASCII.
    const juce::String checkMark = juce::String::fromUTF8 ("\xe2\x9c\x93");

    /** What identifies a row of the shown pack across rebuilds: its path, or the group. */
    juce::String selectionKey (const Sound& row)
    {
        // The slash keeps the two kinds of key apart: even a sound whose path was "__group__"
        // would give "/__group__" and not match the group row.
        return SoundsPanel::isGroupRow (row) ? SoundsPanel::groupCategory : "/" + row.chemin;
    }
}

SoundsPanel::SoundsPanel (LibraryProcessor& p, std::function<void()> sessionEnded)
    : processor (p), onSessionEnded (std::move (sessionEnded))
{
    auto& header = table.getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;

    // The numbers are the starting, smallest and largest width. Equal values, as here, fix the
    // column, and -1 sets no upper limit.
    header.addColumn ({},                                        markColumn,     30,  30,  30, flags);
    header.addColumn (localised ("Sound", "Son"),                nameColumn,    150, 100,  -1, flags);
    header.addColumn ("Section",                                 sectionColumn, 104,  60,  -1, flags);
    header.addColumn ({},                                        variantColumn,  40,  36,  -1, flags);
    header.addColumn ("BPM",                                     bpmColumn,      40,  36,  -1, flags);
    header.addColumn (localised ("Key", "Tona."),                keyColumn,      38,  34,  -1, flags);
    header.addColumn (localised ("Len", "Durée"),                lengthColumn,   42,  38,  -1, flags);
    header.addColumn ({},                                        stateColumn,    28,  28,  28, flags);

    // Tempo and key are there for whoever wants them, through the header's column menu.
    header.setColumnVisible (bpmColumn, false);
    header.setColumnVisible (keyColumn, false);
    // The columns share out the table's width between them, so no horizontal scroll bar is needed
    // below.
    header.setStretchToFitActive (true);

    table.getViewport()->setScrollBarsShown (true, false);
    header.setColour (juce::TableHeaderComponent::backgroundColourId, palette::panel);
    header.setColour (juce::TableHeaderComponent::textColourId, palette::textDim);
    header.setColour (juce::TableHeaderComponent::outlineColourId, palette::border);
    table.setRowHeight (28);
    // A drag can carry several sounds only if several rows can be selected.
    table.setMultipleSelectionEnabled (true);
    table.setColour (juce::ListBox::backgroundColourId, palette::background);
    addAndMakeVisible (table);

    for (auto* box : { &sectionBox, &variantBox })
    {
        styleComboBox (*box);
        // Filtering works on the sounds already in memory; changing a box sends no request.
        box->onChange = [this] { rebuildRows(); };
        addAndMakeVisible (*box);
    }

    // rebuildRows() reads these ids, not the texts: 2 keeps the "Wet" versions, 3 the "Dry" ones,
    // and 1 filters nothing.
    variantBox.addItem ("Wet + Dry", 1);
    variantBox.addItem ("Wet", 2);
    variantBox.addItem ("Dry", 3);
    // Without a notification, so the handler set above does not rebuild the rows during
    // construction.
    variantBox.setSelectedId (1, juce::dontSendNotification);

    statusLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, palette::textDim);
    addAndMakeVisible (statusLabel);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // An interval of 0 lets the slider take any value between the two ends.
    volumeSlider.setRange (0.0, 1.0, 0.0);
    // The gain lives in the processor, so the slider starts from the value in use there instead of
    // imposing its own.
    volumeSlider.setValue (processor.previewGain.load(), juce::dontSendNotification);
    volumeSlider.setColour (juce::Slider::trackColourId, palette::accent);
    volumeSlider.setColour (juce::Slider::thumbColourId, palette::accentLight);
    volumeSlider.setTooltip (localised ("Preview volume", "Volume d'écoute"));
    volumeSlider.onValueChange = [this] { processor.previewGain = (float) volumeSlider.getValue(); };
    addAndMakeVisible (volumeSlider);
}

// Requests still under way hold their own share of the flag. They can read it after the panel is
// gone, and return without touching any member.
SoundsPanel::~SoundsPanel()
{
    *aliveFlag = false;
}

//==============================================================================
void SoundsPanel::loadPackSounds (const StorePack& packToShow, const juce::Image& packCover)
{
    // This comes before the pack changes: `playingKey` is a path inside the pack, and a path that
    // both packs contain would otherwise mark a row of the new one as playing.
    processor.stopPreview();
    playingKey.clear();

    pack = packToShow;
    cover = packCover;
    // Rebuilding from an empty list also empties the selection, so rows chosen in the previous
    // pack cannot stay selected through a path that the new pack shares.
    sounds.clear();
    rebuildRows();
    repaint();

    // The panel has been cleared by now, so an empty id only skips the request.
    if (pack.id.isEmpty())
        return;

    statusLabel.setText (localised ("Loading sounds...", "Chargement des sons..."), juce::dontSendNotification);

    processor.client.fetchPackSounds (pack.id,
        [this, alive = aliveFlag, requested = pack.id] (bool ok, juce::Array<Sound> list, juce::String error)
        {
            // The flag is tested first, since `pack` cannot be read once the panel is gone. The id
            // test drops late answers: if pack A is asked for and B is chosen before A's list
            // arrives, that list is ignored.
            if (! *alive || requested != pack.id)
                return;

            onPackSounds (ok, list, error);
        });
}

void SoundsPanel::showCover (const juce::String& packId, const juce::Image& image)
{
    // A cover that arrives after another pack was chosen is ignored, so it cannot replace the
    // right one.
    if (pack.id.isEmpty() || packId != pack.id)
        return;

    cover = image;
    repaint (coverBox());
}

void SoundsPanel::onPackSounds (bool ok, const juce::Array<Sound>& list, const juce::String& error)
{
    // On failure the list stays empty, as loadPackSounds() left it.
    if (! ok)
    {
        showStatus (error);
        return;
    }

    // Replaced, not added to: when the same pack is loaded twice in a row, both answers pass the
    // id test, and appending would list every sound twice.
    sounds.clearQuick();

    for (const auto& sound : list)
        if (sound.categorie != "Preview")
            sounds.add (sound);

    // Each section is taken once, in the order in which the sounds first mention it. Sounds
    // without a section can be reached only under "All sections".
    juce::StringArray sections;

    for (const auto& sound : sounds)
        if (sound.section.isNotEmpty())
            sections.addIfNotAlreadyThere (sound.section);

    sectionBox.clear (juce::dontSendNotification);
    sectionBox.addItem (localised ("All sections", "Toutes les sections"), 1);

    // Id 1 is taken by "All sections", so the first section gets 2; three sections have the ids 2,
    // 3 and 4.
    for (int i = 0; i < sections.size(); ++i)
        sectionBox.addItem (sections[i], i + 2);

    // A new list puts the section filter back to all, while the wet/dry choice and the search text
    // carry over from pack to pack.
    sectionBox.setSelectedId (1, juce::dontSendNotification);

    statusLabel.setText (localised ("Click to preview", "Clique pour écouter") + attributeSeparator
                           + localised ("drag a sound (or a selection) onto a track",
                                        "glisse un son (ou une sélection) sur une piste"),
                         juce::dontSendNotification);
    // Only now, because the rebuild reads the section box that was filled above.
    rebuildRows();
    repaint();   // the header line counts the sounds
}

// Works in three stages: note the keys of the selected rows, filter `sounds` into `rows` with the
// ad-libs gathered at the end, then select the rows whose keys were noted. `sounds` itself is not
// changed, so a filter can be undone by rebuilding again.
void SoundsPanel::rebuildRows()
{
    // Row numbers name other sounds once the rows change, so the selection is carried
    // over by sound: what stays listed stays selected, the rest leaves the selection.
    std::set<juce::String> chosen;
    const auto selected = table.getSelectedRows();

    // The keys have to be read before `rows` is cleared, since the selected numbers refer to the
    // old rows.
    for (int i = 0; i < selected.size(); ++i)
        if (juce::isPositiveAndBelow (selected[i], rows.size()))
            chosen.insert (selectionKey (rows.getReference (selected[i])));

    rows.clear();

    // Below 2 covers both "All sections" and the 0 that a combo box returns while nothing is
    // chosen, as before the first list arrives. An empty string means no filter, here and for the
    // variant.
    const auto section = sectionBox.getSelectedId() < 2 ? juce::String() : sectionBox.getText();
    const auto variant = variantBox.getSelectedId() == 2 ? juce::String ("Wet")
                       : variantBox.getSelectedId() == 3 ? juce::String ("Dry")
                                                          : juce::String();
    const auto search = searchText.trim();

    juce::Array<Sound> group;

    for (const auto& sound : sounds)
    {
        if (section.isNotEmpty() && sound.section != section)
            continue;

        // A sound whose version is neither "Wet" nor "Dry" is listed only when both are allowed.
        if (variant.isNotEmpty() && sound.version != variant)
            continue;

        // Either name is enough for a match, the sound's own or the one the table displays, and
        // case is ignored.
        if (search.isNotEmpty() && ! sound.nom.containsIgnoreCase (search)
                                && ! layerDisplayName (sound).containsIgnoreCase (search))
            continue;

        // Held back so that the ad-libs end up together below all other sounds, wherever they
        // stand in the pack's list.
        if (isOneShotAdlib (sound))
            group.add (sound);
        else
            rows.add (sound);
    }

    // Ad-libs that the filters removed do not count: when none is left there is no group row
    // either.
    if (! group.isEmpty())
    {
        Sound groupRow;
        groupRow.categorie = groupCategory;
        groupRow.bpm = 0;
        groupRow.mesure = 1;
        groupRow.duree = 0.0;
        // The size field carries the number of ad-libs, which paintCell() prints: 12 of them give
        // "Ad-libs (12)".
        groupRow.taille = group.size();
        rows.add (groupRow);

        // A search for ad-libs opens the group without touching `adlibsExpanded`, so clearing the
        // search brings back the state that the user chose.
        if (adlibsExpanded || search.containsIgnoreCase ("adlib") || search.containsIgnoreCase ("ad-lib"))
            rows.addArray (group);
    }

    juce::SparseSet<int> stillShown;

    // The keys are looked up in the new rows: if row 5 was selected and three rows above it were
    // filtered out, row 2 is selected now. The end of a range is exclusive, so each one covers a
    // single row.
    for (int i = 0; i < rows.size(); ++i)
        if (chosen.count (selectionKey (rows.getReference (i))) > 0)
            stillShown.addRange ({ i, i + 1 });

    // Emptied first so that the table's own trimming never reports a selection of old numbers.
    table.setSelectedRows ({}, juce::dontSendNotification);
    // The table has to learn the new row count before the selection is set, because it cuts a
    // selection off at the count it knows.
    table.updateContent();
    // A notification here would reach selectedRowsChanged() and start downloads for the kept
    // selection at every keystroke or filter change.
    table.setSelectedRows (stillShown, juce::dontSendNotification);
    table.repaint();
}

void SoundsPanel::showStatus (const juce::String& text)
{
    // The prefix marks a refused session. Such a text is not shown, even when no callback is set.
    if (text.startsWith ("session:"))
    {
        // Calling an empty std::function would throw.
        if (onSessionEnded)
            onSessionEnded();

        return;
    }

    statusLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
void SoundsPanel::resized()
{
    // Every part takes its share from what the previous ones left, so a small panel gives zero
    // sizes, not negative ones. At 432 by 600 the inner area is 400 by 568: the boxes stand at y
    // 90, the table runs from 126 to 558 and the bottom line starts at 562.
    const int W = juce::jmax (0, getWidth() - 32);
    const int H = juce::jmax (0, getHeight() - 32);

    const int top = juce::jmin (H, 74);

    const int c = juce::jmin (H - top, 28);
    const int comboY = 16 + top;
    const int v = juce::jmin (W, 100);
    const int R = W - v;
    const int g = juce::jmin (R, 6);
    // The section box gives way first: with an inner width of 208 the variant box keeps its 100
    // px, the gap takes 6 and 102 remain here.
    const int s = juce::jmin (R - g, 140);
    variantBox.setBounds (16 + W - v, comboY, v, c);
    sectionBox.setBounds (16 + R - g - s, comboY, s, c);

    const int H2 = H - top - c;
    const int b = juce::jmin (H2, 26);
    // The bottom strip is 26 px high, of which the upper 4 are the gap below the table.
    const int bottomY = 16 + H - b + 4;
    const int bottomH = juce::jmax (0, b - 4);
    volumeSlider.setBounds (16 + W - v, bottomY, v, bottomH);
    statusLabel.setBounds (16, bottomY, R, bottomH);

    const int e = juce::jmin (H2 - b, 8);
    table.setBounds (16, 16 + top + c + e, W, H2 - b - e);
}

juce::Rectangle<int> SoundsPanel::coverBox() const
{
    // The 64-px square needs a panel of at least 96 px each way, with the 16-px margins. Below
    // that, width and height shrink separately.
    return { 16, 16, juce::jmin (64, juce::jmax (0, getWidth() - 32)), juce::jmin (64, juce::jmax (0, getHeight() - 32)) };
}

void SoundsPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (palette::background);

    if (h > 0)
    {
        g.setColour (palette::border);
        g.fillRect (0, 0, 1, h);
    }

    if (pack.id.isEmpty())
        return;   // the no-pack text goes over the empty table, in paintOverChildren

    const int cw = coverBox().getWidth();
    const int ch = coverBox().getHeight();
    drawCover (g, &cover, coverBox().toFloat(), 6.0f);

    // The text column gets what the cover leaves: in a panel 432 px wide that is 336, less a gap
    // of 12, so the text starts at x 92 and is 324 wide.
    const int R = juce::jmax (0, w - 32) - cw;
    const int gap = juce::jmin (R, 12);
    const int x = 16 + cw + gap;
    const int width = R - gap;

    const int th = juce::jmin (ch, 24);
    g.setColour (palette::text);
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawFittedText (pack.nom, x, 16, width, th, juce::Justification::centredLeft, 1, 0.0f);

    g.setColour (palette::textDim);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    // Counts the pack's sounds, not the rows, so the filters do not change the number.
    g.drawText (pack.bpm + " BPM" + attributeSeparator + pack.tonalite + attributeSeparator
                  + juce::String (sounds.size()) + localised (" sounds", " sons"),
                x, 16 + th, width, juce::jmin (ch - th, 18), juce::Justification::centredLeft, true);
}

void SoundsPanel::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children: the empty table would hide it otherwise.
    if (pack.id.isNotEmpty())
        return;

    g.setColour (palette::textDim);
    g.setFont (juce::Font (13.0f, juce::Font::plain));
    g.drawFittedText (localised ("Pick one of your packs to see its sounds.",
                                 "Choisis un de tes packs pour voir ses sons."),
                      20, 20, juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 40),
                      juce::Justification::centred, 2, 0.0f);
}

//==============================================================================
int SoundsPanel::getNumRows()
{
    // The table's row numbers are indices into `rows`, so each change of `rows` has to be followed
    // by updateContent().
    return rows.size();
}

void SoundsPanel::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    // The group's colour wins over the selection's, so a selected group row looks the same as an
    // unselected one.
    if (juce::isPositiveAndBelow (rowNumber, rows.size()) && isGroupRow (rows.getReference (rowNumber)))
        g.fillAll (palette::panel);
    else if (rowIsSelected)
        g.fillAll (palette::panel.brighter (0.08f));
    else if (rowNumber % 2 == 0)
        g.fillAll (palette::background.brighter (0.02f));
    else
        g.fillAll (palette::background);
}

void SoundsPanel::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (rowNumber, rows.size()))
        return;

    const auto& row = rows.getReference (rowNumber);

    if (isGroupRow (row))
    {
        if (columnId != nameColumn)
            return;

        g.setColour (palette::accentLight);
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawText ((adlibsExpanded ? "v  " : ">  ") + juce::String ("Ad-libs (") + juce::String (row.taille) + ")",
                    6, 0, width * 3, height, juce::Justification::centredLeft, false);
        return;
    }

    const bool playing = isPlaying (row);
    g.setFont (juce::Font (12.5f, juce::Font::plain));

    const auto drawTextCell = [&] (juce::Colour colour, const juce::String& text)
    {
        g.setColour (colour);
        g.drawText (text, 5, 0, juce::jmax (0, width - 10), juce::jmax (0, height), juce::Justification::centredLeft, true);
    };

    switch (columnId)
    {
        case markColumn:
        {
            g.setColour (playing ? palette::accentLight : palette::textDim);
            // Centres the 9-px mark: in a cell of 30 by 28 it starts at 10.5 and 9.5.
            const auto x0 = (float) (width - 9) / 2.0f;
            const auto y0 = (float) (height - 9) / 2.0f;

            if (playing)
            {
                g.fillRect (x0, y0, 9.0f, 9.0f);
            }
            else
            {
                juce::Path triangle;
                triangle.addTriangle (x0, y0, x0, y0 + 9.0f, x0 + 9.0f, y0 + 4.5f);
                g.fillPath (triangle);
            }
            break;
        }

        case nameColumn:
            drawTextCell (palette::text, layerDisplayName (row));

            if (playing)
            {
                g.setColour (palette::accentLight.withAlpha ((juce::uint8) 0x40));
                // Half-way through the sound, a column 150 px wide gets a bar of 75.
                // timerCallback() computes the same product to tell when a repaint is due, so the
                // two have to change together.
                g.fillRect (0, height - 3, (int) (processor.previewProgress() * width), 3);
            }
            break;

        case sectionColumn:
            // The bar number is added only from 2 on; a sound at bar 1 shows its section alone.
            drawTextCell (palette::textDim, row.mesure < 2 ? row.section
                                                           : row.section + attributeSeparator
                                                               + localised ("bar ", "mesure ") + juce::String (row.mesure));
            break;

        case variantColumn:
            drawTextCell (row.version == "Wet" ? palette::accentLight : palette::text, row.version);
            break;

        case bpmColumn:
            // An unknown tempo leaves the cell empty instead of showing 0.
            drawTextCell (palette::textDim, row.bpm < 1 ? juce::String() : juce::String (row.bpm));
            break;

        case keyColumn:
            drawTextCell (palette::textDim, row.tonalite);
            break;

        case lengthColumn:
            drawTextCell (palette::textDim, formatDuration (row.duree));
            break;

        case stateColumn:
        {
            const bool inFlight = downloading.count (downloadKey (row)) > 0;
            // Not asked while the download runs, so a file that is still being written does not
            // get the check mark. Otherwise the disk is asked at every paint, and the mark needs
            // no state of its own.
            const bool onDisk = ! inFlight && LibraryClient::soundFile (pack, row).existsAsFile();

            g.setColour (inFlight || onDisk ? palette::accentLight : palette::border);
            g.drawText (inFlight ? juce::String ("...") : onDisk ? checkMark : juce::String(),
                        0, 0, width, height, juce::Justification::centred, true);
            break;
        }

        default:
            break;
    }
}

//==============================================================================
void SoundsPanel::cellClicked (int rowNumber, int, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (rowNumber, rows.size()))
        return;

    const auto& row = rows.getReference (rowNumber);

    if (isGroupRow (row))
    {
        adlibsExpanded = ! adlibsExpanded;
        // Before the rebuild, which would otherwise carry the group row's selection over by its
        // key. The call reports an empty selection, so it starts no download.
        table.deselectAllRows();
        // `row` refers into `rows`, which this call clears, so it must not be used afterwards.
        rebuildRows();
        return;
    }

    if (isPlaying (row))
    {
        processor.stopPreview();
        playingKey.clear();
        // The timer will find the key empty and stop without painting, so the marks have to be
        // removed here.
        table.repaint();
        return;
    }

    startSoundDownload (rowNumber, true);
}

// Goes through the whole selection, because one shift-click can add many rows at once. The group
// row and sounds already on their way are skipped in startSoundDownload().
void SoundsPanel::selectedRowsChanged (int)
{
    const auto selected = table.getSelectedRows();

    for (int i = 0; i < selected.size(); ++i)
        startSoundDownload (selected[i], false);
}

juce::var SoundsPanel::getDragSourceDescription (const juce::SparseSet<int>& selectedRows)
{
    // An empty value tells the list box not to start a drag.
    if (selectedRows.isEmpty())
        return {};

    return dragDescription;
}

void SoundsPanel::timerCallback()
{
    // A click or a change of pack has cleared the key and already repainted.
    if (playingKey.isEmpty())
        return stopTimer();

    // The preview ran to its end, or was stopped from outside this panel.
    if (! processor.transport.isPlaying())
        playingKey.clear();

    // Only when the progress bar grows by a pixel, and once more when the marks go.
    const auto progress = playingKey.isEmpty() ? -1
                        : (int) (processor.previewProgress() * table.getHeader().getColumnWidth (nameColumn));

    if (progress != paintedProgress)
    {
        paintedProgress = progress;
        table.repaint();
    }

    // One last repaint removes the marks; the next preview starts the timer again.
    if (playingKey.isEmpty())
        stopTimer();
}

//==============================================================================
void SoundsPanel::startSoundDownload (int rowNumber, bool playWhenReady)
{
    if (! juce::isPositiveAndBelow (rowNumber, rows.size()))
        return;

    // A copy, because the download can finish long after `rows` has been rebuilt.
    const auto sound = rows[rowNumber];

    if (isGroupRow (sound))
        return;

    // Worked out now and captured below: by the time the download ends `pack` may be another one,
    // and the same sound would give a different key.
    const auto key = downloadKey (sound);

    if (downloading.count (key) > 0)
        return;

    // Entered before the request, so that even an immediate answer finds the key to erase.
    downloading.insert (key);
    table.repaint();

    processor.client.downloadSound (pack, sound,
        [this, alive = aliveFlag, packId = pack.id, sound, playWhenReady, key] (bool ok, juce::File file, juce::String error)
        {
            if (! *alive)
                return;

            // Erased on success and on failure alike, so a failed sound can be asked for again.
            downloading.erase (key);
            onSoundReady (packId, sound, playWhenReady, ok, file, error);
        });
}

void SoundsPanel::onSoundReady (const juce::String& packId, const Sound& sound, bool playWhenReady,
                                bool ok, const juce::File& file, const juce::String& error)
{
    // The state cell changes in either case, from the dots to the check mark or to nothing.
    table.repaint();

    if (! ok)
    {
        showStatus (error);
        return;
    }

    // A sound of a pack that is no longer shown is ready for a later drag, but does not play.
    if (playWhenReady && packId == pack.id && processor.startPreview (file))
    {
        // Set only once the preview has really started, so a file that cannot be played marks no
        // row.
        playingKey = sound.chemin;

        // The marks follow the preview only while it plays.
        startTimer (66);
    }
}

juce::String SoundsPanel::downloadKey (const Sound& sound) const
{
    // Built with the pack shown at the moment, so it holds only for sounds of that pack.
    return LibraryClient::soundFile (pack, sound).getFullPathName();
}

bool SoundsPanel::isPlaying (const Sound& row) const
{
    // The transport is asked as well because the key outlives the end of a preview until the next
    // timer tick. An empty key means no preview, not a sound with an empty path.
    return playingKey.isNotEmpty() && row.chemin == playingKey && processor.transport.isPlaying();
}
