// The client's one transport, through the real client and bare listeners on 127.0.0.1:
// teardown with exchanges in flight, redirects and where the session goes, covers.
#include "support/TestSupport.h"
#include "support/RawHttpCapture.h"
#include "client/LibraryClient.h"
#include "client/HttpExchange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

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

//==============================================================================
// Every exchange is cut short when the client goes: against a reply that trickles in and a
// server that never answers, the destructor returns at once and nothing is posted.
TEST_F (Transport, DestroyingTheClientCutsEveryExchangeShort)
{
    Reply trickle = replyOf (200, std::string (400, ' ') + R"({"packs": []})");
    trickle.trickleMs = 50;

    Reply silent;
    silent.delayMs = 60000;

    struct Kind
    {
        const char* what;
        std::function<void (Transport&, const juce::String& address, bool& called)> start;
    };

    const Kind kinds[] = {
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

    for (const auto& kind : kinds)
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
            ASSERT_TRUE (capture.waitForRequests (1)) << where;

            const auto start = juce::Time::getMillisecondCounter();
            client.reset();
            const auto elapsed = juce::Time::getMillisecondCounter() - start;

            // The pool would wait 10 s before killing the worker: returning this soon means
            // the exchange ended by itself.
            EXPECT_LT (elapsed, 1500u) << where;

            pumpFor (200);
            EXPECT_FALSE (called) << where;
        }
    }
}

TEST_F (Transport, DestroyingTheClientWithEverythingInFlightAtOnce)
{
    Reply trickle = replyOf (200, std::string (400, ' ') + "{}");
    trickle.trickleMs = 50;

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
    ASSERT_TRUE (pictures.waitForRequests (1));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);

    pumpFor (200);
    EXPECT_EQ (calls, 0);
}

//==============================================================================
TEST (RedirectRules, OriginsAndWhatIsFollowed)
{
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
        EXPECT_EQ (r.head.find ("tok-123"), std::string::npos) << r.head;
    }

    // The request's own lines still go along.
    EXPECT_EQ (followed[0].headersNamed ("Accept"), std::vector<std::string> { "Accept: application/json" });
}

TEST_F (Transport, RedirectsThatAreNotFollowedAreTheAnswer)
{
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
        EXPECT_EQ (capture.requests().size(), c.requests) << c.what;

        juce::String downloadError;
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
        EXPECT_EQ (requests[1].hasHeader ("Content-Type"), c.body) << c.status;
        EXPECT_EQ (requests[1].hasHeader ("Content-Length"), c.body) << c.status;
    }
}

//==============================================================================
TEST_F (Transport, CoversComeWholeWithoutTheSession)
{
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
    EXPECT_FALSE (requests[0].hasHeader ("Authorization"));
    EXPECT_FALSE (requests[0].hasHeader ("X-Auth-Token"));
    EXPECT_EQ (requests[0].headersNamed ("Accept"), std::vector<std::string> { "Accept: */*" });
}

TEST_F (Transport, CoversThatFailGiveTheirStatusAndNoBytes)
{
    Reply cut = replyOf (200, std::string (500, 'p'));
    cut.cutAfter = 100;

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
