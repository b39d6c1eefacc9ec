// The client's one transport, through the real client and bare listeners on 127.0.0.1:
// teardown with exchanges in flight, redirects and where the session goes, covers, name
// lookups against a name server of the test's own, proxies.
#include "support/TestSupport.h"
#include "support/RawHttpCapture.h"
#include "client/LibraryClient.h"
#include "client/HttpExchange.h"
#include "client/NameLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

using namespace testing_support;

namespace
{
    using Reply = RawHttpCapture::Reply;

    Reply replyOf (int status, std::string body, std::string extraHeaders = {})
    {
        Reply r;
        r.status = status;
        r.body = std::move (body);
        r.extraHeaders = std::move (extraHeaders);
        return r;
    }

    Reply redirectTo (const std::string& location, int status = 302)
    {
        return replyOf (status, "moved", "Location: " + location + "\r\n");
    }

    /** The path of a request line, "GET /a?b HTTP/1.1" giving "/a?b". */
    std::string pathOf (const RawHttpCapture::Request& r)
    {
        const auto start = r.requestLine.find (' ') + 1;
        return r.requestLine.substr (start, r.requestLine.rfind (' ') - start);
    }

    Pack packNamed (const juce::String& id)
    {
        Pack p;
        p.id = id;
        p.nom = id;
        return p;
    }

    Sound soundAt (const juce::String& chemin)
    {
        Sound s;
        s.chemin = chemin;
        return s;
    }

    /** A name server on a UDP socket of 127.0.0.1. It answers the A queries for the names it
        knows, says that any other name does not exist, or (when silent) never answers at all. */
    class TestNameServer
    {
    public:
        // Port 0 lets the system pick a free port, and getsockname() reads back which one it was.
        // The thread starts last, once the socket is bound and the port is known, because serve()
        // uses the socket from its first step.
        explicit TestNameServer (std::map<std::string, std::string> knownNames = {}, bool isSilent = false)
            : names (std::move (knownNames)), silent (isSilent)
        {
            sock = ::socket (AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            ::bind (sock, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            socklen_t length = sizeof (address);
            ::getsockname (sock, reinterpret_cast<sockaddr*> (&address), &length);
            serverPort = ntohs (address.sin_port);
            server = std::thread ([this] { serve(); });
        }

        ~TestNameServer()
        {
            // The loop sees the flag after one 50 ms poll at the latest, or after the query in
            // hand. The socket is closed only after the join, so the thread never polls a
            // descriptor that has been closed or given to something else.
            running = false;
            server.join();
            ::close (sock);
        }

        /** What the client's lookups are pointed at. */
        juce::String servers() const    { return "127.0.0.1:" + juce::String (serverPort); }

        /** The names asked for so far, in lower case. */
        std::set<std::string> asked() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return questions;
        }

        // Looks every 10 ms, up to 1000 times with the default. True means that a lookup has been
        // sent and, with a silent server, is now hanging.
        bool waitForQuestion (int timeoutMs = 10000) const
        {
            for (auto waited = 0; waited < timeoutMs; waited += 10)
            {
                if (! asked().empty())
                    return true;

                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }

            return false;
        }

    private:
        // Handles one datagram at a time: reads the question's name, records it, then stays silent
        // or builds the reply from the query's own bytes. Queries too short to hold a header and a
        // whole question are dropped unanswered.
        void serve()
        {
            while (running)
            {
                // The timeout keeps the loop from blocking for good, so that running is looked at
                // again about every 50 ms while no query comes.
                pollfd p { sock, POLLIN, 0 };

                if (::poll (&p, 1, 50) <= 0)
                    continue;

                unsigned char query[512];
                sockaddr_in from {};
                socklen_t fromLength = sizeof (from);
                const auto size = ::recvfrom (sock, query, sizeof (query), 0, reinterpret_cast<sockaddr*> (&from), &fromLength);

                if (size < 12)
                    continue;

                // The question: labels from byte 12 to an empty one, then its type and class.
                std::string name;
                // Each label is a length byte and that many characters. service.test is 7,
                // service, 4, test, 0: at moves from 12 to 20 to 25, where the empty label ends
                // the loop.
                auto at = (size_t) 12;

                while (at < (size_t) size && query[at] != 0)
                {
                    const auto label = query[at];
                    name += (name.empty() ? "" : ".") + std::string (reinterpret_cast<const char*> (query) + at + 1, label);
                    at += 1 + label;
                }

                // The closing zero, two bytes of type and two of class. With at being 25 the
                // question ends at 30, and these 5 bytes must be there before the type is read.
                const auto questionEnd = at + 5;

                if (questionEnd > (size_t) size)
                    continue;

                // DNS names match without regard to case. The map's keys have to be lower case for
                // this, and a name asked in two spellings counts once.
                for (auto& c : name)
                    c = (char) std::tolower ((unsigned char) c);

                {
                    // Recorded before the silent check, so that a test can wait for a question
                    // that gets no answer.
                    const std::lock_guard<std::mutex> sl (lock);
                    questions.insert (name);
                }

                if (silent)
                    continue;

                const auto type = (query[at + 1] << 8) | query[at + 2];
                const auto known = names.find (name);
                // Type 1 is an A record. A known name asked for another type, such as AAAA, is
                // found but gets no record: flags 0x8180 with an answer count of 0. An unknown
                // name gets 0x8183, whose last digit 3 says that the name does not exist.
                const auto answers = known != names.end() && type == 1;

                const auto sixteen = [] (int value) { return std::string { (char) (value >> 8), (char) (value & 0xff) }; };

                // The header: the query's id, a reply (no such name, or found) to a recursive
                // query, the one question and at most one answer.
                auto reply = std::string (reinterpret_cast<const char*> (query), 2)
                           + sixteen (known == names.end() ? 0x8183 : 0x8180)
                           + sixteen (1) + sixteen (answers ? 1 : 0) + sixteen (0) + sixteen (0)
                           + std::string (reinterpret_cast<const char*> (query) + 12, questionEnd - 12);

                if (answers)
                {
                    // inet_pton() leaves the address in network order, so its four bytes are
                    // appended as they are. In the record below, 0xc00c is the pointer to byte 12,
                    // where the question's name begins, and the 4 before the address is its
                    // length.
                    in_addr address {};
                    ::inet_pton (AF_INET, known->second.c_str(), &address);

                    // The question's name (a pointer to it), type A, class IN, a minute to live.
                    reply += sixteen (0xc00c) + sixteen (1) + sixteen (1) + sixteen (0) + sixteen (60) + sixteen (4)
                           + std::string (reinterpret_cast<const char*> (&address), 4);
                }

                ::sendto (sock, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*> (&from), fromLength);
            }
        }

        // names and silent are const and set before the thread starts, so serve() reads them
        // without the lock. running is atomic, and lock guards questions alone; it is mutable so
        // that asked() can stay const.
        const std::map<std::string, std::string> names;
        const bool silent;
        int sock = -1;
        int serverPort = 0;
        std::atomic<bool> running { true };
        mutable std::mutex lock;
        std::set<std::string> questions;
        std::thread server;
    };

