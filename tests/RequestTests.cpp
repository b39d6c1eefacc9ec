/*
 * Runs LibraryClient against a listener on this machine and checks both directions: the exact
 * bytes a request sends and what the client makes of a reply. A test creates a RawHttpCapture with
 * a canned answer, points the client at it, starts a request and pumps until the callback has
 * filled a local Reply; then it inspects the captured request, the log or the settings file.
 * Callbacks write to locals by reference, so a test has to wait for the answer before those locals
 * go. The Requests fixture gives each test its own home and client.
 */
#include "support/TestSupport.h"
#include "support/RawHttpCapture.h"
#include "client/LibraryClient.h"

#include <gtest/gtest.h>

#include <limits>

using namespace testing_support;

namespace
{
    struct Reply
    {
        // Stays false until the callback has run, which is what waitFor looks at.
        bool called = false;
        bool ok = false;
        juce::var json;
        juce::String error;
    };

    // The returned callback keeps a reference, so the Reply must outlive the request. It replaces
    // all four fields at once, leaving nothing from an earlier answer.
    ReplyCallback into (Reply& reply)
    {
        return [&reply] (bool ok, const juce::var& json, const juce::String& error)
        {
            reply = { true, ok, json, error };
        };
    }

    // Only the text after the first double space is returned, so what the line begins with need
    // not be known. An empty log gives an empty string, since a JUCE string array answers an index
    // outside its range with one.
    juce::String lastLogLine()
    {
        juce::StringArray lines;
        lines.addLines (logFile().loadFileAsString());
        lines.removeEmptyStrings();
        return lines[lines.size() - 1].fromFirstOccurrenceOf ("  ", false, false);
    }

    std::string utf8 (const char* text)   { return text; }

    /** A fresh home and a client pointed at a raw listener. */
    struct Requests : ::testing::Test
    {
        // Declared before the client, so it is built first and destroyed last. Whatever the client
        // writes while it is being destroyed still lands in the temporary home.
        ScopedTemporaryHome home;
        std::unique_ptr<LibraryClient> client;

        // The variable is removed before the client is constructed, so a value set in the
        // developer's shell cannot influence a test.
        void SetUp() override
        {
            ::unsetenv ("PLIMSO_TOVEL_API");
            client = std::make_unique<LibraryClient>();
        }

        void pointAt (const RawHttpCapture& capture)     { client->apiBase = capture.url(); }

        // The checks are non-fatal because a fatal assertion cannot be used in a function that
        // returns a value. With no request captured an empty one is returned, and the caller's
        // comparisons fail instead of reading the front of an empty vector.
        RawHttpCapture::Request onlyRequest (const RawHttpCapture& capture)
        {
            EXPECT_TRUE (capture.waitForRequests (1));
            const auto all = capture.requests();
            EXPECT_EQ (all.size(), 1u);
            return all.empty() ? RawHttpCapture::Request() : all.front();
        }

        // A timeout is recorded as a failure but leaves only this helper; the test goes on with a
        // Reply that was not filled in.
        void waitFor (const Reply& reply)     { ASSERT_TRUE (pumpUntil ([&] { return reply.called; })); }

        /** What a request makes of one reply of a listener that answers with `status` and `body`. */
        Reply replyTo (int status, const std::string& body)
        {
            // The listener exists for this one call, so the client is pointed at a new one each
            // time.
            RawHttpCapture capture (status, body);
            pointAt (capture);

            Reply reply;
            client->fetchSiteLink (into (reply));
            waitFor (reply);
            return reply;
        }
    };

    // With the probe gone nothing listens on the port, and a connection attempt is expected to
    // fail.
    int freePort()
    {
        RawHttpCapture probe;
        return probe.port();   // closed again when the probe goes
    }
}

