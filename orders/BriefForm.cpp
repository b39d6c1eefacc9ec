/*
 * Lays the order form out from top to bottom and paints the parts of it that are not widgets.
 * layoutForm moves a y position down the page, gives the widgets their bounds and records the
 * summary box, the captions and the drop zone; Form::paint later draws from those records. Both
 * measure the summary's lines with textLineHeight, so its heights and the widths passed to it must
 * suit both. The layout has to run again when the formula, a widget's visibility or the viewport's
 * width changes.
 */
#include "CustomPanel.h"

#include "views/look/Look.h"

#include <cmath>

namespace
{
    // Marks a place in the caption list: layoutForm records where the price goes, and paint draws
    // the current price when it meets this text. A toggle can thus change the price with a repaint
    // and no new layout.
    const juce::String priceMarker ("__price__");

    // The indent of a content line behind its bullet.
    constexpr int bulletIndent = 14;

    juce::Font contentFont()    { return juce::Font (12.5f, juce::Font::plain); }

    /** Removes up to `amount` pixels from the top of the area and returns them. */
    juce::Rectangle<int> take (juce::Rectangle<int>& area, int amount)
    {
        return area.removeFromTop (juce::jmin (amount, area.getHeight()));
    }

    // A progress from 0 up to but not including 1 means that an upload is running; -1 and 1 both
    // fall through to the file itself. The cast cuts the percentage down, so 0.426 shows as 42 %.
    juce::String dropZoneText (const CustomPanel& panel)
    {
        const auto& file = panel.instrumentalFile;
        const auto progress = panel.uploadProgress;

        if (progress >= 0.0f && progress < 1.0f)
            return localised ("Sending ", "Envoi ") + file.getFileName() + "  "
                 + juce::String ((int) (progress * 100.0f)) + " %";

        if (file == juce::File() || ! file.existsAsFile())
            return localised ("Drop your instrumental here (from Ableton or the Finder)",
                              "Glisse ton instru ici (depuis Ableton ou le Finder)");

        const auto size = juce::jmax ((juce::int64) 0, file.getSize());
        return juce::String::fromUTF8 ("\xe2\x9c\x93  ") + file.getFileName() + "  ("
             + juce::String ((double) size / 1048576.0, 1) + " MB)";
    }
}

int textLineHeight (const juce::String& text, int width)
{
    // The text gets what the bullet's indent leaves: at a width of 268 that is 254 pixels, so a
    // line measuring 254 takes one row (19) and one measuring 255 takes two (34). Two rows are
    // also the most that paint draws.
    const auto measured = std::ceil (contentFont().getStringWidthFloat (text));
    return measured > (float) (width - bulletIndent) ? 34 : 19;
}

//==============================================================================
void CustomPanel::placeField (int& y, int W, const juce::String& caption, juce::Component& component, int height)
{
    // The caption takes 18 pixels, the widget starts 20 below y, and 12 stay free under it: a
    // height of 32 moves y on by 64.
    captions.push_back ({ caption, { 16, y, W - 32, 18 } });
    component.setBounds (16, y + 20, W - 32, height);
    y += height + 32;
}

void CustomPanel::placeFieldPair (int& y, int W, const juce::String& captionL, juce::Component& componentL,
                                  const juce::String& captionR, juce::Component& componentR)
{
    // The 42 pixels are two outer margins of 16 and a gap of 10. With W at 300 each half is 129
    // wide, and the right one runs from 155 to 284.
    const int half = (W - 42) / 2;
    captions.push_back ({ captionL, { 16, y, half, 18 } });
    captions.push_back ({ captionR, { half + 26, y, half, 18 } });
    componentL.setBounds (16, y + 20, half, 32);
    componentR.setBounds (half + 26, y + 20, half, 32);
    y += 64;
}

void CustomPanel::layoutForm()
{
    // Twelve pixels are kept back for the vertical scroll bar, which is 8 thick. The form does not
    // shrink below 300.
    const int W = juce::jmax (formViewport.getWidth() - 12, 300);
    // Placing a field appends its caption, so those of the previous layout would be painted too if
    // they stayed.
    captions.clear();
    int y = 16;

    // 48 is what paint takes before the lines: 26 for the name, 18 for the payment note and a gap
    // of 4. Two one-row lines make the box 48 + 38 = 86 high.
    int summaryHeight = 48;
    for (const auto& line : contentLines (formulaAt (selectedFormula)))
        summaryHeight += textLineHeight (line, W - 32);

    summaryBox = { 16, y, W - 32, summaryHeight };
    y += summaryHeight + 12;

    placeField (y, W, localised ("Artist name", "Nom d'artiste"), artistNameEditor, 32);

    // Reads the widget's own flag, which selectFormula sets before it calls the layout; hidden
    // fields leave no gap.
    if (songEditor.isVisible())
        placeFieldPair (y, W, localised ("Song", "Chanson"), songEditor, localised ("By", "De"), originalArtistEditor);

    placeFieldPair (y, W, "Genre", genreBox, localised ("Vocal language", "Langue de la voix"), vocalLanguageBox);
    placeFieldPair (y, W, "BPM", bpmEditor, localised ("Key", "Tonalit\xc3\xa9"), keyEditor);

    captions.push_back ({ localised ("Your instrumental", "Ton instru"), { 16, y, W - 32, 18 } });
    dropZone = { 16, y + 20, W - 32, 70 };
    chooseFileButton.setBounds (W - 166, y + 96, 150, 26);
    y += 126;
    linkEditor.setBounds (16, y, W - 192, 26);
    y += 40;

    placeField (y, W, localised ("Your brief", "Ton brief"), messageEditor, 96);
    placeField (y, W, localised ("What you really don't want", "Ce que tu ne veux surtout pas"), toAvoidEditor, 52);
    // The French literal is split because a hex escape swallows the hex digits that follow it, and
    // c, a and e are hex digits.
    placeField (y, W, localised ("Ideal deadline", "\xc3\x89" "ch\xc3\xa9" "ance souhait\xc3\xa9" "e"), deadlineEditor, 32);

    if (exclusiveToggle.isVisible())
    {
        exclusiveToggle.setBounds (12, y, W - 28, 24);
        y += 28;
    }

    expressToggle.setBounds (12, y, W - 28, 24);
    y += 34;
    termsToggle.setBounds (12, y, W - 28, 24);
    y += 28;

    licenceButton.setBounds (36, y, 80, 24);
    termsOfSaleButton.setBounds (122, y, 110, 24);
    y += 34;

    captions.push_back ({ priceMarker, { 216, y, W - 232, 36 } });
    sendButton.setBounds (16, y, 190, 36);
    y += 46;

    statusLabel.setBounds (16, y, W - 32, 54);
    y += 60;

    callButton.setBounds (16, y, juce::jmin (W - 32, 330), 26);
    y += 40;

    form.setSize (W, y);
}