    /** The proxy variables of the environment for the length of a scope: unset unless given,
        and given back as they were. */
    class ScopedProxyEnvironment
    {
    public:
        explicit ScopedProxyEnvironment (const std::map<std::string, std::string>& values = {})
        {
            for (const auto* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            {
                // The value is copied before unsetenv(), which may leave old pointing nowhere. An
                // unset variable is kept as nullopt, apart from one set to an empty text, because
                // the proxy rules tell the two apart.
                const auto* old = std::getenv (name);
                previous[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
                ::unsetenv (name);
            }

            // Applied only after all eight are cleared. The destructor restores just those eight,
            // so a name outside the list would stay set after the scope.
            for (const auto& [name, value] : values)
                ::setenv (name.c_str(), value.c_str(), 1);
        }

        ~ScopedProxyEnvironment()
        {
            for (const auto& [name, value] : previous)
                value ? (void) ::setenv (name.c_str(), value->c_str(), 1) : (void) ::unsetenv (name.c_str());
        }

    private:
        std::map<std::string, std::optional<std::string>> previous;
    };

    // The variable is cleared before the client is made, so that the tests give the address
    // themselves through apiBase. home is declared before client and thus outlives it.
    struct Transport : ::testing::Test
    {
        ScopedTemporaryHome home;
        std::unique_ptr<LibraryClient> client;

        void SetUp() override
        {
            ::unsetenv ("PLIMSO_TOVEL_API");
            client = std::make_unique<LibraryClient>();
            client->token = "tok-123";
        }

        void pointAt (const RawHttpCapture& capture)     { client->apiBase = capture.url(); }

        juce::File instrumental (size_t size)
        {
            const auto file = home.folder().getChildFile ("instrumental.wav");
            file.replaceWithText (std::string (size, 'i'));
            return file;
        }
    };
}

namespace
{
    struct Kind
    {
        const char* what;
        // The callbacks do nothing but set called, through a reference, so the flag has to outlive
        // the client that may still call them.
        std::function<void (Transport&, const juce::String& address, bool& called)> start;
    };

