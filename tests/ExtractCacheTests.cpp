/*
 * Checks how fetchExtract() turns the address in a pack into a file in the extracts folder. A
 * download is written to a .part file and ends up under its .mp3 name only when it succeeds, and a
 * cached file of more than 1000 bytes is handed back without a request. The tests script the
 * replies of a local service, call fetch(), and then compare the report, the files left in the
 * folder and the last log line. Reports of a download arrive through the message loop, so a test
 * has to pump before it can see them.
 */
#include "TransferFixture.h"
#include "support/RawHttpCapture.h"

using namespace testing_support;

namespace
{
    // Shared by the test and the callback, so a report that comes late still has a valid place to
    // write to.
    struct Outcome
    {
        bool called = false, ok = false;
        juce::File file;
    };

    juce::File extractsFolder()
    {
        return LibraryClient::appDataFolder ("Caches").getChildFile ("extracts");
    }

    class ExtractCache : public TransferTest
    {
    protected:
        // Sets the two fields that matter here: id gives the cache file its name, and extrait is
        // the address to fetch.
        StorePack packWith (const juce::String& id, const juce::String& extrait)
        {
            StorePack p;
            p.id = id;
            p.extrait = extrait;
            return p;
        }

        juce::String extractAddress (const std::string& route) const
        {
            return juce::String (service->rootUrl()) + "/" + route;
        }

        // With wait set, pumps the message loop until the report is in. Without it, returns at
        // once, so that a test can look at the state in between. A second report fails the test.
        std::shared_ptr<Outcome> fetch (const StorePack& pack, bool wait = true)
        {
            auto outcome = std::make_shared<Outcome>();

            client->fetchExtract (pack, [outcome] (bool ok, juce::File file)
            {
                EXPECT_FALSE (outcome->called) << "called twice";
                outcome->called = true;
                outcome->ok = ok;
                outcome->file = file;
            });

            if (wait)
                EXPECT_TRUE (pumpUntil ([&] { return outcome->called; }));

            return outcome;
        }
    };
}

TEST_F (ExtractCache, ValidCacheFileIsReusedAtOnce)
{
    const auto route = std::string ("media/x-1/extrait.mp3");
    service->script (route, { 200, std::string (5000, 'm'), "audio/mpeg", 0, false, {}, -1 });

    const auto cache = extractsFolder().getChildFile ("x-1.mp3");
    extractsFolder().createDirectory();

    // 1001 bytes is the smallest size that counts as a cached extract.
    cache.replaceWithText (std::string (1001, 'c'));
    // Nothing is pumped here, so called can be true only if the report was made during
    // fetchExtract().
    const auto reused = fetch (packWith ("x-1", extractAddress (route)), false);
    EXPECT_TRUE (reused->called) << "reported before fetchExtract returned";
    EXPECT_TRUE (reused->ok);
    EXPECT_EQ (reused->file, cache);
    EXPECT_TRUE (service->requests (route).empty());
    EXPECT_EQ (cache.getSize(), 1001);

    // 1000 bytes is not an extract: fetched again.
    cache.replaceWithText (std::string (1000, 'c'));
    const auto fetched = fetch (packWith ("x-1", extractAddress (route)));
    EXPECT_TRUE (fetched->ok);
    EXPECT_EQ (service->requests (route).size(), 1u);
    EXPECT_EQ (bytesOf (cache), std::string (5000, 'm'));
}

