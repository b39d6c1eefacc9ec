/*
 * Builds a small shop catalogue entirely in code. A table of pack descriptions is turned into
 * synthesised WAV sounds, a PNG cover and, if the encoder allows, an MP3 extract, with one thread
 * for each pack. The finished result is kept in a static map keyed by encoder name, so later calls
 * with the same name get the same object by reference. Seeds are fixed numbers that are stepped
 * from pack to pack and from line to line. The offers and sample orders are separate: they are
 * plain JSON, built afresh on each call from the root address passed in.
 */
#include "DemoData.h"

#include "Media.h"

#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

namespace standin::demo
{
    namespace
    {
        // Couples the public Pack with the values needed to sing and draw it. These stay inside
        // this file; callers get the finished media instead.
        struct PackLook
        {
            Pack pack;
            // Should agree with the pack's tonalite: 220 Hz is an A for the Am pack, and 196 Hz is
            // a G for the Gm one.
            double rootHz;
            std::uint32_t coverFrom, coverTo;
        };

        // Fills one Pack variable again and again and pushes a copy of it each time. The order
        // here is the order of the packs in the store.
        std::vector<PackLook> packLooks()
        {
            std::vector<PackLook> looks;

            Pack p;
            p.id = "nuit-blanche";
            p.nom = "Nuit Blanche";
            p.bpm = "124";
            p.tonalite = "Am";
            p.langue = "fr";
            p.genre = "melodic_techno";
            p.version = "1.2";
            p.accroche = "Des voix de nuit, graves et lentes, pour la techno mélodique.";
            p.description = "Des stacks chantés en français, harmonies hautes et basses, "
                            "des ad-libs soufflés et deux one-shots. Chaque couche existe en Wet et en Dry.";
            p.contenu = "10 sons · 3 sections · Wet + Dry";
            p.prix = 29.99;
            p.prixActuel = 29.99;
            looks.push_back ({ p, 220.0, 0x1d2b64, 0xf8cdda });

            // The reset matters, because a field that is not assigned below would otherwise keep
            // the previous pack's value. Without it, the enLancement flag set for this pack would
            // carry over to the next one.
            p = {};
            p.id = "golden-hour";
            p.nom = "Golden Hour";
            // A tempo may be a range, which is why the field is text. makeSounds takes the first
            // number of it, here 118.
            p.bpm = "118-122";
            p.tonalite = "F#m";
            p.langue = "en";
            p.genre = "afro_house";
            p.version = "1.0";
            p.accroche = "Warm English hooks for the last hour of sun.";
            p.description = "Airy chants, call-and-response ad-libs and a full chorus stack, "
                            "recorded in English, Wet and Dry.";
            p.contenu = "10 sons · 3 sections · Wet + Dry";
            p.prix = 34.99;
            p.prixActuel = 24.99;
            p.enLancement = true;
            looks.push_back ({ p, 185.0, 0xf2994a, 0x6a3093 });

            p = {};
            p.id = "echo-park";
            p.nom = "Echo Park";
            p.bpm = "126";
            p.tonalite = "C";
            p.langue = "fr_en";
            p.genre = "progressive_house";
            p.version = "2.0";
            p.accroche = "Deux langues, une montée : des voix qui s'ouvrent sur le break.";
            p.description = "Couplets en français, refrains en anglais, des harmonies larges "
                            "pensées pour les breaks de la house progressive.";
            p.contenu = "10 sons · 3 sections · Wet + Dry";
            p.prix = 39.0;
            p.prixActuel = 39.0;
            p.nouveau = true;
            looks.push_back ({ p, 261.63, 0x11998e, 0x38ef7d });

            p = {};
            p.id = "premiers-pas";
            p.nom = "Premiers Pas";
            p.bpm = "120";
            p.tonalite = "Gm";
            p.langue = "fr";
            p.genre = "house";
            p.version = "1.0";
            p.accroche = "Un pack offert pour découvrir la bibliothèque.";
            p.description = "Une petite sélection de stacks et d'ad-libs, gratuite, "
                            "pour essayer le glisser-déposer dans ton morceau.";
            p.contenu = "10 sons · 3 sections · Wet + Dry";
            // Neither price is assigned for the free pack, so both keep the defaults of Pack.
            p.gratuit = true;
            looks.push_back ({ p, 196.0, 0x232526, 0x5d9dd6 });

            return looks;
        }

