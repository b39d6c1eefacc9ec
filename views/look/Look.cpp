/*
 * Gives the views their shared styling, turns record fields and numbers into display text, and
 * opens web pages in a browser. Texts that depend on the language read `frenchInterface` at the
 * moment of the call, so a string already handed to a widget keeps its language until it is set
 * again. Opening a page is a chain: the address is checked, an installed opener takes it if there
 * is one, and otherwise a launcher found on PATH runs under a forked helper. A waiting thread
 * turns the helper's exit status into the failure callback; the list of these threads is shared by
 * the process and guarded by a mutex.
 */
#include "Look.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

bool frenchInterface = false;

const juce::String attributeSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");

juce::String localised (const char* english, const char* french)
{
    // The null test looks at the chosen text alone: ("A", nullptr) gives "A" in English and "" in
    // French.
    const char* chosen = frenchInterface ? french : english;
    return chosen != nullptr ? juce::String::fromUTF8 (chosen) : juce::String();
}

//==============================================================================
void useInterfaceTypeface (juce::LookAndFeel& look)
{
    // Listing the system's fonts is slow, so the answer is kept for the life of the process; a
    // font installed meanwhile goes unnoticed.
    static const bool available = juce::Font::findAllTypefaceNames().contains ("DejaVu Sans");
    if (available)
        look.setDefaultSansSerifTypefaceName ("DejaVu Sans");
}

juce::Colour InterfaceLook::focusRingOn (juce::Colour fill)
{
    // An accent fill differs from the accent by 0, so its ring takes the text colour; the dark
    // panel fill lies well beyond 0.25 and gets an accent ring.
    const auto nearAccent = std::abs (fill.getPerceivedBrightness() - palette::accent.getPerceivedBrightness()) < 0.25f;
    return nearAccent ? palette::text : palette::accent;
}

void InterfaceLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                          bool highlighted, bool down)
{
    // The framework paints first, or its fill would cover the ring.
    juce::LookAndFeel_V4::drawButtonBackground (g, button, background, highlighted, down);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (focusRingOn (background));
        // Inset by 2 px, the 2 px stroke reaches to 1 px from the edge, so the button's bounds
        // don't clip it.
        g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (2.0f), 5.0f, 2.0f);
    }
}

void InterfaceLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    juce::LookAndFeel_V4::drawToggleButton (g, button, highlighted, down);

    if (button.hasKeyboardFocus (false))
    {
        // Around the tick box, placed as the framework places it.
        const auto side = juce::jmin (15.0f, (float) button.getHeight() * 0.75f) * 1.1f;
        g.setColour (palette::accent);
        // At a height of 24 the side is 15 * 1.1 = 16.5 and the box starts at y = 3.75. Below a
        // height of 20 the box shrinks with the button, and the ring follows.
        g.drawRoundedRectangle (juce::Rectangle<float> (4.0f, ((float) button.getHeight() - side) * 0.5f, side, side).expanded (2.0f),
                                4.0f, 1.5f);
    }
}

void styleComboBox (juce::ComboBox& box)
{
    // Colours set on the widget itself take precedence over those of its look.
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
    // Font and text colour apply to text added from now on, so style an editor before filling it.
    editor.setFont (juce::Font (14.0f, juce::Font::plain));
    editor.setIndents (10, 7);
}

