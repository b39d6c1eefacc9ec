#pragma once

// A stand-in for the plimso.tovél web service, for tests and for trying the program with
// no account anywhere. It answers every route that the program speaks, over real HTTP on
// 127.0.0.1, with a few demo packs whose media it makes at start-up, and it lets a test
// script replies and read back the exact requests that arrived.
//
//     standin::StandIn service;                 // demo data, any free port
//     service.start();
//     auto base = service.baseUrl();            // "http://127.0.0.1:PORT/api.php"
//     service.script ("moi", { 503, R"({"message": "Maintenance"})" });
//     ... the code under test talks to base ...
//     auto sent = service.requests();           // method, path, query, headers, raw body
//
// The wire form it expects: a GET carries "?r=ROUTE&..." in the address; a POST goes to
// the script's address without a query, and its body starts with the form-encoded
// parameters, "r" first, followed at once by the JSON text or, for "brief/fichier", by
// the part's raw bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin
{
    /** One sound of a pack, as the "sons" lists give it. */
    struct Sound
    {
        enum class Mesure { number, missing, null };   // how "mesure" appears in the lists

        std::string chemin, nom, categorie, section, couche, version, tonalite;
        int bpm = 0;
        int mesure = 1;
        Mesure mesureForm = Mesure::number;
        double duree = 0;
        std::int64_t taille = -1;   // -1: the size of the sound's bytes (what the lists show then)
    };

    /** One pack of the store. The addresses "image", "extrait" and "url" are the stand-in's own. */
    struct Pack
    {
        std::string id, nom, bpm, tonalite, langue, genre, version;
        std::string accroche, description, contenu;
        double prix = 0, prixActuel = 0;
        bool gratuit = false, enLancement = false, nouveau = false;
    };

    /** A scripted answer for one route. */
    struct Reply
    {
        /** The status to answer with; 0 keeps the route's own answer (status, body and type),
            so that only the delay, the close or the truncation below apply to it. */
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        int delayMs = 0;               // wait before answering (cut short by stop())
        bool closeConnection = false;  // drop the connection without any reply
        /** Announce the whole body's Content-Length, send only this many bytes of it,
            then drop the connection. */
        std::optional<std::size_t> truncateAfter;
        int times = 1;                 // how many requests it answers; -1: until cleared
        int bytesPerSecond = 0;        // send the body this slowly, a tenth each 100 ms; 0: at once
    };

    struct Header
    {
        std::string name, value;
    };

    /** A request as it reached the stand-in. */
    struct RecordedRequest
    {
        std::string method;   // "GET", "POST"
        std::string path;     // "/api.php", "/plugin/version.txt", ...
        std::string query;    // the raw text after "?" in the request line, "" when none
        /** The route: "r" of the query (GET) or of the start of the body (POST) on the script's
            address; elsewhere the path without its leading "/" ("plugin/version.txt"). */
        std::string route;
        /** The headers in the order that cpp-httplib gives them, which is NOT the wire order:
            httplib keeps them in a map sorted by name without regard to case (headers of the
            same name stay in arrival order). Names keep their case as sent; values are
            %-decoded by httplib and trimmed, and a header with an empty value is dropped. */
        std::vector<Header> headers;
        /** The raw body bytes exactly as received; only the first 4096 bytes once the record
            holds more than its budget (Options::recordedBodyBudget), see bodyClipped. */
        std::string body;
        std::uint64_t bodySize = 0;
        bool bodyClipped = false;
        /** The parameters decoded, in order: the query's for a GET, the start of the body's for
            a POST to the script (up to the JSON text or up to the part's bytes). */
        std::vector<std::pair<std::string, std::string>> params;
        /** Where the JSON text or the part's raw bytes begin in `body`. */
        std::size_t payloadOffset = 0;
        /** The client's port: the requests that came over one connection share it. */
        int remotePort = 0;

        /** The first header of that name (any case), "" when none. */
        std::string header (std::string_view name) const;
        std::size_t headerCount (std::string_view name) const;
        /** The first parameter of that name, "" when none. */
        std::string param (std::string_view name) const;
        /** The JSON text or the part's bytes (the body after the parameters). */
        std::string payload() const;
    };

    /** What arrived for one "envoi" of "brief/fichier". */
    struct Upload
    {
        std::string envoi, nom, email;  // nom decoded; email of the session that sent it
        int total = 0;                  // parts announced
        int partsReceived = 0;          // distinct parts joined, in order
        int partRequests = 0;           // part requests that reached it, repeats included
        std::uint64_t size = 0;         // bytes joined
        std::uint64_t hash = 0;         // fnv1a64 of the joined bytes
        bool bytesKept = true;          // false once size passed Options::uploadKeepBytes
        std::string bytes;              // the joined bytes while bytesKept
        bool complete = false;
        std::string fichier;            // the file id, once complete
    };

    /** 64-bit FNV-1a; pass the previous result as `hash` to continue over more bytes. */
    std::uint64_t fnv1a64 (std::string_view bytes, std::uint64_t hash = 14695981039346656037ull);

    struct Options
    {
        std::string host = "127.0.0.1";
        int port = 0;                   // 0: any free port
        /** Receives each console line (one per request, the sign-in codes, warnings);
            empty: they go to standard output. */
        std::function<void (const std::string&)> log;
        std::string latestVersion = "0.6.0";   // the text of plugin/version.txt
        std::string giftPackId;         // when set, every new account owns this pack
        std::size_t uploadKeepBytes = std::size_t (64) << 20;
        /** Requests answered on one connection before it is closed after the reply (a kept
            connection is also closed after 1 s without a request). */
        std::size_t requestsPerConnection = 100;
        std::size_t recordedBodyBudget = std::size_t (64) << 20;
        /** The encoder of the demo extracts: "lame" is libmp3lame, linked in; any other name
            stands for a machine without one, so the store has no extracts and says so. */
        std::string mp3Encoder = "lame";
    };

    class Service;

    class StandIn
    {
    public:
        explicit StandIn (Options options = {});
        ~StandIn();

        StandIn (const StandIn&) = delete;
        StandIn& operator= (const StandIn&) = delete;

        /** Binds the host and port of the options and serves on a thread of its own;
            false when the address cannot be bound. */
        bool start();
        /** Stops serving; waits for the requests under way (delays are cut short). */
        void stop();
        bool isRunning() const;

        int port() const;
        /** "http://HOST:PORT" */
        std::string rootUrl() const;
        /** The script's address, what the program takes as its base: "http://HOST:PORT/api.php" */
        std::string baseUrl() const;

        //==============================================================================
        // Test controls; all may be called from any thread, also while serving.

        /** Adds a scripted reply for a route (see RecordedRequest::route). Several scripts of
            one route apply one after the other. */
        void script (const std::string& route, Reply reply);
        void clearScripts();
        /** The next `count` requests of the route answer `status` with a JSON "message". */
        void failNext (const std::string& route, int count, int status = 500);

        /** Marks a pack owned (or not) by an account, given by e-mail or by a session token;
            false when the account or the pack is unknown. A new e-mail makes an account. */
        bool setOwned (const std::string& tokenOrEmail, const std::string& packId, bool owned = true);
        /** The last sign-in code sent to the address, "" when none. */
        std::string codeFor (const std::string& email) const;
        /** Opens a session for the address directly and returns its token. */
        std::string issueToken (const std::string& email);

        std::vector<RecordedRequest> requests() const;
        std::vector<RecordedRequest> requests (const std::string& route) const;
        void clearRequests();

        std::vector<Upload> uploads() const;
        std::optional<Upload> upload (const std::string& envoi) const;

        //==============================================================================
        // Data

        std::vector<Pack> packs() const;
        /** A pack's sounds with their sizes; empty for an unknown pack. */
        std::vector<Sound> sounds (const std::string& packId) const;
        /** The bytes that "son" serves for a sound, "" when unknown. */
        std::string soundBytes (const std::string& packId, const std::string& chemin) const;
        /** Adds a pack, or replaces the fields of the pack with the same id (its sounds stay). */
        void addPack (const Pack& pack);
        /** Adds a sound to a pack, or replaces the one with the same chemin; false for an
            unknown pack. */
        bool addSound (const std::string& packId, const Sound& sound, std::string bytes);

        /** Problems met while making the demo media (for example no MP3 encoder). */
        std::vector<std::string> warnings() const;

    private:
        std::unique_ptr<Service> impl;
    };
}