        /** The sounds of one pack: stacks in three sections, ad-libs, one-shots and a preview. */
        std::vector<DemoSound> makeSounds (const PackLook& look, std::uint32_t seed)
        {
            // atoi stops at the first character that is not a digit, so "118-122" gives 118. The
            // text must start with a number other than zero, since the next line divides by it. At
            // 120 a bar of four beats lasts 4 * 60 / 120 = 2 seconds.
            const int bpm = std::atoi (look.pack.bpm.c_str());
            const double secondsPerBar = 4 * 60.0 / bpm;

            // One row describes a musical line, and each entry in versions makes a sound of its
            // own. The defaults suit the stacks, so those rows can stop after the chord.
            struct Line
            {
                std::string section, couche, categorie;
                int bars;
                std::vector<double> chord;
                Sound::Mesure form = Sound::Mesure::number;
                std::vector<std::string> versions { "Wet", "Dry" };
                std::string nom;
                double seconds = 0;   // one-shots: their own length
            };

            // Three stacks in two versions make six sounds; the ad-lib, two one-shots and the
            // preview bring that to ten, the number announced in each pack's contenu. Keep the two
            // in step when adding a row. The one-shots carry the missing and null forms of mesure,
            // while the other rows use the number form. Their section is the text "null", not an
            // absent value.
            const std::vector<Line> lines {
                { "Verse",  "HarmHigh",  "Stacks",  2, { 0, 4, 7 } },
                { "Verse",  "HarmLow",   "Stacks",  2, { -12, -5 } },
                { "Chorus", "FullStack", "Stacks",  4, { -12, 0, 4, 7 } },
                { "Hook",   "Adlibs",    "Adlibs",  1, { 12 }, Sound::Mesure::number, { "Wet" } },
                { "null",   "OneShot Adlib Hey",  "One-Shots", 1, { 7 }, Sound::Mesure::missing, { "Dry" }, "Hey", 0.45 },
                { "null",   "OneShot Adlib Yeah", "One-Shots", 1, { 12 }, Sound::Mesure::null, { "Wet" }, "Yeah", 0.6 },
                { "Preview", "FullStack", "Preview", 2, { 0, 4, 7 }, Sound::Mesure::number, { "Wet" }, "Preview" },
            };

            std::vector<DemoSound> sounds;
            std::uint32_t lineSeed = seed;
            for (const auto& line : lines)
            {
                lineSeed += 7919u;   // the Wet and Dry takes of one line sing the same melody
                for (const auto& version : line.versions)
                {
                    media::Voice voice;
                    voice.rootHz = look.rootHz;
                    voice.chord = line.chord;
                    // A length given in the row wins over the bar count. "Hey" lasts 0.45 s at any
                    // tempo, while a two-bar line at 120 lasts 4 s.
                    voice.seconds = line.seconds > 0 ? line.seconds : line.bars * secondsPerBar;
                    voice.wet = version == "Wet";
                    voice.shout = line.categorie == "One-Shots";
                    voice.seed = lineSeed;
                    voice.rate = 22050;
                    auto wav = media::wavFile (media::sing (voice), voice.rate);

                    Sound s;
                    // Rows without a nom get a composed name such as "Nuit Blanche Verse HarmHigh
                    // Wet"; the others are just pack and nom, as in "Nuit Blanche Hey".
                    s.nom = line.nom.empty() ? look.pack.nom + " " + line.section + " " + line.couche + " " + version
                                             : look.pack.nom + " " + line.nom;
                    // The category decides here, not the presence of a nom. The preview has a nom
                    // but is still filed as "Preview/FullStack Wet.wav", while a one-shot becomes
                    // "One-Shots/Hey Dry.wav".
                    s.chemin = line.categorie == "One-Shots"
                                   ? "One-Shots/" + line.nom + " " + version + ".wav"
                                   : line.section + "/" + line.couche + " " + version + ".wav";
                    s.categorie = line.categorie;
                    s.section = line.section;
                    s.couche = line.couche;
                    s.version = version;
                    s.tonalite = look.pack.tonalite;
                    s.bpm = bpm;
                    s.mesure = line.bars;
                    // The bar count is stored above even for the missing and null forms, so code
                    // that reads mesure has to look at this field as well.
                    s.mesureForm = line.form;
                    // Works the length out from the file size, counting 44 bytes of header and two
                    // bytes for each sample, then rounds to the millisecond. A file of 176444
                    // bytes at 22050 Hz gives 176400 / 2 / 22050 = 4.0 seconds. This arithmetic
                    // must follow any change to the WAV format.
                    s.duree = std::round ((wav.size() - 44) / 2.0 / voice.rate * 1000.0) / 1000.0;
                    s.taille = (std::int64_t) wav.size();
                    // The bytes are moved out of wav here, so duree and taille have to be computed
                    // before this point.
                    sounds.push_back ({ s, std::make_shared<const std::string> (std::move (wav)) });
                }
            }
            return sounds;
        }