//==============================================================================
TEST_F (Requests, StatusesBecomeSuccessOrTheErrorText)
{
    struct Case { int status; const char* body; bool ok; juce::String error; bool voidJson; };
    // An error reply uses the message from its body, or "Error" and the status when the message is
    // empty or unreadable; a number such as 42 is taken as text. Status 401 puts "session:" in
    // front, which sets a refused session apart from other errors. A body that is no JSON gives a
    // void value, and with a 2xx status that still counts as success.
    const Case cases[] = {
        { 200, R"({"packs": []})",          true,  {},                     false },
        { 204, "",                          true,  {},                     true },
        { 401, R"({"message": "Expired"})", false, "session:Expired",      false },
        { 401, "",                          false, "session:Error 401",    true },
        { 404, R"({"message": ""})",        false, "Error 404",            false },
        { 403, R"({"message": 42})",        false, "42",                   false },
        { 500, "<html>oops</html>",         false, "Error 500",            true },
    };

    for (const auto& c : cases)
    {
        const auto reply = replyTo (c.status, c.body);

        EXPECT_EQ (reply.ok, c.ok) << c.status;
        EXPECT_EQ (reply.error, c.error) << c.status;
        EXPECT_EQ (reply.json.isVoid(), c.voidJson) << c.status;
        EXPECT_EQ (lastLogLine(), "lien-site -> " + juce::String (c.status));
    }
}

// When no HTTP answer arrives, the log shows 0 in place of a status and the callback gets a fixed
// sentence, with an empty list. The error has no "session:" prefix, so it does not look like a
// refused session.
TEST_F (Requests, NoConnectionIsStatusZero)
{
    client->apiBase = "http://127.0.0.1:" + juce::String (freePort()) + "/api.php";

    Reply reply;
    client->fetchLibrary ([&] (bool ok, juce::Array<Pack> packs, juce::String error)
    {
        reply = { true, ok, {}, error };
        EXPECT_TRUE (packs.isEmpty());
    });
    waitFor (reply);

    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l."));
    EXPECT_EQ (lastLogLine(), "moi -> 0");
}

//==============================================================================
TEST_F (Requests, GetWithSessionOnTheWire)
{
    RawHttpCapture capture (200, R"({"sons": []})");
    pointAt (capture);
    client->token = "tok-123";

    Reply reply;
    // The id has a space, a slash, a two-byte letter and parentheses. The first three must be
    // escaped, the letter byte by byte, while the parentheses stay as they are.
    client->fetchStoreSounds (juce::String::fromUTF8 ("a b/\xc3\xa9()"), [&] (bool ok, juce::Array<Sound>, juce::String error)
    {
        reply = { true, ok, {}, error };
    });
    waitFor (reply);
    EXPECT_TRUE (reply.ok);

    const auto r = onlyRequest (capture);
    EXPECT_EQ (r.requestLine, "GET /api.php?r=catalogue&id=a%20b%2F%C3%A9() HTTP/1.1");
    // A GET has its route and id in the query, so it has neither a body nor a content type.
    EXPECT_TRUE (r.body.empty());
    EXPECT_FALSE (r.hasHeader ("Content-Type"));

    // Our three lines, in this order, and no Accept of curl's own.
    std::vector<std::string> ours;
    // rfind with position 0 tests whether the line starts with the word. Searching for "Accept"
    // also catches longer names such as Accept-Encoding, so an extra header of that kind would
    // break the comparison below.
    for (const auto& line : r.headerLines)
        if (line.rfind ("Accept", 0) == 0 || line.rfind ("Authorization", 0) == 0 || line.rfind ("X-Auth-Token", 0) == 0)
            ours.push_back (line);

    EXPECT_EQ (ours, (std::vector<std::string> { "Accept: application/json", "Authorization: Bearer tok-123", "X-Auth-Token: tok-123" }));

    EXPECT_EQ (lastLogLine(), "catalogue -> 200");
    EXPECT_FALSE (logFile().loadFileAsString().contains ("tok-123")) << "the token is never logged";
}

TEST_F (Requests, PostWithoutSessionOnTheWire)
{
    RawHttpCapture capture (200, "{}");
    pointAt (capture);

    Reply reply;
    // The blanks and the tab around the address must be gone from the body below.
    client->requestCode ("  singer@example.com \t", into (reply));
    waitFor (reply);

    const auto r = onlyRequest (capture);
    EXPECT_EQ (r.requestLine, "POST /api.php HTTP/1.1");
    // In a POST the route moves from the query into the body: the escaped "r=" part comes first
    // and the JSON follows it directly, with no separator.
    EXPECT_EQ (r.body, R"(r=auth%2Fcode{"email": "singer@example.com"})");
    EXPECT_EQ (r.headersNamed ("Content-Type"), std::vector<std::string> { "Content-Type: application/json" });
    EXPECT_EQ (r.headersNamed ("Accept"), std::vector<std::string> { "Accept: application/json" });
    // The header line is compared as it was sent, with a lower-case l, and its value must equal
    // the number of bytes captured.
    EXPECT_EQ (r.headersNamed ("Content-Length"), std::vector<std::string> { "Content-length: " + std::to_string (r.body.size()) });
    // The client has no token yet, so both session headers are left out, not sent empty.
    EXPECT_FALSE (r.hasHeader ("Authorization"));
    EXPECT_FALSE (r.hasHeader ("X-Auth-Token"));
}

