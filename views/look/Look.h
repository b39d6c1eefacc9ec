#pragma once

#include "client/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

/** What every view shares: the interface language, the palette, widget styling, the cover
    drawing, the display formatters and the one way of opening a web page. Message thread. */

/** True when every interface text is French. Written by the editor's constructor and the
    language button only; shared by every plug-in instance of the process. */
extern bool frenchInterface;

/** The French or the English text by `frenchInterface`, read as UTF-8; null gives "". */
juce::String localised (const char* english, const char* french);

/** " · ": placed between attributes that share one line of text. */
extern const juce::String attributeSeparator;

namespace palette
{
    inline const juce::Colour background       { 0xff0e111a };
    inline const juce::Colour panel            { 0xff171c29 };
    inline const juce::Colour border           { 0xff2a3140 };
    inline const juce::Colour text             { 0xffeef1f5 };
    inline const juce::Colour textDim          { 0xff7c8a95 };
    inline const juce::Colour accent           { 0xff5d9dd6 };
    inline const juce::Colour accentLight      { 0xff76b3ec };
    inline const juce::Colour coverPlaceholder { 0xff1e2433 };
}

/** Makes DejaVu Sans the look's sans-serif typeface when the system has it. The framework
    draws no glyph from a fallback font, and the first sans it would pick on its own
    (Verdana, Liberation Sans, ...) may lack "✓" or "œ". */
void useInterfaceTypeface (juce::LookAndFeel& look);

/** The framework's look, with the keyboard focus marked so that it shows on every button
    colour: a ring of the accent on dark buttons, of the text colour on accent ones. (The
    framework only shifts the fill's saturation, which on the dark buttons nobody can see.) */
class InterfaceLook final : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;

    /** The colour of the focus ring on a button filled with `fill`. */
    static juce::Colour focusRingOn (juce::Colour fill);
};

void styleComboBox (juce::ComboBox& box);
void styleTextEditor (juce::TextEditor& editor, const juce::String& placeholder);
void styleTabButton (juce::TextButton& button, bool selected);

/** A pack cover filling a rounded rectangle; the placeholder colour without an image. */
void drawCover (juce::Graphics& g, const juce::Image* image, juce::Rectangle<float> area, float cornerRadius);

juce::String formatDuration (double seconds);
bool isOneShotAdlib (const Sound& sound);
juce::String layerDisplayName (const Sound& sound);
juce::String formatPrice (double price);
std::pair<int, int> parseBpmRange (const juce::String& text);

/** C's atoi, except that digits past an int's range stop at its limit instead of overflowing. */
int saturatingAtoi (const juce::String& text);
juce::String languageLabel (const juce::String& code);
juce::String genreLabel (const juce::String& key);

//==============================================================================
/** True for an absolute http or https address with a host, and nothing a browser
    command line could mistake for something else. */
bool isOpenableWebAddress (const juce::String& address);

/** Opens a web page in the user's browser through the first of xdg-open, x-www-browser and
    sensible-browser found on the PATH, without a shell: the address is its one argument. False
    when nothing was started: anything but an absolute http or https address, or no launcher.
    The message thread never waits for the launcher: when it fails within its first seconds,
    `onFailure` runs later on the message thread (the caller checks that it is still wanted). */
bool openInBrowser (const juce::String& address, std::function<void()> onFailure = {});

/** What starts the browser in place of the system's launcher when set; tests set one that
    records the address. */
using BrowserOpener = std::function<bool (const juce::String& address)>;
BrowserOpener& browserOpener();
