/*
 * Presents one store pack: its header, an action button, the waveform of its extract and a list of
 * its contents. showStorePack() resets the view and then asks the client for the extract, if there
 * is one, and for the sounds; an answer is dropped when the view is gone or shows another pack.
 * rebuildContents() turns the sounds into `contentRows`, which the list paints and clicks by
 * index. Playback runs in the processor, while a timer moves the playhead and puts the button back
 * when the sound ends. Buying, claiming and opening are passed on to callbacks.
 */
#include "StoreDetail.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

#include <set>

namespace
{
    juce::String previewText()    { return localised ("Preview", "Écouter"); }

    void styleButton (juce::TextButton& button, juce::Colour off, juce::Colour textOff)
    {
        button.setColour (juce::TextButton::buttonColourId, off);
        button.setColour (juce::TextButton::buttonOnColourId, palette::accent);
        button.setColour (juce::TextButton::textColourOffId, textOff);
        button.setColour (juce::TextButton::textColourOnId, palette::background);
        // JUCE's own look-and-feel draws the outline of a text button in the combo box's outline
        // colour.
        button.setColour (juce::ComboBox::outlineColourId, palette::border);
    }
}

// The thumbnail keeps one point for every 512 samples of the extract and uses the processor's
// formats to read the file.
StoreDetail::StoreDetail (LibraryProcessor& processorToUse)
    : licenceTick (localised ("I accept the licence", "J'accepte la licence")),
      newsletterTick (localised ("Join the plimso.tovél updates (what this free pack is exchanged for)",
                                 "Je m'inscris aux nouveautés plimso.tovél (la contrepartie de ce pack gratuit)")),
      processor (processorToUse),
      previewButton (previewText()),
      thumbnail (512, processorToUse.formatManager, thumbnailCache)
{
    contentsList.setColour (juce::ListBox::backgroundColourId, palette::background);
    contentsList.setRowHeight (24);
    contentsList.updateContent();
    addChildComponent (contentsList);

    styleButton (actionButton, palette::accent, palette::background);
    styleButton (previewButton, palette::panel, palette::text);

    // No pack yet: nothing to buy or play.
    addChildComponent (actionButton);
    addChildComponent (previewButton);

    statusLabel.setColour (juce::Label::textColourId, palette::textDim);
    statusLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    statusLabel.setJustificationType (juce::Justification::topLeft);
    // The label's height depends on its text, so a new text means a new layout.
    statusLabel.onTextSet = [this] { resized(); };
    addAndMakeVisible (statusLabel);

    for (auto* tick : { &licenceTick, &newsletterTick })
    {
        tick->setColour (juce::ToggleButton::textColourId, palette::textDim);
        tick->setColour (juce::ToggleButton::tickColourId, palette::accentLight);
        tick->setColour (juce::ToggleButton::tickDisabledColourId, palette::border);
        // Added hidden; showStorePack() shows the two ticks only for a free pack that is not owned
        // yet.
        addChildComponent (*tick);
    }

    actionButton.onClick = [this] { onActionClicked(); };
    previewButton.onClick = [this] { togglePreview(); };
    // The thumbnail reads its file in the background and reports progress to this listener, which
    // repaints.
    thumbnail.addChangeListener (this);
}

StoreDetail::~StoreDetail()
{
    *aliveFlag = false;
    // The view stops listening before its members are destroyed, so no report reaches a
    // half-destroyed object.
    thumbnail.removeChangeListener (this);
}

bool StoreDetail::isPlaying() const
{
    return processor.transport.isPlaying();
}

