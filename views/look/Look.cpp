#include "Look.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

bool frenchInterface = false;

const juce::String attributeSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");

juce::String localised (const char* english, const char* french)
{
    const char* chosen = frenchInterface ? french : english;
    return chosen != nullptr ? juce::String::fromUTF8 (chosen) : juce::String();
}

//==============================================================================
void styleComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, palette::panel);
    box.setColour (juce::ComboBox::outlineColourId, palette::border);
    box.setColour (juce::ComboBox::textColourId, palette::text);
    box.setColour (juce::ComboBox::arrowColourId, palette::textDim);
}

void styleTextEditor (juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setColour (juce::TextEditor::backgroundColourId, palette::background);
    editor.setColour (juce::TextEditor::outlineColourId, palette::border);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, palette::accentLight);
    editor.setColour (juce::TextEditor::textColourId, palette::text);
    editor.setTextToShowWhenEmpty (placeholder, palette::textDim);
    editor.setFont (juce::Font (14.0f, juce::Font::plain));
    editor.setIndents (10, 7);
}

void styleTabButton (juce::TextButton& button, bool selected)
{
    button.setColour (juce::TextButton::buttonColourId, selected ? palette::accent : palette::panel);
    button.setColour (juce::TextButton::buttonOnColourId, palette::accent);
    button.setColour (juce::TextButton::textColourOffId, selected ? palette::background : palette::text);
    button.setColour (juce::TextButton::textColourOnId, palette::background);
    // The framework's button look draws the outline in the combo box's outline colour.
    button.setColour (juce::ComboBox::outlineColourId, palette::border);
}

void drawCover (juce::Graphics& g, const juce::Image* image, juce::Rectangle<float> area, float cornerRadius)
{
    juce::Graphics::ScopedSaveState state (g);

    juce::Path outline;
    outline.addRoundedRectangle (area, cornerRadius);
    g.reduceClipRegion (outline);

    if (image != nullptr && image->isValid())
    {
        const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::fillDestination)
                                   .getTransformToFit (image->getBounds().toFloat(), area);
        if (! g.isClipEmpty())
            g.drawImageTransformed (*image, placement);
    }
    else
    {
        g.setColour (palette::coverPlaceholder);
        g.fillRect (area);
    }
}

//==============================================================================
juce::String formatDuration (double seconds)
{
    // Truncated toward zero, saturating where a double would not fit an int.
    const auto limit = (double) std::numeric_limits<int>::max();
    const int n = std::isfinite (seconds) ? (int) juce::jlimit (-limit, limit, seconds) : 0;
    return juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
}

bool isOneShotAdlib (const Sound& sound)
{
    return sound.categorie == "One-Shots" || sound.couche.containsIgnoreCase ("Adlib");
}

juce::String layerDisplayName (const Sound& sound)
{
    if (sound.categorie == "One-Shots")
        return sound.couche.replace ("OneShot ", "").replace ("Adlib", "Ad-lib") + " (one-shot)";

    struct Layer { const char* text; const char* french; const char* english; };
    static constexpr Layer layers[] = {
        { "HarmHigh",  "Harmonie haute",                  "High harmony" },
        { "HarmLow",   "Harmonie basse",                  "Low harmony" },
        { "FullStack", "Full stack (toutes les couches)", "Full stack (all layers)" },
        { "Adlibs",    "Ad-libs",                         "Ad-libs" },
    };

    auto name = sound.couche;
    for (const auto& layer : layers)
        name = name.replace (layer.text, localised (layer.english, layer.french));
    return name;
}

namespace
{
    // The framework's default tolerance for doubles: exact where either side is not finite.
    bool approximatelyEqual (double a, double b)
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<double>::min()
            || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    }
}

juce::String formatPrice (double price)
{
    const auto euro = juce::String::fromUTF8 (" \xe2\x82\xac");
    const auto whole = std::round (price);   // halves away from zero

    if (approximatelyEqual (price, whole))
    {
        // Written digit by digit: the framework's stream would give "1e+06" for a million.
        char digits[400];
        std::snprintf (digits, sizeof (digits), "%.0f", whole);
        return juce::String (digits) + euro;
    }

    return juce::String (price, 2) + euro;
}