//==============================================================================
void CustomPanel::Form::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);

    const auto f = panel.formulaAt (panel.selectedFormula);

    // No object means that the offers have not arrived or that the selected index has no formula
    // in them.
    if (f.getDynamicObject() == nullptr)
    {
        g.setColour (palette::textDim);
        g.setFont (juce::Font());
        g.drawText (localised ("Loading...", "Chargement..."), getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    // The chosen formula's summary: name, payment note, then its content lines with bullets.
    const auto box = panel.summaryBox;
    auto area = box;

    g.setColour (palette::text);
    g.setFont (juce::Font (19.0f, juce::Font::bold));
    g.drawText (localisedField (f, "nom"), take (area, 26), juce::Justification::centredLeft, true);

    g.setColour (palette::accentLight);
    g.setFont (juce::Font (12.5f, juce::Font::bold));
    g.drawText (localisedField (f, "paiement"), take (area, 18), juce::Justification::centredLeft, true);

    g.setFont (contentFont());
    const auto lines = contentLines (f);

    if (! lines.isEmpty())
        take (area, 4);

    for (const auto& line : lines)
    {
        // The box is W - 32 wide, the width layoutForm measured with, so each row gets the height
        // reserved for it.
        const auto row = take (area, textLineHeight (line, box.getWidth()));

        g.setColour (palette::accentLight);
        g.fillEllipse ((float) box.getX() + 2.0f, (float) row.getY() + 6.0f, 4.0f, 4.0f);

        g.setColour (palette::textDim);
        g.drawFittedText (line, { box.getX() + bulletIndent, row.getY(), juce::jmax (0, box.getWidth() - bulletIndent), row.getHeight() },
                          juce::Justification::topLeft, 2);
    }

    // Captions and the price line.
    for (const auto& caption : panel.captions)
    {
        const auto& b = caption.bounds;

        if (caption.text == priceMarker)
        {
            g.setColour (palette::text);
            g.setFont (juce::Font (16.0f, juce::Font::bold));
            g.drawText (panel.priceForSelection(), b, juce::Justification::centredLeft, true);

            g.setColour (palette::textDim);
            g.setFont (juce::Font (11.5f, juce::Font::plain));
            g.drawText (localised ("only if you keep it", "seulement si tu gardes"),
                        b.getX() + 90, b.getY(), juce::jmax (0, b.getWidth() - 90), b.getHeight(),
                        juce::Justification::centredLeft, true);
        }
        else
        {
            g.setColour (palette::textDim);
            g.setFont (juce::Font (12.0f, juce::Font::bold));
            g.drawText (caption.text, b, juce::Justification::bottomLeft, true);
        }
    }

    // The instrumental's drop zone, with the upload's progress over it.
    const auto zone = panel.dropZone.toFloat();
    const bool hover = panel.dragHover;

    g.setColour (hover ? palette::accentLight.withAlpha ((juce::uint8) 0x1f) : palette::panel);
    g.fillRoundedRectangle (zone, 8.0f);

    g.setColour (hover ? palette::accentLight : palette::border);
    g.drawRoundedRectangle (zone.getX() + 0.5f, zone.getY() + 0.5f,
                            juce::jmax (0.0f, zone.getWidth() - 1.0f), juce::jmax (0.0f, zone.getHeight() - 1.0f),
                            8.0f, 1.5f);

    const auto progress = panel.uploadProgress;

    if (progress >= 0.0f && progress < 1.0f)
    {
        g.setColour (palette::accentLight.withAlpha ((juce::uint8) 0x4c));
        // The fill grows from the left: at 0.25, a zone 268 wide gets 67 pixels.
        g.fillRoundedRectangle (zone.withWidth (juce::jmax (0.0f, zone.getWidth() * progress)), 8.0f);
    }

    const auto& file = panel.instrumentalFile;
    g.setColour (file.existsAsFile() ? palette::text : palette::textDim);
    g.setFont (juce::Font (13.0f, juce::Font::plain));

    const auto zoneInt = panel.dropZone;
    g.drawFittedText (dropZoneText (panel),
                      { zoneInt.getX() + 12, zoneInt.getY() + 12,
                        juce::jmax (0, zoneInt.getWidth() - 24), juce::jmax (0, zoneInt.getHeight() - 24) },
                      juce::Justification::centred, 2);
}
