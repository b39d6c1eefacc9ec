#pragma once

// The server behind StandIn. Service.cpp is its core: the accounts and sessions, the
// scripted replies, the record of requests and the way from a request to its reply. The
// routes are answered in one file per family:
//
//     SignInRoutes.cpp    auth/code, auth/verifier, auth/deconnexion
//     StoreRoutes.cpp     moi, catalogue, pack, son, acheter, obtenir, lien-site
//     OrderRoutes.cpp     offres, mes-briefs, brief
//     UploadRoute.cpp     brief/fichier
//     SiteRoutes.cpp      plugin/version.txt, the pages (payer.php, compte.php, ...), media/ covers and extracts
//     ControlRoutes.cpp   control/* for scripts that drive standin_server

#include "JsonForm.h"
#include "Protocol.h"
#include "StandIn.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace standin
{
    using json::Json;
    using Bytes = std::shared_ptr<const std::string>;

    /** One reply on its way out. */
    struct Answer
    {
        int status = 200;
        std::string contentType = "application/json";
        Bytes body = std::make_shared<const std::string>();
    };

    Answer jsonAnswer (int status, const Json& v);
    /** {"message": text} */
    Answer message (int status, const std::string& text);
    Answer htmlAnswer (int status, std::string html);

    std::string trim (std::string s);

    struct Incoming;
    /** The JSON body of a POST, or nothing when it is not a JSON object. */
    std::optional<Json> bodyObject (const Incoming& in);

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

        std::string param (std::string_view name) const;
        bool hasParam (std::string_view name) const;
        /** The JSON text or the part's bytes. */
        std::string_view payload() const;
    };

    class Service
    {
    public:
        explicit Service (Options options);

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

        struct Account
        {
            std::string email;
            std::set<std::string> owned;
            std::string pageId;
            std::vector<Json> orders;   // newest first
        };

        struct Purchase
        {
            std::string email, packId;
        };

        bool start (StandIn& owner);
        void stop();
        void say (const std::string& line) const;

        // Everything below is guarded by `lock`.
        StoredPack* findPack (const std::string& id);
        /** The account of an e-mail, made on first use. */
        Account& account (const std::string& email);
        /** The account of a known session, else null. */
        Account* sessionAccount (const std::string& token);
        std::string openSession (const std::string& email);
        static std::int64_t sizeOf (const StoredSound& s);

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

    private:
        std::string randomHex (int digits);

        // The core (Service.cpp)
        void serve (StandIn& owner, const httplib::Request& req, httplib::Response& res);
        Incoming describe (const httplib::Request& req);
        void remember (const Incoming& in);
        std::optional<Reply> takeScript (const std::string& route);
        Answer answerScript (const Incoming& in);

        using Handler = Answer (Service::*) (const Incoming&);
        struct Route
        {
            const char* method;
            bool needsSession;
            Handler handler;
        };
        static const Route* findRoute (std::string_view name);

        // Sign-in and session (SignInRoutes.cpp)
        Answer authCode (const Incoming& in);
        Answer authVerify (const Incoming& in);
        Answer authSignOut (const Incoming& in);

        // Store and library (StoreRoutes.cpp)
        Answer library (const Incoming& in);
        Answer catalogue (const Incoming& in);
        Answer packSounds (const Incoming& in);
        Answer soundFile (const Incoming& in);
        Answer buy (const Incoming& in);
        Answer claim (const Incoming& in);
        Answer siteLink (const Incoming& in);
        std::variant<StoredPack*, Answer> ownedPack (const Incoming& in);
        struct PostedPack
        {
            StoredPack* pack;
            Json body;
        };
        std::variant<PostedPack, Answer> postedPack (const Incoming& in);

        // Orders and briefs (OrderRoutes.cpp)
        Answer offersRoute (const Incoming& in);
        Answer myOrders (const Incoming& in);
        Answer brief (const Incoming& in);

        // The upload (UploadRoute.cpp)
        Answer uploadPart (const Incoming& in);
        /** Splits an upload body into its parameters and the part's bytes. */
        void describeUpload (Incoming& in);

        // The files beside the script (SiteRoutes.cpp)
        Answer answerSite (const Incoming& in);
        Answer paymentPage (const Incoming& in, bool english);

        // Test controls (ControlRoutes.cpp)
        Answer answerControl (StandIn& owner, const httplib::Request& req);
    };
}
