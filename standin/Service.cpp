/*
 * Turns each HTTP request into a reply and keeps the state that replies depend on. A request
 * outside /control/ is split into route, parameters, payload and token, then recorded, then
 * matched with a scripted reply. A scripted status replaces the route's handler, while status 0
 * lets the handler run and changes just the delivery. Handlers reached through the script's route
 * table run with `lock` held. Delays and slowed bodies wait on `wake`, so that stopping can cut
 * them short. Starting a running server stops it first; accounts, sessions and recorded requests
 * survive that restart.
 */
#include "Service.h"

#include "DemoData.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <csignal>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace standin
{
    Answer jsonAnswer (int status, const Json& v)
    {
        return { status, "application/json", std::make_shared<const std::string> (json::dump (v)) };
    }

    Answer message (int status, const std::string& text)
    {
        return jsonAnswer (status, Json { { "message", text } });
    }

    Answer htmlAnswer (int status, std::string html)
    {
        return { status, "text/html; charset=utf-8", std::make_shared<const std::string> (std::move (html)) };
    }

    // httplib's trim_copy leaves CR and LF, which a posted field may end with.
    std::string trim (std::string s)
    {
        const char* space = " \t\r\n";
        // For text that is all white space the search gives npos and this erase empties the
        // string. The next search gives npos as well, and npos + 1 wraps to 0, a legal position in
        // an empty string.
        s.erase (0, s.find_first_not_of (space));
        s.erase (s.find_last_not_of (space) + 1);
        return s;
    }

    std::optional<Json> bodyObject (const Incoming& in)
    {
        return json::parseObject (in.payload());
    }

    std::string Incoming::param (std::string_view name) const
    {
        // The first of several equal names wins. A missing name and an empty value both give "",
        // so hasParam is needed to tell them apart.
        for (auto& p : params)
            if (p.first == name)
                return p.second;
        return {};
    }

    bool Incoming::hasParam (std::string_view name) const
    {
        for (auto& p : params)
            if (p.first == name)
                return true;
        return false;
    }

    std::string_view Incoming::payload() const
    {
        // The offset is capped at the body's size because substr throws beyond it. The view points
        // into req.body, so it must not outlive the request.
        return std::string_view (req.body).substr (std::min (payloadOffset, req.body.size()));
    }

    namespace
    {
        /** Ends the TCP connection of one request at once, so that the client gets no reply.
            cpp-httplib does not hand the socket to a handler; it is found among the process's
            descriptors by its two port numbers. */
        void dropConnection (int localPort, int remotePort)
        {
            auto portOf = [] (const sockaddr_storage& a) -> int
            {
                if (a.ss_family == AF_INET)  return ntohs (((const sockaddr_in&) a).sin_port);
                if (a.ss_family == AF_INET6) return ntohs (((const sockaddr_in6&) a).sin6_port);
                // Descriptors of other families, such as Unix sockets, get a value that no port
                // can equal.
                return -1;
            };

            DIR* dir = opendir ("/proc/self/fd");
            if (dir == nullptr)
                return;
            while (auto* entry = readdir (dir))
            {
                char* end = nullptr;
                const long fd = std::strtol (entry->d_name, &end, 10);
                // strtol must consume the whole name, which skips the directory entries "." and
                // "..".
                if (end == entry->d_name || *end != '\0')
                    continue;
                sockaddr_storage local {}, remote {};
                socklen_t localSize = sizeof local, remoteSize = sizeof remote;
                // Both ports must match in this direction. With the server on 8080 and a client on
                // 50000 in the same process, the server's end is (8080, 50000) and the client's
                // own socket (50000, 8080), which is left alone. shutdown ends the traffic but
                // keeps the descriptor open, because httplib still owns it and will close it.
                if (getsockname ((int) fd, (sockaddr*) &local, &localSize) == 0
                    && getpeername ((int) fd, (sockaddr*) &remote, &remoteSize) == 0
                    && portOf (local) == localPort && portOf (remote) == remotePort)
                    shutdown ((int) fd, SHUT_RDWR);
            }
            closedir (dir);
        }
    }

    //==============================================================================
    Service::Service (Options o) : options (std::move (o))
    {
        const auto& demo = demo::store (options.mp3Encoder);
        warnings = demo.warnings;
        // The packs are copied, so changes to this service's store don't reach the demo data. The
        // media are shared pointers to constant strings, so their bytes are not duplicated.
        for (const auto& p : demo.packs)
        {
            StoredPack stored { p.pack, {}, p.cover, p.extract };
            for (const auto& s : p.sounds)
                stored.sounds.push_back ({ s.sound, s.bytes });
            packs.push_back (std::move (stored));
        }
    }

    void Service::say (const std::string& line) const
    {
        // Takes no lock, so handlers may call it while they hold `lock`.
        if (options.log)
            options.log (line);
        else
            std::cout << line << std::endl;
    }

    std::string Service::randomHex (int digits)
    {
        static const char hex[] = "0123456789abcdef";
        std::string s;
        // Each digit is one draw from the shared generator, so callers need `lock` while requests
        // are being served.
        for (int i = 0; i < digits; ++i)
            s += hex[random() % 16];
        return s;
    }

    // The result points into the `packs` vector. Adding a pack may move the elements, so don't
    // keep the pointer across such a change or after releasing `lock`.
    Service::StoredPack* Service::findPack (const std::string& id)
    {
        for (auto& p : packs)
            if (p.pack.id == id)
                return &p;
        return nullptr;
    }

    Service::Account& Service::account (const std::string& email)
    {
        auto found = accounts.find (email);
        if (found != accounts.end())
            return found->second;
        // The map keeps its elements in place, so the returned reference survives later
        // insertions. The gift is granted here once, when the account is made; an id that matches
        // no pack is ignored.
        auto& a = accounts[email];
        a.email = email;
        a.pageId = randomHex (16);
        if (! options.giftPackId.empty() && findPack (options.giftPackId) != nullptr)
            a.owned.insert (options.giftPackId);
        return a;
    }

    Service::Account* Service::sessionAccount (const std::string& token)
    {
        auto s = sessions.find (token);
        return s == sessions.end() ? nullptr : &account (s->second);
    }

    std::string Service::openSession (const std::string& email)
    {
        // Makes the account before any request uses the token. Earlier tokens of the same address
        // stay in `sessions`, so one account can have several sessions at once.
        account (email);
        auto token = randomHex (40);
        sessions[token] = email;
        return token;
    }

    std::int64_t Service::sizeOf (const StoredSound& s)
    {
        // Zero counts as a declared size; a negative one falls back to the length of the stored
        // bytes.
        return s.sound.taille >= 0 ? s.sound.taille : (std::int64_t) s.bytes->size();
    }

    //==============================================================================
    // The script's routes

    const Service::Route* Service::findRoute (std::string_view name)
    {
        // Constant data with nothing to destroy: a worker thread may still look a route up
        // while the process exits.
        static constexpr struct { std::string_view name; Route route; } table[] {
            { "auth/code",        { "POST", false, &Service::authCode } },
            { "auth/verifier",    { "POST", false, &Service::authVerify } },
            { "auth/deconnexion", { "POST", true,  &Service::authSignOut } },
            { "moi",              { "GET",  true,  &Service::library } },
            { "catalogue",        { "GET",  false, &Service::catalogue } },
            { "pack",             { "GET",  true,  &Service::packSounds } },
            { "acheter",          { "POST", true,  &Service::buy } },
            { "obtenir",          { "POST", true,  &Service::claim } },
            { "son",              { "GET",  true,  &Service::soundFile } },
            { "lien-site",        { "GET",  true,  &Service::siteLink } },
            { "offres",           { "GET",  false, &Service::offersRoute } },
            { "mes-briefs",       { "GET",  true,  &Service::myOrders } },
            { "brief",            { "POST", true,  &Service::brief } },
            { "brief/fichier",    { "POST", true,  &Service::uploadPart } },
        };
        // Names must match in full, so "brief" does not catch "brief/fichier".
        for (const auto& entry : table)
            if (entry.name == name)
                return &entry.route;
        return nullptr;
    }

    Answer Service::answerScript (const Incoming& in)
    {
        const auto& req = in.req;
        if (req.method == "POST" && ! req.target.empty() && req.target.find ('?') != std::string::npos)
            return message (400, "Un POST vient sans paramètres dans l'adresse : ils ouvrent le corps.");
        // The route must be the first parameter, not just present: "a=1&r=moi" is refused.
        if (in.params.empty() || in.params.front().first != "r")
            return message (400, "Le paramètre r doit venir en premier.");

        const auto* found = findRoute (in.route);
        if (found == nullptr)
            return message (404, "Route inconnue : " + in.route);
        const auto& route = *found;
        // The method is checked before the session, so a GET to "acheter" gets 405 even without a
        // token.
        if (req.method != route.method)
            return message (405, "La route " + in.route + " attend un " + route.method + ".");

        // Held until the handler returns, so handlers see and change the state without locking.
        // The mutex is not recursive: a handler that locked it again would hang.
        std::lock_guard<std::mutex> guard (lock);
        if (route.needsSession && sessionAccount (in.token) == nullptr)
            return message (401, in.token.empty() ? "Connecte-toi d'abord." : "Session expirée : reconnecte-toi.");
        return (this->*route.handler) (in);
    }

    //==============================================================================
    // One request, from arrival to the last byte

    Incoming Service::describe (const httplib::Request& req)
    {
        // `in` keeps a reference to req, so it must not outlive the request.
        Incoming in (req);

        const auto question = req.target.find ('?');
        const auto query = question == std::string::npos ? std::string() : req.target.substr (question + 1);

        if (req.path == "/api.php" && req.method == "POST")
        {
            const std::string_view body (req.body);
            // Upload parts are split separately because their raw bytes may contain "{" or "&",
            // which would mislead the search for JSON text. The test reads the undecoded body, so
            // "r" must come first with its slash escaped.
            if (body.rfind ("r=brief%2Ffichier&", 0) == 0)
                describeUpload (in);
            else
            {
                // For r=auth%2Fcode{"email":"a@b"} the offset is 13: the 13 characters before the
                // brace give (r, auth/code), and payload() starts at the brace.
                in.payloadOffset = protocol::jsonStart (body);
                in.params = protocol::parseForm (body.substr (0, in.payloadOffset));
            }
        }
        else
        {
            in.params = protocol::parseForm (query);
            // Address parameters come first, so param() prefers them over form fields of the same
            // name. payloadOffset stays 0 here, so payload() is the whole body.
            if (req.method == "POST" && req.path != "/api.php")   // a page's form: its fields count too
                for (auto& p : protocol::parseForm (req.body))
                    in.params.push_back (std::move (p));
        }

        if (req.path == "/api.php")
            in.route = in.param ("r");
        else
            in.route = req.path.substr (1);

        const auto authorization = req.get_header_value ("Authorization");
        // The prefix is 7 characters long and its case matters. X-Auth-Token counts when this
        // header yields no token, also when only spaces follow "Bearer ".
        if (authorization.rfind ("Bearer ", 0) == 0)
            in.token = trim (authorization.substr (7));
        if (in.token.empty())
            in.token = trim (req.get_header_value ("X-Auth-Token"));

        // Uses the host and port the client addressed, which may differ from the bound ones, so
        // that addresses built from it work for that client.
        in.root = req.has_header ("Host") ? "http://" + req.get_header_value ("Host")
                                          : "http://" + options.host + ":" + std::to_string (boundPort);
        return in;
    }

    void Service::remember (const Incoming& in)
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
        r.remotePort = req.remote_port;

        std::lock_guard<std::mutex> guard (lock);
        // The budget counts the bytes kept, not those received. Once it would be exceeded, a
        // 10000-byte body keeps 4096 bytes and is marked clipped, while a 300-byte body is still
        // stored whole and unmarked; bodySize holds the full length in both cases.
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

    std::optional<Reply> Service::takeScript (const std::string& route)
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = scripts.find (route);
        if (found == scripts.end() || found->second.empty())
            return std::nullopt;
        // Copied before the count changes, because pop_front destroys the original. With times = 2
        // the first request leaves 1 and the second removes the script; a negative count is never
        // lowered, so that script stays at the front.
        Reply r = found->second.front();
        auto& front = found->second.front();
        if (front.times > 0 && --front.times == 0)
            found->second.pop_front();
        return r;
    }

    void Service::serve (StandIn& owner, const httplib::Request& req, httplib::Response& res)
    {
        // Control requests are answered before recording and scripting, so they neither appear in
        // the record nor use up a scripted reply.
        if (req.path.rfind ("/control/", 0) == 0)
        {
            auto a = answerControl (owner, req);
            res.status = a.status;
            res.set_content (*a.body, a.contentType);
            say ("[standin] " + req.method + " " + req.path.substr (1) + " -> " + std::to_string (a.status));
            return;
        }

        const auto in = describe (req);
        // Recorded before anything is answered, so refused, scripted and dropped requests are in
        // the record too.
        remember (in);

        auto script = takeScript (in.route);
        Answer answer;
        // With a scripted status the handler does not run, so the request changes no account,
        // order or upload.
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
                // The wait releases `lock`, so other requests go on meanwhile. The answer was
                // already computed, so a delay postpones the reply but not the route's effects.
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

            // httplib calls the provider after this function has returned; the captured pointer
            // keeps the bytes alive until then.
            auto body = answer.body;
            const auto rate = script ? (std::size_t) std::max (0, script->bytesPerSecond) : 0;
            if (rate > 0)
                note += ", at " + std::to_string (rate) + " bytes a second";
            // The full length is announced even when `limit` is lower, which is what makes the
            // client see a broken transfer.
            res.set_content_provider (full, answer.contentType,
                [this, body, limit, rate] (size_t offset, size_t length, httplib::DataSink& sink)
                {
                    if (offset >= limit)
                    {
                        // Let what was sent reach the client before the connection drops, as when
                        // a transfer breaks off half-way; the rest never comes.
                        std::this_thread::sleep_for (std::chrono::milliseconds (limit > 0 ? 150 : 0));
                        return false;
                    }
                    // At 50000 bytes a second each call sends 5000 bytes and waits 100 ms. The
                    // minimum of 1 keeps rates below 10 from sending nothing forever.
                    const auto slice = rate > 0 ? std::max<size_t> (1, rate / 10) : (size_t) 1 << 16;
                    // With a limit of 100000 and no rate, the calls send 65536 and then 34464
                    // bytes.
                    const auto n = std::min ({ length, limit - offset, slice });
                    sink.write (body->data() + offset, n);
                    if (rate > 0)
                    {
                        std::unique_lock<std::mutex> guard (lock);
                        if (wake.wait_for (guard, std::chrono::milliseconds (100), [this] { return stopping; }))
                            return false;
                    }
                    return true;
                });
        }

        say ("[standin] " + req.method + " " + in.route + " -> " + status
             + "  token " + protocol::maskToken (in.token) + note);
    }

    //==============================================================================
    bool Service::start (StandIn& owner)
    {
        stop();

        // A client that goes away mid-reply must not end the process (httplib sends
        // without MSG_NOSIGNAL).
        std::signal (SIGPIPE, SIG_IGN);

        server = std::make_unique<httplib::Server>();
        server->set_payload_max_length (std::size_t (64) << 20);
        server->set_keep_alive_timeout (1);
        server->set_keep_alive_max_count (options.requestsPerConnection);
        // A reply's head and body go out in two writes: on a kept connection the second would
        // wait for the client's delayed acknowledgement of the first, 40 ms a reply.
        server->set_tcp_nodelay (true);
        auto handler = [this, &owner] (const httplib::Request& req, httplib::Response& res) { serve (owner, req, res); };
        server->Get (".*", handler);
        server->Post (".*", handler);

        // With port 0 a restart first tries the previous port, so addresses already handed out
        // keep working, and takes any free port if that fails. A port set in the options has no
        // such fallback.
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
            // Cleared before the server thread starts; otherwise scripted delays would end at once
            // after a restart.
            std::lock_guard<std::mutex> guard (lock);
            stopping = false;
        }
        // The thread holds a plain pointer, so stop() must join it before destroying the server.
        thread = std::thread ([s = server.get()] { s->listen_after_bind(); });

        // httplib's stop() does nothing until its loop runs, so don't hand out a server
        // that could not be stopped yet.
        for (int waited = 0; ! server->is_running() && waited < 5000; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return true;
    }

    void Service::stop()
    {
        if (server == nullptr)
            return;
        {
            std::lock_guard<std::mutex> guard (lock);
            // Set under `lock` so that a waiter cannot miss the notification between testing the
            // flag and going to sleep. Waking the waiters before stopping the server lets requests
            // under way finish soon.
            stopping = true;
        }
        wake.notify_all();
        server->stop();
        if (thread.joinable())
            thread.join();
        server.reset();
    }
}