//==============================================================================
void StoreDetail::showStorePack (const StorePack& packToShow, const juce::Image& coverToShow)
{
    // The extract being played belongs to the pack that is leaving. If the timer is running, its
    // next tick finds nothing playing, removes the playhead and stops.
    processor.stopPreview();

    pack = packToShow;
    cover = coverToShow;
    statusLabel.setText ({}, juce::dontSendNotification);

    // Ownership is tested first, so a free pack that is already owned offers to open it, not to
    // get it again.
    if (pack.possede)
        actionButton.setButtonText (localised ("Open in My library", "Ouvrir dans ma bibliothèque"));
    else if (pack.gratuit)
        actionButton.setButtonText (localised ("Get it free", "Obtenir gratuitement"));
    else
        actionButton.setButtonText (localised ("Buy  ", "Acheter  ") + formatPrice (pack.prix_actuel));

    const auto hasPack = pack.id.isNotEmpty();
    previewButton.setButtonText (previewText());
    // Stays disabled until onExtractReady() has a file to play.
    previewButton.setEnabled (false);
    actionButton.setEnabled (hasPack);
    actionButton.setVisible (hasPack);
    previewButton.setVisible (hasPack);
    contentsList.setVisible (hasPack);

    // Both ticks start empty for every pack, so consent given for one free pack does not carry
    // over to the next.
    const auto showTicks = hasPack && pack.gratuit && ! pack.possede;

    for (auto* tick : { &licenceTick, &newsletterTick })
    {
        tick->setVisible (showTicks);
        tick->setToggleState (false, juce::dontSendNotification);
    }

    // The old waveform and file go before the new request, so the previous extract can neither be
    // seen nor played while the new one loads.
    thumbnail.clear();
    extractFile = juce::File();
    sounds.clear();
    // With no sounds yet this empties the list. The ad-lib group keeps its open or closed state
    // from one pack to the next.
    rebuildContents();
    // After the ticks have been shown or hidden, because the layout gives them room only while
    // they are visible.
    resized();
    repaint();

    if (! hasPack)
        return;

    const auto alive = aliveFlag;
    const auto id = pack.id;

    // A pack without an extract sends no request, and its preview button stays disabled.
    if (pack.extrait.isNotEmpty())
        processor.client.fetchExtract (pack, [this, alive, id] (bool ok, juce::File file)
        {
            // The flag comes first, so `pack` is not read once the view is gone. If B has been
            // chosen since A was asked for, the ids differ and A's extract is dropped.
            if (*alive && id == pack.id)
                onExtractReady (ok, file);
        });

    processor.client.fetchStoreSounds (pack.id, [this, alive, id] (bool ok, juce::Array<Sound> list, juce::String error)
    {
        if (*alive && id == pack.id)
            onContentsReady (ok, std::move (list), error);
    });
}

void StoreDetail::showCover (const juce::String& packId, const juce::Image& image)
{
    if (pack.id.isEmpty() || packId != pack.id)
        return;

    cover = image;
    repaint (coverBox());
}

void StoreDetail::onExtractReady (bool ok, juce::File file)
{
    if (! ok)
        return;

    extractFile = file;
    // The thumbnail takes ownership of the source, so it is not deleted here.
    thumbnail.setSource (new juce::FileInputSource (file));
    previewButton.setEnabled (true);
}

void StoreDetail::onContentsReady (bool ok, juce::Array<Sound> list, juce::String)
{
    // The list stays empty, as showStorePack() left it.
    if (! ok)
        return;

    sounds = std::move (list);
    rebuildContents();
}

