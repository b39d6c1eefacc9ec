#include "StandIn.h"

#include "DemoData.h"
#include "Json.h"
#include "Pages.h"
#include "Protocol.h"

#include <httplib.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <csignal>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <variant>

namespace standin
{
    using json::Value;
    using Bytes = std::shared_ptr<const std::string>;

    std::uint64_t fnv1a64 (std::string_view bytes, std::uint64_t hash)
    {
        for (unsigned char c : bytes)
        {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        return hash;
    }

    //==============================================================================
    namespace
    {
        bool sameText (std::string_view a, std::string_view b)
        {
            return a.size() == b.size()
                && std::equal (a.begin(), a.end(), b.begin(),
                               [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
        }

        std::string trim (std::string s)
        {
            const char* space = " \t\r\n";
            s.erase (0, s.find_first_not_of (space));
            s.erase (s.find_last_not_of (space) + 1);
            return s;
        }

        /** One reply on its way out. */
        struct Answer
        {
            int status = 200;
            std::string contentType = "application/json";
            Bytes body = std::make_shared<const std::string>();
        };

        Answer jsonAnswer (int status, const Value& v)
        {
            return { status, "application/json", std::make_shared<const std::string> (v.dump()) };
        }

        Answer message (int status, const std::string& text)
        {
            return jsonAnswer (status, Value::object ({ { "message", text } }));
        }

        Answer htmlAnswer (int status, std::string html)
        {
            return { status, "text/html; charset=utf-8", std::make_shared<const std::string> (std::move (html)) };
        }

        /** Ends the TCP connection of one request at once, so that the client gets no reply.
            cpp-httplib does not hand the socket to a handler; it is found among the process's
            descriptors by its two port numbers. */
        void dropConnection (int localPort, int remotePort)
        {
            auto portOf = [] (const sockaddr_storage& a) -> int
            {
                if (a.ss_family == AF_INET)  return ntohs (((const sockaddr_in&) a).sin_port);
                if (a.ss_family == AF_INET6) return ntohs (((const sockaddr_in6&) a).sin6_port);
                return -1;
            };

            DIR* dir = opendir ("/proc/self/fd");
            if (dir == nullptr)
                return;
            while (auto* entry = readdir (dir))
            {
                char* end = nullptr;
                const long fd = std::strtol (entry->d_name, &end, 10);
                if (end == entry->d_name || *end != '\0')
                    continue;
                sockaddr_storage local {}, remote {};
                socklen_t localSize = sizeof local, remoteSize = sizeof remote;
                if (getsockname ((int) fd, (sockaddr*) &local, &localSize) == 0
                    && getpeername ((int) fd, (sockaddr*) &remote, &remoteSize) == 0
                    && portOf (local) == localPort && portOf (remote) == remotePort)
                    shutdown ((int) fd, SHUT_RDWR);
            }
            closedir (dir);
        }

        struct Purchase
        {
            std::string email, packId;
        };

        struct Account
        {
            std::string email;
            std::set<std::string> owned;
            std::string pageId;
            std::vector<Value> orders;   // newest first
        };

        /** What the handlers need to know of one request. */
        struct Incoming
        {
            explicit Incoming (const httplib::Request& r) : req (r) {}

            const httplib::Request& req;
            std::string route;
            protocol::Params params;
            std::size_t payloadOffset = 0;
            std::string token;
            std::string root;   // "http://host:port" as the client addressed it

            std::string param (std::string_view name) const
            {
                for (auto& p : params)
                    if (p.first == name)
                        return p.second;
                return {};
            }

            bool hasParam (std::string_view name) const
            {
                for (auto& p : params)
                    if (p.first == name)
                        return true;
                return false;
            }

            std::string_view payload() const
            {
                return std::string_view (req.body).substr (std::min (payloadOffset, req.body.size()));
            }
        };
    }

    //==============================================================================
    std::string RecordedRequest::header (std::string_view name) const
    {
        for (auto& h : headers)
            if (sameText (h.name, name))
                return h.value;
        return {};
    }

    std::size_t RecordedRequest::headerCount (std::string_view name) const
    {
        return (std::size_t) std::count_if (headers.begin(), headers.end(),
                                            [&] (const Header& h) { return sameText (h.name, name); });
    }

    std::string RecordedRequest::param (std::string_view name) const
    {
        for (auto& p : params)
            if (p.first == name)
                return p.second;
        return {};
    }

    std::string RecordedRequest::payload() const
    {
        return payloadOffset < body.size() ? body.substr (payloadOffset) : std::string();
    }

    //==============================================================================
    struct StandIn::Impl
    {
        explicit Impl (Options o) : options (std::move (o))
        {
            const auto& demo = demo::store (options.mp3Encoder);
            warnings = demo.warnings;
            for (const auto& p : demo.packs)
            {
                StoredPack stored { p.pack, {}, p.cover, p.extract };
                for (const auto& s : p.sounds)
                    stored.sounds.push_back ({ s.sound, s.bytes });
                packs.push_back (std::move (stored));
            }
        }

        struct StoredSound
        {
            Sound sound;
            Bytes bytes;
        };

        struct StoredPack
        {
            Pack pack;
            std::vector<StoredSound> sounds;
            Bytes cover, extract;
        };

        using Handler = Answer (Impl::*) (const Incoming&);
        struct Route
        {
            const char* method;
            bool needsSession;
            Handler handler;
        };

        Options options;
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
        int boundPort = 0;

        mutable std::mutex lock;
        std::condition_variable wake;   // cuts delays short when stopping
        bool stopping = false;

        std::vector<std::string> warnings;
        std::vector<StoredPack> packs;
        std::map<std::string, Account> accounts;        // by e-mail
        std::map<std::string, std::string> sessions;    // token -> e-mail
        std::map<std::string, std::string> codes;       // e-mail -> last code
        std::map<std::string, Purchase> purchases;      // ticket -> purchase
        std::map<std::string, std::deque<Reply>> scripts;
        std::vector<RecordedRequest> record;
        std::size_t recordedBytes = 0;
        std::map<std::string, Upload> uploadsByEnvoi;
        std::map<std::string, std::string> uploadNames; // envoi -> the escaped name as sent
        std::vector<std::string> uploadOrder;
        int nextFichier = 1, nextReference = 1;
        std::mt19937_64 random { std::random_device{}() };

        //==============================================================================
        void say (const std::string& line) const
        {
            if (options.log)
                options.log (line);
            else
                std::cout << line << std::endl;
        }

        std::string randomHex (int digits)
        {
            static const char hex[] = "0123456789abcdef";
            std::string s;
            for (int i = 0; i < digits; ++i)
                s += hex[random() % 16];
            return s;
        }

        StoredPack* findPack (const std::string& id)
        {
            for (auto& p : packs)
                if (p.pack.id == id)
                    return &p;
            return nullptr;
        }

        Account& account (const std::string& email)
        {
            auto found = accounts.find (email);
            if (found != accounts.end())
                return found->second;
            auto& a = accounts[email];
            a.email = email;
            a.pageId = randomHex (16);
            if (! options.giftPackId.empty() && findPack (options.giftPackId) != nullptr)
                a.owned.insert (options.giftPackId);
            return a;
        }

        /** The account of a known session, else null. */
        Account* sessionAccount (const std::string& token)
        {
            auto s = sessions.find (token);
            return s == sessions.end() ? nullptr : &account (s->second);
        }

        std::string openSession (const std::string& email)
        {
            account (email);
            auto token = randomHex (40);
            sessions[token] = email;
            return token;
        }

        //==============================================================================
        // Records

        static std::string mediaPath (const std::string& packId, const char* file)
        {
            return "/media/" + protocol::escape (packId) + "/" + file;
        }

        Value packJson (const StoredPack& p, const std::string& root, bool storeFields, bool owned) const
        {
            const auto& k = p.pack;
            auto v = Value::object ({
                { "id", k.id },
                { "nom", k.nom },
                { "bpm", k.bpm },
                { "tonalite", k.tonalite },
                { "langue", k.langue },
                { "image", root + mediaPath (k.id, "cover.png") },
                { "version", k.version },
                { "genre", k.genre },
            });
            if (storeFields)
            {
                v.set ("accroche", k.accroche);
                v.set ("description", k.description);
                v.set ("contenu", k.contenu);
                v.set ("url", root + "/pack.php?id=" + protocol::escape (k.id));
                v.set ("extrait", root + mediaPath (k.id, "extrait.mp3"));
                v.set ("prix", k.prix);
                v.set ("prix_actuel", k.prixActuel);
                v.set ("gratuit", k.gratuit);
                v.set ("en_lancement", k.enLancement);
                v.set ("possede", owned);
                v.set ("nouveau", k.nouveau);
            }
            return v;
        }

        static std::int64_t sizeOf (const StoredSound& s)
        {
            return s.sound.taille >= 0 ? s.sound.taille : (std::int64_t) s.bytes->size();
        }

        static Value soundJson (const StoredSound& stored)
        {
            const auto& s = stored.sound;
            auto v = Value::object ({
                { "chemin", s.chemin },
                { "nom", s.nom },
                { "categorie", s.categorie },
                { "section", s.section },
                { "couche", s.couche },
                { "version", s.version },
                { "tonalite", s.tonalite },
                { "bpm", s.bpm },
            });
            if (s.mesureForm == Sound::Mesure::number) v.set ("mesure", s.mesure);
            if (s.mesureForm == Sound::Mesure::null)   v.set ("mesure", nullptr);
            v.set ("duree", s.duree);
            v.set ("taille", sizeOf (stored));
            return v;
        }

        Value soundsJson (const StoredPack& p) const
        {
            auto list = Value::array();
            for (const auto& s : p.sounds)
                list.push (soundJson (s));
            return Value::object ({ { "id", p.pack.id }, { "sons", list } });
        }

        //==============================================================================
        // Routes of the script

        const std::map<std::string, Route>& routes() const
        {
            static const std::map<std::string, Route> table {
                { "auth/code",        { "POST", false, &Impl::authCode } },
                { "auth/verifier",    { "POST", false, &Impl::authVerify } },
                { "auth/deconnexion", { "POST", true,  &Impl::authSignOut } },
                { "moi",              { "GET",  true,  &Impl::library } },
                { "catalogue",        { "GET",  false, &Impl::catalogue } },
                { "pack",             { "GET",  true,  &Impl::packSounds } },
                { "acheter",          { "POST", true,  &Impl::buy } },
                { "obtenir",          { "POST", true,  &Impl::claim } },
                { "son",              { "GET",  true,  &Impl::soundFile } },
                { "lien-site",        { "GET",  true,  &Impl::siteLink } },
                { "offres",           { "GET",  false, &Impl::offersRoute } },
                { "mes-briefs",       { "GET",  true,  &Impl::myOrders } },
                { "brief",            { "POST", true,  &Impl::brief } },
                { "brief/fichier",    { "POST", true,  &Impl::uploadPart } },
            };
            return table;
        }

        /** The JSON body of a POST, or null when it is not a JSON object. */
        static std::optional<Value> bodyObject (const Incoming& in)
        {
            auto v = json::parse (in.payload());
            if (! v || ! v->isObject())
                return std::nullopt;
            return v;
        }

        Answer answerScript (const Incoming& in)
        {
            const auto& req = in.req;
            if (req.method == "POST" && ! req.target.empty() && req.target.find ('?') != std::string::npos)
                return message (400, "Un POST vient sans paramètres dans l'adresse : ils ouvrent le corps.");
            if (in.params.empty() || in.params.front().first != "r")
                return message (400, "Le paramètre r doit venir en premier.");

            auto found = routes().find (in.route);
            if (found == routes().end())
                return message (404, "Route inconnue : " + in.route);
            const auto& route = found->second;
            if (req.method != route.method)
                return message (405, "La route " + in.route + " attend un " + route.method + ".");

            std::lock_guard<std::mutex> guard (lock);
            if (route.needsSession && sessionAccount (in.token) == nullptr)
                return message (401, in.token.empty() ? "Connecte-toi d'abord." : "Session expirée : reconnecte-toi.");
            return (this->*route.handler) (in);
        }

        Answer authCode (const Incoming& in)
        {
            auto body = bodyObject (in);
            if (! body)
                return message (400, "Corps JSON illisible.");
            auto email = trim ((*body)["email"].asString());
            if (email.find ('@') == std::string::npos || email.find (' ') != std::string::npos)
                return message (400, "Adresse e-mail invalide.");
            char code[8];
            std::snprintf (code, sizeof code, "%06u", (unsigned) (random() % 1000000));
            codes[email] = code;
            say ("[standin] sign-in code for " + email + ": " + code);
            return jsonAnswer (200, Value::object ({ { "ok", true }, { "message", "Code envoyé à " + email + "." } }));
        }

        Answer authVerify (const Incoming& in)
        {
            auto body = bodyObject (in);
            if (! body)
                return message (400, "Corps JSON illisible.");
            auto email = trim ((*body)["email"].asString());
            auto code = trim ((*body)["code"].asString());
            auto sent = codes.find (email);
            if (sent == codes.end() || code.empty() || sent->second != code)
                return message (400, "Code incorrect ou expiré.");
            codes.erase (sent);
            auto token = openSession (email);
            return jsonAnswer (200, Value::object ({ { "jeton", token }, { "email", email } }));
        }

        Answer authSignOut (const Incoming& in)
        {
            sessions.erase (in.token);
            return jsonAnswer (200, Value::object ({ { "ok", true } }));
        }

        Answer library (const Incoming& in)
        {
            auto& a = *sessionAccount (in.token);
            auto list = Value::array();
            for (const auto& p : packs)
                if (a.owned.count (p.pack.id) > 0)
                    list.push (packJson (p, in.root, false, true));
            return jsonAnswer (200, Value::object ({ { "email", a.email }, { "packs", list } }));
        }

        Answer catalogue (const Incoming& in)
        {
            if (in.hasParam ("id"))
            {
                auto* p = findPack (in.param ("id"));
                return p == nullptr ? message (404, "Pack inconnu.") : jsonAnswer (200, soundsJson (*p));
            }
            const auto* a = sessionAccount (in.token);
            auto list = Value::array();
            for (const auto& p : packs)
                list.push (packJson (p, in.root, true, a != nullptr && a->owned.count (p.pack.id) > 0));
            return jsonAnswer (200, Value::object ({ { "packs", list } }));
        }

        /** The pack named by "id", when the session's account owns it. */
        std::variant<StoredPack*, Answer> ownedPack (const Incoming& in)
        {
            auto* p = findPack (in.param ("id"));
            if (p == nullptr)
                return message (404, "Pack inconnu.");
            if (sessionAccount (in.token)->owned.count (p->pack.id) == 0)
                return message (403, "Ce pack n'est pas dans ta bibliothèque.");
            return p;
        }

        Answer packSounds (const Incoming& in)
        {
            auto p = ownedPack (in);
            if (auto* error = std::get_if<Answer> (&p))
                return *error;
            return jsonAnswer (200, soundsJson (*std::get<StoredPack*> (p)));
        }

        Answer soundFile (const Incoming& in)
        {
            auto p = ownedPack (in);
            if (auto* error = std::get_if<Answer> (&p))
                return *error;
            const auto chemin = in.param ("chemin");
            for (const auto& s : std::get<StoredPack*> (p)->sounds)
                if (s.sound.chemin == chemin)
                    return { 200, "audio/wav", s.bytes };
            return message (404, "Son inconnu.");
        }

        struct PostedPack
        {
            StoredPack* pack;
            Value body;
        };

        /** The JSON body of a purchase or a claim and the pack its "id" names. */
        std::variant<PostedPack, Answer> postedPack (const Incoming& in)
        {
            auto body = bodyObject (in);
            if (! body)
                return message (400, "Corps JSON illisible.");
            auto* p = findPack ((*body)["id"].asString());
            if (p == nullptr)
                return message (404, "Pack inconnu.");
            return PostedPack { p, std::move (*body) };
        }

        Answer buy (const Incoming& in)
        {
            auto posted = postedPack (in);
            if (auto* error = std::get_if<Answer> (&posted))
                return *error;
            auto* p = std::get<PostedPack> (posted).pack;
            if (p->pack.gratuit)
                return message (400, "Ce pack est gratuit : obtiens-le sans payer.");
            auto ticket = randomHex (24);
            purchases[ticket] = { sessionAccount (in.token)->email, p->pack.id };
            return jsonAnswer (200, Value::object ({ { "url", in.root + "/payer.php?achat=" + ticket } }));
        }

        Answer claim (const Incoming& in)
        {
            auto posted = postedPack (in);
            if (auto* error = std::get_if<Answer> (&posted))
                return *error;
            auto& [p, body] = std::get<PostedPack> (posted);
            if (! p->pack.gratuit)
                return message (400, "Ce pack n'est pas gratuit.");
            if (! body["licence"].asBool() || ! body["inscription"].asBool())
                return message (400, "Accepte la licence et l'inscription pour obtenir ce pack.");
            sessionAccount (in.token)->owned.insert (p->pack.id);
            return jsonAnswer (200, Value::object ({ { "ok", true }, { "id", p->pack.id } }));
        }

        Answer siteLink (const Incoming& in)
        {
            return jsonAnswer (200, Value::object ({
                { "url", in.root + "/compte.php?compte=" + sessionAccount (in.token)->pageId } }));
        }

        Answer offersRoute (const Incoming& in)
        {
            return jsonAnswer (200, demo::offers (in.root));
        }

        Answer myOrders (const Incoming& in)
        {
            auto list = Value::array (sessionAccount (in.token)->orders);
            for (auto& o : demo::sampleOrders (in.root))
                list.push (o);
            return jsonAnswer (200, Value::object ({ { "briefs", list } }));
        }

        Answer brief (const Incoming& in)
        {
            auto body = bodyObject (in);
            if (! body)
                return message (400, "Corps JSON illisible.");
            const auto& b = *body;
            auto offers = demo::offers (in.root);
            Value formula;
            for (const auto& f : offers["formules"].items())
                if (f["cle"].asString() == b["formule"].asString())
                    formula = f;
            if (formula.isNull())
                return message (400, "Choisis une formule.");
            if (! b["conditions"].asBool())
                return message (400, "Accepte les conditions.");
            auto& a = *sessionAccount (in.token);
            const auto fichier = b["fichier_instru"].asString();
            if (! fichier.empty())
            {
                bool known = false;
                for (const auto& [envoi, u] : uploadsByEnvoi)
                    known = known || (u.complete && u.fichier == fichier && u.email == a.email);
                if (! known)
                    return message (400, "Fichier d'instru inconnu : envoie-le de nouveau.");
            }

            char reference[16];
            std::snprintf (reference, sizeof reference, "B-%04d", nextReference++);
            char date[16];
            const auto now = std::time (nullptr);
            std::tm local {};
            localtime_r (&now, &local);
            std::strftime (date, sizeof date, "%Y-%m-%d", &local);

            a.orders.insert (a.orders.begin(), Value::object ({
                { "reference", reference },
                { "etape", b["express"].asBool() ? "attente_express" : "recu" },
                { "formule", formula["nom"] },
                { "formule_en", formula["nom_en"] },
                { "titre", b["titre_reprise"].asString() },
                { "genre", b["genre"].asString() },
                { "bpm", b["bpm"].asString() },
                { "date", date },
                { "lien", in.root + "/commande.php?ref=" + reference },
            }));
            return jsonAnswer (200, Value::object ({ { "ok", true }, { "reference", reference } }));
        }

        Answer uploadPart (const Incoming& in)
        {
            const auto envoi = in.param ("envoi");
            const auto nom = in.param ("nom");
            const int partie = std::atoi (in.param ("partie").c_str());
            const int total = std::atoi (in.param ("total").c_str());
            if (envoi.empty() || nom.empty() || total < 1 || partie < 0 || partie >= total
                || in.param ("partie").empty() || in.payloadOffset > in.req.body.size())
                return message (400, "Paramètres d'envoi invalides.");

            const auto email = sessionAccount (in.token)->email;
            auto& u = uploadsByEnvoi[envoi];
            if (u.envoi.empty())
            {
                u.envoi = envoi;
                u.nom = nom;
                u.email = email;
                u.total = total;
                u.hash = fnv1a64 ({});
                uploadOrder.push_back (envoi);
                const auto nomStart = protocol::uploadNomStart (in.req.body);
                uploadNames[envoi] = in.req.body.substr (nomStart, in.payloadOffset - nomStart);
            }
            if (u.total != total || u.email != email)
                return message (400, "Cet envoi a déjà commencé autrement.");

            if (partie == u.partsReceived)
            {
                const auto bytes = in.payload();
                u.hash = fnv1a64 (bytes, u.hash);
                u.size += bytes.size();
                if (u.bytesKept && u.size <= options.uploadKeepBytes)
                    u.bytes.append (bytes);
                else
                {
                    u.bytesKept = false;
                    std::string().swap (u.bytes);
                }
                ++u.partsReceived;
                if (u.partsReceived == u.total)
                {
                    u.complete = true;
                    char id[24];
                    std::snprintf (id, sizeof id, "F-%04d", nextFichier++);
                    u.fichier = id;
                }
            }
            else if (partie != u.partsReceived - 1)   // the same part again is a retry: taken once
            {
                return message (400, "Partie " + std::to_string (partie) + " inattendue : j'attends la partie "
                                         + std::to_string (u.partsReceived) + ".");
            }
            ++u.partRequests;

            auto reply = Value::object ({ { "complet", u.complete }, { "partie", partie }, { "recu", (std::int64_t) u.size } });
            if (u.complete)
                reply.set ("fichier", u.fichier);
            return jsonAnswer (200, reply);
        }

        //==============================================================================
        // Pages and media beside the script

        Answer answerSite (const Incoming& in)
        {
            const auto& req = in.req;
            const auto& path = req.path;
            const bool english = in.param ("l") == "en";

            if (path == "/plugin/version.txt")
                return { 200, "text/plain; charset=utf-8", std::make_shared<const std::string> (options.latestVersion + "\n") };

            if (path.rfind ("/media/", 0) == 0)
            {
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
                for (const auto& [email, a] : accounts)
                    if (a.pageId == in.param ("compte"))
                    {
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

        Answer paymentPage (const Incoming& in, bool english)
        {
            std::lock_guard<std::mutex> guard (lock);
            const auto ticket = in.param ("achat");
            auto found = purchases.find (ticket);
            if (found == purchases.end())
                return htmlAnswer (404, pages::simple (english ? "Unknown payment" : "Paiement inconnu",
                                                       english ? "This payment link is not known." : "Ce lien de paiement est inconnu."));
            auto* p = findPack (found->second.packId);
            auto& a = account (found->second.email);
            if (in.req.method == "POST" && p != nullptr)
                a.owned.insert (p->pack.id);
            const bool owned = p != nullptr && a.owned.count (p->pack.id) > 0;
            const auto action = "/payer.php?achat=" + ticket + (english ? "&l=en" : "&l=fr");
            return htmlAnswer (200, pages::payment (p != nullptr ? p->pack.nom : "?",
                                                    p != nullptr ? p->pack.prixActuel : 0.0,
                                                    a.email, owned, action, english));
        }

        //==============================================================================
        // Control routes, for scripts that drive the server program

        static Reply replyFrom (const Value& v)
        {
            Reply r;
            if (v.has ("status"))      r.status = (int) v["status"].asInteger();
            if (v.has ("json"))        r.body = v["json"].dump();
            if (v.has ("body"))        r.body = v["body"].asString();
            if (v.has ("contentType")) r.contentType = v["contentType"].asString();
            if (v.has ("delayMs"))     r.delayMs = (int) v["delayMs"].asInteger();
            if (v.has ("closeConnection")) r.closeConnection = v["closeConnection"].asBool();
            if (v.has ("truncateAfter") && ! v["truncateAfter"].isNull())
                r.truncateAfter = (std::size_t) v["truncateAfter"].asInteger();
            if (v.has ("times"))       r.times = (int) v["times"].asInteger();
            return r;
        }

        static Value requestJson (const RecordedRequest& r)
        {
            auto headers = Value::array();
            for (const auto& h : r.headers)
                headers.push (Value::object ({ { "name", h.name }, { "value", h.value } }));
            auto params = Value::array();
            for (const auto& p : r.params)
                params.push (Value::array ({ p.first, p.second }));
            return Value::object ({
                { "method", r.method }, { "path", r.path }, { "query", r.query }, { "route", r.route },
                { "headers", headers }, { "params", params },
                { "bodySize", (std::int64_t) r.bodySize }, { "bodyClipped", r.bodyClipped },
                { "payloadOffset", (std::int64_t) r.payloadOffset },
                { "body", protocol::isValidUtf8 (r.body) ? Value (r.body) : Value() },
                { "bodyBase64", protocol::base64 (r.body) },
            });
        }

        Answer answerControl (StandIn& owner, const httplib::Request& req)
        {
            const auto what = req.path.substr (std::string ("/control/").size());
            auto body = json::parse (req.body).value_or (Value::object());
            auto ok = [] { return jsonAnswer (200, Value::object ({ { "ok", true } })); };

            if (req.method == "POST" && what == "script")
            {
                owner.script (body["route"].asString(), replyFrom (body));
                return ok();
            }
            if (req.method == "POST" && what == "clear-scripts")
            {
                owner.clearScripts();
                return ok();
            }
            if (req.method == "POST" && what == "fail")
            {
                owner.failNext (body["route"].asString(), body.has ("count") ? (int) body["count"].asInteger() : 1,
                                body.has ("status") ? (int) body["status"].asInteger() : 500);
                return ok();
            }
            if (req.method == "POST" && what == "own")
            {
                const bool done = owner.setOwned (body["who"].asString(), body["pack"].asString(),
                                                  ! body.has ("owned") || body["owned"].asBool());
                return done ? ok() : message (404, "Compte ou pack inconnu.");
            }
            if (req.method == "POST" && what == "token")
                return jsonAnswer (200, Value::object ({ { "jeton", owner.issueToken (body["email"].asString()) } }));
            if (req.method == "GET" && what == "code")
                return jsonAnswer (200, Value::object ({ { "code", owner.codeFor (req.get_param_value ("email")) } }));
            if (req.method == "GET" && what == "requests")
            {
                const auto route = req.get_param_value ("route");
                auto list = Value::array();
                for (const auto& r : route.empty() ? owner.requests() : owner.requests (route))
                    list.push (requestJson (r));
                return jsonAnswer (200, Value::object ({ { "requests", list } }));
            }
            if (req.method == "POST" && what == "clear-requests")
            {
                owner.clearRequests();
                return ok();
            }
            if (req.method == "GET" && what == "uploads")
            {
                auto list = Value::array();
                for (const auto& u : owner.uploads())
                {
                    char hash[20];
                    std::snprintf (hash, sizeof hash, "%016llx", (unsigned long long) u.hash);
                    list.push (Value::object ({
                        { "envoi", u.envoi }, { "nom", u.nom }, { "email", u.email }, { "total", u.total },
                        { "partsReceived", u.partsReceived }, { "partRequests", u.partRequests },
                        { "size", (std::int64_t) u.size }, { "hash", hash },
                        { "complete", u.complete }, { "fichier", u.fichier } }));
                }
                return jsonAnswer (200, Value::object ({ { "uploads", list } }));
            }
            return message (404, "Commande inconnue : " + what);
        }

        //==============================================================================
        // One request, from arrival to the last byte

        Incoming describe (const httplib::Request& req)
        {
            Incoming in (req);

            const auto question = req.target.find ('?');
            const auto query = question == std::string::npos ? std::string() : req.target.substr (question + 1);

            if (req.path == "/api.php" && req.method == "POST")
            {
                const std::string_view body (req.body);
                if (body.rfind ("r=brief%2Ffichier&", 0) == 0)
                {
                    const auto nomStart = protocol::uploadNomStart (body);
                    auto head = protocol::parseForm (body.substr (0, nomStart == std::string_view::npos ? body.size() : nomStart));
                    std::string known;
                    {
                        std::lock_guard<std::mutex> guard (lock);
                        for (auto& p : head)
                            if (p.first == "envoi" && uploadNames.count (p.second) > 0)
                                known = uploadNames[p.second];
                    }
                    const auto start = protocol::uploadBytesStart (body, head, known);
                    in.payloadOffset = start == std::string_view::npos ? body.size() : start;
                    in.params = protocol::parseForm (body.substr (0, in.payloadOffset));
                }
                else
                {
                    in.payloadOffset = protocol::jsonStart (body);
                    in.params = protocol::parseForm (body.substr (0, in.payloadOffset));
                }
            }
            else
            {
                in.params = protocol::parseForm (query);
                if (req.method == "POST" && req.path != "/api.php")   // a page's form: its fields count too
                    for (auto& p : protocol::parseForm (req.body))
                        in.params.push_back (std::move (p));
            }

            if (req.path == "/api.php")
                in.route = in.param ("r");
            else
                in.route = req.path.substr (1);

            const auto authorization = req.get_header_value ("Authorization");
            if (authorization.rfind ("Bearer ", 0) == 0)
                in.token = trim (authorization.substr (7));
            if (in.token.empty())
                in.token = trim (req.get_header_value ("X-Auth-Token"));

            in.root = req.has_header ("Host") ? "http://" + req.get_header_value ("Host")
                                              : "http://" + options.host + ":" + std::to_string (boundPort);
            return in;
        }

        void remember (const Incoming& in)
        {
            const auto& req = in.req;
            RecordedRequest r;
            r.method = req.method;
            r.path = req.path;
            const auto question = req.target.find ('?');
            r.query = question == std::string::npos ? std::string() : req.target.substr (question + 1);
            r.route = in.route;
            for (const auto& [name, value] : req.headers)
                r.headers.push_back ({ name, value });
            r.params = in.params;
            r.payloadOffset = in.payloadOffset;
            r.bodySize = req.body.size();

            std::lock_guard<std::mutex> guard (lock);
            if (recordedBytes + req.body.size() <= options.recordedBodyBudget)
                r.body = req.body;
            else
            {
                r.body = req.body.substr (0, 4096);
                r.bodyClipped = r.body.size() < req.body.size();
            }
            recordedBytes += r.body.size();
            record.push_back (std::move (r));
        }

        std::optional<Reply> takeScript (const std::string& route)
        {
            std::lock_guard<std::mutex> guard (lock);
            auto found = scripts.find (route);
            if (found == scripts.end() || found->second.empty())
                return std::nullopt;
            Reply r = found->second.front();
            auto& front = found->second.front();
            if (front.times > 0 && --front.times == 0)
                found->second.pop_front();
            return r;
        }

        void serve (StandIn& owner, const httplib::Request& req, httplib::Response& res)
        {
            if (req.path.rfind ("/control/", 0) == 0)
            {
                auto a = answerControl (owner, req);
                res.status = a.status;
                res.set_content (*a.body, a.contentType);
                say ("[standin] " + req.method + " " + req.path.substr (1) + " -> " + std::to_string (a.status));
                return;
            }

            const auto in = describe (req);
            remember (in);

            auto script = takeScript (in.route);
            Answer answer;
            if (script && script->status != 0)
                answer = { script->status, script->contentType, std::make_shared<const std::string> (script->body) };
            else
                answer = req.path == "/api.php" ? answerScript (in) : answerSite (in);

            std::string note;
            if (script)
            {
                note = script->status != 0 ? "  (scripted)" : "  (scripted: own answer)";
                if (script->delayMs > 0)
                {
                    std::unique_lock<std::mutex> guard (lock);
                    wake.wait_for (guard, std::chrono::milliseconds (script->delayMs), [this] { return stopping; });
                    note += ", after " + std::to_string (script->delayMs) + " ms";
                }
            }

            std::string status = std::to_string (answer.status);
            if (script && script->closeConnection)
            {
                dropConnection (req.local_port, req.remote_port);
                status = "no reply (connection dropped)";
                res.status = 500;
            }
            else
            {
                res.status = answer.status;
                const auto full = answer.body->size();
                const auto limit = script && script->truncateAfter ? std::min (*script->truncateAfter, full) : full;
                if (limit < full)
                    note += ", body cut after " + std::to_string (limit) + " of " + std::to_string (full) + " bytes";

                auto body = answer.body;
                res.set_content_provider (full, answer.contentType,
                    [body, limit] (size_t offset, size_t length, httplib::DataSink& sink)
                    {
                        if (offset >= limit)
                        {
                            // Let what was sent reach the client before the connection drops, as when
                            // a transfer breaks off half-way; the rest never comes.
                            std::this_thread::sleep_for (std::chrono::milliseconds (limit > 0 ? 150 : 0));
                            return false;
                        }
                        const auto n = std::min ({ length, limit - offset, (size_t) 1 << 16 });
                        sink.write (body->data() + offset, n);
                        return true;
                    });
            }

            say ("[standin] " + req.method + " " + in.route + " -> " + status
                 + "  token " + protocol::maskToken (in.token) + note);
        }

        bool start (StandIn& owner)
        {
            stop();

            // A client that goes away mid-reply must not end the process (httplib sends
            // without MSG_NOSIGNAL).
            std::signal (SIGPIPE, SIG_IGN);

            server = std::make_unique<httplib::Server>();
            server->set_payload_max_length (std::size_t (64) << 20);
            server->set_keep_alive_timeout (1);
            auto handler = [this, &owner] (const httplib::Request& req, httplib::Response& res) { serve (owner, req, res); };
            server->Get (".*", handler);
            server->Post (".*", handler);

            const int wanted = options.port != 0 ? options.port : boundPort;
            int port = -1;
            if (wanted != 0 && server->bind_to_port (options.host, wanted))
                port = wanted;
            else if (options.port == 0)
                port = server->bind_to_any_port (options.host);
            if (port <= 0)
            {
                server.reset();
                return false;
            }
            boundPort = port;
            {
                std::lock_guard<std::mutex> guard (lock);
                stopping = false;
            }
            thread = std::thread ([s = server.get()] { s->listen_after_bind(); });

            // httplib's stop() does nothing until its loop runs, so don't hand out a server
            // that could not be stopped yet.
            for (int waited = 0; ! server->is_running() && waited < 5000; ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return true;
        }

        void stop()
        {
            if (server == nullptr)
                return;
            {
                std::lock_guard<std::mutex> guard (lock);
                stopping = true;
            }
            wake.notify_all();
            server->stop();
            if (thread.joinable())
                thread.join();
            server.reset();
        }
    };

    //==============================================================================
    StandIn::StandIn (Options options) : impl (std::make_unique<Impl> (std::move (options)))
    {
        for (const auto& w : impl->warnings)
            impl->say ("[standin] warning: " + w);
    }

    StandIn::~StandIn()                       { stop(); }
    bool StandIn::start()                     { return impl->start (*this); }
    void StandIn::stop()                      { impl->stop(); }
    bool StandIn::isRunning() const           { return impl->server != nullptr; }
    int StandIn::port() const                 { return impl->boundPort; }
    std::string StandIn::rootUrl() const
    {
        // Bound to every address: the local one is the one to give out.
        const auto& host = impl->options.host;
        return "http://" + (host == "0.0.0.0" ? std::string ("127.0.0.1") : host) + ":" + std::to_string (port());
    }

    std::string StandIn::baseUrl() const      { return rootUrl() + "/api.php"; }

    void StandIn::script (const std::string& route, Reply reply)
    {
        if (reply.times == 0)
            return;
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->scripts[route].push_back (std::move (reply));
    }

    void StandIn::clearScripts()
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->scripts.clear();
    }

    void StandIn::failNext (const std::string& route, int count, int status)
    {
        Reply r;
        r.status = status;
        r.body = Value::object ({ { "message", "Panne simulée (" + std::to_string (status) + ")." } }).dump();
        r.times = count;
        script (route, r);
    }

    bool StandIn::setOwned (const std::string& tokenOrEmail, const std::string& packId, bool owned)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        if (impl->findPack (packId) == nullptr)
            return false;
        Account* a = impl->sessionAccount (tokenOrEmail);
        if (a == nullptr && tokenOrEmail.find ('@') != std::string::npos)
            a = &impl->account (tokenOrEmail);
        if (a == nullptr)
            return false;
        if (owned)
            a->owned.insert (packId);
        else
            a->owned.erase (packId);
        return true;
    }

    std::string StandIn::codeFor (const std::string& email) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        auto found = impl->codes.find (email);
        return found == impl->codes.end() ? std::string() : found->second;
    }

    std::string StandIn::issueToken (const std::string& email)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        return impl->openSession (email);
    }

    std::vector<RecordedRequest> StandIn::requests() const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        return impl->record;
    }

    std::vector<RecordedRequest> StandIn::requests (const std::string& route) const
    {
        std::vector<RecordedRequest> found;
        for (auto& r : requests())
            if (r.route == route)
                found.push_back (std::move (r));
        return found;
    }

    void StandIn::clearRequests()
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->record.clear();
        impl->recordedBytes = 0;
    }

    std::vector<Upload> StandIn::uploads() const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        std::vector<Upload> list;
        for (const auto& envoi : impl->uploadOrder)
            list.push_back (impl->uploadsByEnvoi.at (envoi));
        return list;
    }

