// The files beside the script: plugin/version.txt, the demo site's pages (payer.php,
// compte.php, pack.php and the fixed ones) and the media/ covers and extracts.

#include "Service.h"

#include "Pages.h"

namespace standin
{
    // Picks an answer by comparing the path with each known address in turn, and ends in a 404
    // page when none fits. The branches that read packs or accounts take the lock themselves, and
    // paymentPage does so too, so it must be called without the lock held. A purchase ticket leads
    // to the payment page, whose POST adds the pack to the account's owned set. The account page
    // reads that same set to list what was bought.
    Answer Service::answerSite (const Incoming& in)
    {
        const auto& path = in.req.path;
        const bool english = in.param ("l") == "en";

        if (path == "/plugin/version.txt")
            return { 200, "text/plain; charset=utf-8", std::make_shared<const std::string> (options.latestVersion + "\n") };

        if (path.rfind ("/media/", 0) == 0)
        {
            // The 7 is the length of "/media/". For "/media/p1/cover.png" the slash is at 9, so id
            // is "p1" and file "cover.png". Without a second slash both stay empty and the 404
            // below answers.
            const auto slash = path.find ('/', 7);
            const auto id = slash == std::string::npos ? std::string() : path.substr (7, slash - 7);
            const auto file = slash == std::string::npos ? std::string() : path.substr (slash + 1);
            std::lock_guard<std::mutex> guard (lock);
            if (auto* p = findPack (id))
            {
                if (file == "cover.png" && p->cover != nullptr)
                    return { 200, "image/png", p->cover };
                if (file == "extrait.mp3" && p->extract != nullptr)
                    return { 200, "audio/mpeg", p->extract };
                // Reached only when the pack exists but its extract is null, so this case gets its
                // own message.
                if (file == "extrait.mp3")
                    return message (404, "Pas d'extrait : l'encodeur MP3 manquait au démarrage.");
            }
            return message (404, "Fichier inconnu.");
        }

        if (path == "/payer.php")
            return paymentPage (in, english);

        if (path == "/compte.php")
        {
            std::lock_guard<std::mutex> guard (lock);
            // The link carries the pageId while the map is keyed by e-mail, hence the scan.
            for (const auto& [email, a] : accounts)
                if (a.pageId == in.param ("compte"))
                {
                    // Walking the packs gives names in store order, and skips an owned id that has
                    // no pack.
                    std::vector<std::string> owned;
                    for (const auto& p : packs)
                        if (a.owned.count (p.pack.id) > 0)
                            owned.push_back (p.pack.nom);
                    return htmlAnswer (200, pages::account (email, owned));
                }
            return htmlAnswer (404, pages::simple ("Compte inconnu", "Ce lien de compte n'existe pas (ou plus)."));
        }

        if (path == "/pack.php")
        {
            std::lock_guard<std::mutex> guard (lock);
            if (auto* p = findPack (in.param ("id")))
                return htmlAnswer (200, pages::simple (p->pack.nom, p->pack.description));
            return htmlAnswer (404, pages::simple ("Pack inconnu", "Ce pack n'existe pas."));
        }

        for (const auto& [known, title, text] : pages::fixedPages())
            if (path == known)
                return htmlAnswer (200, pages::simple (title, text));

        return htmlAnswer (404, pages::simple ("Introuvable", "Cette page n'existe pas sur le service de démonstration."));
    }

    /** The page the "acheter" url opens: its button marks the pack bought. */
    Answer Service::paymentPage (const Incoming& in, bool english)
    {
        std::lock_guard<std::mutex> guard (lock);
        const auto ticket = in.param ("achat");
        auto found = purchases.find (ticket);
        if (found == purchases.end())
            return htmlAnswer (404, pages::simple (english ? "Unknown payment" : "Paiement inconnu",
                                                   english ? "This payment link is not known." : "Ce lien de paiement est inconnu."));
        // A ticket can outlive its pack's lookup: with a null p the page still renders, with "?"
        // and a price of 0.
        auto* p = findPack (found->second.packId);
        auto& a = account (found->second.email);
        // Only a POST buys; a GET just shows the page. Paying twice inserts the same id again,
        // which changes nothing.
        if (in.req.method == "POST" && p != nullptr)
            a.owned.insert (p->pack.id);
        // Read after the insert, so the answer to the POST already shows the pack as owned.
        const bool owned = p != nullptr && a.owned.count (p->pack.id) > 0;
        const auto action = "/payer.php?achat=" + ticket + (english ? "&l=en" : "&l=fr");
        return htmlAnswer (200, pages::payment (p != nullptr ? p->pack.nom : "?",
                                                p != nullptr ? p->pack.prixActuel : 0.0,
                                                a.email, owned, action, english));
    }
}