// Makes one pass over the sounds: the first sound of each layer gives a row, section headers go in
// between, and ad-libs are collected for a group at the end. A header is added when the section
// differs from the row before, so sounds have to come grouped by section: Intro, Drop, Intro would
// give three headers.
void StoreDetail::rebuildContents()
{
    contentRows.clear();

    // Starts empty, so sounds without a section at the top of the list get no header.
    juce::String lastSection;
    juce::Array<ContentRow> adlibs;
    juce::StringArray seen;

    for (const auto& sound : sounds)
    {
        // The wet and dry versions of one layer make one row.
        const auto key = sound.section + "|" + sound.couche + "|" + sound.categorie;

        if (seen.contains (key))
            continue;

        seen.add (key);

        ContentRow row { layerDisplayName (sound), "Wet + Dry" };

        // A sound at bar 5 gets "bar 5" after the versions; bar 1 and one-shots get nothing.
        if (sound.categorie != "One-Shots" && sound.mesure >= 2)
            row.detail << attributeSeparator << localised ("bar ", "mesure ") << sound.mesure;

        if (! isOneShotAdlib (sound))
        {
            if (sound.section != lastSection)
            {
                lastSection = sound.section;
                contentRows.add ({ sound.section, {}, true, false });
            }

            contentRows.add (row);
        }
        else
        {
            // Ad-libs stand outside the section headers, so each names its section in its own
            // detail text.
            if (sound.section.isNotEmpty())
                row.detail = sound.section + attributeSeparator + row.detail;

            adlibs.add (row);
        }
    }

    if (! adlibs.isEmpty())
    {
        // The count shows even while the group is closed: seven ad-libs give ">  Ad-libs (7)". The
        // last value marks the row that listBoxItemClicked() reacts to.
        contentRows.add ({ juce::String (adlibsExpanded ? "v  " : ">  ") + "Ad-libs (" + juce::String (adlibs.size()) + ")",
                           {}, true, true });

        if (adlibsExpanded)
            contentRows.addArray (adlibs);
    }

    contentsList.updateContent();
    // The rows can change while their number stays the same, so the repaint is asked for
    // explicitly.
    contentsList.repaint();
}

//==============================================================================
void StoreDetail::onActionClicked()
{
    // With no pack shown there is nothing to buy, claim or open.
    if (pack.id.isEmpty())
        return;

    // Both callbacks are members of one type, so this binds a reference to one of them without a
    // copy. A callback that was not set is skipped.
    if (const auto& callback = pack.possede ? onOpenInLibrary : onAction)
        callback (pack);
}

void StoreDetail::togglePreview()
{
    if (isPlaying())
    {
        // The button changes at once; the playhead goes at the timer's next tick.
        processor.stopPreview();
        previewButton.setButtonText (previewText());
        return;
    }

    // The file is checked at the click, since it may have been removed after it arrived. If the
    // processor refuses it, the button keeps its text.
    if (extractFile.existsAsFile() && processor.startPreview (extractFile))
    {
        previewButton.setButtonText ("Stop");

        // The playhead moves only while the extract plays. Playing from now: an extract that
        // its decoder refuses stops before the first tick, and the button follows.
        wasPlaying = true;
        startTimer (50);
    }
}

int StoreDetail::playheadX() const
{
    // In a view 432 px wide the inner width is 400, so a quarter of the extract puts the playhead
    // at 16 + 100 = 116.
    return 16 + (int) (processor.previewProgress() * juce::jmax (0, getWidth() - 32));
}

void StoreDetail::timerCallback()
{
    const auto playing = isPlaying();

    // Only when the playhead moves by a pixel, and once more to remove it.
    const auto playhead = playing ? playheadX() : -1;

    // A real playhead is never left of 16, so -1 always differs from it and the end of playback
    // gets its one repaint.
    if (playhead != paintedPlayhead)
    {
        paintedPlayhead = playhead;
        // One pixel wider on each side, because at full progress the line stands just past the
        // box: at 416 when the box covers 16 to 415.
        repaint (waveformBox().expanded (1, 0));
    }

    // The extract played to its end by itself: the button offers to play it again.
    if (wasPlaying && ! playing)
        previewButton.setButtonText (previewText());

    // Kept for the next tick, which recognises the end of playback by comparing the two.
    wasPlaying = playing;

    // Nothing moves until the next preview, which starts the timer again.
    if (! playing)
        stopTimer();
}

void StoreDetail::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Comes repeatedly while the thumbnail reads the file, so the waveform grows on screen as it
    // loads.
    repaint();
}

//==============================================================================
int StoreDetail::getNumRows()
{
    return contentRows.size();
}

