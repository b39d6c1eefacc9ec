/*
 * Checks how reply JSON becomes Pack, StorePack and Sound records, without any network. The read
 * helper stands in for the client: it wraps a collecting callback with the reader under test,
 * hands it parsed JSON and returns what came out. The tests pin down that a list callback runs
 * once, that odd or missing values turn into defaults instead of errors, and that numbers too
 * large for a field are clamped.
 */
#include "client/Records.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    template <typename Record>
    struct Outcome
    {
        // Counted, not just flagged, so that a reader calling back twice is noticed as well as one
        // that stays silent.
        int calls = 0;
        bool ok = false;
        juce::Array<Record> items;
        juce::String error;
    };

    // A reader turns a list callback into a reply callback, and this plays the request that would
    // call it. The lambda writes into a local by reference, which works because the reply is
    // handed over before the function returns. Text that JUCE cannot parse arrives as a void
    // value, so the empty string is a usable input too.
    template <typename Record>
    Outcome<Record> read (ReplyCallback (*reader) (ListCallback<Record>), const char* json, bool ok = true, const juce::String& error = {})
    {
        Outcome<Record> outcome;
        auto callback = reader ([&] (bool o, juce::Array<Record> items, juce::String e)
        {
            ++outcome.calls;
            outcome.ok = o;
            outcome.items = items;
            outcome.error = e;
        });
        callback (ok, juce::JSON::parse (json), error);
        return outcome;
    }
}

TEST (Records, ListShapesThatGiveNoRecords)
{
    // The shapes are an empty list, a missing key, text or an object where the list belongs, an
    // array at the top, no text at all and null. The request itself succeeded, so ok stays true
    // and the list is simply empty.
    for (const auto* json : { R"({"packs": []})", "{}", R"({"packs": "text"})", R"({"packs": {"id": "a"}})", "[1, 2]", "", "null" })
    {
        const auto outcome = read (readPacks, json);
        EXPECT_EQ (outcome.calls, 1) << json;
        EXPECT_TRUE (outcome.ok) << json;
        EXPECT_TRUE (outcome.items.isEmpty()) << json;
    }
}

TEST (Records, FailedRequestStillCallsOnceWithItsError)
{
    // The error text is passed through as given. The message in the body is not consulted here, as
    // "session:no" against "no" shows.
    const auto outcome = read (readSounds, R"({"message": "no"})", false, "session:no");
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.ok);
    EXPECT_TRUE (outcome.items.isEmpty());
    EXPECT_EQ (outcome.error, "session:no");
}

TEST (Records, LibraryPacks)
{
    // The entry 42 is no object, yet it yields a record with empty fields instead of being
    // dropped, so three entries give three records in the same order.
    const auto outcome = read (readPacks, R"({"packs": [42, {"id": "a"},
        {"id": 7, "nom": "Nuit", "bpm": 120, "tonalite": "Am", "langue": "fr", "image": "null", "version": "2", "genre": "rnb"}]})");

    ASSERT_EQ (outcome.items.size(), 3);

    const auto& empty = outcome.items[0];
    EXPECT_TRUE (empty.id.isEmpty() && empty.nom.isEmpty() && empty.genre.isEmpty());
    EXPECT_EQ (outcome.items[1].id, "a");
    EXPECT_TRUE (outcome.items[1].nom.isEmpty());

    const auto& full = outcome.items[2];
    // Numbers in the JSON become text in these fields: 7 reads as "7" and 120 as "120".
    EXPECT_EQ (full.id, "7");
    EXPECT_EQ (full.bpm, "120");
    EXPECT_EQ (full.image, "null");   // only the catalogue clears it
    EXPECT_EQ (full.version, "2");
    EXPECT_EQ (full.genre, "rnb");
}

TEST (Records, StorePacks)
{
    // The first pack has values in unexpected types, a price as text and a flag as the number 1,
    // and both are converted. The second leaves most keys out.
    const auto outcome = read (readStorePacks, R"({"packs": [
        {"id": "s1", "nom": "Aube", "version": "3", "image": "null", "extrait": "null", "prix": "19.9",
         "prix_actuel": 9.5, "gratuit": false, "en_lancement": 1, "possede": true, "nouveau": "true",
         "accroche": "Hook", "description": "D", "contenu": "C", "url": "http://x"},
        {"id": "s2", "image": "http://c/2.png", "extrait": "http://c/2.mp3", "gratuit": true}]})");

    ASSERT_EQ (outcome.items.size(), 2);
    const auto& a = outcome.items[0];
    // The reply does hold a version, "3", but a store pack does not take it over. The word "null"
    // as text counts as no image and no extrait, unlike in the library list.
    EXPECT_TRUE (a.version.isEmpty());
    EXPECT_TRUE (a.image.isEmpty());
    EXPECT_TRUE (a.extrait.isEmpty());
    EXPECT_DOUBLE_EQ (a.prix, 19.9);
    EXPECT_DOUBLE_EQ (a.prix_actuel, 9.5);
    EXPECT_FALSE (a.gratuit);
    EXPECT_TRUE (a.en_lancement);
    EXPECT_TRUE (a.possede);
    EXPECT_EQ (a.accroche, "Hook");
    EXPECT_EQ (a.url, "http://x");

    const auto& b = outcome.items[1];
    EXPECT_EQ (b.image, "http://c/2.png");
    EXPECT_EQ (b.extrait, "http://c/2.mp3");
    EXPECT_TRUE (b.gratuit);
    // A missing flag reads as false.
    EXPECT_FALSE (b.possede);
}

