// Store and library: moi, catalogue, pack, son, acheter, obtenir, lien-site.

#include "Service.h"

namespace standin
{
    namespace
    {
        // Lists packs and their sounds, serves the sound files, and gives packs to accounts by
        // purchase or free claim. The handlers take no lock, so their caller must hold it, and the
        // pointers they get from findPack are for use under it. Except for catalogue, they
        // dereference the session's account without a test, so a valid session is a precondition.
        // ownedPack and postedPack do the shared checks and return either the pack or a finished
        // error answer, which the handler passes on unchanged.
        std::string mediaPath (const std::string& packId, const char* file)
        {
            // The layout must match what answerSite takes apart: the id, one slash, then the file
            // name. Escaping keeps a slash or space inside an id from breaking the address.
            return "/media/" + protocol::escape (packId) + "/" + file;
        }

        /** A pack as the library lists it, with the catalogue's own fields when `storeFields`. */
        Json packJson (const Service::StoredPack& p, const std::string& root, bool storeFields, bool owned)
        {
            const auto& k = p.pack;
            Json v {
                { "id", k.id },
                { "nom", k.nom },
                { "bpm", k.bpm },
                { "tonalite", k.tonalite },
                { "langue", k.langue },
                { "image", root + mediaPath (k.id, "cover.png") },
                { "version", k.version },
                { "genre", k.genre },
            };
            // The library passes false and gets the short form, so `owned` matters only for the
            // catalogue.
            if (storeFields)
            {
                v["accroche"] = k.accroche;
                v["description"] = k.description;
                v["contenu"] = k.contenu;
                v["url"] = root + "/pack.php?id=" + protocol::escape (k.id);
                // Given even when the pack has no extract; the media route then answers 404 with
                // the reason.
                v["extrait"] = root + mediaPath (k.id, "extrait.mp3");
                v["prix"] = k.prix;
                v["prix_actuel"] = k.prixActuel;
                v["gratuit"] = k.gratuit;
                v["en_lancement"] = k.enLancement;
                v["possede"] = owned;
                v["nouveau"] = k.nouveau;
            }
            return v;
        }

        Json soundJson (const Service::StoredSound& stored)
        {
            const auto& s = stored.sound;
            Json v {
                { "chemin", s.chemin },
                { "nom", s.nom },
                { "categorie", s.categorie },
                { "section", s.section },
                { "couche", s.couche },
                { "version", s.version },
                { "tonalite", s.tonalite },
                { "bpm", s.bpm },
            };
            // Three forms on purpose: with mesure 4 the list shows 4, null, or no "mesure" key at
            // all, according to mesureForm.
            if (s.mesureForm == Sound::Mesure::number) v["mesure"] = s.mesure;
            if (s.mesureForm == Sound::Mesure::null)   v["mesure"] = nullptr;
            v["duree"] = s.duree;
            v["taille"] = Service::sizeOf (stored);
            return v;
        }

        // Shared by the catalogue's "id" form and the pack route, so both give the same shape.
        Json soundsJson (const Service::StoredPack& p)
        {
            auto list = Json::array();
            for (const auto& s : p.sounds)
                list.push_back (soundJson (s));
            return Json { { "id", p.pack.id }, { "sons", list } };
        }
    }

    Answer Service::library (const Incoming& in)
    {
        auto& a = *sessionAccount (in.token);
        auto list = Json::array();
        // Goes through the packs rather than the owned ids, which keeps store order.
        for (const auto& p : packs)
            if (a.owned.count (p.pack.id) > 0)
                list.push_back (packJson (p, in.root, false, true));
        return jsonAnswer (200, Json { { "email", a.email }, { "packs", list } });
    }

    Answer Service::catalogue (const Incoming& in)
    {
        // With "id" the answer is that pack's sound list, with no ownership needed, unlike
        // packSounds. Presence alone decides, so an empty "id" is looked up as a pack and does not
        // fall back to the full list.
        if (in.hasParam ("id"))
        {
            auto* p = findPack (in.param ("id"));
            return p == nullptr ? message (404, "Pack inconnu.") : jsonAnswer (200, soundsJson (*p));
        }
        // The session is optional here: without one, "possede" is false for every pack.
        const auto* a = sessionAccount (in.token);
        auto list = Json::array();
        for (const auto& p : packs)
            list.push_back (packJson (p, in.root, true, a != nullptr && a->owned.count (p.pack.id) > 0));
        return jsonAnswer (200, Json { { "packs", list } });
    }