TEST_F (ExtractCache, RepliesAndWhatTheyLeave)
{
    struct Case
    {
        const char* what;
        standin::Reply reply;
        bool ok;
        size_t cacheSize, partSize;   // 0: no such file
        juce::String status;
    };

    // Cut off before the first byte could be read, and while it is read.
    standin::Reply truncated { 200, std::string (20000, 'm'), "audio/mpeg" };
    // The 5000 bytes that arrive are well over the 1000-byte limit, so size alone does not make a
    // download good: a body that ends early has to count as failed.
    truncated.truncateAfter = 5000;

    standin::Reply truncatedLate { 200, std::string (4000000, 'm'), "audio/mpeg" };
    truncatedLate.truncateAfter = 3000000;

    // Closes the connection without an answer, which the log shows as status 0.
    standin::Reply dropped;
    dropped.status = 0;
    dropped.closeConnection = true;

    // A refused 200 body stays behind as the part file: 1000 bytes leave a part of 1000, while
    // 1001 bytes leave just the cache file. A 404 leaves neither.
    const Case cases[] = {
        { "1000 bytes",          { 200, std::string (1000, 'm'), "audio/mpeg" },  false, 0,    1000, "200" },
        { "1001 bytes",          { 200, std::string (1001, 'm'), "audio/mpeg" },  true,  1001, 0,    "200" },
        { "404",                 { 404, R"({"message":"no"})" },                  false, 0,    0,    "404" },
        { "body cut off",        truncated,                                       false, 0,    5000, "200" },
        { "body cut off late",   truncatedLate,                                   false, 0,    3000000, "200" },
        { "connection dropped",  dropped,                                         false, 0,    0,    "0" },
    };

    const auto route = std::string ("media/x-2/extrait.mp3");
    const auto cache = extractsFolder().getChildFile ("x-2.mp3");
    const auto part = extractsFolder().getChildFile ("x-2.mp3.part");

    for (const auto& c : cases)
    {
        // Removes both files, so that the sizes found below come from this case.
        extractsFolder().deleteRecursively();
        service->clearScripts();
        service->script (route, c.reply);

        const auto outcome = fetch (packWith ("x-2", extractAddress (route)));
        EXPECT_EQ (outcome->ok, c.ok) << c.what;
        // The path is reported on failure too, so a caller has to look at ok before using the
        // file.
        EXPECT_EQ (outcome->file, cache) << c.what;
        EXPECT_EQ (cache.existsAsFile() ? (size_t) cache.getSize() : 0, c.cacheSize) << c.what;
        EXPECT_EQ (part.existsAsFile() ? (size_t) part.getSize() : 0, c.partSize) << c.what;
        EXPECT_EQ (lastLogLine(), "extract x-2.mp3 -> " + c.status) << c.what;
    }

    // A part file left by a failed attempt is overwritten by the next one.
    extractsFolder().createDirectory();
    // Longer than the 2000 bytes to come, so appending to the old part, or writing over it without
    // shortening it, would show in the comparison.
    part.replaceWithText (std::string (300000, 'j'));
    service->clearScripts();
    service->script (route, { 200, std::string (2000, 'm'), "audio/mpeg" });
    EXPECT_TRUE (fetch (packWith ("x-2", extractAddress (route)))->ok);
    EXPECT_EQ (bytesOf (cache), std::string (2000, 'm'));
    EXPECT_FALSE (part.exists());

    // Nothing listening.
    cache.deleteFile();
    // The cache file had to go first: at 2000 bytes it would have been reused without a
    // connection.
    const auto unanswered = fetch (packWith ("x-2", "http://127.0.0.1:1/extrait.mp3"));
    EXPECT_FALSE (unanswered->ok);
    EXPECT_EQ (lastLogLine(), "extract x-2.mp3 -> 0");
}

TEST_F (ExtractCache, OnlyWebAddressesAreFetched)
{
    const auto local = home.folder().getChildFile ("private.mp3");
    // Big enough to pass the size limit, so it is the kind of address that has to keep this file
    // from being accepted.
    local.replaceWithText (std::string (5000, 'p'));

    for (const auto& address : { juce::URL (local).toString (false), juce::String ("file:///etc/passwd"),
                                 local.getFullPathName(), juce::String ("ftp://127.0.0.1:1/x.mp3"), juce::String() })
    {
        const auto outcome = fetch (packWith ("x-3", address));
        EXPECT_FALSE (outcome->ok) << address;
        EXPECT_FALSE (outcome->file.exists()) << address;
        EXPECT_FALSE (extractsFolder().getChildFile ("x-3.mp3.part").exists()) << address;
        EXPECT_EQ (lastLogLine(), "extract x-3.mp3 -> 0") << address;
    }
}