TEST (Records, Sounds)
{
    struct Case { const char* json; int mesure; juce::int64 taille; int bpm; juce::String section; };
    // An absent mesure gives 1, while an explicit null gives 0, so the default applies only when
    // the key is missing. An element that is no object gets the defaults throughout. The taille of
    // 3000000000 is above the 32-bit limit of 2147483647, which is why that field is 64 bits wide.
    const Case cases[] = {
        { R"({"chemin": "a.wav"})",                                  1, 0,          0,  {} },
        { R"({"mesure": null})",                                     0, 0,          0,  {} },
        { R"({"mesure": "4", "bpm": "98"})",                         4, 0,          98, {} },
        { R"({"mesure": 8, "taille": 3000000000, "section": "null"})", 8, 3000000000, 0, {} },
        { R"({"section": "Refrain", "taille": "123"})",              1, 123,        0,  "Refrain" },
        { R"(42)",                                                   1, 0,          0,  {} },
    };

    for (const auto& c : cases)
    {
        // This takes a single element, without the list around it that readSounds expects.
        const auto sound = readSound (juce::JSON::parse (c.json));
        EXPECT_EQ (sound.mesure, c.mesure) << c.json;
        EXPECT_EQ (sound.taille, c.taille) << c.json;
        EXPECT_EQ (sound.bpm, c.bpm) << c.json;
        EXPECT_EQ (sound.section, c.section) << c.json;
    }

    const auto outcome = read (readSounds, R"({"sons": [{"chemin": "Lead/Take 1.wav", "nom": "Take 1", "categorie": "Stacks",
        "couche": "Lead", "version": "Wet", "tonalite": "C", "duree": 12.5}, {"chemin": "Lead/Take 1.wav"}]})");
    ASSERT_EQ (outcome.items.size(), 2);   // duplicates kept
    EXPECT_EQ (outcome.items[0].chemin, "Lead/Take 1.wav");
    EXPECT_EQ (outcome.items[0].couche, "Lead");
    EXPECT_DOUBLE_EQ (outcome.items[0].duree, 12.5);
    EXPECT_EQ (outcome.items[1].nom, "");
}

TEST (Records, IntegersSaturateAndNonFiniteNumbersReadAsZero)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::lowest();
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
    constexpr auto int64Min = std::numeric_limits<juce::int64>::lowest();

    struct Case { juce::var value; int asInt; juce::int64 asInt64; };
    // Converting a double that does not fit into an integer type is undefined in C++, so finite
    // values are clamped to the nearest limit: 9.3e18 is just above the 64-bit maximum of about
    // 9.22e18. Infinity and NaN give 0 instead. Fractions are cut towards zero, 120.7 to 120 and
    // -0.5 to 0. Text is read up to the first character that does not belong to the number, so "
    // -4 bars" gives -4, and long digit strings are clamped as well.
    const Case cases[] = {
        { 3e38,                                    intMax,   int64Max },
        { -3e38,                                   intMin,   int64Min },
        { 1e30,                                    intMax,   int64Max },
        { 3000000000.0,                            intMax,   3000000000 },
        { -3000000000.0,                           intMin,   -3000000000 },
        { 9.3e18,                                  intMax,   int64Max },
        { 120.7,                                   120,      120 },
        { -0.5,                                    0,        0 },
        { std::numeric_limits<double>::infinity(),  0,        0 },
        { -std::numeric_limits<double>::infinity(), 0,        0 },
        { std::numeric_limits<double>::quiet_NaN(), 0,        0 },
        { (juce::int64) 5000000000,                intMax,   5000000000 },
        { (juce::int64) -5000000000,               intMin,   -5000000000 },
        { 42,                                      42,       42 },
        { true,                                    1,        1 },
        { "98",                                    98,       98 },
        { " -4 bars",                              -4,       -4 },
        { "99999999999999999999999",               intMax,   int64Max },
        { "-99999999999999999999999",              intMin,   int64Min },
        { "-9223372036854775808",                  intMin,   int64Min },
        { "abc",                                   0,        0 },
        { juce::var(),                             0,        0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (saturatedInt (c.value), c.asInt) << c.value.toString();
        EXPECT_EQ (saturatedInt64 (c.value), c.asInt64) << c.value.toString();
    }

    // The sound's own fields use them.
    auto* element = new juce::DynamicObject();
    element->setProperty ("bpm", 3e38);
    element->setProperty ("mesure", -std::numeric_limits<double>::infinity());
    element->setProperty ("taille", 1e300);
    // The var takes shared ownership of the raw object and is a temporary, so element must not be
    // used after this statement.
    const auto sound = readSound (juce::var (element));
    EXPECT_EQ (sound.bpm, intMax);
    // Negative infinity gives 0 here, not the 1 of an absent mesure, because the key is present.
    EXPECT_EQ (sound.mesure, 0);
    EXPECT_EQ (sound.taille, int64Max);
}