void StoreDetail::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (rowNumber, contentRows.size()))
        return;

    const auto& row = contentRows.getReference (rowNumber);

    if (row.isHeader)
    {
        g.setColour (row.isGroup ? palette::accentLight : palette::textDim);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText (row.text, 4, 0, width - 8, height, juce::Justification::bottomLeft, true);
        return;
    }

    // A row no wider than its two 4-px margins has no room for the line.
    if (width > 8)
    {
        g.setColour (palette::border);
        g.fillRect (4, height - 1, width - 8, 1);
    }

    g.setColour (palette::text);
    g.setFont (juce::Font (13.0f, juce::Font::plain));
    // The name has the left half of the row and the detail the right half, so long texts are
    // shortened instead of overlapping.
    g.drawText (row.text, 12, 0, width / 2, height, juce::Justification::centredLeft, true);

    g.setColour (palette::textDim);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (row.detail, width / 2, 0, width / 2 - 6, height, juce::Justification::centredRight, true);
}

void StoreDetail::listBoxItemClicked (int rowNumber, const juce::MouseEvent&)
{
    if (juce::isPositiveAndBelow (rowNumber, contentRows.size()) && contentRows.getReference (rowNumber).isGroup)
    {
        adlibsExpanded = ! adlibsExpanded;
        // Rebuilding clears the rows, so no reference to the clicked one may be kept across this
        // call.
        rebuildContents();
    }
}

//==============================================================================
void StoreDetail::resized()
{
    auto area = getLocalBounds().reduced (16);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    const auto fullWidth = area.getWidth();

    // The 88-px cover and a gap of 12. paint() draws into this space, so it has to agree with
    // coverBox().
    area.removeFromTop (100);

    auto buttons = area.removeFromTop (32);
    // At most half the width, to leave room for the preview button: 190 px when 400 are available,
    // 150 when there are 300.
    actionButton.setBounds (buttons.removeFromLeft (juce::jmin (fullWidth / 2, 190)));
    buttons.removeFromLeft (8);
    previewButton.setBounds (buttons.removeFromLeft (juce::jmin (100, buttons.getWidth())));

    // Room for the waveform. The buttons end at y 148, waveformBox() covers 158 to 202 and the
    // list starts at 212, which leaves 10 px on either side. A change here needs the same change
    // there.
    area.removeFromTop (64);

    // The lower parts are taken from the bottom up, and the contents list gets what remains.
    statusLabel.setBounds (area.removeFromBottom (statusHeight (fullWidth)));

    if (newsletterTick.isVisible())
    {
        newsletterTick.setBounds (area.removeFromBottom (24));
        licenceTick.setBounds (area.removeFromBottom (24));
        area.removeFromBottom (4);
    }

    contentsList.setBounds (area);
}

int StoreDetail::statusHeight (int width) const
{
    // The lines that the label's drawing gives its text at this width, one font height each.
    const auto font = statusLabel.getFont();
    const auto border = statusLabel.getBorderSize();
    juce::GlyphArrangement layout;
    // Wraps the text at the width inside the label's border. At least 1 px is kept, so a very
    // narrow view still gives the layout a valid width.
    layout.addJustifiedText (font, statusLabel.getText(), 0.0f, 0.0f,
                             (float) juce::jmax (1, width - border.getLeftAndRight()), juce::Justification::topLeft);

    // The glyphs of one line share a baseline, so the number of different baselines is the number
    // of lines.
    std::set<float> baselines;

    for (int i = 0; i < layout.getNumGlyphs(); ++i)
        baselines.insert (layout.getGlyph (i).getBaselineY());

    const auto lines = (int) baselines.size();
    // With a 12-px font and a border of 2 in all, four lines need 50 px. Two lines would need 26
    // and, like an empty text, get the minimum of 34.
    return juce::jmax (34, (int) std::ceil ((float) lines * font.getHeight()) + border.getTopAndBottom());
}

juce::Rectangle<int> StoreDetail::coverBox() const
{
    const auto innerWidth = juce::jmax (0, getWidth() - 32);
    const auto innerHeight = juce::jmax (0, getHeight() - 32);
    return { 16, 16, juce::jmin (innerWidth, 88), juce::jmin (innerHeight, 88) };
}

