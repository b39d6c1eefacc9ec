/*
 * Checks the text helpers, the cover drawing and the browser opening behind the views. Most tests
 * run a table of inputs against exact results, while the cover test draws into small images and
 * reads single pixels back. Two pieces of global state are changed on the way, frenchInterface and
 * the function behind browserOpener(), and both have to be put back so that later tests see them
 * as they were.
 */
#include "views/look/Look.h"

#include <gtest/gtest.h>

namespace
{
    const juce::String euro = juce::String::fromUTF8 (" \xe2\x82\xac");

    // Sets the global language for one scope. The old value is saved before the new one is
    // written, so a test may also assign frenchInterface directly inside the scope and it is still
    // restored at the end.
    struct ScopedLanguage
    {
        explicit ScopedLanguage (bool french) : previous (frenchInterface)  { frenchInterface = french; }
        ~ScopedLanguage()                                                    { frenchInterface = previous; }
        bool previous;
    };

    Sound sound (const char* categorie, const char* couche)
    {
        Sound s;
        s.categorie = categorie;
        s.couche = couche;
        return s;
    }
}

TEST (LookTests, PricesAreWholeOrTwoDecimals)
{
    // Whether a price is whole is decided before rounding: 4.999 is not whole, so it becomes
    // "5.00" and not "5". The value 1.0e15 does not fit a 32-bit integer and must still print in
    // full.
    const std::pair<double, const char*> cases[] = {
        { 19.0, "19" }, { 19.9, "19.90" }, { 0.0, "0" }, { 4.999, "5.00" }, { 12.5, "12.50" },
        { 1000000.0, "1000000" }, { 25.0, "25" }, { 1.0e15, "1000000000000000" }, { -3.0, "-3" },
    };
    for (const auto& [price, digits] : cases)
        EXPECT_EQ (formatPrice (price), juce::String (digits) + euro) << price;
}

