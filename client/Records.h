#pragma once

#include "Callbacks.h"

/** One pack of the user's library, as the "moi" reply describes it. */
struct Pack
{
    juce::String id, nom, bpm, tonalite, langue, image, version, genre;
};

/** One pack of the store; also the row type of both pack lists of the views.
    The catalogue reader leaves the inherited `version` empty. */
struct StorePack : Pack
{
    juce::String accroche, description, contenu, url, extrait;
    double prix = 0.0, prix_actuel = 0.0;
    bool gratuit = false, en_lancement = false, possede = false, nouveau = false;
};

/** One sound of a pack. `chemin` is relative to the pack, on the service and on disk. */
struct Sound
{
    juce::String chemin, nom, categorie, section, couche, version, tonalite;
    int bpm = 0;
    int mesure = 1;          // bars; 1 when the service sends none, 0 for JSON null
    double duree = 0.0;      // seconds
    juce::int64 taille = 0;  // bytes
};

/** A number of a reply as an integer. Out of the type's range it saturates at its limits, a
    number that is not finite reads as 0, and a text gives the number its leading digits spell. */
int saturatedInt (const juce::var& value);
juce::int64 saturatedInt64 (const juce::var& value);

/** Reads one element of a "sons" array. Never fails. */
Sound readSound (const juce::var& element);

/** Readers that turn a list reply into records and hand them on, once, with the request's ok and error. */
ReplyCallback readPacks (ListCallback<Pack> onList);
ReplyCallback readStorePacks (ListCallback<StorePack> onList);
ReplyCallback readSounds (ListCallback<Sound> onList);