    /** The pack named by "id", when the session's account owns it. */
    std::variant<Service::StoredPack*, Answer> Service::ownedPack (const Incoming& in)
    {
        // Existence is tested before ownership, so an unknown id gives 404 and a known but unowned
        // one 403.
        auto* p = findPack (in.param ("id"));
        if (p == nullptr)
            return message (404, "Pack inconnu.");
        if (sessionAccount (in.token)->owned.count (p->pack.id) == 0)
            return message (403, "Ce pack n'est pas dans ta bibliothèque.");
        return p;
    }

    Answer Service::packSounds (const Incoming& in)
    {
        auto p = ownedPack (in);
        if (auto* error = std::get_if<Answer> (&p))
            return *error;
        return jsonAnswer (200, soundsJson (*std::get<StoredPack*> (p)));
    }

    Answer Service::soundFile (const Incoming& in)
    {
        auto p = ownedPack (in);
        if (auto* error = std::get_if<Answer> (&p))
            return *error;
        const auto chemin = in.param ("chemin");
        // The chemin must equal the one from the lists exactly. The answer shares the stored bytes
        // instead of building a new string.
        for (const auto& s : std::get<StoredPack*> (p)->sounds)
            if (s.sound.chemin == chemin)
                return { 200, "audio/wav", s.bytes };
        return message (404, "Son inconnu.");
    }

    /** The JSON body of a purchase or a claim and the pack its "id" names. */
    std::variant<Service::PostedPack, Answer> Service::postedPack (const Incoming& in)
    {
        auto body = bodyObject (in);
        if (! body)
            return message (400, "Corps JSON illisible.");
        auto* p = findPack (json::text (*body, "id"));
        if (p == nullptr)
            return message (404, "Pack inconnu.");
        // The body travels with the pack because claim still has to read its consent flags; buy
        // uses only the pack.
        return PostedPack { p, std::move (*body) };
    }

    Answer Service::buy (const Incoming& in)
    {
        auto posted = postedPack (in);
        if (auto* error = std::get_if<Answer> (&posted))
            return *error;
        auto* p = std::get<PostedPack> (posted).pack;
        // The mirror of the test in claim: each pack can be had by one of the two routes only.
        if (p->pack.gratuit)
            return message (400, "Ce pack est gratuit : obtiens-le sans payer.");
        auto ticket = randomHex (24);
        // Nothing is owned yet: the ticket only remembers who wants which pack, and paymentPage
        // grants it on a POST. Keeping the e-mail lets that page work in a browser that has no
        // session token.
        purchases[ticket] = { sessionAccount (in.token)->email, p->pack.id };
        return jsonAnswer (200, Json { { "url", in.root + "/payer.php?achat=" + ticket } });
    }

    Answer Service::claim (const Incoming& in)
    {
        auto posted = postedPack (in);
        if (auto* error = std::get_if<Answer> (&posted))
            return *error;
        auto& [p, body] = std::get<PostedPack> (posted);
        if (! p->pack.gratuit)
            return message (400, "Ce pack n'est pas gratuit.");
        // Both consents are required; one alone still gives 400.
        if (! json::flag (body, "licence") || ! json::flag (body, "inscription"))
            return message (400, "Accepte la licence et l'inscription pour obtenir ce pack.");
        // Claiming a pack already owned leaves the set as it is and answers ok again.
        sessionAccount (in.token)->owned.insert (p->pack.id);
        return jsonAnswer (200, Json { { "ok", true }, { "id", p->pack.id } });
    }

    Answer Service::siteLink (const Incoming& in)
    {
        // The link carries the account's pageId, not its e-mail or token; answerSite looks the
        // account up by it.
        return jsonAnswer (200, Json { { "url", in.root + "/compte.php?compte=" + sessionAccount (in.token)->pageId } });
    }
}
