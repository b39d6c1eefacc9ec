// Test controls: scripted replies, failures, and the record of what the client sent.

#include "ServiceFixture.h"

#include <chrono>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Pairs a scripted reply with what the client must see of it. The expected status is kept
    // apart from the reply's own because they can differ: a connection closed without a reply, or
    // given up on, reports 0.
    struct ScriptCase
    {
        const char* name;
        const char* route;       // what is requested: "moi", or a path beside the script
        standin::Reply reply;
        int timeoutMs;
        int status;              // what juce::URL reports
        bool stream;             // whether juce::URL gives a stream
        std::string body;        // every byte that arrives ("*" for: don't look)
        long minMs, maxMs;       // how long the exchange takes
    };

    standin::Reply reply (int status, std::string body)
    {
        standin::Reply r;
        r.status = status;
        r.body = std::move (body);
        return r;
    }

    // Only the closing of the connection is set, as no status or body will ever be sent.
    standin::Reply closing()
    {
        standin::Reply r;
        r.closeConnection = true;
        return r;
    }

    // The body is kept whole and only the cut is noted, so the reply can still announce its full
    // length: 1000 bytes announced, 100 sent.
    standin::Reply truncated (int status, std::string body, std::size_t after)
    {
        auto r = reply (status, std::move (body));
        r.truncateAfter = after;
        return r;
    }

    standin::Reply delayed (int status, std::string body, int ms)
    {
        auto r = reply (status, std::move (body));
        r.delayMs = ms;
        return r;
    }

    // A scripted status of 0 leaves the service's own answer in place and applies only the cut, so
    // own_answer_truncated expects the first 10 characters of the real catalogue. In
    // delay_past_timeout the upper limit of 5500 ms lies below the delay of 6000, so the row
    // passes only if the client gave up before the reply was due.
    std::vector<ScriptCase> scriptCases()
    {
        const std::string thousand (1000, 'x');
        // Most rows allow 5000 ms against a time-out of 15000, so an exchange that ended only by
        // timing out would fail its row.
        return {
            { "status_and_json",      "moi",       reply (503, R"({"message": "Maintenance"})"), 15000,
                                                   503, true, R"({"message": "Maintenance"})", 0, 5000 },
            { "error_with_no_body",   "moi",       reply (404, ""), 15000, 404, true, "", 0, 5000 },
            { "closed_without_reply", "moi",       closing(), 15000, 0, false, "", 0, 5000 },
            { "truncated_body",       "moi",       truncated (200, thousand, 100), 15000,
                                                   200, true, std::string (100, 'x'), 0, 5000 },
            // Nothing of the body came: juce::URL gives the status of the headers but no stream.
            { "truncated_to_nothing", "moi",       truncated (200, thousand, 0), 15000, 200, false, "", 0, 5000 },
            { "own_answer_truncated", "catalogue", truncated (0, "", 10), 15000, 200, true, R"({"packs": )", 0, 5000 },
            { "delay_within_timeout", "moi",       delayed (200, "{}", 400), 15000, 200, true, "{}", 400, 5000 },
            // The connection time-out of juce::URL on curl is a low-speed abort over whole seconds.
            { "delay_past_timeout",   "moi",       delayed (200, "{}", 6000), 1000, 0, false, "*", 900, 5500 },
            { "page_beside_script",   "plugin/version.txt", reply (200, "0.7.0\r\n"), 15000, 200, true, "0.7.0\r\n", 0, 5000 },
        };
    }

    // GoogleTest finds this through the argument's namespace, so it has to stay beside ScriptCase.
    // Without it, a failing case would be printed as raw bytes.
    void PrintTo (const ScriptCase& c, std::ostream* os) { *os << c.name; }

    class ScriptedReply : public ServiceTest, public ::testing::WithParamInterface<ScriptCase> {};
}