    /** Every kind of exchange, started by the client: `address` is where the kinds that are
        not the service's (an extract, a cover) go. */
    const std::vector<Kind>& everyKind()
    {
        static const std::vector<Kind> kinds {
            { "a request", [] (Transport& t, const juce::String&, bool& called)
              {
                  t.client->fetchCatalogue ([&called] (bool, juce::Array<StorePack>, juce::String) { called = true; });
              } },
            { "a sound download", [] (Transport& t, const juce::String&, bool& called)
              {
                  t.client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&called] (bool, juce::File, juce::String) { called = true; });
              } },
            { "an upload part", [] (Transport& t, const juce::String&, bool& called)
              {
                  // The progress callback sets the same flag, so a progress report after the
                  // client has gone is noticed too.
                  t.client->uploadInstrumental (t.instrumental (1000), [&called] (float) { called = true; },
                                                [&called] (bool, juce::String, juce::String) { called = true; });
              } },
            { "an extract", [] (Transport& t, const juce::String& address, bool& called)
              {
                  StorePack pack;
                  pack.id = "p1";
                  pack.extrait = address;
                  t.client->fetchExtract (pack, [&called] (bool, juce::File) { called = true; });
              } },
            { "a cover", [] (Transport& t, const juce::String& address, bool& called)
              {
                  t.client->fetchCover (address, [&called] (int, juce::MemoryBlock) { called = true; });
              } },
            { "the update check", [] (Transport& t, const juce::String&, bool& called)
              {
                  t.client->checkForUpdate ([&called] (juce::String) { called = true; });
              } },
        };

        return kinds;
    }
}

//==============================================================================
// Every exchange is cut short when the client goes: against a reply that trickles in and a
// server that never answers, the destructor returns at once and nothing is posted.
TEST_F (Transport, DestroyingTheClientCutsEveryExchangeShort)
{
    // Spaces are valid white space before JSON, so the body is acceptable and merely long. It
    // leaves the exchange in the middle of its body when the client goes, while silent leaves it
    // waiting for the first byte.
    Reply trickle = replyOf (200, std::string (400, ' ') + R"({"packs": []})");
    trickle.trickleMs = 50;

    Reply silent;
    silent.delayMs = 60000;

    for (const auto& kind : everyKind())
    {
        for (const auto* reply : { &trickle, &silent })
        {
            const auto where = std::string (kind.what) + (reply == &trickle ? ", reply trickling in" : ", no reply");

            RawHttpCapture capture;
            capture.setReply (*reply);

            client = std::make_unique<LibraryClient>();
            pointAt (capture);

            bool called = false;
            kind.start (*this, juce::String (capture.url ("/cover.png")), called);
            // An exchange is in flight only once it has reached the server; without this wait the
            // client might go before the job had started.
            ASSERT_TRUE (capture.waitForRequests (1)) << where;

            const auto start = juce::Time::getMillisecondCounter();
            client.reset();
            const auto elapsed = juce::Time::getMillisecondCounter() - start;

            // The pool would wait 10 s before killing the worker: returning this soon means
            // the exchange ended by itself.
            EXPECT_LT (elapsed, 1500u) << where;

            // Completions come through the message loop, so it has to run for a while before an
            // uncalled callback proves anything.
            pumpFor (200);
            EXPECT_FALSE (called) << where;
        }
    }
}

TEST_F (Transport, DestroyingTheClientWithEverythingInFlightAtOnce)
{
    Reply trickle = replyOf (200, std::string (400, ' ') + "{}");
    trickle.trickleMs = 50;

    // Two listeners, since the extract and the cover go to addresses of their own and the other
    // four exchanges to the service.
    RawHttpCapture service, pictures;
    service.setReply (trickle);
    pictures.setReply (trickle);
    pointAt (service);

    int calls = 0;
    StorePack pack;
    pack.id = "p1";
    pack.extrait = pictures.url ("/extract.mp3");

    client->fetchLibrary ([&] (bool, juce::Array<Pack>, juce::String) { ++calls; });
    client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&] (bool, juce::File, juce::String) { ++calls; });
    client->uploadInstrumental (instrumental (5000), [&] (float) { ++calls; }, [&] (bool, juce::String, juce::String) { ++calls; });
    client->fetchExtract (pack, [&] (bool, juce::File) { ++calls; });
    client->fetchCover (pictures.url ("/cover.png"), [&] (int, juce::MemoryBlock) { ++calls; });
    client->checkForUpdate ([&] (juce::String) { ++calls; });

    // Four run at once (the pool's size); the rest wait in its queue.
    ASSERT_TRUE (service.waitForRequests (1));
    // The extract is the fourth exchange started and so among the four that run: pictures sees a
    // request while the cover and the update check may still be waiting. Queued jobs have to end
    // with the client as well, without a call.
    ASSERT_TRUE (pictures.waitForRequests (1));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);

    pumpFor (200);
    EXPECT_EQ (calls, 0);
}