void styleTabButton (juce::TextButton& button, bool selected)
{
    // Selection is shown through the "off" colours, without touching the toggle state. When the
    // selection moves, both the old and the new tab must be styled again.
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
    // The clip rounds the corners of picture and placeholder alike, and cuts what overflows the
    // area; the saved state lifts it again on return.
    g.reduceClipRegion (outline);

    if (image != nullptr && image->isValid())
    {
        // Keeps the proportions and centres the picture: 200 x 100 in a 100 x 100 area is drawn at
        // full size and loses 50 px at the left and right.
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
    // NaN and infinity show as 0:00. The clamp must precede the cast, which is undefined for a
    // value outside int's range. 125.9 becomes 125 and then "2:05"; minutes don't carry into
    // hours, so 3600 gives "60:00".
    const int n = std::isfinite (seconds) ? (int) juce::jlimit (-limit, limit, seconds) : 0;
    return juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
}

bool isOneShotAdlib (const Sound& sound)
{
    // Either test is enough: the category must match exactly, while the layer may contain the word
    // in any case.
    return sound.categorie == "One-Shots" || sound.couche.containsIgnoreCase ("Adlib");
}

juce::String layerDisplayName (const Sound& sound)
{
    // "OneShot Adlib 3" becomes "Ad-lib 3 (one-shot)" in both languages.
    if (sound.categorie == "One-Shots")
        return sound.couche.replace ("OneShot ", "").replace ("Adlib", "Ad-lib") + " (one-shot)";

    struct Layer { const char* text; const char* french; const char* english; };
    static constexpr Layer layers[] = {
        { "HarmHigh",  "Harmonie haute",                  "High harmony" },
        { "HarmLow",   "Harmonie basse",                  "Low harmony" },
        { "FullStack", "Full stack (toutes les couches)", "Full stack (all layers)" },
        { "Adlibs",    "Ad-libs",                         "Ad-libs" },
    };

    // Each replacement works on the result of the one before, so no translation may contain the
    // key of a later entry. Text around a key survives: "HarmHigh 2" gives "High harmony 2". A
    // name without a key comes back unchanged.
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
        // The difference of two equal infinities is NaN, which would fail the tolerance test
        // below; plain comparison handles them.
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
    // 20 gives "20 €" and 9.9 gives "9.90 €".
    const auto whole = std::round (price);   // halves away from zero

    if (approximatelyEqual (price, whole))
    {
        // Written digit by digit: the framework's stream would give "1e+06" for a million.
        char digits[400];
        // The largest double has 309 digits before the point, so sign and terminator still fit the
        // buffer.
        std::snprintf (digits, sizeof (digits), "%.0f", whole);
        return juce::String (digits) + euro;
    }

    return juce::String (price, 2) + euro;
}

int saturatingAtoi (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    // One sign at most is consumed: "+-5" stops at the second sign and gives 0, as does text
    // without leading digits.
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    // The limit is a magnitude, and the negative one is larger by one: 2147483648 doesn't fit an
    // int, hence the 64-bit arithmetic.
    const juce::int64 limit = negative ? -(juce::int64) std::numeric_limits<int>::min()
                                       : (juce::int64) std::numeric_limits<int>::max();
    // Clamping after every digit keeps the next step below about 21.5 billion, so no length of
    // input overflows the 64 bits. Parsing ends at the first other character: "12abc" gives 12.
    while (*p >= '0' && *p <= '9')
        value = std::min (limit, value * 10 + (juce::int64) (p.getAndAdvance() - '0'));

    return (int) (negative ? -value : value);
}

std::pair<int, int> parseBpmRange (const juce::String& text)
{
    // "120-128" gives {120, 128} and "124" gives {124, 124}. The second value is raised to the
    // first where it is smaller, so "120-" gives {120, 120}; empty text gives {0, 0}.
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
    // Built once, so it may hold only labels that are the same in both languages. "autre" is
    // handled apart because its label follows the current language.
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
    // An unknown key is shown as it is rather than as a blank.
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

    // The authority ends at the first "/", "?" or "#", whichever comes first. From "u@host:80/a?b"
    // this leaves "u@host:80", and the next step "host:80".
    auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                         .upToFirstOccurrenceOf ("?", false, false)
                         .upToFirstOccurrenceOf ("#", false, false);
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    juce::String host;
    // A bracketed IPv6 host contains colons, which the port split below would cut at.
    if (authority.startsWithChar ('['))
    {
        if (! authority.containsChar (']'))
            return false;
        host = authority.substring (1).upToFirstOccurrenceOf ("]", false, false);
        return host.isNotEmpty() && host.containsOnly ("0123456789abcdefABCDEF:.");
    }

    // Without the port, "host:80" leaves "host". A host with letters outside ASCII is refused, so
    // such names must arrive in their encoded form.
    host = authority.upToFirstOccurrenceOf (":", false, false);
    return host.isNotEmpty()
        && host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
        && ! host.startsWithChar ('-');
}

namespace
{
    // A launcher that fails within this time (no browser found, say) failed to open the page;
    // one still running then has handed the page to a browser.
    constexpr int launcherVerdictMs = 3000;

    /** The first launcher that a folder of PATH holds as an executable file; empty when none. */
    std::string findLauncher()
    {
        const auto* path = std::getenv ("PATH");
        const auto folders = juce::StringArray::fromTokens (path != nullptr ? path : "", ":", {});

        // The program's rank counts before the folder's: xdg-open in the last folder wins over
        // x-www-browser in the first.
        for (auto* program : { "xdg-open", "x-www-browser", "sensible-browser" })
            for (const auto& folder : folders)
            {
                if (! juce::File::isAbsolutePath (folder))
                    continue;   // a relative entry would look in whatever folder we run in

                const auto candidate = juce::File (folder).getChildFile (program);

                // Folders can carry the execute bit too, so being a file is tested separately.
                if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                    return candidate.getFullPathName().toStdString();
            }

        return {};
    }

    /** Starts the launcher with the address as its one argument, no shell in between, under a
        helper process that waits a little for it: the helper exits with the launcher's status,
        or with 0 once the launcher has run for `launcherVerdictMs`, leaving it to run on its
        own. The helper's pid, or -1. */
    pid_t startLauncher (const std::string& launcher, const std::string& address)
    {
        // Built before the fork, because the child must not allocate memory: another thread may
        // have held the allocator's lock at that moment.
        char* const argv[] = { const_cast<char*> (launcher.c_str()), const_cast<char*> (address.c_str()), nullptr };

        const pid_t helper = fork();
        if (helper != 0)
            return helper;

        // The helper: only calls that are safe after a fork in a program with threads.
        setsid();
        // The second fork makes the launcher the helper's child, so the helper can wait for it
        // with a time limit while the program goes on.
        const pid_t child = fork();
        // `_exit` skips the exit handlers and stream buffers copied from the program. Any status
        // other than 0 counts as a failure to open the page.
        if (child < 0)
            _exit (126);

        if (child == 0)
        {
            // Returns only when the launcher could not be started.
            execv (argv[0], argv);
            _exit (127);
        }

        // 60 polls, 50 ms apart, make up the 3000 ms.
        for (int waited = 0; waited < launcherVerdictMs; waited += 50)
        {
            int status = 0;
            // WNOHANG gives 0 while the launcher still runs. One ended by a signal has no exit
            // status and is reported as 126.
            if (waitpid (child, &status, WNOHANG) == child)
                _exit (WIFEXITED (status) ? WEXITSTATUS (status) : 126);

            const timespec pause { 0, 50 * 1000 * 1000 };
            nanosleep (&pause, nullptr);
        }

        _exit (0);
    }

    /** The threads that wait for the launchers' helpers, off the message thread. Each waits a
        few seconds at most; those still waiting when the program (or the plug-in) goes are
        waited for, so that none runs on in code that is gone. */
    class LauncherWaits
    {
    public:
        ~LauncherWaits()
        {
            // Destroying a thread that is still joinable would terminate the process. The threads
            // don't touch the list, so joining them here can't deadlock.
            for (auto& wait : waits)
                wait.thread.join();
        }

        void add (pid_t helper, std::function<void()> onFailure)
        {
            const std::lock_guard<std::mutex> lock (mutex);

            // Finished threads are collected at each new launch. Setting `done` is a thread's last
            // statement, so these joins hardly wait, and running threads stay in the list.
            waits.remove_if ([] (Wait& wait)
            {
                if (! *wait.done)
                    return false;

                wait.thread.join();
                return true;
            });

            // Shared between thread and list entry, so the thread needs neither the entry's
            // address nor the mutex.
            auto done = std::make_shared<std::atomic<bool>> (false);
            std::thread thread ([helper, done, onFailure = std::move (onFailure)]
            {
                int status = 0;
                // Waiting also reaps the helper, which would otherwise remain as a zombie. A
                // signal restarts the wait; any other error leaves `status` at 0, which reads as
                // success.
                while (waitpid (helper, &status, 0) < 0 && errno == EINTR) {}

                if (! (WIFEXITED (status) && WEXITSTATUS (status) == 0) && onFailure)
                    juce::MessageManager::callAsync (onFailure);

                *done = true;
            });

            waits.push_back ({ std::move (thread), std::move (done) });
        }

    private:
        struct Wait
        {
            std::thread thread;
            std::shared_ptr<std::atomic<bool>> done;
        };

        std::mutex mutex;
        std::list<Wait> waits;
    };

    LauncherWaits& launcherWaits()
    {
        // Created at the first launch; its destructor does the final joins when the static objects
        // are destroyed.
        static LauncherWaits waits;
        return waits;
    }

    bool openWithSystemBrowser (const juce::String& address, std::function<void()> onFailure)
    {
        const auto launcher = findLauncher();
        if (launcher.empty())
            return false;

        const auto helper = startLauncher (launcher, address.toStdString());
        if (helper < 0)
            return false;

        // True means that the helper was started; whether the launcher then failed is known later,
        // through `onFailure`.
        launcherWaits().add (helper, std::move (onFailure));
        return true;
    }
}

BrowserOpener& browserOpener()
{
    // Starts empty, which selects the system's launcher; callers assign through the reference.
    static BrowserOpener opener;
    return opener;
}

bool openInBrowser (const juce::String& address, std::function<void()> onFailure)
{
    // Checked ahead of both routes, so an installed opener also receives only addresses that pass.
    if (! isOpenableWebAddress (address))
        return false;

    // The opener's own result is returned, and `onFailure` is not used on this route.
    if (auto& opener = browserOpener())
        return opener (address);

    return openWithSystemBrowser (address, std::move (onFailure));
}