TEST_F (ExtractCache, CacheFileIsNamedAfterTheCleanedId)
{
    // The demo store's own extract when its MP3 encoder was there, else a stand-in body.
    const auto demo = service->packs().front();
    const auto route = "media/" + demo.id + "/extrait.mp3";

    // The -1 keeps the scripted reply in place for the requests of all four ids.
    if (! service->warnings().empty())
        service->script (route, { 200, std::string (4000, 'm'), "audio/mpeg", 0, false, {}, -1 });

    struct Case { juce::String id, fileName; };
    // The slash, colon and question mark are dropped from the id, while tildes and dots stay. With
    // the extension added, two dots become the ordinary name ...mp3.
    const Case cases[] = {
        { "a/b:c?d", "abcd.mp3" },
        { "~",       "~.mp3" },
        { "~user",   "~user.mp3" },
        { "..",      "...mp3" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = fetch (packWith (c.id, extractAddress (route)));
        EXPECT_TRUE (outcome->ok) << c.id;
        // JUCE reads a path that starts with a tilde as a home folder. The ./ in front makes ~.mp3
        // a child of the extracts folder instead.
        EXPECT_EQ (outcome->file, extractsFolder().getChildFile ("./" + c.fileName)) << c.id;
        EXPECT_EQ (outcome->file.getParentDirectory(), extractsFolder()) << c.id;
        EXPECT_GT (outcome->file.getSize(), 1000) << c.id;
    }

    // Only the demo store's own extract can be decoded; the scripted body is just the letter m
    // repeated.
    if (service->warnings().empty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (extractsFolder().getChildFile ("abcd.mp3")));
        ASSERT_NE (reader, nullptr);
        EXPECT_GT (reader->lengthInSamples, 0);
    }
}

TEST_F (ExtractCache, NoHeadersAndTheAddressAsGiven)
{
    RawHttpCapture capture (200, std::string (3000, 'm'), "audio/mpeg");
    // Gives the client a session, so that a token would be there to send if the request carried
    // session headers.
    client->token = "tok-123";

    const auto address = juce::String (capture.url ("/media/x-4/extrait.mp3?v=(2)&empty="));
    EXPECT_TRUE (fetch (packWith ("x-4", address))->ok);

    const auto requests = capture.requests();
    ASSERT_EQ (requests.size(), 1u);
    // The brackets and the empty parameter have to arrive as written, neither escaped nor dropped.
    EXPECT_EQ (requests[0].requestLine, "GET /media/x-4/extrait.mp3?v=(2)&empty= HTTP/1.1");

    for (const auto* name : { "Accept", "Authorization", "X-Auth-Token" })
        EXPECT_FALSE (requests[0].hasHeader (name)) << name;
}

TEST_F (ExtractCache, DestroyedClientNeverReports)
{
    const auto route = std::string ("media/x-5/extrait.mp3");
    standin::Reply slow { 200, std::string (3000, 'm'), "audio/mpeg" };
    // Far longer than the 2 s allowed below, so the client has to break off the request instead of
    // waiting for the reply.
    slow.delayMs = 10000;
    service->script (route, slow);

    const auto outcome = fetch (packWith ("x-5", extractAddress (route)), false);
    // Waits until the service has the request, so that the client is destroyed while the job is
    // running and not while it is still queued.
    ASSERT_TRUE (pumpUntil ([&] { return service->requests (route).size() == 1; }));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);

    // The job still ended and logged; its report went nowhere.
    EXPECT_EQ (lastLogLine(), "extract x-5.mp3 -> 0");
    // Gives a report that is already queued the chance to be delivered, which would set called.
    pumpFor (300);
    EXPECT_FALSE (outcome->called);
}