//==============================================================================
// Host names are looked up by the transport itself, beside its transfers: a lookup that a
// name server leaves hanging goes with its exchange.
namespace
{
    struct NameLookups : Transport
    {
        // Clears the proxies of the machine the tests run on; with one in place, the hosts' own
        // names would not be looked up here.
        ScopedProxyEnvironment noProxies;

        // The name servers are set for the whole process, not for one client, so they are put back
        // after each test. Otherwise later lookups would go to a port where nobody answers any
        // more.
        void TearDown() override                            { NameLookup::useNameServersForTesting ({}); }
        void askOnly (const TestNameServer& server)         { NameLookup::useNameServersForTesting (server.servers()); }
    };
}

// The hardest moment to leave is before there is a connection at all. The server takes the
// question and never answers, so the exchange is still waiting for an address when the destructor
// has to end it, whether the name is the host's or a proxy's.
TEST_F (NameLookups, DestroyingTheClientWhileALookupHangs)
{
    for (const auto& kind : everyKind())
    {
        // The service's own name, and a proxy's name when the environment names one.
        for (const std::string proxy : { "", "http://proxy.test:3128" })
        {
            const auto where = std::string (kind.what) + (proxy.empty() ? "" : ", through a proxy");

            // Nested in the fixture's noProxies: it holds for one round, from before the client is
            // made, and then gives back the cleared variables.
            ScopedProxyEnvironment environment ({ { "http_proxy", proxy } });
            TestNameServer silent ({}, true);
            askOnly (silent);

            client = std::make_unique<LibraryClient>();
            client->apiBase = "http://service.test/api.php";

            bool called = false;
            kind.start (*this, "http://pictures.test/cover.png", called);
            ASSERT_TRUE (silent.waitForQuestion()) << where;

            const auto start = juce::Time::getMillisecondCounter();
            client.reset();
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u) << where;

            pumpFor (200);
            EXPECT_FALSE (called) << where;
            // Through an HTTP proxy, only the proxy's name is looked up here.
            const auto asked = silent.asked();
            // Without a proxy the one name is service.test or pictures.test, depending on the
            // kind. Several queries for it, such as one for each address type, count once in the
            // set.
            EXPECT_EQ (asked.size(), 1u) << where;
            EXPECT_EQ (asked.count ("proxy.test"), proxy.empty() ? 0u : 1u) << where;
        }
    }
}