        // Starts the work for all packs first and collects the results afterwards, so the total
        // wait is nearer to that of the slowest pack than to the sum.
        Store makeStore (const std::string& encoder)
        {
            // Any other encoder name stands for a machine without one (the tests use that).
            const bool canEncode = encoder == "lame";

            // Each pack's media is made on a thread of its own.
            std::vector<std::future<DemoPack>> making;
            // Grows by 101 for each pack, giving 11, 112, 213 and 314, so the packs do not share a
            // starting seed.
            std::uint32_t seed = 11;
            for (const auto& look : packLooks())
            {
                // Captures by value on purpose. The list behind look is destroyed when the loop
                // ends and seed changes on each turn, while the threads may still be running.
                // launch::async rules out deferred execution, which would do the work one pack at
                // a time inside get().
                making.push_back (std::async (std::launch::async, [look, seed, canEncode]
                {
                    DemoPack demo;
                    demo.pack = look.pack;
                    demo.sounds = makeSounds (look, seed);
                    demo.cover = std::make_shared<const std::string> (
                        media::pngCover (256, look.coverFrom, look.coverTo, seed));

                    media::Voice phrase;
                    phrase.rootHz = look.rootHz;
                    phrase.chord = { -12, 0, 4, 7 };
                    phrase.seconds = 6.0;
                    phrase.wet = true;
                    phrase.seed = seed * 31u;
                    phrase.rate = 44100;
                    // An empty string stands for "no MP3", whether encoding was skipped or failed.
                    // The extract pointer then stays null, which is what the warning check further
                    // down looks for.
                    auto mp3 = canEncode ? media::mp3File (media::sing (phrase), phrase.rate) : std::string();
                    if (! mp3.empty())
                        demo.extract = std::make_shared<const std::string> (std::move (mp3));
                    return demo;
                }));
                seed += 101;
            }

            Store store;
            // Results are taken in the order the threads were started, so the packs keep the order
            // of the table whichever finishes first. get() also rethrows an exception from the
            // thread.
            for (auto& m : making)
                store.packs.push_back (m.get());

            // Adds one warning at most. A missing encoder is reported once for the whole store,
            // and an encoding failure only for the first pack that lacks an extract.
            if (! canEncode)
                store.warnings.push_back ("the MP3 encoder \"" + encoder + "\" was not found; "
                                          "the store's preview extracts answer 404");
            else
                for (const auto& p : store.packs)
                    if (p.extract == nullptr && store.warnings.empty())
                        store.warnings.push_back ("the MP3 encoder failed; the store's preview extracts answer 404");
            return store;
        }
    }

    // Looks the store up by encoder name and builds it on the first request for that name. The
    // entry is never removed or replaced here, so the reference stays valid while the process runs
    // normally.
    const Store& store (const std::string& mp3Encoder)
    {
        static std::mutex lock;
        static std::map<std::string, std::unique_ptr<Store>> stores;

        // Held during the build as well, so two threads asking at once cannot both make the media;
        // the second waits and finds it ready. A call for another name waits too.
        std::lock_guard<std::mutex> guard (lock);
        // Inserts a null pointer for a new name. If makeStore throws, the entry stays null and the
        // next call tries again.
        auto& made = stores[mp3Encoder];
        if (made == nullptr)
            made = std::make_unique<Store> (makeStore (mp3Encoder));
        return *made;
    }