TEST_F (Requests, BodiesKeepTheirKeyOrder)
{
    // The token in the reply lets verifyCode count as a successful sign-in. The other two requests
    // get the same reply, and only their bodies are compared.
    RawHttpCapture capture (200, R"({"jeton": "t"})");
    pointAt (capture);

    struct Case { std::function<void (ReplyCallback)> send; std::string body; };
    // verifyCode sends the computer's name with a suffix, so the expected text has to be built at
    // run time.
    const auto device = (juce::SystemStats::getComputerName() + " (plugin)").toStdString();
    // Bodies are compared as whole strings, so a changed key order or spacing fails the test. The
    // last case shows that an empty id is sent as it is, not refused.
    const std::vector<Case> cases = {
        { [&] (ReplyCallback cb) { client->verifyCode (" a@b.c ", " 123456 ", std::move (cb)); },
          R"(r=auth%2Fverifier{"email": "a@b.c", "code": "123456", "appareil": ")" + device + "\"}" },
        { [&] (ReplyCallback cb) { client->getFreePack ("p1", std::move (cb)); },
          R"(r=obtenir{"id": "p1", "licence": true, "inscription": true})" },
        { [&] (ReplyCallback cb) { client->buyPack ("", std::move (cb)); },
          R"(r=acheter{"id": ""})" },
    };

    // Each request is answered before the next one starts, so request i in the capture belongs to
    // case i. Waiting for i + 1 requests also guards the index used below.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        Reply reply;
        cases[i].send (into (reply));
        waitFor (reply);
        ASSERT_TRUE (capture.waitForRequests (i + 1));
        EXPECT_EQ (capture.requests()[i].body, cases[i].body);
    }
}

