// The demo data: every key that the program reads, and media that the program can use.

#include "ServiceFixture.h"

namespace
{
    // The order counts here: keysOf lists keys in the order of the reply and two StringArrays are
    // equal only position by position, so a moved key fails the comparison just as a missing one
    // does.
    const juce::StringArray storePackKeys { "id", "nom", "bpm", "tonalite", "langue", "image", "version", "genre",
                                            "accroche", "description", "contenu", "url", "extrait", "prix",
                                            "prix_actuel", "gratuit", "en_lancement", "possede", "nouveau" };

    // Ordered like the sound objects in the reply. "mesure" stands at index 8, and the contents
    // test below relies on that position when it fills in the key for a sound that lacks it.
    const juce::StringArray soundKeys { "chemin", "nom", "categorie", "section", "couche", "version",
                                        "tonalite", "bpm", "mesure", "duree", "taille" };

    // Gives an empty array for anything that is not an array, including the void var left by a
    // failed request or a missing key, so the size checks in the tests fail instead of a null
    // pointer being followed.
    juce::Array<juce::var> listOf (const juce::var& v)
    {
        return v.isArray() ? *v.getArray() : juce::Array<juce::var>();
    }

    // compare stops at the end of the shorter text, so bytes shorter than the prefix give false
    // and need no length check first.
    bool startsWith (const std::string& bytes, const std::string& prefix)
    {
        return bytes.compare (0, prefix.size(), prefix) == 0;
    }
}

TEST_F (ServiceTest, CataloguePacksCarryEveryStorePackField)
{
    const auto packs = listOf (requests::get (base, "catalogue").json()["packs"]);
    ASSERT_GE (packs.size(), 4);

    int paid = 0, free = 0, launching = 0, fresh = 0;
    for (const auto& p : packs)
    {
        EXPECT_EQ (requests::keysOf (p), storePackKeys) << p["id"].toString();
        paid += (bool) p["gratuit"] ? 0 : 1;
        free += (bool) p["gratuit"] ? 1 : 0;
        launching += (bool) p["en_lancement"] ? 1 : 0;
        fresh += (bool) p["nouveau"] ? 1 : 0;
        // Both prices are read as numbers, and a missing one would read as 0, so a launching pack
        // without "prix" fails here too.
        if ((bool) p["en_lancement"])
            EXPECT_LT ((double) p["prix_actuel"], (double) p["prix"]) << "a launch price is lower";
    }
    EXPECT_GE (paid, 2);
    EXPECT_EQ (free, 1);
    EXPECT_GE (launching, 1);
    EXPECT_GE (fresh, 1);
}

TEST_F (ServiceTest, StoreContentsCarryEverySoundFieldAndEveryKindOfSound)
{
    for (const auto& pack : service->packs())
    {
        const auto reply = requests::get (base, "catalogue&id=" + pack.id);
        ASSERT_EQ (reply.status, 200);
        // Looked at as text too, to tell a missing "mesure" from "mesure": null.
        const auto sons = listOf (reply.json()["sons"]);
        ASSERT_FALSE (sons.isEmpty());

        // Counted afresh for each pack, so every pack has to show all these kinds of sound by
        // itself.
        int previews = 0, oneShots = 0, adlibs = 0, nullSections = 0, noMesure = 0, nullMesure = 0;
        for (const auto& s : sons)
        {
            auto keys = requests::keysOf (s);
            auto* object = s.getDynamicObject();
            if (! object->hasProperty ("mesure"))
            {
                ++noMesure;
                // Puts the absent key where soundKeys expects it, so the comparison below still
                // checks the ten others. Without it "duree" would stand at index 8; the insertion
                // moves it to 9 and "taille" to 10.
                keys.insert (8, "mesure");
            }
            else if (s["mesure"].isVoid())
                ++nullMesure;
            EXPECT_EQ (keys, soundKeys) << s["chemin"].toString();
            // 44 bytes is the length of a plain WAV header, so a larger size means that there are
            // samples behind it.
            EXPECT_GT ((juce::int64) s["taille"], 44) << s["chemin"].toString();

            previews += s["categorie"] == "Preview" ? 1 : 0;
            oneShots += s["categorie"] == "One-Shots" ? 1 : 0;
            adlibs += s["couche"].toString().containsIgnoreCase ("Adlib") ? 1 : 0;
            // This is the text "null", not a JSON null: a JSON null becomes a void var, whose text
            // is empty, and would not be counted.
            nullSections += s["section"] == "null" ? 1 : 0;
        }
        EXPECT_GE (previews, 1) << pack.id;
        EXPECT_GE (oneShots, 1) << pack.id;
        EXPECT_GE (adlibs, 2) << pack.id;
        EXPECT_GE (nullSections, 1) << pack.id;
        EXPECT_EQ (noMesure, 1) << pack.id;
        EXPECT_EQ (nullMesure, 1) << pack.id;
        // Depends on the exact spelling of the reply, with one space after the colon.
        EXPECT_TRUE (reply.body.find ("\"mesure\": null") != std::string::npos);
    }
}

