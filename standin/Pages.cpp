/*
 * Each page is built as one string: a public function prepares the inner HTML and frame puts the
 * head, styles, title and closing note around it. Text from outside goes through htmlEscape on its
 * way in, exactly once, because frame escapes the title but inserts the inner part as it comes.
 * Nothing is stored between calls except the constant table of fixed pages.
 */
#include "Pages.h"

#include "Protocol.h"

#include <cstdio>

namespace standin::pages
{
    namespace
    {
        // The inner part must be finished HTML with its values already escaped. The title must be
        // plain text, as escaping it beforehand would show the entities to the reader. The closing
        // note stays French whatever language the caller uses.
        std::string frame (const std::string& title, const std::string& inner)
        {
            return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                   "<title>" + protocol::htmlEscape (title) + " · plimso.tovél (démo)</title>"
                   "<style>body{background:#0e111a;color:#eef1f5;font-family:sans-serif;"
                   "max-width:36em;margin:3em auto;line-height:1.5}"
                   "main{background:#171c29;border:1px solid #2a3140;border-radius:10px;padding:1.5em}"
                   "button{background:#5d9dd6;color:#0e111a;border:0;border-radius:6px;"
                   "padding:.7em 1.4em;font-size:1em;cursor:pointer}"
                   ".dim{color:#7c8a95}</style></head>\n<body><main>"
                   "<h1>" + protocol::htmlEscape (title) + "</h1>\n" + inner +
                   "\n<p class=\"dim\">Service de démonstration local : rien n'est payé ni envoyé.</p>"
                   "</main></body></html>\n";
        }

        std::string price (double value)
        {
            char text[32];
            // Whole amounts lose their decimals: 12.0 gives "12 €" and 12.5 gives "12.50 €".
            if (value == (long long) value)
                std::snprintf (text, sizeof text, "%lld €", (long long) value);
            else
                std::snprintf (text, sizeof text, "%.2f €", value);
            return text;
        }
    }

    std::string simple (const std::string& title, const std::string& text)
    {
        // Markup in the text is shown literally, so this suits plain sentences only.
        return frame (title, "<p>" + protocol::htmlEscape (text) + "</p>");
    }

    std::string payment (const std::string& packName, double amount, const std::string& email,
                         bool owned, const std::string& action, bool english)
    {
        // Escaped once here for both branches below; escaping it again there would turn "&amp;"
        // into "&amp;amp;".
        const auto name = protocol::htmlEscape (packName);
        // A pack already owned gets the thank-you page without a form, so loading the page again
        // after paying offers no second payment.
        if (owned)
            return frame (english ? "Thank you!" : "Merci !",
                          "<p>" + name + (english ? " is now in your library (" : " est maintenant dans ta bibliothèque (")
                          + protocol::htmlEscape (email) + ").</p><p class=\"dim\">"
                          + (english ? "You can go back to the program." : "Tu peux revenir dans le programme.") + "</p>");

        // The form sends no fields, so the action address alone must tell the receiver which
        // payment is meant. It is escaped because it stands inside a double-quoted attribute,
        // where a "&" or a quote would otherwise be misread.
        return frame (english ? "Payment" : "Paiement",
                      "<p>" + name + " — " + price (amount) + "</p>"
                      "<p class=\"dim\">" + protocol::htmlEscape (email) + "</p>"
                      "<form method=\"post\" action=\"" + protocol::htmlEscape (action) + "\">"
                      "<button type=\"submit\">" + (english ? "Pay (demo)" : "Payer (démo)") + "</button></form>");
    }

    std::string account (const std::string& email, const std::vector<std::string>& ownedPacks)
    {
        // The list is built even when there are no packs; the choice at the end then shows a short
        // sentence in place of an empty list.
        std::string list = "<ul>";
        for (const auto& p : ownedPacks)
            list += "<li>" + protocol::htmlEscape (p) + "</li>";
        list += "</ul>";
        return frame ("Mon compte", "<p>" + protocol::htmlEscape (email) + "</p>"
                      + (ownedPacks.empty() ? std::string ("<p class=\"dim\">Aucun pack pour l'instant.</p>") : list));
    }

    const std::vector<std::tuple<std::string, std::string, std::string>>& fixedPages()
    {
        // Built on the first call and kept until the program ends, so callers may hold on to the
        // reference. The titles and texts are plain, the form that simple expects, and would need
        // escaping if put into HTML another way.
        static const std::vector<std::tuple<std::string, std::string, std::string>> list {
            { "/aide.php", "Aide", "Connecte-toi avec ton adresse e-mail : le code à 6 chiffres s'affiche dans "
                                   "la console du service de démonstration. Glisse ensuite les sons dans ton morceau." },
            { "/plugin.php", "Le plug-in", "La dernière version du plug-in se télécharge ici sur le vrai site." },
            { "/licence.php", "Licence", "Les voix des packs et des commandes sont libres de droits pour tes morceaux." },
            { "/cgv.php", "Conditions générales de vente", "Texte de démonstration des conditions de vente." },
            { "/appel.php", "Réserver un appel", "Choisis un créneau de 15 minutes (page de démonstration)." },
            { "/commande.php", "Ta commande", "Le suivi détaillé de la commande s'affiche ici." },
        };
        return list;
    }
}
