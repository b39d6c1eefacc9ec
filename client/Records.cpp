/*
 * Turns the service's JSON replies into records. Each list reader wraps the caller's callback in a
 * reply callback made by listReader, which picks one array out of the reply, converts its elements
 * one by one and passes the list on together with the request's outcome. Reading is lenient: a
 * missing text is empty, and a missing number or flag is 0 or false, with "mesure" as the
 * exception. Integers go through the saturating conversions, because casting a double that is out
 * of range is undefined behaviour.
 */
#include "Records.h"

#include <cmath>
#include <limits>

namespace
{
    juce::String text (const juce::var& element, const char* key)
    {
        // A number is turned into text as well, so a bpm sent as 120 or as "120" reads the same.
        return element.getProperty (key, {}).toString();
    }

    juce::Array<juce::var> elementsOf (const juce::var& json, const char* key)
    {
        juce::Array<juce::var> elements;

        // getArray gives null when the key is missing or holds something else, and the list then
        // stays empty.
        if (auto* array = json.getProperty (key, {}).getArray())
            elements = *array;

        return elements;
    }

    void readPackFields (Pack& pack, const juce::var& e, bool withVersion)
    {
        pack.id = text (e, "id");
        pack.nom = text (e, "nom");
        pack.bpm = text (e, "bpm");
        pack.tonalite = text (e, "tonalite");
        pack.langue = text (e, "langue");
        pack.image = text (e, "image");
        pack.genre = text (e, "genre");

        // The catalogue never carries a version to the views, even when the service sends one.
        if (withVersion)
            pack.version = text (e, "version");
    }

    // Treats the word "null", sent as a text, as no value. The comparison is exact, so "Null" is
    // kept.
    juce::String clearedNull (const juce::String& value)
    {
        return value == "null" ? juce::String() : value;
    }

    // The callback keeps `key` as a bare pointer, so the text must outlive it; the string literals
    // passed below do.
    template <typename Record, typename ReadOne>
    ReplyCallback listReader (const char* key, ListCallback<Record> onList, ReadOne readOne)
    {
        return [key, onList = std::move (onList), readOne] (bool ok, const juce::var& json, const juce::String& error)
        {
            juce::Array<Record> items;

            for (const auto& element : elementsOf (json, key))
                items.add (readOne (element));

            onList (ok, std::move (items), error);
        };
    }
}

//==============================================================================
namespace
{
    template <typename Int>
    Int saturatedFrom (double value)
    {
        // NaN fails both comparisons below and would reach the cast, so it has to be caught first.
        // Infinities give 0 here too, not a limit.
        if (! std::isfinite (value))
            return 0;

        // The largest int64 has no exact double and rounds up to 2^63, which no longer fits. With
        // > instead of >=, a value of 2^63 would get through to the cast.
        if (value >= (double) std::numeric_limits<Int>::max())
            return std::numeric_limits<Int>::max();

        if (value <= (double) std::numeric_limits<Int>::lowest())
            return std::numeric_limits<Int>::lowest();

        // The cast drops the fraction towards zero: 119.9 gives 119 and -1.5 gives -1.
        return (Int) value;
    }

    template <typename Int>
    Int saturatedFrom (juce::int64 value)
    {
        // Limits the value while it still has 64 bits; as an int, 3000000000 becomes 2147483647.
        return (Int) juce::jlimit ((juce::int64) std::numeric_limits<Int>::lowest(),
                                   (juce::int64) std::numeric_limits<Int>::max(), value);
    }

