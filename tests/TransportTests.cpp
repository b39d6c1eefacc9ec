// The client's one transport, through the real client and bare listeners on 127.0.0.1:
// teardown with exchanges in flight, redirects and where the session goes, covers, name
// lookups by the system's resolver against name servers and files of the test's own, proxies.
#include "support/TestSupport.h"
#include "support/RawHttpCapture.h"
#include "support/TestNameServer.h"
#include "support/PrivateNamespaces.h"
#include "client/LibraryClient.h"
#include "client/HttpExchange.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>

using namespace testing_support;

namespace
{
    using Reply = RawHttpCapture::Reply;

    // The extra headers go into the reply as one raw block, so each line in it has to bring its
    // own CRLF, as redirectTo does. Left empty, they add nothing.
    Reply replyOf (int status, std::string body, std::string extraHeaders = {})
    {
        Reply r;
        r.status = status;
        r.body = std::move (body);
        r.extraHeaders = std::move (extraHeaders);
        return r;
    }

    // The location is sent as given, so a bare path such as "/next" keeps the client on the same
    // listener, while a full URL can send it to another origin. The body is not JSON, so it cannot
    // pass for a service answer when the redirect is not followed.
    Reply redirectTo (const std::string& location, int status = 302)
    {
        return replyOf (status, "moved", "Location: " + location + "\r\n");
    }

