// Test controls over HTTP, for scripts that drive standin_server: control/script,
// control/clear-scripts, control/fail, control/own, control/token, control/code,
// control/requests, control/clear-requests, control/uploads.

#include "Service.h"

#include <cstdio>

namespace standin
{
    namespace
    {
        // Starts from a default Reply and overwrites just the members that the script names, so an
        // absent member keeps the default instead of the 0, "" or false that the json readers give
        // for a missing one. The body {"status": 503, "times": 2} changes those two fields and
        // nothing else.
        Reply replyFrom (const Json& v)
        {
            using namespace json;
            Reply r;
            if (has (v, "status"))      r.status = (int) integer (v, "status");
            // The const operator[] of nlohmann's type must not be asked for an absent key, so
            // has() has to come first. Of "json", "body" and "bodyBase64", the last one present in
            // this order wins.
            if (has (v, "json"))        r.body = dump (v["json"]);
            if (has (v, "body"))        r.body = text (v, "body");
            if (has (v, "bodyBase64"))  r.body = protocol::fromBase64 (text (v, "bodyBase64"));
            if (has (v, "contentType")) r.contentType = text (v, "contentType");
            if (has (v, "delayMs"))     r.delayMs = (int) integer (v, "delayMs");
            if (has (v, "closeConnection")) r.closeConnection = flag (v, "closeConnection");
            // An explicit null counts as absent here, so a script can send the member without
            // asking for a cut.
            if (has (v, "truncateAfter") && ! v["truncateAfter"].is_null())
                r.truncateAfter = (std::size_t) integer (v, "truncateAfter");
            if (has (v, "times"))       r.times = (int) integer (v, "times");
            if (has (v, "bytesPerSecond")) r.bytesPerSecond = (int) integer (v, "bytesPerSecond");
            return r;
        }

        // Headers become {name, value} objects and parameters become [name, value] pairs in
        // arrays, not one object keyed by name, so repeated names and their order survive.
        Json requestJson (const RecordedRequest& r)
        {
            auto headers = Json::array();
            for (const auto& h : r.headers)
                headers.push_back (Json { { "name", h.name }, { "value", h.value } });
            auto params = Json::array();
            for (const auto& p : r.params)
                params.push_back (Json::array ({ p.first, p.second }));
            // A JSON string has to be valid UTF-8, so "body" is null for a binary body;
            // "bodyBase64" carries the bytes in both cases.
            return {
                { "method", r.method }, { "path", r.path }, { "query", r.query }, { "route", r.route },
                { "headers", headers }, { "params", params },
                { "bodySize", r.bodySize }, { "bodyClipped", r.bodyClipped },
                { "payloadOffset", r.payloadOffset },
                { "body", json::isValidUtf8 (r.body) ? Json (r.body) : Json() },
                { "bodyBase64", protocol::base64 (r.body) },
            };
        }

        Json uploadJson (const Upload& u)
        {
            // Sixteen hex digits and the terminating zero take 17 of the 20 chars. The hash
            // travels as text because many JSON readers hold numbers as doubles, which lose digits
            // above 2^53; 255 reads "00000000000000ff".
            char hash[20];
            std::snprintf (hash, sizeof hash, "%016llx", (unsigned long long) u.hash);
            return {
                { "envoi", u.envoi }, { "nom", u.nom }, { "email", u.email }, { "total", u.total },
                { "partsReceived", u.partsReceived }, { "partRequests", u.partRequests },
                { "size", u.size }, { "hash", hash },
                { "complete", u.complete }, { "fichier", u.fichier } };
        }
    }

    // Picks the command by method and by the path after "/control/", so the path must begin with
    // that prefix: "/control/script" gives "script".
    Answer Service::answerControl (StandIn& owner, const httplib::Request& req)
    {
        using json::text;
        const auto what = req.path.substr (std::string ("/control/").size());
        // A body that is not a JSON object reads as an empty one, so the command still runs, with
        // its members taken as missing.
        const auto body = json::parseObject (req.body).value_or (Json::object());
        auto ok = [] { return jsonAnswer (200, Json { { "ok", true } }); };

        if (req.method == "POST" && what == "script")
        {
            // One object holds both the route and the reply's fields.
            owner.script (text (body, "route"), replyFrom (body));
            return ok();
        }
        if (req.method == "POST" && what == "clear-scripts")
        {
            owner.clearScripts();
            return ok();
        }
        if (req.method == "POST" && what == "fail")
        {
            // Without "count" and "status", one request fails with 500; the has() tests are needed
            // because integer() alone would give 0.
            owner.failNext (text (body, "route"), json::has (body, "count") ? (int) json::integer (body, "count") : 1,
                            json::has (body, "status") ? (int) json::integer (body, "status") : 500);
            return ok();
        }
        if (req.method == "POST" && what == "own")
        {
            // Leaving out "owned" grants the pack; only a value that flag() reads as false takes
            // it away.
            const bool done = owner.setOwned (text (body, "who"), text (body, "pack"),
                                              ! json::has (body, "owned") || json::flag (body, "owned"));
            return done ? ok() : message (404, "Compte ou pack inconnu.");
        }
        if (req.method == "POST" && what == "token")
            return jsonAnswer (200, Json { { "jeton", owner.issueToken (text (body, "email")) } });
        // The GET commands take their arguments from the query string, not from the JSON body.
        if (req.method == "GET" && what == "code")
            return jsonAnswer (200, Json { { "code", owner.codeFor (req.get_param_value ("email")) } });
        if (req.method == "GET" && what == "requests")
        {
            const auto route = req.get_param_value ("route");
            auto list = Json::array();
            for (const auto& r : route.empty() ? owner.requests() : owner.requests (route))
                list.push_back (requestJson (r));
            return jsonAnswer (200, Json { { "requests", list } });
        }
        if (req.method == "POST" && what == "clear-requests")
        {
            owner.clearRequests();
            return ok();
        }
        if (req.method == "GET" && what == "uploads")
        {
            auto list = Json::array();
            for (const auto& u : owner.uploads())
                list.push_back (uploadJson (u));
            return jsonAnswer (200, Json { { "uploads", list } });
        }
        // Also reached by a known command sent with the wrong method, such as a GET of
        // control/script.
        return message (404, "Commande inconnue : " + what);
    }
}