    /** As the framework reads an integer from a text (white space, a minus sign, then digits),
        without running past the limits. */
    juce::int64 saturatedFromText (const juce::String& text)
    {
        // Reading stops at the first character that isn't a digit: " -12abc" gives -12, "12.9"
        // gives 12 and "abc" gives 0.
        auto p = text.getCharPointer().findEndOfWhitespace();
        const auto negative = *p == '-';

        if (negative)
            ++p;

        constexpr auto limit = std::numeric_limits<juce::int64>::max();
        juce::int64 magnitude = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const auto digit = (juce::int64) (*p - '0');
            // Tests before multiplying, so the sum itself can't overflow. With 922337203685477580
            // so far, a 7 still fits and gives exactly the limit, while an 8 saturates. Once at
            // the limit, further digits leave it there.
            magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        }

        // The negative limit is one further than the positive one.
        return negative ? (magnitude == limit ? std::numeric_limits<juce::int64>::lowest() : -magnitude) : magnitude;
    }

    template <typename Int>
    Int saturated (const juce::var& value)
    {
        if (value.isDouble())   return saturatedFrom<Int> ((double) value);
        if (value.isInt64())    return saturatedFrom<Int> ((juce::int64) value);
        if (value.isString())   return saturatedFrom<Int> (saturatedFromText (value.toString()));
        if (value.isInt() || value.isBool())
            return (Int) (int) value;

        // A missing field, a JSON null, an array or an object ends up here.
        return 0;
    }
}

int saturatedInt (const juce::var& value)               { return saturated<int> (value); }
juce::int64 saturatedInt64 (const juce::var& value)     { return saturated<juce::int64> (value); }

//==============================================================================
Sound readSound (const juce::var& e)
{
    // An element that isn't an object still gives a Sound, with empty texts, zeros and a `mesure`
    // of 1.
    Sound sound;
    sound.chemin = text (e, "chemin");
    sound.nom = text (e, "nom");
    sound.categorie = text (e, "categorie");
    sound.section = clearedNull (text (e, "section"));
    sound.couche = text (e, "couche");
    sound.version = text (e, "version");
    sound.tonalite = text (e, "tonalite");
    sound.bpm = saturatedInt (e.getProperty ("bpm", {}));
    sound.duree = (double) e.getProperty ("duree", {});
    sound.taille = saturatedInt64 (e.getProperty ("taille", {}));

    // Absent means one bar; an explicit null reads as 0 like any other conversion.
    if (auto* object = e.getDynamicObject(); object != nullptr && object->hasProperty ("mesure"))
        sound.mesure = saturatedInt (object->getProperty ("mesure"));

    return sound;
}

ReplyCallback readPacks (ListCallback<Pack> onList)
{
    return listReader<Pack> ("packs", std::move (onList), [] (const juce::var& e)
    {
        Pack pack;
        readPackFields (pack, e, true);
        return pack;
    });
}

ReplyCallback readStorePacks (ListCallback<StorePack> onList)
{
    return listReader<StorePack> ("packs", std::move (onList), [] (const juce::var& e)
    {
        StorePack pack;
        readPackFields (pack, e, false);
        pack.accroche = text (e, "accroche");
        pack.description = text (e, "description");
        pack.contenu = text (e, "contenu");
        pack.url = text (e, "url");
        pack.extrait = clearedNull (text (e, "extrait"));
        // Has to follow readPackFields, which sets the image. The library reader above passes the
        // image text on as it came.
        pack.image = clearedNull (pack.image);
        pack.prix = (double) e.getProperty ("prix", {});
        pack.prix_actuel = (double) e.getProperty ("prix_actuel", {});
        // The framework's conversion also accepts texts: "true", "yes" or a number other than 0
        // count as true.
        pack.gratuit = (bool) e.getProperty ("gratuit", {});
        pack.en_lancement = (bool) e.getProperty ("en_lancement", {});
        pack.possede = (bool) e.getProperty ("possede", {});
        pack.nouveau = (bool) e.getProperty ("nouveau", {});
        return pack;
    });
}

ReplyCallback readSounds (ListCallback<Sound> onList)
{
    // readSound already takes one element and returns one record, so it needs no lambda around it.
    return listReader<Sound> ("sons", std::move (onList), readSound);
}