juce::Rectangle<int> StoreDetail::waveformBox() const
{
    const auto innerWidth = juce::jmax (0, getWidth() - 32);
    const auto innerHeight = juce::jmax (0, getHeight() - 32);
    const auto headerHeight = juce::jmin (innerHeight, 88);
    const auto top = 16 + headerHeight + 54;
    // Cut off at the bottom margin: in a view 200 px high the box runs from 158 to 184, and in a
    // lower one its height falls to 0.
    const auto bottom = juce::jmin (top + 44, 16 + innerHeight);
    return { 16, top, innerWidth, juce::jmax (0, bottom - top) };
}

void StoreDetail::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (palette::background);
    g.setColour (palette::border);
    g.fillRect (0, 0, 1, h);

    if (pack.id.isEmpty())
    {
        g.setColour (palette::textDim);
        g.setFont (juce::Font (13.0f, juce::Font::plain));
        g.drawFittedText (localised ("Pick a pack to see what's inside.", "Choisis un pack pour voir son contenu."),
                          20, 20, juce::jmax (0, w - 40), juce::jmax (0, h - 40), juce::Justification::centred, 2);
        // The child components are hidden while there is no pack, so this text has the view to
        // itself.
        return;
    }

    const auto innerWidth = juce::jmax (0, w - 32);
    const auto innerHeight = juce::jmax (0, h - 32);
    const auto headerHeight = juce::jmin (innerHeight, 88);
    const auto headerBottom = 16 + headerHeight;

    // Header: cover, then the text column beside it.
    const auto coverSide = coverBox().getWidth();
    drawCover (g, &cover, coverBox().toFloat(), 6.0f);

    // In a narrow view the gap shrinks before the text width could become negative.
    const auto gap = juce::jmin (12, innerWidth - coverSide);
    const auto x = 16 + coverSide + gap;
    const auto textWidth = innerWidth - coverSide - gap;

    const auto box = [headerBottom, x, textWidth] (int y, int height)
    {
        // Lines that do not fit in the header are cut, down to nothing. In a view 80 px high the
        // header ends at 64, so the text box at 58 keeps 6 of its 34 px.
        return juce::Rectangle<int> (x, y, textWidth, juce::jlimit (0, height, headerBottom - y));
    };

    g.setColour (palette::text);
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    g.drawFittedText (pack.nom, box (16, 24), juce::Justification::centredLeft, 1);

    juce::String attributes;

    // An empty genre or language is left out together with its separator, so none is left hanging
    // at either end.
    if (const auto genre = genreLabel (pack.genre); genre.isNotEmpty())
        attributes << genre << attributeSeparator;

    attributes << pack.bpm << " BPM" << attributeSeparator << pack.tonalite;

    if (const auto language = languageLabel (pack.langue); language.isNotEmpty())
        attributes << attributeSeparator << language;

    g.setColour (palette::textDim);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawFittedText (attributes, box (40, 18), juce::Justification::centredLeft, 1);
    // The pack's catch line comes first, and the description of its contents stands in when there
    // is none.
    g.drawFittedText (pack.accroche.isNotEmpty() ? pack.accroche : pack.contenu, box (58, 34),
                      juce::Justification::topLeft, 2);

    // Waveform of the extract, with the playhead while it plays.
    const auto wave = waveformBox();
    g.setColour (palette::panel);
    g.fillRoundedRectangle (wave.toFloat(), 6.0f);

    // The length is 0 until the extract has been handed to the thumbnail, so before that a text
    // takes the waveform's place.
    if (thumbnail.getTotalLength() > 0.0)
    {
        g.setColour (palette::accentLight.withAlpha ((juce::uint8) 140));
        thumbnail.drawChannels (g, wave.reduced (4), 0.0, thumbnail.getTotalLength(), 1.0f);

        if (isPlaying())
        {
            g.setColour (palette::text);
            g.fillRect (playheadX(), wave.getY(), 1, wave.getHeight());
        }
    }
    else
    {
        g.setColour (palette::textDim);
        g.setFont (juce::Font (12.0f, juce::Font::plain));
        g.drawText (pack.extrait.isNotEmpty() ? localised ("Loading preview...", "Chargement de l'extrait...")
                                              : localised ("No preview", "Pas d'extrait"),
                    wave, juce::Justification::centred, true);
    }
}