TEST_P (ScriptedReply, ReachesTheClientAsScripted)
{
    const auto& c = GetParam();
    service->script (c.route, c.reply);

    // The clock starts before signing in, so that time counts towards the limits of the row as
    // well.
    const auto started = Clock::now();
    const auto token = signedIn ("ana@example.com");
    // A slash in the route decides the way it is requested: plugin/version.txt is fetched from the
    // root, moi goes through the API. An API route that has a slash itself, such as auth/code,
    // would be taken for a path here.
    const auto e = std::string (c.route).find ('/') == std::string::npos
                       ? requests::get (base, c.route, token, c.timeoutMs)
                       : requests::fetch (service->rootUrl() + "/" + c.route, c.timeoutMs);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();

    EXPECT_EQ (e.status, c.status);
    EXPECT_EQ (e.stream, c.stream);
    // After a time-out the body is not compared, since what it holds is no part of the contract.
    if (c.body != "*")
        EXPECT_EQ (e.body, c.body);
    EXPECT_GE (ms, c.minMs);
    EXPECT_LE (ms, c.maxMs);
    // Exactly one also shows that the client did not quietly try again after a closed or cut
    // connection.
    EXPECT_EQ (service->requests (c.route).size(), 1u) << "the request is recorded whatever the reply";
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each one
// unique, which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P (Scripts, ScriptedReply, ::testing::ValuesIn (scriptCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ServiceTest, TruncatedReplyAnnouncesTheWholeLength)
{
    service->script ("moi", truncated (200, std::string (1000, 'x'), 100));
    const auto e = requests::get (base, "moi", signedIn ("ana@example.com"));

    EXPECT_EQ (e.status, 200);
    // The client can tell a cut reply by comparing the two sizes, as the status is still 200.
    EXPECT_EQ (e.totalLength, 1000);
    EXPECT_EQ (e.body.size(), 100u);
    // juce::URL on curl loses the first header line of a reply, which here is Content-Length
    // (httplib sends its headers sorted by name); the stream still knows the length.
    EXPECT_FALSE (e.responseHeaders.containsKey ("Content-Length"));
    EXPECT_EQ (e.responseHeaders["Content-Type"], "application/json");
}

TEST_F (ServiceTest, ScriptsApplyForTheirCountThenTheRouteAnswersAgain)
{
    // Scripts for one route queue up in the order given. This one serves two requests and the
    // next, with the default count, serves one, so four requests see 500, 500, 418 and then the
    // real 200.
    auto twice = reply (500, "{}");
    twice.times = 2;
    service->script ("offres", twice);
    service->script ("offres", reply (418, "{}"));

    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back (requests::get (base, "offres").status);
    EXPECT_EQ (statuses, (std::vector<int> { 500, 500, 418, 200 }));

    auto always = reply (503, "{}");
    // A count of -1 does not run out; the route answers for itself again only after clearScripts.
    always.times = -1;
    service->script ("offres", always);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (requests::get (base, "offres").status, 503);
    service->clearScripts();
    EXPECT_EQ (requests::get (base, "offres").status, 200);
}

TEST_F (ServiceTest, FailNextFailsThatManyAttemptsWithAMessage)
{
    // Failures are counted for each route separately, so the two failing catalogue requests do not
    // use up the one set for moi. Without a status given, the failure is a 500.
    service->failNext ("catalogue", 2);
    service->failNext ("moi", 1, 401);
    const auto token = signedIn ("ana@example.com");

    for (int i = 0; i < 2; ++i)
    {
        const auto e = requests::get (base, "catalogue");
        EXPECT_EQ (e.status, 500);
        EXPECT_TRUE (e.json()["message"].toString().isNotEmpty());
    }
    EXPECT_EQ (requests::get (base, "catalogue").status, 200);
    EXPECT_EQ (requests::get (base, "moi", token).status, 401);
    EXPECT_EQ (requests::get (base, "moi", token).status, 200);
}

TEST_F (ServiceTest, RecordsAPostExactlyAsItArrived)
{
    const std::string json = R"({"email": "ana@example.com"})";
    ASSERT_EQ (requests::post (base, "auth/code", json).status, 200);

    const auto sent = service->requests();
    ASSERT_EQ (sent.size(), 1u);
    const auto& r = sent[0];
    EXPECT_EQ (r.method, "POST");
    EXPECT_EQ (r.path, "/api.php");
    EXPECT_EQ (r.query, "") << "a POST carries its parameters in the body";
    EXPECT_EQ (r.route, "auth/code");
    // The route parameter comes first in the body, escaped, and the JSON follows with nothing
    // between them. payload() returns the JSON alone, whereas Content-Length counts both: 13 + 28
    // = 41 bytes.
    EXPECT_EQ (r.body, "r=auth%2Fcode" + json);
    EXPECT_EQ (r.payload(), json);
    EXPECT_EQ (r.params, (std::vector<std::pair<std::string, std::string>> { { "r", "auth/code" } }));
    // Asked for in lower case on purpose: header names are matched whatever their case.
    EXPECT_EQ (r.header ("content-type"), "application/json");
    EXPECT_EQ (r.header ("Accept"), "application/json");
    EXPECT_EQ (r.header ("Content-Length"), std::to_string (r.body.size()));
    // No token was passed to this request, so neither of the two headers that can carry one may
    // appear.
    EXPECT_EQ (r.headerCount ("Authorization"), 0u);
    EXPECT_EQ (r.headerCount ("X-Auth-Token"), 0u);
}

TEST_F (ServiceTest, RecordsTheRawQueryOfAGetAndItsDecodedParameters)
{
    // The id escaped as the client escapes it: space, slash, é and brackets.
    const auto id = juce::URL::addEscapeChars (juce::String::fromUTF8 ("a b/\xc3\xa9(c)"), true);
    const auto token = signedIn ("ana@example.com");
    // The id is added to the route text already escaped, so the query recorded below also shows
    // that nothing escapes it a second time.
    requests::get (base, "catalogue&id=" + id.toStdString(), token);

    const auto r = service->requests().at (0);
    EXPECT_EQ (r.method, "GET");
    EXPECT_EQ (r.path, "/api.php");
    // The é is two bytes in UTF-8 and becomes %C3%A9, the slash becomes %2F, and the brackets stay
    // as they are. The query is recorded raw, while param() gives the decoded text.
    EXPECT_EQ (r.query, "r=catalogue&id=a%20b%2F%C3%A9(c)");
    EXPECT_EQ (r.route, "catalogue");
    EXPECT_EQ (r.param ("id"), "a b/\xc3\xa9(c)");
    EXPECT_EQ (r.header ("Authorization"), "Bearer " + token);
    // The token travels twice, in Authorization after "Bearer " and bare in this header.
    EXPECT_EQ (r.header ("X-Auth-Token"), token);
    EXPECT_TRUE (r.body.empty());
}

TEST_F (ServiceTest, HeadersComeInTheLibrarysOrderNotTheWireOrder)
{
    // What cpp-httplib does to headers, which tests of the client must allow for.
    requests::post (base, "auth/code", R"({"email": "ana@example.com"})", {}, 15000,
                    "Zeta-Probe: last\r\nAlpha-Probe: a%20b\r\n");

    const auto r = service->requests().at (0);
    // Gives the position of the first header with exactly this name, or -1 when there is none.
    auto indexOf = [&r] (const std::string& name)
    {
        for (size_t i = 0; i < r.headers.size(); ++i)
            if (r.headers[i].name == name)
                return (int) i;
        return -1;
    };
    // Needed before the comparison: a missing Alpha-Probe would give -1 and pass as coming before
    // Zeta-Probe.
    ASSERT_GE (indexOf ("Alpha-Probe"), 0);
    EXPECT_LT (indexOf ("Alpha-Probe"), indexOf ("Zeta-Probe")) << "sorted by name";
    EXPECT_EQ (r.header ("Alpha-Probe"), "a b") << "values arrive %-decoded";
}

TEST_F (ServiceTest, AcceptsExpectContinueOnLargeBodies)
{
    // The padding is 2 << 20 = 2097152 characters, large enough for curl to send Expect:
    // 100-continue and wait for the go-ahead before the body.
    const std::string json = R"({"email": "ana@example.com", "pad": ")" + std::string (2 << 20, 'p') + "\"}";
    const auto e = requests::post (base, "auth/code", json);

    EXPECT_EQ (e.status, 200);
    const auto r = service->requests().at (0);
    EXPECT_EQ (r.header ("Expect"), "100-continue");
    // The size shows that the whole body came through after the go-ahead: the 13 bytes of the
    // route parameter and all of the JSON.
    EXPECT_EQ (r.body.size(), std::string ("r=auth%2Fcode").size() + json.size());
}