    // Texts come in pairs, a plain key in French and an "_en" key in English, and both need
    // editing together. The root is joined directly to paths that begin with a slash, so it should
    // not end with one.
    json::Json offers (const std::string& root)
    {
        using json::Json;
        // Goes through a vector so that a list becomes a JSON array whatever its length.
        auto lines = [] (std::vector<std::string> items) { return Json (std::move (items)); };

        // Unlike the two offers after it, this one has no "exclusif" object, so a client can be
        // tried against an offer without that key. "delai" is text, while the prices are numbers.
        auto essentiel = Json::object ({
            { "cle", "essentiel" },
            { "nom", "Essentiel" },
            { "nom_en", "Essential" },
            { "resume", "Une voix lead sur ton instru, écrite et chantée pour lui." },
            { "resume_en", "One lead vocal on your track, written and sung for it." },
            { "prix", 149 },
            { "express", Json::object ({ { "prix", 49 }, { "prix_exclusif", 79 }, { "delai", "3" } }) },
            { "contenu", lines ({ "Une voix lead, écrite pour ton morceau", "Deux allers-retours", "Fichiers Wet + Dry" }) },
            { "contenu_en", lines ({ "One lead vocal, written for your track", "Two rounds of feedback", "Wet + Dry files" }) },
            { "paiement", "Paiement à l'acceptation du brief" },
            { "paiement_en", "Payment once the brief is accepted" },
            { "licence", root + "/licence.php?formule=essentiel" },
        });

        auto signature = Json::object ({
            { "cle", "signature" },
            { "nom", "Signature" },
            { "nom_en", "Signature" },
            { "resume", "Lead, harmonies et ad-libs : un vrai topline complet." },
            { "resume_en", "Lead, harmonies and ad-libs: a complete topline." },
            { "prix", 290 },
            { "exclusif", Json::object ({ { "prix", 490 } }) },
            { "express", Json::object ({ { "prix", 69 }, { "prix_exclusif", 99 }, { "delai", "5" } }) },
            { "contenu", lines ({ "Lead + harmonies + ad-libs", "Trois allers-retours", "Stems séparés Wet + Dry" }) },
            { "contenu_en", lines ({ "Lead + harmonies + ad-libs", "Three rounds of feedback", "Separate Wet + Dry stems" }) },
            { "paiement", "50 % à l'acceptation, 50 % à la livraison" },
            { "paiement_en", "50% on acceptance, 50% on delivery" },
            { "licence", root + "/licence.php?formule=signature" },
        });

        auto cover = Json::object ({
            { "cle", "cover" },
            { "nom", "Reprise" },
            { "nom_en", "Cover" },
            { "resume", "La chanson de ton choix, réinterprétée sur ton instru." },
            { "resume_en", "The song of your choice, sung again over your track." },
            { "prix", 190 },
            { "exclusif", Json::object ({ { "prix", 350 } }) },
            { "express", Json::object ({ { "prix", 59 }, { "prix_exclusif", 89 }, { "delai", "4" } }) },
            { "contenu", lines ({ "La mélodie d'origine, adaptée", "Deux allers-retours" }) },
            { "contenu_en", lines ({ "The original melody, adapted", "Two rounds of feedback" }) },
            { "paiement", "Paiement à l'acceptation du brief" },
            { "paiement_en", "Payment once the brief is accepted" },
            { "licence", root + "/licence.php?formule=cover" },
        });

        return Json::object ({
            { "formules", Json::array ({ essentiel, signature, cover }) },
            { "cgv", root + "/cgv.php" },
            { "appel", root + "/appel.php" },
        });
    }

    // Turns each row of the table into an object, mixing the shapes a client has to accept: tempo
    // as text, number or empty string, and a link that is present, null, empty or absent.
    std::vector<json::Json> sampleOrders (const std::string& root)
    {
        using json::Json;
        // bpm is a Json rather than a C string so that one column can hold both "124" and 122.
        struct Row { const char* etape; const char* formule; const char* formuleEn; const char* titre;
                     const char* genre; Json bpm; const char* date; int link; };   // link: 0 none, 1 page, 2 null, 3 ""

        const std::vector<Row> rows {
            { "validation",      "Signature", "Signature", "Lueurs",          "Melodic Techno",  "124", "2025-11-28", 1 },
            { "attente_express", "Essentiel", "Essential", "",                "Afro House",      122,   "2025-11-26", 1 },
            { "appel",           "Reprise",   "Cover",     "Sous le pont",    "House",           "120", "2025-11-20", 2 },
            { "ecriture",        "Signature", "Signature", "",                "Progressive House", 126, "2025-11-14", 1 },
            { "retours",         "Essentiel", "Essential", "Halo",            "Trance",          "138", "2025-11-02", 3 },
            { "recu",            "Essentiel", "Essential", "",                "",                "",    "2025-10-30", 0 },
            { "livre",           "Signature", "Signature", "Après minuit",    "Melodic Techno",  "122", "2025-10-12", 1 },
            { "annule",          "Reprise",   "Cover",     "Toujours",        "Pop",             "100", "2025-09-30", 0 },
            { "refuse",          "Essentiel", "",          "",                "Dubstep",         "140", "2025-09-21", 2 },
        };

        std::vector<Json> orders;
        // Counts down while the rows go from newest to oldest, so the nine rows run from B-0090 to
        // B-0082. The fixed "B-00" prefix expects a number of two digits.
        int number = 90;
        for (const auto& r : rows)
        {
            auto o = Json::object ({
                { "reference", "B-00" + std::to_string (number--) },
                { "etape", r.etape },
                { "formule", r.formule },
                { "formule_en", r.formuleEn },
                { "titre", r.titre },
                { "genre", r.genre },
                { "bpm", r.bpm },
                { "date", r.date },
            });
            // Reads back the reference stored above, which gives for instance root +
            // "/commande.php?ref=B-0090". With link 0 none of these three lines applies and the
            // key is left out altogether.
            if (r.link == 1) o["lien"] = root + "/commande.php?ref=" + o["reference"].get<std::string>();
            if (r.link == 2) o["lien"] = nullptr;
            if (r.link == 3) o["lien"] = "";
            orders.push_back (std::move (o));
        }
        return orders;
    }
}