namespace
{
    // C's atoi, but a run of digits past int's range stays at the range's end instead of overflowing.
    int saturatingAtoi (const juce::String& text)
    {
        auto p = text.getCharPointer();
        while (p.isWhitespace())
            ++p;

        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        juce::int64 value = 0;
        const juce::int64 limit = negative ? -(juce::int64) std::numeric_limits<int>::min()
                                           : (juce::int64) std::numeric_limits<int>::max();
        while (*p >= '0' && *p <= '9')
        {
            value = std::min (limit, value * 10 + (juce::int64) (p.getAndAdvance() - '0'));
        }

        return (int) (negative ? -value : value);
    }
}

std::pair<int, int> parseBpmRange (const juce::String& text)
{
    const auto trimmed = text.trim();
    const int dash = trimmed.indexOfChar ('-');

    const int low = saturatingAtoi (dash >= 0 ? trimmed.substring (0, dash).trim() : trimmed);
    const int other = dash >= 0 ? saturatingAtoi (trimmed.substring (dash + 1).trim()) : low;
    return { low, std::max (low, other) };
}

juce::String languageLabel (const juce::String& code)
{
    if (code == "fr")     return "FR";
    if (code == "en")     return "EN";
    if (code == "fr_en")  return "FR / EN";
    return {};
}

juce::String genreLabel (const juce::String& key)
{
    static const std::map<juce::String, juce::String> labels {
        { "house", "House" },
        { "techno", "Techno" },
        { "melodic_techno", "Melodic Techno" },
        { "afro_house", "Afro House" },
        { "progressive_house", "Progressive House" },
        { "trance", "Trance" },
        { "dubstep", "Dubstep" },
        { "drum_and_bass", "Drum & Bass" },
        { "future_bass", "Future Bass" },
        { "hardstyle", "Hardstyle" },
        { "electro_pop", "Electro Pop" },
        { "pop", "Pop" },
    };

    if (key == "autre")
        return frenchInterface ? "Autre" : "Other";

    const auto found = labels.find (key);
    return found != labels.end() ? found->second : key;
}

//==============================================================================
bool isOpenableWebAddress (const juce::String& address)
{
    juce::String rest;
    if (address.startsWithIgnoreCase ("http://"))
        rest = address.substring (7);
    else if (address.startsWithIgnoreCase ("https://"))
        rest = address.substring (8);
    else
        return false;

    // No white space, control character or character that an address must percent-encode:
    // the opener is a script that may hand the text on to other programs.
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= ' ' || *p == 0x7f || juce::CharPointer_ASCII ("\"`<>\\^{|}").indexOf (*p) >= 0)
            return false;

    auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                         .upToFirstOccurrenceOf ("?", false, false)
                         .upToFirstOccurrenceOf ("#", false, false);
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    juce::String host;
    if (authority.startsWithChar ('['))
    {
        if (! authority.containsChar (']'))
            return false;
        host = authority.substring (1).upToFirstOccurrenceOf ("]", false, false);
        return host.isNotEmpty() && host.containsOnly ("0123456789abcdefABCDEF:.");
    }

    host = authority.upToFirstOccurrenceOf (":", false, false);
    return host.isNotEmpty()
        && host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
        && ! host.startsWithChar ('-');
}

namespace
{
    // Starts `program address` detached, with no shell in between: the address is one argument.
    // The child forks once more and exits, so nothing is left for us to reap later.
    bool launchDetached (const char* program, const juce::String& address)
    {
        const std::string url = address.toStdString();
        char* const argv[] = { const_cast<char*> (program), const_cast<char*> (url.c_str()), nullptr };

        const pid_t child = fork();
        if (child < 0)
            return false;

        if (child == 0)
        {
            setsid();
            if (fork() == 0)
            {
                execvp (program, argv);
                _exit (127);
            }
            _exit (0);
        }

        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    bool openWithSystemBrowser (const juce::String& address)
    {
        for (auto* program : { "xdg-open", "x-www-browser", "sensible-browser" })
        {
            const auto found = juce::File ("/usr/bin").getChildFile (program);
            if (found.existsAsFile())
                return launchDetached (found.getFullPathName().toRawUTF8(), address);
        }
        return false;
    }
}

BrowserOpener& browserOpener()
{
    static BrowserOpener opener = openWithSystemBrowser;
    return opener;
}

bool openInBrowser (const juce::String& address)
{
    if (! isOpenableWebAddress (address))
        return false;

    auto& opener = browserOpener();
    return opener != nullptr && opener (address);
}
