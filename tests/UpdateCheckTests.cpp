/*
 * Drives the client's checkForUpdate against a scripted HTTP service and checks the version string
 * handed to its callback. Each test sets up a reply or address, starts a check through the shared
 * fixture helper, and pumps until the callback has filled an Outcome. An empty version stands for
 * no usable answer, whether the cause is the status, the text or the connection.
 */
#include "TransferFixture.h"
#include "support/RawHttpCapture.h"

using namespace testing_support;

namespace
{
    struct Outcome
    {
        int calls = 0;
        juce::String version;
    };

    class UpdateCheck : public TransferTest
    {
    protected:
        // The callback holds its own reference to the outcome, so one that arrives after this
        // returns still writes to live memory. With wait false the caller must pump before reading
        // the result.
        std::shared_ptr<Outcome> check (bool wait = true)
        {
            auto outcome = std::make_shared<Outcome>();

            client->checkForUpdate ([outcome] (juce::String version)
            {
                ++outcome->calls;
                outcome->version = version;
            });

            EXPECT_EQ (outcome->calls, 0) << "called before checkForUpdate returned";

            if (wait)
                EXPECT_TRUE (pumpUntil ([&] { return outcome->calls > 0; }));

            return outcome;
        }
    };
}

TEST_F (UpdateCheck, WhatTheVersionFileGives)
{
    struct Case { int status; std::string body; juce::String expected; };
    // Only status 200 gives a version: 203 with a good body yields nothing. Outer whitespace is
    // trimmed, but a space inside, as in "0.7 .1", rejects the text.
    const Case cases[] = {
        { 200, "0.7.0\r\n",     "0.7.0" },
        { 200, "  1.10.2 \n",   "1.10.2" },
        { 200, "",              "" },
        { 200, " \r\n\t ",      "" },
        { 200, "0.7.0-beta",    "" },
        { 200, "0.7 .1",        "" },
        { 200, "v0.7.0",        "" },
        { 200, "<html>",        "" },
        { 204, "",              "" },
        { 203, "0.7.0",         "" },
        { 404, "0.7.0",         "" },
        { 500, "0.7.0",         "" },
    };

    for (const auto& c : cases)
    {
        service->clearScripts();
        service->script ("plugin/version.txt", { c.status, c.body, "text/plain" });

        const auto outcome = check();
        EXPECT_EQ (outcome->version, c.expected) << c.status << " \"" << c.body << "\"";
    }

    // The stand-in's own file, and a version file cut off on the way.
    service->clearScripts();
    EXPECT_EQ (check()->version, "0.6.0");

    standin::Reply cut { 200, "10.20.30", "text/plain" };
    // The part that arrives could pass for a short version, so the broken transfer itself must
    // void the answer.
    cut.truncateAfter = 2;
    service->script ("plugin/version.txt", cut);
    EXPECT_EQ (check()->version, "");

    pumpFor (100);
    // One request per check, 12 + 2 = 14; the pump before this gives a stray repeat time to show
    // up.
    EXPECT_EQ (service->requests ("plugin/version.txt").size(), std::size (cases) + 2);
}

TEST_F (UpdateCheck, FileBesideTheScript)
{
    const auto root = juce::String (service->rootUrl());

    struct Case { juce::String apiBase; std::string path; };
    // The last path segment is replaced: /site/v2/api.php becomes /site/v2/plugin/version.txt.
    const Case cases[] = {
        { root + "/api.php",          "/plugin/version.txt" },
        { root + "/site/v2/api.php",  "/site/v2/plugin/version.txt" },
        { root + "/",                 "/plugin/version.txt" },
    };

    for (const auto& c : cases)
    {
        // Without this, requests from earlier cases would break the count of one below.
        service->clearRequests();
        useServiceAt (c.apiBase);
        check();

        const auto sent = service->requests();
        ASSERT_EQ (sent.size(), 1u) << c.apiBase;
        EXPECT_EQ (sent[0].method, "GET");
        EXPECT_EQ (sent[0].path, c.path) << c.apiBase;
        EXPECT_EQ (sent[0].query, "");
    }
}

TEST_F (UpdateCheck, NoHeadersEvenWhenSignedIn)
{
    RawHttpCapture capture (200, "0.9.1\n", "text/plain");
    useServiceAt (capture.url());
    client->token = "tok-123";

    EXPECT_EQ (check()->version, "0.9.1");

    const auto requests = capture.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].requestLine, "GET /plugin/version.txt HTTP/1.1");

    for (const auto* name : { "Accept", "Authorization", "X-Auth-Token" })
        EXPECT_FALSE (requests[0].hasHeader (name)) << name;
}

TEST_F (UpdateCheck, NoAnswerAndNoClient)
{
    // Nothing is expected to listen on port 1, so the connection fails, yet the callback must
    // still run once.
    useServiceAt ("http://127.0.0.1:1/api.php");
    const auto unanswered = check();
    EXPECT_EQ (unanswered->calls, 1);
    EXPECT_EQ (unanswered->version, "");

    // Several checks at once each get their own answer.
    useServiceAt (service->baseUrl());
    const auto a = check (false);
    const auto b = check (false);
    ASSERT_TRUE (pumpUntil ([&] { return a->calls == 1 && b->calls == 1; }));
    EXPECT_EQ (a->version, "0.6.0");
    EXPECT_EQ (b->version, "0.6.0");

    // A check still running when the client goes reports nothing.
    standin::Reply slow { 200, "0.7.0", "text/plain" };
    slow.delayMs = 500;
    service->script ("plugin/version.txt", slow);

    const auto late = check (false);
    // Checks a and b made two requests, so the third shows this one is in flight before the client
    // is destroyed.
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("plugin/version.txt").size() == 3; }));
    client.reset();
    // Outlasts the 500 ms delay, so a wrongly delivered answer would be counted.
    pumpFor (800);
    EXPECT_EQ (late->calls, 0);
}