TEST_F (NameLookups, EveryHopIsLookedUpAndANameNotFoundIsNoConnection)
{
    RawHttpCapture service, elsewhere (200, R"({"url": "https://pay.example/"})"), pictures (200, "png", "image/png");
    TestNameServer names ({ { "service.test", "127.0.0.1" }, { "elsewhere.test", "127.0.0.1" }, { "pictures.test", "127.0.0.1" } });
    askOnly (names);

    const auto at = [] (const char* host, const RawHttpCapture& capture, const char* path)
    {
        return "http://" + std::string (host) + ":" + std::to_string (capture.port()) + path;
    };

    struct Case { const char* what; std::string redirect; const char* error; size_t followed; };
    // elsewhere.test is in the name server's map and missing.test is not. Both redirects point to
    // the same port, so the second can fail only by its name: it ends in the text for no
    // connection, and followed stays 0.
    const Case cases[] = {
        { "found, then a redirect to another name",   at ("elsewhere.test", elsewhere, "/landing"), "",                                 1 },
        { "found, then a redirect to a missing name", at ("missing.test", elsewhere, "/landing"),   "No connection to plimso.tov\xc3\xa9l.", 0 },
    };

    for (const auto& c : cases)
    {
        const auto before = elsewhere.requests().size();
        service.setReply (redirectTo (c.redirect));
        client->apiBase = at ("service.test", service, "/api.php");

        bool done = false;
        juce::String error;
        client->fetchSiteLink ([&] (bool, const juce::var&, const juce::String& e) { done = true; error = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;
        // fromUTF8 is needed because the expected text holds the two bytes c3 a9 for one letter.
        // The escape ends before the l, which is not a hex digit.
        EXPECT_EQ (error, juce::String::fromUTF8 (c.error)) << c.what;
        EXPECT_EQ (elsewhere.requests().size() - before, c.followed) << c.what;
    }

    ASSERT_EQ (elsewhere.requests().size(), 1u);
    // The Host line carries the name and the port, not the address that the lookup gave.
    EXPECT_EQ (elsewhere.requests()[0].headersNamed ("Host"), std::vector<std::string> { "Host: elsewhere.test:" + std::to_string (elsewhere.port()) });

    // Names that are not there at all: the service's, and the reserved ".invalid" ones.
    for (const juce::String missing : { "nowhere.test", "nowhere.invalid" })
    {
        // The port is one that answers, so a connection made here would reach the service and
        // raise its count at the end.
        client->apiBase = "http://" + missing + ":" + juce::String (service.port()) + "/api.php";

        bool done = false;
        juce::String error;
        client->fetchOffers ([&] (bool, const juce::var&, const juce::String& e) { done = true; error = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << missing;
        EXPECT_EQ (error, juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l.")) << missing;
    }

    // A cover from a name that is found (also written with its final dot), then from one that is not.
    for (const auto* host : { "pictures.test", "pictures.test.", "gone.test" })
    {
        int status = -1;
        bool called = false;
        client->fetchCover (at (host, pictures, "/c.png"), [&] (int s, juce::MemoryBlock) { called = true; status = s; });
        ASSERT_TRUE (pumpUntil ([&] { return called; })) << host;
        // Status 0 stands for no reply at all. The final dot does not show in a DNS question,
        // where both spellings end in the same empty label, so pictures.test in the map answers
        // for both.
        EXPECT_EQ (status, std::string (host) == "gone.test" ? 0 : 200) << host;
    }

    // pictures was reached under its two spellings, and service once for each row of the table;
    // the names that were not found added nothing.
    EXPECT_EQ (pictures.requests().size(), 2u);
    EXPECT_EQ (service.requests().size(), 2u);
}

TEST_F (NameLookups, AProxyFromTheEnvironmentIsLookedUpTheSameWay)
{
    RawHttpCapture proxy, service;
    const auto viaProxy = "http://proxy.test:" + std::to_string (proxy.port());
    const auto serviceAddress = "http://service.test:" + std::to_string (service.port()) + "/api.php";

    struct Case { const char* what; std::map<std::string, std::string> environment; bool proxied; };
    // The entry .service.test covers service.test itself as well, not just the names below it.
    const Case cases[] = {
        { "http_proxy",                   { { "http_proxy", viaProxy } },                                   true },
        { "ALL_PROXY",                    { { "ALL_PROXY", viaProxy } },                                    true },
        { "a proxy, but not for it",      { { "http_proxy", viaProxy }, { "NO_PROXY", ".service.test" } }, false },
    };

    for (const auto& c : cases)
    {
        // The client is the one SetUp made, and it serves all the rows. The proxy therefore has to
        // be read from the environment for each request, not once when the client is constructed.
        ScopedProxyEnvironment environment (c.environment);
        TestNameServer answering ({ { "proxy.test", "127.0.0.1" }, { "service.test", "127.0.0.1" } });
        askOnly (answering);

        const auto before = (c.proxied ? proxy : service).requests().size();
        client->apiBase = serviceAddress;

        bool done = false, ok = false;
        client->fetchOffers ([&] (bool o, const juce::var&, const juce::String&) { done = true; ok = o; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;
        EXPECT_TRUE (ok) << c.what;

        const auto requests = (c.proxied ? proxy : service).requests();
        ASSERT_EQ (requests.size(), before + 1) << c.what;

        // A proxy is asked for the whole address, and looks the service's name up itself.
        EXPECT_EQ (requests.back().requestLine, "GET " + (c.proxied ? serviceAddress : std::string ("/api.php")) + "?r=offres HTTP/1.1") << c.what;
        EXPECT_EQ (answering.asked(), std::set<std::string> { c.proxied ? "proxy.test" : "service.test" }) << c.what;
    }
}

TEST (ProxyRules, WhichProxyAndWhatGoesAroundIt)
{
    struct Bypass { juce::String host, noProxy; bool bypassed; };
    const Bypass bypasses[] = {
        { "example.com",       "example.com",            true },
        { "www.example.com",   "example.com",            true },
        { "www.example.com",   ".example.com",           true },
        { "EXAMPLE.com",       "other.org, example.COM.", true },
        { "example.com",       "other.org example.com",  true },
        { "nonexample.com",    "example.com",            false },
        { "example.com",       "www.example.com",        false },
        { "anything",          "*",                      true },
        { "example.com",       "",                       false },
        { "10.0.0.1",          "10.0.0.1",               true },
        { "10.0.0.2",          "10.0.0.1",               false },
        { "192.168.7.5",       "192.168.0.0/16",         true },
        { "192.169.7.5",       "192.168.0.0/16",         false },
        { "[::1]",             "::1",                    true },
        { "[2001:db8::5]",     "2001:db8::/32",          true },
        { "[2001:db9::5]",     "2001:db8::/32",          false },
    };

    for (const auto& b : bypasses)
        EXPECT_EQ (HttpExchange::bypassesProxy (b.host, b.noProxy), b.bypassed) << b.host << " / " << b.noProxy;

    struct Choice { std::map<std::string, std::string> environment; juce::String address, proxy; };
    // The scheme's own variable is looked at first, and all_proxy only when that one is unset.
    // With http_proxy p:1 and all_proxy q:2, an http address gets p:1; an http_proxy that is set
    // to nothing still decides, and q:2 is not used. A no_proxy that names the host leaves no
    // proxy either.
    const Choice choices[] = {
        { { { "http_proxy", "p:1" } },                                  "http://s/x",  "p:1" },
        { { { "HTTP_PROXY", "p:1" } },                                  "http://s/x",  "" },      // never the upper-case one
        { { { "https_proxy", "p:1" } },                                 "https://s/x", "p:1" },
        { { { "HTTPS_PROXY", "p:1" } },                                 "https://s/x", "p:1" },
        { { { "https_proxy", "p:1" } },                                 "http://s/x",  "" },
        { { { "all_proxy", "p:1" } },                                   "https://s/x", "p:1" },
        { { { "ALL_PROXY", "p:1" } },                                   "http://s/x",  "p:1" },
        { { { "http_proxy", "p:1" }, { "all_proxy", "q:2" } },          "http://s/x",  "p:1" },
        { { { "http_proxy", "" }, { "all_proxy", "q:2" } },             "http://s/x",  "" },      // set, but to nothing
        { { { "http_proxy", "p:1" }, { "no_proxy", "s" } },             "http://s/x",  "" },
        { { { "http_proxy", "p:1" }, { "NO_PROXY", "s" } },             "http://s/x",  "" },
        { { { "http_proxy", "p:1" }, { "no_proxy", "t" } },             "http://s/x",  "p:1" },
        { {},                                                           "http://s/x",  "" },
    };

    for (const auto& c : choices)
    {
        ScopedProxyEnvironment environment (c.environment);
        EXPECT_EQ (HttpExchange::proxyFor (c.address), c.proxy) << c.address << ", choice " << (&c - choices);
    }
}

//==============================================================================
TEST (RedirectRules, OriginsAndWhatIsFollowed)
{
    struct Origin { juce::String address, origin; };
    // An origin is scheme, host and port in one canonical text, so that two can be compared as
    // strings: letters are lowered, and a missing port is filled in as 80 or 443. What cannot be
    // read as an address gives an empty origin.
    const Origin origins[] = {
        { "http://127.0.0.1/api.php",           "http://127.0.0.1:80" },
        { "http://127.0.0.1:8787/api.php?r=x",  "http://127.0.0.1:8787" },
        { "HTTPS://Host.Example/x",             "https://host.example:443" },
        { "https://host.example:443/",          "https://host.example:443" },
        { "not an address",                     "" },
        { "",                                   "" },
    };

    for (const auto& o : origins)
        EXPECT_EQ (HttpExchange::originOf (o.address), o.origin) << o.address;

    struct Hop { juce::String from, to; bool followed; };
    // From http a redirect may lead to http or https, from https only to https, whatever the
    // letter case, and other schemes are refused. Another host is no obstacle here; which headers
    // may go there is decided by headersFor().
    const Hop hops[] = {
        { "http://a.example/x",   "http://b.example/y",    true },
        { "http://a.example/x",   "https://a.example/y",   true },
        { "https://a.example/x",  "https://b.example/y",   true },
        { "https://a.example/x",  "http://a.example/y",    false },   // never down to a plain channel
        { "https://a.example/x",  "HTTP://a.example/y",    false },
        { "http://a.example/x",   "ftp://a.example/y",     false },
        { "http://a.example/x",   "file:///etc/passwd",    false },
        { "http://a.example/x",   "gopher://a.example/",   false },
        { "http://a.example/x",   "",                      false },
    };

    for (const auto& h : hops)
        EXPECT_EQ (HttpExchange::mayFollow (h.from, h.to), h.followed) << h.from << " -> " << h.to;
}

TEST (RedirectRules, SessionHeadersOnlyToTheServicesOrigin)
{
    const juce::String headers = "Accept: application/json\r\nAuthorization: Bearer t\r\nX-Auth-Token: t\r\n"
                                 "Content-Type: application/json\r\n";
    const juce::String withoutSession = "Accept: application/json\r\nContent-Type: application/json\r\n";
    const juce::String service = "http://127.0.0.1:8787/api.php";

    struct Case { juce::String address, expected; };
    // The address is matched by origin alone. Another path on the same origin keeps the session,
    // while localhost loses it although it usually means the same machine: host names are compared
    // as text.
    const Case cases[] = {
        { "http://127.0.0.1:8787/elsewhere?x=1",  headers },
        { "http://127.0.0.1:8788/api.php",        withoutSession },   // another port
        { "https://127.0.0.1:8787/api.php",       withoutSession },   // another scheme
        { "http://localhost:8787/api.php",        withoutSession },   // another host name
        { "http://evil.example/api.php",          withoutSession },
    };

    for (const auto& c : cases)
        EXPECT_EQ (HttpExchange::headersFor (headers, c.address, service), c.expected) << c.address;

    // The form curl needs for an empty value is a session header too.
    EXPECT_EQ (HttpExchange::headersFor ("Authorization: Bearer \r\nX-Auth-Token;\r\nAccept:\r\n", "http://other/", service),
               "Accept:\r\n");
}

TEST_F (Transport, RedirectWithinTheServiceKeepsTheSession)
{
    RawHttpCapture capture;
    capture.setResponder ([] (const RawHttpCapture::Request& r)
    {
        // rfind with position 0 tests for a prefix without searching further. The first request
        // goes to /api.php and is sent on; this Location has no host, so it is resolved against
        // the address just asked. The 100 bytes are enough for the download to be accepted.
        return pathOf (r).rfind ("/moved/", 0) == 0 ? replyOf (200, std::string (100, 's'))
                                                    : redirectTo ("/moved/Lead.wav");
    });
    pointAt (capture);

    bool done = false, ok = false;
    juce::String error;
    client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&] (bool o, juce::File, juce::String e) { done = true; ok = o; error = e; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_TRUE (ok) << error;

    const auto requests = capture.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].requestLine, "GET /moved/Lead.wav HTTP/1.1");
    EXPECT_EQ (requests[1].headersNamed ("Authorization"), std::vector<std::string> { "Authorization: Bearer tok-123" });
    EXPECT_EQ (requests[1].headersNamed ("X-Auth-Token"), std::vector<std::string> { "X-Auth-Token: tok-123" });
    // The download's choice to send no Accept line has to survive the redirect.
    EXPECT_FALSE (requests[1].hasHeader ("Accept"));
}

TEST_F (Transport, RedirectToAnotherOriginGoesWithoutTheSession)
{
    RawHttpCapture elsewhere (200, R"({"url": "https://pay.example/"})");
    RawHttpCapture service;
    service.setReply (redirectTo (elsewhere.url ("/landing")));
    pointAt (service);

    // A request and a sound download, both signed in.
    bool requestDone = false, requestOk = false;
    client->fetchSiteLink ([&] (bool ok, const juce::var&, const juce::String&) { requestDone = true; requestOk = ok; });
    ASSERT_TRUE (pumpUntil ([&] { return requestDone; }));
    EXPECT_TRUE (requestOk);

    // Here it matters only that the download has finished. The 31 bytes that /landing returns are
    // fewer than a download accepts, so its ok is not looked at.
    bool downloadDone = false;
    client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&] (bool, juce::File, juce::String) { downloadDone = true; });
    ASSERT_TRUE (pumpUntil ([&] { return downloadDone; }));

    const auto followed = elsewhere.requests();
    ASSERT_EQ (followed.size(), 2u);

    for (const auto& r : followed)
    {
        EXPECT_EQ (pathOf (r), "/landing");
        EXPECT_FALSE (r.hasHeader ("Authorization")) << r.head;
        EXPECT_FALSE (r.hasHeader ("X-Auth-Token")) << r.head;
        // Searches the whole head, so that the token cannot have travelled under another header's
        // name or in the request line.
        EXPECT_EQ (r.head.find ("tok-123"), std::string::npos) << r.head;
    }

    // The request's own lines still go along.
    EXPECT_EQ (followed[0].headersNamed ("Accept"), std::vector<std::string> { "Accept: application/json" });
}

TEST_F (Transport, RedirectsThatAreNotFollowedAreTheAnswer)
{
    struct Case { const char* what; std::string location; size_t requests; };
    // A redirect that is not followed ends the exchange with its own status, here 302, as the
    // result. The endless one is asked for once and then followed maxRedirects times, which gives
    // 1 + maxRedirects requests.
    const Case cases[] = {
        { "to ftp",         "ftp://127.0.0.1/Lead.wav",  1 },
        { "to a file",      "file:///etc/passwd",        1 },
        { "without end",    "/api.php?again",            1 + (size_t) HttpExchange::maxRedirects },
    };

    for (const auto& c : cases)
    {
        RawHttpCapture capture;
        capture.setReply (redirectTo (c.location));
        pointAt (capture);

        bool done = false;
        juce::String error;
        client->fetchOffers ([&] (bool, const juce::var&, const juce::String& e) { done = true; error = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;
        EXPECT_EQ (error, "Error 302") << c.what;
        EXPECT_EQ (capture.requests().size(), c.requests) << c.what;

        juce::String downloadError;
        // done is still true from the request above, and pumpUntil would return at once. The
        // request count is checked before this point, because the download adds requests of its
        // own.
        done = false;
        client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&] (bool, juce::File, juce::String e) { done = true; downloadError = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;
        EXPECT_EQ (downloadError, "Download failed (302).") << c.what;
    }
}

TEST_F (Transport, RedirectedPostKeepsItsBodyOnlyFor307And308)
{
    struct Case { int status; std::string method; bool body; };
    // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat it with method
    // and body unchanged.
    const Case cases[] = { { 301, "GET", false }, { 302, "GET", false }, { 303, "GET", false },
                           { 307, "POST", true }, { 308, "POST", true } };

    for (const auto& c : cases)
    {
        RawHttpCapture capture;
        capture.setResponder ([&] (const RawHttpCapture::Request& r)
        {
            return pathOf (r) == "/next" ? replyOf (200, "{}") : redirectTo ("/next", c.status);
        });
        pointAt (capture);

        bool done = false;
        client->buyPack ("p1", [&] (bool, const juce::var&, const juce::String&) { done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.status;

        const auto requests = capture.requests();
        ASSERT_EQ (requests.size(), 2u) << c.status;
        EXPECT_EQ (requests[1].requestLine, c.method + " /next HTTP/1.1") << c.status;
        EXPECT_EQ (requests[1].body, c.body ? requests[0].body : std::string()) << c.status;
        // The headers that describe the body go or stay with it: a GET that kept its
        // Content-Length would announce bytes that never come.
        EXPECT_EQ (requests[1].hasHeader ("Content-Type"), c.body) << c.status;
        EXPECT_EQ (requests[1].hasHeader ("Content-Length"), c.body) << c.status;
    }
}

//==============================================================================
TEST_F (Transport, CoversComeWholeWithoutTheSession)
{
    // The first eight bytes are the PNG signature, with a byte above 127 and line breaks in it, so
    // a body treated as text on the way would come out changed.
    const std::string picture = "\x89PNG\r\n\x1a\n" + std::string (300, 'p');

    RawHttpCapture capture (200, picture, "image/png");
    pointAt (capture);

    int status = -1;
    juce::MemoryBlock body;
    bool called = false;
    client->fetchCover (capture.url ("/covers/p1.png"), [&] (int s, juce::MemoryBlock b) { called = true; status = s; body = std::move (b); });
    EXPECT_FALSE (called) << "never before fetchCover returns";
    ASSERT_TRUE (pumpUntil ([&] { return called; }));

    EXPECT_EQ (status, 200);
    EXPECT_EQ (std::string ((const char*) body.getData(), body.getSize()), picture);

    const auto requests = capture.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].requestLine, "GET /covers/p1.png HTTP/1.1");
    // The cover is on the service's own origin here and still goes without the session, so it is
    // the kind of exchange, not the origin, that leaves these headers out.
    EXPECT_FALSE (requests[0].hasHeader ("Authorization"));
    EXPECT_FALSE (requests[0].hasHeader ("X-Auth-Token"));
    EXPECT_EQ (requests[0].headersNamed ("Accept"), std::vector<std::string> { "Accept: */*" });
}

TEST_F (Transport, CoversThatFailGiveTheirStatusAndNoBytes)
{
    // 100 of the 500 bytes arrive before the connection ends. The caller gets status 0 and no
    // bytes, so part of a picture is not handed over as a picture.
    Reply cut = replyOf (200, std::string (500, 'p'));
    cut.cutAfter = 100;

    struct Case { const char* what; std::optional<Reply> reply; std::string address; int status; size_t bytes; };
    // A row with a reply is asked for at the listener, one without at its own address. A 404 is an
    // answer: its status and the 8 bytes of its text are handed over. Where no whole reply came,
    // or the address is not one to fetch, status and size are both 0.
    const Case cases[] = {
        { "404",               replyOf (404, "not here"), "",                         404, 8 },
        { "body cut off",      cut,                       "",                         0,   0 },
        { "a local file",      std::nullopt,              "file:///etc/passwd",       0,   0 },
        { "no address",        std::nullopt,              "",                         0,   0 },
        { "nothing listening", std::nullopt,              "http://127.0.0.1:1/c.png", 0,   0 },
    };

    for (const auto& c : cases)
    {
        RawHttpCapture capture;

        if (c.reply)
            capture.setReply (*c.reply);

        const auto address = c.reply ? capture.url ("/c.png") : c.address;

        int status = -1;
        juce::MemoryBlock body;
        bool called = false;
        client->fetchCover (address, [&] (int s, juce::MemoryBlock b) { called = true; status = s; body = std::move (b); });
        ASSERT_TRUE (pumpUntil ([&] { return called; })) << c.what;

        EXPECT_EQ (status, c.status) << c.what;
        EXPECT_EQ (body.getSize(), c.bytes) << c.what;

        if (! c.reply)
            EXPECT_TRUE (capture.requests().empty()) << c.what;
    }
}