TEST_F (ServiceTest, CoversAndExtractsComeWithoutSessionHeaders)
{
    // The streamed message is evaluated only when the expectation fails, that is when there is at
    // least one warning, so front() is not called on an empty list.
    EXPECT_TRUE (service->warnings().empty()) << service->warnings().front()
                                              << " (the demo extracts need Debian's lame)";
    for (const auto& p : listOf (requests::get (base, "catalogue").json()["packs"]))
    {
        const auto cover = requests::fetch (p["image"].toString().toStdString());
        EXPECT_EQ (cover.status, 200);
        EXPECT_GE (cover.body.size(), 100u);
        // The eight-byte PNG signature. It holds no zero byte, so the literal converts to
        // std::string without being cut.
        EXPECT_TRUE (startsWith (cover.body, "\x89PNG\r\n\x1a\n"));

        const auto extract = requests::fetch (p["extrait"].toString().toStdString());
        EXPECT_EQ (extract.status, 200);
        EXPECT_GT (extract.body.size(), 1000u);
        // An MPEG frame starts with eleven set bits: 0xff, then the top three bits of the next
        // byte. 0xfb & 0xe0 gives 0xe0 and passes. The casts matter where char is signed, since
        // 0xff would otherwise read as -1. A stream may also begin with an ID3 tag, hence the
        // second choice below.
        const bool mpegFrame = extract.body.size() > 1 && (unsigned char) extract.body[0] == 0xff
                               && ((unsigned char) extract.body[1] & 0xe0) == 0xe0;
        EXPECT_TRUE (mpegFrame || startsWith (extract.body, "ID3")) << "an MP3 stream";
    }
}

TEST_F (ServiceTest, SoundsAreWavFilesWhoseDurationMatchesDuree)
{
    for (const auto& s : service->sounds ("echo-park"))
    {
        const auto bytes = service->soundBytes ("echo-park", s.chemin);
        ASSERT_EQ ((std::int64_t) bytes.size(), s.taille);
        // Bytes 4 to 7 between the two marks hold the RIFF size and are skipped.
        ASSERT_TRUE (startsWith (bytes, "RIFF") && bytes.compare (8, 4, "WAVE") == 0) << s.chemin;

        // With false the stream reads the string's own memory instead of a copy, so bytes has to
        // outlive it.
        juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
        // In a plain WAV header the sample rate is the little-endian 32-bit number at offset 24,
        // which is the byte order readInt uses.
        in.setPosition (24);
        const auto rate = in.readInt();
        // Two bytes per sample frame, as in 16-bit mono: 88200 bytes after the header at a rate of
        // 44100 make 1.0 second. The cast comes before the divisions so that fractions are kept.
        EXPECT_NEAR ((double) (bytes.size() - 44) / 2.0 / rate, s.duree, 0.001) << s.chemin;
    }
}

TEST_F (ServiceTest, WithoutAnEncoderTheExtractsAreMissingAndSaySo)
{
    auto options = optionsWithCapturedConsole();
    // A path with no program behind it. The service must still start, and the two fetches at the
    // end show that the loss stays with the extract while the cover is served.
    options.mp3Encoder = "/nonexistent/lame";
    standin::StandIn silent (options);
    ASSERT_TRUE (silent.start());

    ASSERT_EQ (silent.warnings().size(), 1u);
    EXPECT_NE (silent.warnings()[0].find ("not found"), std::string::npos);
    bool printed = false;
    for (const auto& line : console())
        printed = printed || line.find ("not found") != std::string::npos;
    EXPECT_TRUE (printed);
    EXPECT_EQ (requests::fetch (silent.rootUrl() + "/media/echo-park/extrait.mp3").status, 404);
    EXPECT_EQ (requests::fetch (silent.rootUrl() + "/media/echo-park/cover.png").status, 200);
}