TEST_F (ServiceTest, StoppedServiceAnswersNothingAndComesBackOnItsPort)
{
    // Read while the service runs, to compare after the restart. The same port has to come back
    // for base to remain usable in the last request.
    const int port = service->port();
    service->stop();
    EXPECT_EQ (requests::get (base, "offres", {}, 2000).status, 0);

    ASSERT_TRUE (service->start());
    EXPECT_EQ (service->port(), port);
    EXPECT_EQ (requests::get (base, "offres").status, 200);
}

TEST_F (ServiceTest, ControlRoutesDriveTheServiceOverHttp)
{
    const auto control = service->rootUrl() + "/control/";
    // Sends the JSON as the POST body to a path under /control/, beside the API, so these calls do
    // not go through its route parameter.
    auto postControl = [&] (const std::string& what, const std::string& json)
    {
        auto url = juce::URL (juce::String (control + what)).withPOSTData (juce::String::fromUTF8 (json.c_str()));
        return requests::open (url, juce::URL::ParameterHandling::inPostData, "Content-Type: application/json\r\n");
    };

    // The reply can be given as a JSON object under "json", which the service writes out as the
    // body.
    EXPECT_EQ (postControl ("script", R"({"route": "offres", "status": 502, "json": {"message": "down"}})").status, 200);
    const auto scripted = requests::get (base, "offres");
    EXPECT_EQ (scripted.status, 502);
    EXPECT_EQ (scripted.json()["message"].toString(), "down");

    EXPECT_EQ (postControl ("fail", R"({"route": "catalogue", "count": 1, "status": 503})").status, 200);
    EXPECT_EQ (requests::get (base, "catalogue").status, 503);

    // Issued by a direct call instead of a sign-in over HTTP, so it adds nothing to the requests
    // counted at the end.
    const auto token = service->issueToken ("ana@example.com");
    EXPECT_EQ (postControl ("own", R"({"who": "ana@example.com", "pack": "echo-park"})").status, 200);
    EXPECT_EQ (requests::get (base, "moi", token).json()["packs"][0]["id"].toString(), "echo-park");

    // The route filter leaves only the moi request out of those recorded so far.
    const auto listed = requests::fetch (control + "requests?route=moi").json()["requests"];
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0]["method"].toString(), "GET");
    EXPECT_EQ (listed[0]["query"].toString(), "r=moi");
    // The three are offres, catalogue and moi; the three control posts and the listing itself are
    // left out.
    EXPECT_EQ (service->requests().size(), 3u) << "control requests are not recorded";
}