    std::optional<Upload> StandIn::upload (const std::string& envoi) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        auto found = impl->uploadsByEnvoi.find (envoi);
        if (found == impl->uploadsByEnvoi.end())
            return std::nullopt;
        return found->second;
    }

    std::vector<Pack> StandIn::packs() const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        std::vector<Pack> list;
        for (const auto& p : impl->packs)
            list.push_back (p.pack);
        return list;
    }

    std::vector<Sound> StandIn::sounds (const std::string& packId) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        std::vector<Sound> list;
        if (auto* p = impl->findPack (packId))
            for (const auto& s : p->sounds)
            {
                list.push_back (s.sound);
                list.back().taille = Impl::sizeOf (s);
            }
        return list;
    }

    std::string StandIn::soundBytes (const std::string& packId, const std::string& chemin) const
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        if (auto* p = impl->findPack (packId))
            for (const auto& s : p->sounds)
                if (s.sound.chemin == chemin)
                    return *s.bytes;
        return {};
    }

    void StandIn::addPack (const Pack& pack)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        if (auto* p = impl->findPack (pack.id))
        {
            p->pack = pack;
            return;
        }
        // A new pack takes the cover and extract of the first demo pack.
        Bytes cover, extract;
        if (! impl->packs.empty())
        {
            cover = impl->packs.front().cover;
            extract = impl->packs.front().extract;
        }
        impl->packs.push_back ({ pack, {}, cover, extract });
    }

    bool StandIn::addSound (const std::string& packId, const Sound& sound, std::string bytes)
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        auto* p = impl->findPack (packId);
        if (p == nullptr)
            return false;
        Impl::StoredSound stored { sound, std::make_shared<const std::string> (std::move (bytes)) };
        for (auto& s : p->sounds)
            if (s.sound.chemin == sound.chemin)
            {
                s = std::move (stored);
                return true;
            }
        p->sounds.push_back (std::move (stored));
        return true;
    }

    std::vector<std::string> StandIn::warnings() const
    {
        return impl->warnings;
    }
}