TEST_F (Requests, EscapingOfQueryValues)
{
    struct Case { std::string in, out; };
    // Letters, digits and the characters _-.~() pass unchanged. The others in the table become a
    // percent sign and two upper-case hex digits per UTF-8 byte, so the accented letter turns into
    // two escapes and a space into %20, not a plus.
    const Case cases[] = {
        { "",                 "" },
        { "abcXYZ019",        "abcXYZ019" },
        { "_-.~()",           "_-.~()" },
        { "a b",              "a%20b" },
        { "a/b",              "a%2Fb" },
        { utf8 ("\xc3\xa9"),  "%C3%A9" },
        { "+&=?#%",           "%2B%26%3D%3F%23%25" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LibraryClient::escapeParameter (juce::String::fromUTF8 (c.in.c_str())).toStdString(), c.out) << c.in;

    // An empty id still travels as "&id=".
    RawHttpCapture capture (200, R"({"sons": []})");
    pointAt (capture);
    bool done = false;
    client->fetchPackSounds ({}, [&] (bool, juce::Array<Sound>, juce::String) { done = true; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_EQ (onlyRequest (capture).requestLine, "GET /api.php?r=pack&id= HTTP/1.1");
}

TEST_F (Requests, TokenWithControlCharactersIsNeverSent)
{
    RawHttpCapture capture (200, "{}");
    pointAt (capture);
    // Copied into a header as it stands, the line break would end that header and begin another
    // one. The request still goes out, but without either of the session headers.
    client->token = "abc\r\nX-Injected: 1";

    Reply reply;
    client->fetchOffers (into (reply));
    waitFor (reply);

    const auto r = onlyRequest (capture);
    EXPECT_FALSE (r.hasHeader ("Authorization"));
    EXPECT_FALSE (r.hasHeader ("X-Auth-Token"));
    EXPECT_FALSE (r.hasHeader ("X-Injected"));
}

//==============================================================================
TEST_F (Requests, SignOutSendsTheOldTokenThenForgetsIt)
{
    RawHttpCapture capture (200, "{}");
    pointAt (capture);
    client->token = "old-token";
    client->email = "singer@example.com";
    // The token has to be on disk first; otherwise finding it gone after signing out would prove
    // nothing.
    client->saveSession();

    client->signOut();
    // Nothing is pumped between signOut and this check, so the token must be gone when the call
    // returns, without waiting for the server. The email address stays.
    EXPECT_TRUE (client->token.isEmpty());
    EXPECT_EQ (client->email, "singer@example.com");

    {
        // A separate SettingsFile reads what was really saved, not what the client holds in
        // memory.
        SettingsFile saved (LibraryClient::settingsFileLocation(), LibraryClient::settingsOptions());
        EXPECT_TRUE (saved.getValue ("token").isEmpty());
        EXPECT_EQ (saved.getValue ("email"), "singer@example.com");
    }

    // The request still has the old token although the client has already dropped it, so the
    // headers must have been fixed before the token was cleared.
    const auto r = onlyRequest (capture);
    EXPECT_EQ (r.body, "r=auth%2Fdeconnexion{}");
    EXPECT_EQ (r.headersNamed ("Authorization"), std::vector<std::string> { "Authorization: Bearer old-token" });
    EXPECT_EQ (r.headersNamed ("X-Auth-Token"), std::vector<std::string> { "X-Auth-Token: old-token" });

    // Signed out already: nothing goes out.
    client->signOut();
    EXPECT_TRUE (client->token.isEmpty());
    // Gives a second request, if one were sent by mistake, time to reach the listener before the
    // count is checked.
    pumpFor (300);
    EXPECT_EQ (capture.requests().size(), 1u);
}

TEST_F (Requests, VerifyCodeStoresTheSessionBeforeCallingBack)
{
    RawHttpCapture capture (200, R"({"jeton": "new-token", "email": "Singer@Example.com"})");
    pointAt (capture);

    juce::String tokenOnDisk;
    Reply reply;
    client->verifyCode ("singer@example.com", "123456", [&] (bool ok, const juce::var& json, const juce::String& error)
    {
        // The file is read inside the callback, because the point is the order: by the time the
        // caller hears of the success, the token is already saved.
        SettingsFile saved (LibraryClient::settingsFileLocation(), LibraryClient::settingsOptions());
        tokenOnDisk = saved.getValue ("token");
        reply = { true, ok, json, error };
    });
    waitFor (reply);

    EXPECT_TRUE (reply.ok);
    EXPECT_EQ (tokenOnDisk, "new-token");
    // The address in the reply replaces the typed one, as the capital letters show.
    EXPECT_EQ (client->email, "Singer@Example.com");

    // The restart: a new client on the same settings file is signed in.
    client.reset();
    LibraryClient restarted;
    EXPECT_EQ (restarted.token, "new-token");
    EXPECT_EQ (restarted.email, "Singer@Example.com");
}

TEST_F (Requests, VerifyCodeWithoutUsableTokenIsAFailedSignIn)
{
    struct Case { const char* body; bool signedIn; juce::String email; };
    // The status is 200 in each row, so success depends on the token alone. A missing or empty
    // token, one with a line break in it and a body that is no JSON all end in the same error, and
    // the address from the reply is not stored. The last reply has a token but no address, so the
    // typed address is kept, trimmed.
    const Case cases[] = {
        { R"({"email": "x@y.z"})",              false, {} },
        { R"({"jeton": "", "email": "x@y.z"})", false, {} },
        { R"({"jeton": "a\nb"})",               false, {} },
        { "not json at all",                    false, {} },
        { R"({"jeton": "good"})",               true,  "typed@example.com" },
    };

    for (const auto& c : cases)
    {
        // Each row starts signed out, in memory and on disk, so a result cannot stem from the row
        // before.
        client->token = {};
        client->email = {};
        client->saveSession();

        RawHttpCapture capture (200, c.body);
        pointAt (capture);

        Reply reply;
        client->verifyCode ("  typed@example.com ", "111111", into (reply));
        waitFor (reply);

        EXPECT_EQ (reply.ok, c.signedIn) << c.body;
        EXPECT_EQ (reply.error, c.signedIn ? juce::String() : juce::String ("Sign-in failed.")) << c.body;
        EXPECT_EQ (client->token.isNotEmpty(), c.signedIn) << c.body;
        EXPECT_EQ (client->email, c.email) << c.body;
    }
}

TEST_F (Requests, RefusedVerificationLeavesTheSessionAlone)
{
    RawHttpCapture capture (401, R"({"message": "Wrong code"})");
    pointAt (capture);
    // The 401 turns into a "session:" error, but the client does not drop the token on its own; a
    // mistyped code leaves an existing session in place.
    client->token = "kept";

    Reply reply;
    client->verifyCode ("a@b.c", "000000", into (reply));
    waitFor (reply);

    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "session:Wrong code");
    EXPECT_EQ (client->token, "kept");
}

TEST_F (Requests, DestroyedClientLogsButNeverCallsBack)
{
    RawHttpCapture capture (200, R"({"packs": []})");
    // The delay leaves time to destroy the client while the request is under way. Waiting for the
    // listener to receive it, below, makes sure that it was really sent.
    capture.setReplyDelay (400);
    pointAt (capture);

    bool called = false;
    client->fetchCatalogue ([&] (bool, juce::Array<StorePack>, juce::String) { called = true; });
    ASSERT_TRUE (capture.waitForRequests (1));

    client.reset();   // cuts the running request short
    // Pumping gives a late callback the chance to run, so the check below would notice one.
    pumpFor (300);

    // The line is still written; nothing answered before the exchange was cut short.
    EXPECT_FALSE (called);
    EXPECT_EQ (lastLogLine(), "catalogue -> 0");
}

TEST_F (Requests, RefusedSessionReachesAListCallback)
{
    RawHttpCapture capture (401, R"({"message": "Session expired"})");
    pointAt (capture);
    client->token = "stale";

    // The starting values are the opposite of what is expected: ok is true and the list holds one
    // pack. Only a callback that delivers a failure and an empty list can make the checks pass.
    int calls = 0;
    bool ok = true;
    juce::String error;
    juce::Array<Pack> packs { Pack() };
    client->fetchLibrary ([&] (bool o, juce::Array<Pack> p, juce::String e) { ++calls; ok = o; packs = p; error = e; });
    ASSERT_TRUE (pumpUntil ([&] { return calls > 0; }));
    // A second call would arrive here, after the first one has ended the wait.
    pumpFor (50);

    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (ok);
    EXPECT_TRUE (packs.isEmpty());
    EXPECT_EQ (error, "session:Session expired");
}

//==============================================================================
TEST_F (Requests, DeeplyNestedRepliesAreNotJson)
{
    // nested (2) gives [[]]. The optional text goes inside the innermost pair.
    const auto nested = [] (int depth, const std::string& inside = {})
    {
        return std::string ((size_t) depth, '[') + inside + std::string ((size_t) depth, ']');
    };

    struct Case { const char* what; int status; std::string body; bool ok; juce::String error; bool voidJson; };
    // The limit is 256 levels: nested (256) is parsed and nested (257) is not. A recursive parser
    // uses stack for each level, so 60000 of them must be turned away beforehand. Brackets inside
    // a text do not count, whichever quotes enclose it, and neither an escaped quote nor a quote
    // of the other kind ends the text. An unreadable body leaves a 200 successful with a void
    // value, while a 500 falls back to "Error 500".
    const Case cases[] = {
        { "60000 levels",                   200, std::string (60000, '['),                                true,  {},          true },
        { "60000 levels, closed",           200, nested (60000),                                          true,  {},          true },
        { "60000 levels, an error",         500, "{\"message\": " + nested (60000) + "}",                 false, "Error 500", true },
        { "one level too many",             200, nested (257),                                            true,  {},          true },
        { "as deep as it may be",           200, nested (256),                                            true,  {},          false },
        { "brackets inside a text",         200, "{\"a\": \"" + std::string (60000, '[') + "\"}",         true,  {},          false },
        { "inside a text in single quotes", 200, "{\"a\": '" + std::string (60000, '{') + "\" '}",         true,  {},          false },
        { "escaped quotes in a text",       200, "{\"a\": \"\\\"" + std::string (300, '[') + "\"}",       true,  {},          false },
    };

    for (const auto& c : cases)
    {
        const auto reply = replyTo (c.status, c.body);

        EXPECT_EQ (reply.ok, c.ok) << c.what;
        EXPECT_EQ (reply.error, c.error) << c.what;
        EXPECT_EQ (reply.json.isVoid(), c.voidJson) << c.what;
    }

    // A list that cannot be read is no answer: the reader gets an empty list and the failure.
    RawHttpCapture capture (200, "{\"packs\": " + nested (100000) + "}");
    pointAt (capture);

    // These values cannot be confused with the expected ones: a callback that did nothing would
    // leave ok true and the count at -1.
    bool done = false, ok = true;
    int count = -1;
    juce::String error;
    // Unlike fetchSiteLink above, which reports success with a void value, a list request treats
    // an unreadable body as a failure, even with status 200.
    client->fetchLibrary ([&] (bool o, juce::Array<Pack> packs, juce::String e) { done = true; ok = o; count = packs.size(); error = e; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_FALSE (ok);
    EXPECT_EQ (count, 0);
    EXPECT_EQ (error, juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l."));
}

TEST_F (Requests, ReplyThatBrokeOffIsNoConnection)
{
    const std::string library = R"({"packs": [{"id": "a", "nom": "One"}, {"id": "b", "nom": "Two"}]})";
    const auto noConnection = juce::String::fromUTF8 ("No connection to plimso.tov\xc3\xa9l.");

    // The cuts fall before the first byte, after the opening brace, after the 12 bytes that open
    // the first pack, and just before the closing brace. In the last case both packs have arrived
    // in full, and still none may be delivered.
    for (const size_t sent : { (size_t) 0, (size_t) 1, (size_t) 12, library.size() - 1 })
    {
        RawHttpCapture capture;
        RawHttpCapture::Reply cut;
        cut.body = library;
        cut.cutAfter = sent;
        capture.setReply (cut);
        pointAt (capture);

        bool done = false, ok = true;
        juce::String error;
        int count = -1;
        client->fetchLibrary ([&] (bool o, juce::Array<Pack> packs, juce::String e) { done = true; ok = o; error = e; count = packs.size(); });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << sent;

        EXPECT_FALSE (ok) << sent << " bytes of " << library.size();
        EXPECT_EQ (error, noConnection) << sent;
        EXPECT_EQ (count, 0) << sent;
        // The log shows 0, the same as when no connection was made.
        EXPECT_EQ (lastLogLine(), "moi -> 0") << sent;
    }

    // The whole of it still reads as it should.
    RawHttpCapture whole (200, library);
    pointAt (whole);
    // Without this run the loop above would also pass if the client rejected the text itself and
    // not the cut.
    bool done = false;
    int count = -1;
    client->fetchLibrary ([&] (bool, juce::Array<Pack> packs, juce::String) { done = true; count = packs.size(); });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_EQ (count, 2);
}

TEST_F (Requests, NumbersOutOfRangeSaturate)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::lowest();
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
    constexpr auto int64Min = std::numeric_limits<juce::int64>::lowest();

    // The adjacent literals join into one body. Here the numbers arrive as text on the wire, so
    // the JSON parser's own handling of huge numbers is tested along with the clamping.
    RawHttpCapture capture (200, R"({"sons": [)"
                                 R"({"bpm": 3e38, "mesure": -3e38, "taille": 1e30},)"
                                 R"({"bpm": 1e400, "mesure": -1e400, "taille": 100000000000000000000000},)"
                                 R"({"bpm": -100000000000000000000000, "mesure": 1e99999999999, "taille": -1e300},)"
                                 R"({"bpm": "99999999999999999999", "mesure": "-99999999999999999999", "taille": "99999999999999999999999"},)"
                                 R"({"bpm": 120.7, "mesure": 4, "taille": 3000000000, "nom": "12345678901234567890123"}]})");
    pointAt (capture);

    juce::Array<Sound> sounds;
    bool done = false;
    client->fetchPackSounds ("p1", [&] (bool, juce::Array<Sound> s, juce::String) { done = true; sounds = s; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    ASSERT_EQ (sounds.size(), 5);

    struct Expected { int bpm, mesure; juce::int64 taille; };
    // An exponent beyond the range of a double, as in 1e400 or 1e99999999999, reads as infinity
    // and so gives 0, whereas 3e38 and the long digit strings are finite and clamp to a limit.
    // Quoted numbers follow the same rule, and the last row shows that ordinary values come
    // through, with 120.7 cut to 120.
    const Expected expected[] = {
        { intMax, intMin, int64Max },
        { 0,      0,      int64Max },   // 1e400 is not finite
        { intMin, 0,      int64Min },
        { intMax, intMin, int64Max },
        { 120,    4,      3000000000 },
    };

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (sounds[i].bpm, expected[i].bpm) << i;
        EXPECT_EQ (sounds[i].mesure, expected[i].mesure) << i;
        EXPECT_EQ (sounds[i].taille, expected[i].taille) << i;
    }

    // Digits inside a text stay as they came.
    EXPECT_EQ (sounds[4].nom, "12345678901234567890123");
}
