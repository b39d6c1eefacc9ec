// Orders and briefs: offres, mes-briefs, brief.

#include "Service.h"

#include "DemoData.h"

#include <cstdio>
#include <ctime>

namespace standin
{
    Answer Service::offersRoute (const Incoming& in)
    {
        return jsonAnswer (200, demo::offers (in.root));
    }

    Answer Service::myOrders (const Incoming& in)
    {
        // The list is a copy, so the sample orders added behind the account's own never get stored
        // in the account. The token must belong to an open session here, as the result is used
        // straight away.
        Json list = sessionAccount (in.token)->orders;
        for (auto& o : demo::sampleOrders (in.root))
            list.push_back (std::move (o));
        return jsonAnswer (200, Json { { "briefs", list } });
    }

    Answer Service::brief (const Incoming& in)
    {
        auto body = bodyObject (in);
        if (! body)
            return message (400, "Corps JSON illisible.");
        const auto& b = *body;
        const auto offers = demo::offers (in.root);
        // This will point into offers, which therefore has to stay alive and unchanged until the
        // order has been built.
        const Json* formula = nullptr;
        for (const auto& f : offers["formules"])
            if (f["cle"] == json::text (b, "formule"))
                formula = &f;
        if (formula == nullptr)
            return message (400, "Choisis une formule.");
        if (! json::flag (b, "conditions"))
            return message (400, "Accepte les conditions.");
        auto& a = *sessionAccount (in.token);
        const auto fichier = json::text (b, "fichier_instru");
        // The file is optional. When one is named, it must be a finished upload made under the
        // same e-mail, so nobody can attach another account's file.
        if (! fichier.empty())
        {
            bool known = false;
            for (const auto& [envoi, u] : uploadsByEnvoi)
                known = known || (u.complete && u.fichier == fichier && u.email == a.email);
            if (! known)
                return message (400, "Fichier d'instru inconnu : envoie-le de nouveau.");
        }

        char reference[16];
        // The number is taken only after all checks have passed, so a refused brief uses none up.
        // 7 gives "B-0007", and numbers above 9999 simply grow longer.
        std::snprintf (reference, sizeof reference, "B-%04d", nextReference++);
        char date[16];
        const auto now = std::time (nullptr);
        std::tm local {};
        localtime_r (&now, &local);
        std::strftime (date, sizeof date, "%Y-%m-%d", &local);

        // Inserting at the front keeps the newest order first, the order in which myOrders returns
        // them.
        a.orders.insert (a.orders.begin(), Json {
            { "reference", reference },
            { "etape", json::flag (b, "express") ? "attente_express" : "recu" },
            { "formule", (*formula)["nom"] },
            { "formule_en", (*formula)["nom_en"] },
            { "titre", json::text (b, "titre_reprise") },
            { "genre", json::text (b, "genre") },
            { "bpm", json::text (b, "bpm") },
            { "date", date },
            { "lien", in.root + "/commande.php?ref=" + reference },
        });
        return jsonAnswer (200, Json { { "ok", true }, { "reference", reference } });
    }
}