    /** The path of a request line, "GET /a?b HTTP/1.1" giving "/a?b". */
    std::string pathOf (const RawHttpCapture::Request& r)
    {
        // For "GET /a?b HTTP/1.1" the first space is at 3 and the last at 8, so four characters
        // are taken from index 4. In a line without spaces, find gives npos, which wraps to 0 with
        // the + 1, and the whole line comes back.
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

    /** The proxy variables of the environment for the length of a scope: unset unless given,
        and given back as they were. */
    class ScopedProxyEnvironment
    {
    public:
        // Clears all eight spellings before setting the given ones, so that a proxy configured on
        // the machine running the tests cannot leak in. The keys given should be among these
        // eight: the destructor restores the names recorded here and would leave another one set.
        explicit ScopedProxyEnvironment (const std::map<std::string, std::string>& values = {})
        {
            for (const auto* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            {
                const auto* old = std::getenv (name);
                // The value is copied before unsetenv, since the pointer from getenv may not
                // outlive a change to the environment. The optional keeps "not set" apart from
                // "set to nothing", a difference that the proxy rules depend on.
                previous[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
                ::unsetenv (name);
            }

            // An empty value is set as an empty variable, not skipped: { "http_proxy", "" } leaves
            // http_proxy present with no content.
            for (const auto& [name, value] : values)
                ::setenv (name.c_str(), value.c_str(), 1);
        }

        // Scopes can nest: an inner one puts back what the outer one had established. In the
        // SystemNames tests the outer scope has cleared everything, so the end of each round's
        // scope leaves no proxy variable behind.
        ~ScopedProxyEnvironment()
        {
            for (const auto& [name, value] : previous)
                value ? (void) ::setenv (name.c_str(), value->c_str(), 1) : (void) ::unsetenv (name.c_str());
        }

    private:
        // One entry for each of the eight names, with nullopt for those that were not set and so
        // must be unset again at the end.
        std::map<std::string, std::optional<std::string>> previous;
    };

    // The home is declared before the client, so members are destroyed in the order client, then
    // home: the client's folders are still there while it shuts down. Tests may replace the client
    // or reset it early.
    struct Transport : ::testing::Test
    {
        ScopedTemporaryHome home;
        std::unique_ptr<LibraryClient> client;

        void SetUp() override
        {
            ::unsetenv ("PLIMSO_TOVEL_API");
            // Made after the address variable is unset, so that a service address from the
            // surrounding environment does not reach the client. Tests then set apiBase
            // themselves.
            client = std::make_unique<LibraryClient>();
            // A recognisable value: the redirect tests look for it in the headers that the
            // listeners receive.
            client->token = "tok-123";
        }

        // This changes the client that exists now. A test that makes a new client has to call it
        // again, as the teardown loop does.
        void pointAt (const RawHttpCapture& capture)     { client->apiBase = capture.url(); }

        // Writes `size` bytes of the letter i, which is enough for an upload although it is no
        // real audio. The name is fixed, so a second call replaces the first file.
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
        // Begins the exchange and returns without waiting for it. The callbacks keep a reference
        // to `called`, so that flag has to outlive the client that may still call them.
        std::function<void (Transport&, const juce::String& address, bool& called)> start;
    };

    /** Every kind of exchange, started by the client: `address` is where the kinds that are
        not the service's (an extract, a cover) go. */
    const std::vector<Kind>& everyKind()
    {
        // Built once and shared by the tests. The lambdas keep no client of their own but go
        // through the fixture passed in, because the tests swap the client between rounds.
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
                  // The progress callback sets the flag too, so a progress report delivered after
                  // teardown counts as a failure just as a final result would.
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
    // JSON allows leading white space, so the 400 spaces lengthen the reply without spoiling it:
    // if it were ever received whole, it would be a valid answer of 413 bytes.
    Reply trickle = replyOf (200, std::string (400, ' ') + R"({"packs": []})");
    trickle.trickleMs = 50;

    Reply silent;
    // A minute is far beyond both the 1.5 s limit below and the pool's 10 s wait, so a quick
    // return cannot be due to the reply having arrived.
    silent.delayMs = 60000;

    for (const auto& kind : everyKind())
    {
        for (const auto* reply : { &trickle, &silent })
        {
            const auto where = std::string (kind.what) + (reply == &trickle ? ", reply trickling in" : ", no reply");

            // A fresh listener for each round, so that waitForRequests (1) means a request of this
            // round and not one left from the round before.
            RawHttpCapture capture;
            capture.setReply (*reply);

            // The previous round destroyed its client. The token set by SetUp is not carried over,
            // so these exchanges start without one.
            client = std::make_unique<LibraryClient>();
            pointAt (capture);

            bool called = false;
            kind.start (*this, juce::String (capture.url ("/cover.png")), called);
            // The request has to have reached the listener before the client goes. Otherwise the
            // exchange might still be queued, and the test would not show that a running one is
            // cut short.
            ASSERT_TRUE (capture.waitForRequests (1)) << where;

            // The counter is an unsigned 32-bit number, so the difference taken below stays right
            // even if it wraps around between the two readings.
            const auto start = juce::Time::getMillisecondCounter();
            client.reset();
            const auto elapsed = juce::Time::getMillisecondCounter() - start;

            // The pool would wait 10 s before killing the worker: returning this soon means
            // the exchange ended by itself.
            EXPECT_LT (elapsed, 1500u) << where;

            // Results arrive through the message loop, so one posted during teardown would show up
            // only now. Without this turn of the loop the check after it would pass whatever had
            // been posted.
            pumpFor (200);
            EXPECT_FALSE (called) << where;
        }
    }
}

// Six exchanges are started against a pool of four, so the destructor has to deal with running
// jobs and with jobs that have not begun. One counter takes the results and the upload's progress
// alike, and it must stay at zero.
TEST_F (Transport, DestroyingTheClientWithEverythingInFlightAtOnce)
{
    Reply trickle = replyOf (200, std::string (400, ' ') + "{}");
    trickle.trickleMs = 50;

    // The extract and the cover go to `pictures`, the other four to `service`. Both listeners
    // outlive the client, which is reset while they are still sending.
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
    // One request at each listener shows that both a service exchange and one to an outside
    // address are under way. The extract is the fourth one started, so it fits in the pool's first
    // four.
    ASSERT_TRUE (pictures.waitForRequests (1));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);

    pumpFor (200);
    EXPECT_EQ (calls, 0);
}

//==============================================================================
// Host names are found by the system's resolver, as every other program here finds them. Each
// test sets up its own resolv.conf, hosts file and name server (on port 53, where resolv.conf's
// servers are asked) in private namespaces. A lookup that a name server leaves hanging goes
// with its exchange.
namespace
{
    using testing_support::private_namespaces::replaceFile;
    using testing_support::private_namespaces::run;
    using Manner = TestNameServer::Manner;

    // The accented letter is written as its two UTF-8 bytes, which makes the text independent of
    // the source file's encoding. fromUTF8 is needed because juce::String takes a plain char
    // literal as ASCII.
    const juce::String noConnection = juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l.");

    struct SystemNames : Transport
    {
        // Members are constructed before SetUp runs, so the client made there already sees an
        // environment without proxies. A test that wants one opens a further scope.
        ScopedProxyEnvironment noProxies;
    };

    // Holds one attempt by either program so that the two can be compared. The initial values
    // stand for no answer, and `error` stays empty for curl.
    struct Fetch
    {
        bool answered = false;
        double ms = 0;
        juce::String error;
    };

    /** What curl (the program) makes of `address` here: whether a reply came, and how long
        that took from its start to its end. */
    Fetch curlFetches (const std::string& address)
    {
        std::string output;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The result of run is not used, since a failing curl is an expected outcome in some
        // set-ups. What counts is the printed status: "000" when no reply came, which atoi turns
        // into 0, while a status such as 200 or 404 counts as answered. The time includes starting
        // the process.
        run ({ "curl", "-s", "-o", "/dev/null", "--noproxy", "*", "--max-time", "30", "-w", "%{http_code}", address }, &output);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        return { std::atoi (output.c_str()) > 0, elapsed, {} };
    }

    /** The same through the client: a request to the service at `address`. */
    Fetch clientFetches (LibraryClient& client, const std::string& address)
    {
        // The address stays set on the client afterwards, so a later exchange of the same client
        // goes there too.
        client.apiBase = address;

        Fetch fetch;
        bool done = false;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.fetchOffers ([&] (bool ok, const juce::var&, const juce::String& error)
        {
            done = true;
            fetch = { ok, juce::Time::getMillisecondCounterHiRes() - start, error };
        });

        // The limit is above curl's 30 s, so a slow lookup is measured and not cut off. If it does
        // run out, the test fails and the result keeps its initial "not answered".
        EXPECT_TRUE (pumpUntil ([&] { return done; }, 40000)) << address;
        return fetch;
    }
}

TEST_F (SystemNames, DestroyingTheClientWhileALookupHangs)
{
    // This has to come first: the resolver files replaced and the port 53 taken below are meant to
    // be those of the private namespaces, not the machine's.
    PLIMSO_IN_PRIVATE_NAMESPACES();

    TestNameServer silent ({}, Manner::silent, "127.0.0.1", 53);
    ASSERT_TRUE (silent.isListening());
    ASSERT_TRUE (replaceFile ("/etc/resolv.conf", "nameserver 127.0.0.1\n"));

    // Names of their own each time: the lookups left behind go on asking for theirs.
    int round = 0;

    for (const auto& kind : everyKind())
    {
        // The service's own name, and a proxy's name when the environment names one.
        for (const auto proxied : { false, true })
        {
            const auto where = std::string (kind.what) + (proxied ? ", through a proxy" : "");
            // Twelve rounds run, from "-1.test" to "-12.test". The dash belongs to the suffix so
            // that round 1 does not claim names of round 11: "service-11.test" ends in "11.test",
            // not in "-1.test".
            const auto suffix = "-" + std::to_string (++round) + ".test";

            // Gives this round's names out of all those the server has been asked for, since late
            // repeats from earlier rounds can still come in. The length test comes first because
            // the subtraction would wrap for a shorter name. Being a set, it counts a name once
            // even when both its A and AAAA records are asked for.
            const auto askedThisRound = [&]
            {
                std::set<std::string> names;

                for (const auto& name : silent.asked())
                    if (name.size() > suffix.size() && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0)
                        names.insert (name);

                return names;
            };

            // Set before the client exists and its exchange starts. In the direct rounds
            // http_proxy is present but empty, which means no proxy, as the ProxyRules table also
            // states.
            ScopedProxyEnvironment environment ({ { "http_proxy", proxied ? "http://proxy" + suffix + ":3128" : "" } });

            client = std::make_unique<LibraryClient>();
            client->apiBase = "http://service" + suffix + "/api.php";

            bool called = false;
            kind.start (*this, "http://pictures" + suffix + "/cover.png", called);

            // Waits up to about 10 s for the query to reach the name server, so that the client is
            // destroyed while a lookup is really pending. The message loop is not run here, hence
            // a plain sleep.
            for (int waited = 0; askedThisRound().empty() && waited < 10000; waited += 10)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            ASSERT_FALSE (askedThisRound().empty()) << where;

            const auto start = juce::Time::getMillisecondCounter();
            client.reset();
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u) << where;

            pumpFor (200);
            EXPECT_FALSE (called) << where;

            // Through an HTTP proxy, only the proxy's name is looked up here.
            const auto asked = askedThisRound();
            // Exactly one name may have been asked for: in round 1 "service-1.test", in round 2
            // "proxy-2.test". A second name in a proxied round would mean that the target had been
            // looked up locally as well.
            EXPECT_EQ (asked.size(), 1u) << where;
            EXPECT_EQ (asked.count ("proxy" + suffix), proxied ? 1u : 0u) << where;
        }
    }
}

TEST_F (SystemNames, EveryHopIsLookedUpAndANameNotFoundIsNoConnection)
{
    PLIMSO_IN_PRIVATE_NAMESPACES();

    RawHttpCapture service, elsewhere (200, R"({"url": "https://pay.example/"})"), pictures (200, "png", "image/png");
    TestNameServer names ({ { "service.test", "127.0.0.1" }, { "elsewhere.test", "127.0.0.1" }, { "pictures.test", "127.0.0.1" } },
                          Manner::answers, "127.0.0.1", 53);
    ASSERT_TRUE (names.isListening());
    ASSERT_TRUE (replaceFile ("/etc/resolv.conf", "nameserver 127.0.0.1\n"));

    const auto at = [] (const char* host, const RawHttpCapture& capture, const char* path)
    {
        return "http://" + std::string (host) + ":" + std::to_string (capture.port()) + path;
    };

    // `followed` is the number of requests that this case adds at `elsewhere`, not a running
    // total.
    struct Case { const char* what; std::string redirect; juce::String error; size_t followed; };
    const Case cases[] = {
        { "found, then a redirect to another name",   at ("elsewhere.test", elsewhere, "/landing"), "",           1 },
        { "found, then a redirect to a missing name", at ("missing.test", elsewhere, "/landing"),   noConnection, 0 },
    };

    for (const auto& c : cases)
    {
        // The listener is shared by the cases, so its count is compared with the one before: the
        // first case goes from 0 to 1, the second stays at 1 and so adds 0.
        const auto before = elsewhere.requests().size();
        service.setReply (redirectTo (c.redirect));
        client->apiBase = at ("service.test", service, "/api.php");

        bool done = false;
        juce::String error;
        client->fetchSiteLink ([&] (bool, const juce::var&, const juce::String& e) { done = true; error = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;
        EXPECT_EQ (error, c.error) << c.what;
        EXPECT_EQ (elsewhere.requests().size() - before, c.followed) << c.what;
    }

    ASSERT_EQ (elsewhere.requests().size(), 1u);
    EXPECT_EQ (elsewhere.requests()[0].headersNamed ("Host"), std::vector<std::string> { "Host: elsewhere.test:" + std::to_string (elsewhere.port()) });
    // Shows that the redirect was followed as far as the lookup and failed there, and was not
    // simply refused.
    EXPECT_EQ (names.asked().count ("missing.test"), 1u);

    // Names that are not there at all: the service's, and the reserved ".invalid" ones.
    for (const juce::String missing : { "nowhere.test", "nowhere.invalid" })
    {
        // The port is one where a listener is waiting, so the missing name is the sole reason for
        // the failure. The total checked at the end confirms that nothing reached it.
        client->apiBase = "http://" + missing + ":" + juce::String (service.port()) + "/api.php";

        bool done = false;
        juce::String error;
        client->fetchOffers ([&] (bool, const juce::var&, const juce::String& e) { done = true; error = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << missing;
        EXPECT_EQ (error, noConnection) << missing;
    }

    // A cover from a name that is found (also written with its final dot), then from one that is not.
    for (const auto* host : { "pictures.test", "pictures.test.", "gone.test" })
    {
        // Starts at -1 because 0 is a real result: it is what a cover gets when no reply came.
        int status = -1;
        bool called = false;
        client->fetchCover (at (host, pictures, "/c.png"), [&] (int s, juce::MemoryBlock) { called = true; status = s; });
        ASSERT_TRUE (pumpUntil ([&] { return called; })) << host;
        EXPECT_EQ (status, std::string (host) == "gone.test" ? 0 : 200) << host;
    }

    // Totals over the whole test: two covers from the names that were found, and below, one
    // request to the service for each of the two redirect cases. The lookups that failed added
    // none.
    EXPECT_EQ (pictures.requests().size(), 2u);
    EXPECT_EQ (service.requests().size(), 2u);
}

TEST_F (SystemNames, AProxyFromTheEnvironmentIsLookedUpTheSameWay)
{
    PLIMSO_IN_PRIVATE_NAMESPACES();
    ASSERT_TRUE (replaceFile ("/etc/resolv.conf", "nameserver 127.0.0.1\n"));

    RawHttpCapture proxy, service;
    const auto viaProxy = "http://proxy.test:" + std::to_string (proxy.port());
    const auto serviceAddress = "http://service.test:" + std::to_string (service.port()) + "/api.php";

    struct Case { const char* what; std::map<std::string, std::string> environment; bool proxied; };
    const Case cases[] = {
        { "http_proxy",                   { { "http_proxy", viaProxy } },                                   true },
        { "ALL_PROXY",                    { { "ALL_PROXY", viaProxy } },                                    true },
        { "a proxy, but not for it",      { { "http_proxy", viaProxy }, { "NO_PROXY", ".service.test" } }, false },
    };

    for (const auto& c : cases)
    {
        ScopedProxyEnvironment environment (c.environment);
        // A new name server for each case, so the names it was asked for belong to this case
        // alone. It goes at the end of the round, which frees port 53 for the next one.
        TestNameServer answering ({ { "proxy.test", "127.0.0.1" }, { "service.test", "127.0.0.1" } }, Manner::answers, "127.0.0.1", 53);
        ASSERT_TRUE (answering.isListening());

        // Counts at the listener that is expected to get the request. The proxy goes from 0 to 1
        // and then to 2 over the first two cases, and the service from 0 to 1 in the third.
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
        // The whole set is compared, so this also shows that the other name was not looked up:
        // with a proxy, the service's name never reaches this server.
        EXPECT_EQ (answering.asked(), std::set<std::string> { c.proxied ? "proxy.test" : "service.test" }) << c.what;
    }
}

// Set-ups that desktops have, where the client finds what the system finds, in no more time
// than curl (the program, on the system's resolver) takes there.
TEST_F (SystemNames, NamesAreFoundAsTheSystemFindsThem)
{
    PLIMSO_IN_PRIVATE_NAMESPACES();

    RawHttpCapture service;
    const auto port = service.port();

    // On the service's port of ::1: a listener that takes connections and never answers.
    const auto blackHole = ::socket (AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback6 {};
    loopback6.sin6_family = AF_INET6;
    loopback6.sin6_addr = in6addr_loopback;
    loopback6.sin6_port = htons ((uint16_t) port);
    ASSERT_EQ (::bind (blackHole, reinterpret_cast<sockaddr*> (&loopback6), sizeof (loopback6)), 0);
    ::listen (blackHole, 16);

    // A link whose link-local address a name server can listen on, as a router's does.
    std::string linkError;
    // The chain stops at the first command that fails, and then the link-local case is skipped
    // instead of failed. Both ends have to be up for the link to carry traffic, and "nodad" makes
    // the address usable at once, without the wait for duplicate detection.
    const auto hasLink = run ({ "ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1" }, &linkError)
                      && run ({ "ip", "address", "add", "fe80::1/64", "dev", "eth0", "nodad" }, &linkError)
                      && run ({ "ip", "link", "set", "eth1", "up" }, &linkError)
                      && run ({ "ip", "link", "set", "eth0", "up" }, &linkError);

    // Put in front of each set-up's own lines, so that localhost keeps resolving while /etc/hosts
    // is replaced.
    const std::string plainHosts = "127.0.0.1 localhost\n::1 localhost\n";

    struct Setup
    {
        const char* what;
        std::string resolvConf, hosts, gaiConf;
        Manner manner;
        const char* serverAddress;
        const char* name;
        // Whether a reply is expected. It is checked against curl first, so a set-up that does not
        // behave as described fails as such and is not blamed on the client.
        bool found;
    };

    const Setup setups[] = {
        { "a name in the hosts file only, a name server that never answers",
          "nameserver 127.0.0.1\n", "127.0.0.1 hosts-only.test\n", "", Manner::silent, "127.0.0.1", "hosts-only.test", true },
        { "a first name server that refuses, a second that answers",
          "nameserver 127.0.0.2\nnameserver 127.0.0.1\n", "", "", Manner::answers, "127.0.0.1", "second.test", true },
        { "a link-local IPv6 name server",
          "nameserver fe80::1%eth0\n", "", "", Manner::answers, "fe80::1%eth0", "link-local.test", true },
        { "no-aaaa, with a name server that drops AAAA queries",
          "nameserver 127.0.0.1\noptions no-aaaa\n", "", "", Manner::dropsAaaa, "127.0.0.1", "a-only.test", true },
        { "search . and a single-label name",
          "nameserver 127.0.0.1\nsearch .\n", "", "", Manner::answers, "127.0.0.1", "single", true },
        { "gai.conf preferring IPv4, and an IPv6 address that never answers",
          "nameserver 127.0.0.1\n", "::1 dual.test\n127.0.0.1 dual.test\n", "precedence ::ffff:0:0/96 100\n",
          Manner::silent, "127.0.0.1", "dual.test", true },
        { "timeout:1 attempts:1, with a name server that never answers",
          "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", "", "", Manner::silent, "127.0.0.1", "silent.test", false },
    };

    for (const auto& s : setups)
    {
        // A '%' in the address names the interface it belongs to, so such a set-up needs the link
        // created above.
        if (std::string (s.serverAddress).find ('%') != std::string::npos && ! hasLink)
        {
            std::cout << "Not tried here (no link of its own: " << linkError << "): " << s.what << std::endl;
            continue;
        }

        if (! s.gaiConf.empty() && ::access ("/etc/gai.conf", F_OK) != 0)
        {
            std::cout << "Not tried here (no /etc/gai.conf to replace): " << s.what << std::endl;
            continue;
        }

        // Knows this set-up's name and no other, and is gone at the end of the round, so the next
        // set-up can bind port 53 again.
        TestNameServer server ({ { s.name, "127.0.0.1" } }, s.manner, s.serverAddress, 53);
        ASSERT_TRUE (server.isListening()) << s.what;
        ASSERT_TRUE (replaceFile ("/etc/resolv.conf", s.resolvConf)) << s.what;
        ASSERT_TRUE (replaceFile ("/etc/hosts", plainHosts + s.hosts)) << s.what;

        // Written even when the set-up has no rules, so that the IPv4 preference of one set-up
        // does not carry over to the next.
        if (::access ("/etc/gai.conf", F_OK) == 0)
            ASSERT_TRUE (replaceFile ("/etc/gai.conf", s.gaiConf)) << s.what;

        const auto address = "http://" + std::string (s.name) + ":" + std::to_string (port) + "/api.php";
        const auto before = service.requests().size();

        // Curl goes first because it serves two purposes: it proves that the set-up works as
        // described, and its time is the measure for the client.
        const auto byCurl = curlFetches (address);
        ASSERT_EQ (byCurl.answered, s.found) << s.what << ": the set-up is not what it says";
        // A name that is found adds one request for curl and, below, a second one for the client.
        // A name that is not found leaves the count where it was. In the gai.conf case this shows
        // that the reply came from the IPv4 listener.
        ASSERT_EQ (service.requests().size(), before + (s.found ? 1 : 0)) << s.what;

        const auto byClient = clientFetches (*client, address);
        EXPECT_EQ (byClient.answered, s.found) << s.what;
        EXPECT_EQ (byClient.error, s.found ? juce::String() : noConnection) << s.what;
        EXPECT_EQ (service.requests().size(), before + (s.found ? 2 : 0)) << s.what;

        // The client's time includes the message loop's turn that delivers the result.
        EXPECT_LT (byClient.ms, byCurl.ms + 250.0) << s.what << ": curl took " << byCurl.ms << " ms";
        std::cout << s.what << ": client " << byClient.ms << " ms, curl " << byCurl.ms << " ms" << std::endl;
    }

    ::close (blackHole);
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

    // The variable for the address's own scheme is preferred to all_proxy, and it decides even
    // when it is empty: with http_proxy set to nothing, "q:2" from all_proxy is not used. A
    // no_proxy entry is applied to the proxy so chosen.
    struct Choice { std::map<std::string, std::string> environment; juce::String address, proxy; };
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
        // Clears the other proxy variables as well, so each row describes the complete proxy
        // environment, the last one being none at all.
        ScopedProxyEnvironment environment (c.environment);
        EXPECT_EQ (HttpExchange::proxyFor (c.address), c.proxy) << c.address << ", choice " << (&c - choices);
    }
}

//==============================================================================
TEST (RedirectRules, OriginsAndWhatIsFollowed)
{
    // An origin is written in one form so that it can be compared as text: scheme and host in
    // lower case and the port always present, 80 or 443 when the address gives none. An address
    // that cannot be read gives an empty string.
    struct Origin { juce::String address, origin; };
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

    // From http, both http and https may follow; from https, only https. Other schemes and an
    // empty target are refused, and the scheme is compared without regard to case.
    struct Hop { juce::String from, to; bool followed; };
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
    // rfind with position 0 tests for a prefix. The first request, to the API address, is sent on
    // to "/moved/Lead.wav", and the second gets 100 bytes as the sound. The location has no host,
    // so the origin stays the same.
    capture.setResponder ([] (const RawHttpCapture::Request& r)
    {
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
    // The followed request must not gain an Accept line on the way, such as the default one that
    // curl would add by itself.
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

    // The download's own outcome is left open, as the landing page answers with JSON. What matters
    // is the request that it sent there, which is examined below.
    bool downloadDone = false;
    client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&] (bool, juce::File, juce::String) { downloadDone = true; });
    ASSERT_TRUE (pumpUntil ([&] { return downloadDone; }));

    // Each exchange was waited for before the next began, so the order is fixed: index 0 is the
    // site link request, index 1 the download.
    const auto followed = elsewhere.requests();
    ASSERT_EQ (followed.size(), 2u);

    for (const auto& r : followed)
    {
        EXPECT_EQ (pathOf (r), "/landing");
        EXPECT_FALSE (r.hasHeader ("Authorization")) << r.head;
        EXPECT_FALSE (r.hasHeader ("X-Auth-Token")) << r.head;
        // Searches the whole head, so the token would also be found in the address or under
        // another header name.
        EXPECT_EQ (r.head.find ("tok-123"), std::string::npos) << r.head;
    }

    // The request's own lines still go along.
    EXPECT_EQ (followed[0].headersNamed ("Accept"), std::vector<std::string> { "Accept: application/json" });
}

TEST_F (Transport, RedirectsThatAreNotFollowedAreTheAnswer)
{
    // `requests` counts the original request too. The endless case redirects to itself, so it
    // takes one request plus maxRedirects hops, and the 302 that comes after the last permitted
    // hop is then reported as the answer.
    struct Case { const char* what; std::string location; size_t requests; };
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
        // Checked before the download starts, because that one goes to the same listener and
        // raises the count.
        EXPECT_EQ (capture.requests().size(), c.requests) << c.what;

        juce::String downloadError;
        // The flag is still true from the first exchange. Without this reset, pumpUntil would
        // return at once and the error would be read before it was set.
        done = false;
        client->downloadSound (packNamed ("p1"), soundAt ("Lead.wav"), [&] (bool, juce::File, juce::String e) { done = true; downloadError = e; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;
        EXPECT_EQ (downloadError, "Download failed (302).") << c.what;
    }
}

TEST_F (Transport, RedirectedPostKeepsItsBodyOnlyFor307And308)
{
    struct Case { int status; std::string method; bool body; };
    const Case cases[] = { { 301, "GET", false }, { 302, "GET", false }, { 303, "GET", false },
                           { 307, "POST", true }, { 308, "POST", true } };

    for (const auto& c : cases)
    {
        RawHttpCapture capture;
        // Holds a reference to the case, whose status is used when the redirect is sent. The
        // listener lives inside the loop body, so it does not outlast that reference.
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
        // Compared with what the first request really sent, so the test does not depend on how the
        // purchase body is worded. After 301, 302 and 303 it has to be empty.
        EXPECT_EQ (requests[1].body, c.body ? requests[0].body : std::string()) << c.status;
        // The headers that describe a body go when the body goes: a GET that kept Content-Length
        // would announce bytes that never come.
        EXPECT_EQ (requests[1].hasHeader ("Content-Type"), c.body) << c.status;
        EXPECT_EQ (requests[1].hasHeader ("Content-Length"), c.body) << c.status;
    }
}

//==============================================================================
TEST_F (Transport, CoversComeWholeWithoutTheSession)
{
    // Eight signature bytes and 300 more, 308 in all. The signature contains a byte above 127, a
    // control character and both kinds of line end, so handling the body as text would change it
    // and fail the comparison.
    const std::string picture = "\x89PNG\r\n\x1a\n" + std::string (300, 'p');

    RawHttpCapture capture (200, picture, "image/png");
    pointAt (capture);

    int status = -1;
    juce::MemoryBlock body;
    bool called = false;
    client->fetchCover (capture.url ("/covers/p1.png"), [&] (int s, juce::MemoryBlock b) { called = true; status = s; body = std::move (b); });
    // The callback comes through the message loop, which has not run yet at this point, even if
    // the reply is already in.
    EXPECT_FALSE (called) << "never before fetchCover returns";
    ASSERT_TRUE (pumpUntil ([&] { return called; }));

    EXPECT_EQ (status, 200);
    EXPECT_EQ (std::string ((const char*) body.getData(), body.getSize()), picture);

    const auto requests = capture.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].requestLine, "GET /covers/p1.png HTTP/1.1");
    EXPECT_FALSE (requests[0].hasHeader ("Authorization"));
    EXPECT_FALSE (requests[0].hasHeader ("X-Auth-Token"));
    EXPECT_EQ (requests[0].headersNamed ("Accept"), std::vector<std::string> { "Accept: */*" });
}

TEST_F (Transport, CoversThatFailGiveTheirStatusAndNoBytes)
{
    Reply cut = replyOf (200, std::string (500, 'p'));
    // The status line says 200, but the body stops after 100 of its 500 bytes. The result has to
    // be status 0 without bytes, so that part of a picture is not taken for a whole one.
    cut.cutAfter = 100;

    // A case with a reply uses the listener's address and ignores `address`; one without a reply
    // uses `address` as it stands. A reply that arrives whole keeps its status and its body even
    // when it is an error: "not here" is 8 bytes. The other cases give 0 and an empty block.
    struct Case { const char* what; std::optional<Reply> reply; std::string address; int status; size_t bytes; };
    const Case cases[] = {
        { "404",               replyOf (404, "not here"), "",                         404, 8 },
        { "body cut off",      cut,                       "",                         0,   0 },
        { "a local file",      std::nullopt,              "file:///etc/passwd",       0,   0 },
        { "no address",        std::nullopt,              "",                         0,   0 },
        { "nothing listening", std::nullopt,              "http://127.0.0.1:1/c.png", 0,   0 },
    };

    for (const auto& c : cases)
    {
        // Runs even in the cases that do not use it, so that the last check can show that nothing
        // was sent to it.
        RawHttpCapture capture;

        if (c.reply)
            capture.setReply (*c.reply);

        const auto address = c.reply ? capture.url ("/c.png") : c.address;

        // Starts at -1 so that the expected 0 can only come from the callback.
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