TEST (LookTests, DurationsAreMinutesAndTwoDigitSeconds)
{
    // Seconds are cut, not rounded, so 59.99 stays "0:59". Huge values stop at the largest int:
    // 2147483647 is 35791394 minutes and 7 seconds. NaN counts as zero.
    const std::pair<double, const char*> cases[] = {
        { 5.9, "0:05" }, { 65.0, "1:05" }, { 600.0, "10:00" }, { 59.99, "0:59" }, { 0.0, "0:00" },
        { 1.0e30, "35791394:07" }, { std::nan (""), "0:00" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatDuration (seconds), text) << seconds;
}

TEST (LookTests, BpmRangesFollowAtoi)
{
    // The upper bound never falls below the lower one: "120-90" gives 120 and 120, and so does a
    // missing or empty second number, as in "140-". Numbers too large for an int stop at
    // 2147483647.
    const std::tuple<const char*, int, int> cases[] = {
        { "90-120", 90, 120 }, { "120-90", 120, 120 }, { "128", 128, 128 }, { "", 0, 0 },
        { "95 BPM", 95, 95 }, { "140-", 140, 140 }, { "BPM", 0, 0 }, { " 100 - 110 ", 100, 110 },
        { "99999999999999999999-5", 2147483647, 2147483647 }, { "1-99999999999999999999", 1, 2147483647 },
    };
    for (const auto& [text, low, high] : cases)
        EXPECT_EQ (parseBpmRange (text), std::make_pair (low, high)) << text;
}

TEST (LookTests, LanguageAndGenreLabels)
{
    EXPECT_EQ (languageLabel ("fr"), "FR");
    EXPECT_EQ (languageLabel ("en"), "EN");
    EXPECT_EQ (languageLabel ("fr_en"), "FR / EN");
    // Codes are matched by exact case, and an unknown one gives an empty label. An unknown genre
    // is instead shown unchanged, as "deep_house" is below.
    EXPECT_EQ (languageLabel ("FR"), "");
    EXPECT_EQ (languageLabel (""), "");

    EXPECT_EQ (genreLabel ("drum_and_bass"), "Drum & Bass");
    EXPECT_EQ (genreLabel ("House"), "House");
    EXPECT_EQ (genreLabel ("deep_house"), "deep_house");
    {
        ScopedLanguage english (false);
        EXPECT_EQ (genreLabel ("autre"), "Other");
        frenchInterface = true;
        EXPECT_EQ (genreLabel ("autre"), "Autre");
    }
}

TEST (LookTests, LayersAndAdlibs)
{
    ScopedLanguage english (false);
    EXPECT_EQ (layerDisplayName (sound ("One-Shots", "OneShot Adlib Yeah")), "Ad-lib Yeah (one-shot)");
    EXPECT_EQ (layerDisplayName (sound ("Vocals", "FullStack")), "Full stack (all layers)");
    EXPECT_EQ (layerDisplayName (sound ("Vocals", "HarmHigh")), "High harmony");
    EXPECT_EQ (layerDisplayName (sound ("Vocals", "Lead")), "Lead");
    frenchInterface = true;
    EXPECT_EQ (layerDisplayName (sound ("Vocals", "HarmLow")), "Harmonie basse");

    // Either the layer name or the category is enough. The layer matches in lower case, but the
    // category must be spelt exactly "One-Shots".
    EXPECT_TRUE (isOneShotAdlib (sound ("Vocals", "adlib shouts")));
    EXPECT_TRUE (isOneShotAdlib (sound ("One-Shots", "Lead")));
    EXPECT_FALSE (isOneShotAdlib (sound ("one-shots", "Lead")));
}

TEST (LookTests, LocalisedPicksByLanguageAndReadsUtf8)
{
    ScopedLanguage french (true);
    EXPECT_EQ (localised ("Store", "Biblioth\xc3\xa8que"), juce::String::fromUTF8 ("Biblioth\xc3\xa8que"));
    EXPECT_EQ (localised ("Store", nullptr), "");
    frenchInterface = false;
    EXPECT_EQ (localised ("Store", "Boutique"), "Store");
    // The middle dot takes two bytes in UTF-8, so a length of 3 shows that it was decoded as one
    // character between two others.
    EXPECT_EQ (attributeSeparator.length(), 3);
    EXPECT_EQ ((int) attributeSeparator[1], 0xb7);
}

TEST (LookTests, CoversFillTheRoundedAreaOrThePlaceholder)
{
    juce::Image canvas (juce::Image::ARGB, 100, 60, true);
    juce::Image nothing;
    {
        // The inner scope ends the Graphics object before any pixel is read, so its drawing is
        // complete. A null pointer and an invalid image must both give the placeholder.
        juce::Graphics g (canvas);
        drawCover (g, nullptr, { 0, 0, 50, 60 }, 8.0f);
        drawCover (g, &nothing, { 50, 0, 50, 60 }, 8.0f);
    }
    EXPECT_EQ (canvas.getPixelAt (25, 30), palette::coverPlaceholder);
    EXPECT_EQ (canvas.getPixelAt (75, 30), palette::coverPlaceholder);
    EXPECT_EQ (canvas.getPixelAt (0, 0).getAlpha(), 0);   // the rounded corner stays clear

    // A wide image (red | green | blue thirds) covers a square: its left and right parts are cut equally.
    juce::Image wide (juce::Image::RGB, 300, 100, true);
    {
        juce::Graphics g (wide);
        g.setColour (juce::Colours::red);   g.fillRect (0, 0, 100, 100);
        g.setColour (juce::Colours::lime);  g.fillRect (100, 0, 100, 100);
        g.setColour (juce::Colours::blue);  g.fillRect (200, 0, 100, 100);
    }
    // Filling 90 by 90 scales the 300 by 100 image by 0.9 to 270 by 90. Cutting 90 pixels from
    // each side leaves just the green third, so both edges of the square must be green.
    juce::Image square (juce::Image::ARGB, 90, 90, true);
    {
        juce::Graphics g (square);
        drawCover (g, &wide, { 0, 0, 90, 90 }, 0.0f);
    }
    EXPECT_EQ (square.getPixelAt (2, 45), juce::Colours::lime);
    EXPECT_EQ (square.getPixelAt (87, 45), juce::Colours::lime);
}

TEST (LookTests, OnlyPlainWebAddressesOpen)
{
    juce::StringArray opened;
    auto& opener = browserOpener();
    const auto previous = opener;
    // The replacement records addresses instead of starting a browser. It holds a reference to the
    // local list, so the previous opener must be back in place before this test returns; the
    // checks in between are all non-fatal, so that line is reached.
    opener = [&] (const juce::String& address) { opened.add (address); return true; };

    const char* hostile[] = {
        "", "example.com", "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "ftp://host/x",
        "http://", "https:///path", "http://host/\"; rm -rf ~; \"", "http://host/$(touch /tmp/x)",
        "http://host/`id`", "http://-oProxyCommand=x/", "http://ho st/", "http://host/\npath", "mailto:a@b",
        "https://user@/x", "http://[::1/",
    };
    for (auto* address : hostile)
        EXPECT_FALSE (openInBrowser (juce::String::fromUTF8 (address))) << address;
    // A false result alone is not enough: no address from the first list may have reached the
    // opener.
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (" | ");

    // The scheme may be in capitals, and ports, user names, fragments and a bracketed IPv6 host
    // are accepted.
    const char* fine[] = {
        "https://plimso-tovel.example/compte?t=a%20b&l=fr", "http://127.0.0.1:8787/pay?id=1",
        "HTTPS://Example.com", "http://[::1]:8080/", "https://user@host.example/x#frag",
    };
    for (auto* address : fine)
        EXPECT_TRUE (openInBrowser (address)) << address;
    EXPECT_EQ (opened.size(), (int) std::size (fine));

    opener = previous;
}