TEST_F (ServiceTest, OffersCarryEveryKeyTheFormulasRead)
{
    const auto offers = requests::get (base, "offres").json();
    EXPECT_TRUE (offers["cgv"].toString().startsWith ("http"));
    EXPECT_TRUE (offers["appel"].toString().startsWith ("http"));

    const auto formulas = listOf (offers["formules"]);
    ASSERT_GE (formulas.size(), 3);
    bool exclusive = false, cover = false;
    for (const auto& f : formulas)
    {
        for (const auto* key : { "cle", "nom", "nom_en", "resume", "resume_en", "paiement", "paiement_en", "licence" })
            EXPECT_TRUE (f[key].isString() && f[key].toString().isNotEmpty()) << key;
        EXPECT_GT ((double) f["prix"], 0.0);
        EXPECT_TRUE (f["contenu"].isArray() && f["contenu"].size() > 0);
        // size() is 0 for a var that is not an array, so a missing English list fails against the
        // non-empty French one.
        EXPECT_EQ (f["contenu_en"].size(), f["contenu"].size());
        for (const auto* key : { "prix", "prix_exclusif" })
            EXPECT_GT ((double) f["express"][key], 0.0) << key;
        EXPECT_TRUE (f["express"]["delai"].toString().isNotEmpty());
        // "exclusif" is optional: a formula that has it must ask more for it than its normal
        // price, and the flag makes sure that at least one formula was checked this way.
        if (f["exclusif"].isObject())
        {
            exclusive = true;
            EXPECT_GT ((double) f["exclusif"]["prix"], (double) f["prix"]);
        }
        cover = cover || f["cle"] == "cover";
    }
    EXPECT_TRUE (exclusive);
    EXPECT_TRUE (cover);
    EXPECT_FALSE (formulas[0]["exclusif"].isObject()) << "one formula cannot be exclusive";
}

TEST_F (ServiceTest, OrdersShowEveryStateAndEveryFormOfLink)
{
    const auto briefs = listOf (requests::get (base, "mes-briefs", signedIn ("ana@example.com")).json()["briefs"]);

    juce::StringArray states;
    int linked = 0, nullLink = 0, noLink = 0, emptyLink = 0;
    for (const auto& b : briefs)
    {
        states.addIfNotAlreadyThere (b["etape"].toString());
        auto* o = b.getDynamicObject();
        // The order of the tests matters. Reading a missing key also gives a void var, and a void
        // var also turns into empty text, so absence is asked first, then null, then the empty
        // string.
        if (! o->hasProperty ("lien"))            ++noLink;
        else if (b["lien"].isVoid())              ++nullLink;
        else if (b["lien"].toString().isEmpty())  ++emptyLink;
        else                                      ++linked;
        for (const auto* key : { "formule", "formule_en", "titre", "genre", "bpm", "date" })
            EXPECT_TRUE (o->hasProperty (key)) << key;
    }
    for (const auto* state : { "attente_express", "appel", "ecriture", "validation", "retours", "livre", "annule", "refuse" })
        EXPECT_TRUE (states.contains (state)) << state;
    // The eight names above were all found and states holds no duplicates, so a ninth entry must
    // be another name.
    EXPECT_GT (states.size(), 8) << "and one state the list does not know";
    EXPECT_GT (linked, 0);
    EXPECT_GT (nullLink, 0);
    EXPECT_GT (noLink, 0);
    EXPECT_GT (emptyLink, 0);
}

TEST_F (ServiceTest, ASentBriefComesFirstInTheOrders)
{
    const auto token = signedIn ("ana@example.com");
    const auto sent = requests::post (base, "brief",
        R"({"formule": "cover", "exclusif": false, "express": false, "conditions": true, "titre_reprise": "Halo", "genre": "house", "bpm": "124"})",
        token);
    ASSERT_EQ (sent.status, 200);

    const auto first = requests::get (base, "mes-briefs", token).json()["briefs"][0];
    // The reference ties the first order to the brief just sent, so a demo order that happens to
    // have the same title could not pass for it.
    EXPECT_EQ (first["reference"], sent.json()["reference"]);
    EXPECT_EQ (first["titre"].toString(), "Halo");
    EXPECT_EQ (first["formule_en"].toString(), "Cover");
}

// Builds its own service instead of using the fixture, because the gift pack is set in the options
// that the constructor takes. The account is new and nothing is bought or claimed, so the one pack
// in its library can only be the gift.
TEST (DemoServer, GiftPackIsInEveryNewLibrary)
{
    standin::Options options;
    options.log = [] (const std::string&) {};
    options.giftPackId = "nuit-blanche";
    standin::StandIn service (options);
    ASSERT_TRUE (service.start());

    const auto packs = requests::get (service.baseUrl(), "moi", service.issueToken ("new@example.com")).json()["packs"];
    ASSERT_EQ (packs.size(), 1);
    EXPECT_EQ (packs[0]["id"].toString(), "nuit-blanche");
}
