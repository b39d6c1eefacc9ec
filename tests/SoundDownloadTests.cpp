/*
 * Downloads sounds through the real client and checks what the completion reports, what lies in
 * the pack's folder afterwards and what the service was asked. The fixture gives one pack to the
 * signed-in account; a test serves bytes under a path, calls download() and compares the result. A
 * body goes into a .part file beside the target first, and that file is gone again after success
 * and failure alike. A completion may come before downloadSound returns, later from the message
 * loop, or not at all once the client is destroyed.
 */
#include "TransferFixture.h"
#include "support/RawHttpCapture.h"

#include <sys/resource.h>
#include <csignal>

using namespace testing_support;

namespace
{
    struct Outcome
    {
        bool called = false, ok = false;
        juce::File file;
        juce::String error;
    };

    Pack packNamed (const juce::String& id, const juce::String& nom)
    {
        Pack p;
        p.id = id;
        p.nom = nom;
        return p;
    }

    Sound soundAt (const juce::String& chemin, juce::int64 taille = 0)
    {
        Sound s;
        s.chemin = chemin;
        s.taille = taille;
        return s;
    }

    std::string filler (size_t size, char c = 's')
    {
        return std::string (size, c);
    }

    class SoundDownloads : public TransferTest
    {
    protected:
        void SetUp() override
        {
            TransferTest::SetUp();

            standin::Pack p;
            p.id = "p-dl";
            p.nom = "Voix de nuit";
            service->addPack (p);
            ASSERT_TRUE (service->setOwned (token, "p-dl"));
        }

        /** A real WAV file's bytes, served as the sound at `chemin` of the pack. */
        std::string serveWav (const std::string& chemin, int numSamples)
        {
            // The source lies in the home folder, outside the library, so it cannot be taken for a
            // downloaded sound.
            const auto wav = writeConstantWav (home.folder().getChildFile ("source.wav"), 44100.0, numSamples, 0.5f, -0.5f);
            auto bytes = bytesOf (wav);
            serve (chemin, bytes);
            return bytes;
        }

        void serve (const std::string& chemin, const std::string& bytes)
        {
            standin::Sound s;
            s.chemin = chemin;
            s.nom = chemin;
            EXPECT_TRUE (service->addSound ("p-dl", s, bytes));
        }

        /** Starts the download; with `wait`, runs the message loop until its completion came. */
        std::shared_ptr<Outcome> download (const Pack& pack, const Sound& sound, bool wait = true)
        {
            // Shared with the callback because without wait this method returns first; the
            // callback may come much later, and its copy keeps the outcome alive.
            auto outcome = std::make_shared<Outcome>();

            client->downloadSound (pack, sound, [outcome] (bool ok, juce::File file, juce::String error)
            {
                EXPECT_FALSE (outcome->called) << "called twice";
                outcome->called = true;
                outcome->ok = ok;
                outcome->file = file;
                outcome->error = error;
            });

            if (wait)
                EXPECT_TRUE (pumpUntil ([&] { return outcome->called; }));

            return outcome;
        }

        // TransferTest and its temporary home are constructed before these members, so
        // libraryFolder() is asked with that home in place.
        const Pack pack = packNamed ("p-dl", "Voix de nuit");
        const juce::File packFolder = LibraryClient::libraryFolder().getChildFile ("Voix de nuit");
    };
}

// Pins how a local path is made from a pack and a chemin. The folder is the cleaned nom, or the id
// when nom is empty, and backslashes count as separators: A/B:C?* cleans to ABC. A chemin that is
// absolute, has a drive letter, climbs out with .. or names no file gives an empty File. So does a
// nom of dots or one that cleans to nothing; the id does not step in then.
TEST_F (SoundDownloads, SoundFileStaysInsideItsPackInsideTheLibrary)
{
    const auto library = LibraryClient::libraryFolder();

    struct Case { juce::String id, nom, chemin; juce::String expected; };   // expected relative to the library; "" for none
    const Case cases[] = {
        { "p1", "Voix de nuit",  "Lead.wav",               "Voix de nuit/Lead.wav" },
        { "p1", "",              "Lead.wav",               "p1/Lead.wav" },
        { "p1", "A/B:C?*",       "Lead.wav",               "ABC/Lead.wav" },
        { "p1", "Voix",          "Leads/Take 1.wav",       "Voix/Leads/Take 1.wav" },
        { "p1", "Voix",          "Leads\\Take 1.wav",      "Voix/Leads/Take 1.wav" },
        { "p1", "Voix",          "a/./b.wav",              "Voix/a/b.wav" },
        // "~" is an ordinary name here, never a home folder.
        { "p1", "~",             "Lead.wav",               "~/Lead.wav" },
        { "p1", "~user",         "Lead.wav",               "~user/Lead.wav" },
        { "p1", "Voix",          "~/Lead.wav",             "Voix/~/Lead.wav" },
        { "p1", "Voix",          "~root/Lead.wav",         "Voix/~root/Lead.wav" },
        // No sound file at all.
        { "p1", "Voix",          "",                       "" },
        { "p1", "Voix",          "/etc/passwd",            "" },
        { "p1", "Voix",          "\\Lead.wav",             "" },
        { "p1", "Voix",          "../Lead.wav",            "" },
        { "p1", "Voix",          "..\\..\\Lead.wav",       "" },
        { "p1", "Voix",          "a/../../Lead.wav",       "" },
        { "p1", "Voix",          "a/..",                   "" },
        { "p1", "Voix",          "C:\\Lead.wav",           "" },
        { "p1", "Voix",          "C:Lead.wav",             "" },
        { "p1", "Voix",          ".",                      "" },
        { "p1", "..",            "Lead.wav",               "" },
        { "p1", ".",             "Lead.wav",               "" },
        { "p1", "???",           "Lead.wav",               "" },   // cleans to an empty name
        { "",   "",              "Lead.wav",               "" },
    };

    for (const auto& c : cases)
    {
        Pack p;
        p.id = c.id;
        p.nom = c.nom;
        const auto file = LibraryClient::soundFile (p, soundAt (c.chemin));
        const auto where = "nom \"" + c.nom + "\", chemin \"" + c.chemin + "\"";

        if (c.expected.isEmpty())
        {
            EXPECT_EQ (file, juce::File()) << where << " gave " << file.getFullPathName();
            continue;
        }

        const auto packName = c.expected.upToFirstOccurrenceOf ("/", false, false);
        // Joined as text because File::getChildFile takes a name that starts with ~ as an absolute
        // path, which would break the rows named ~ and ~user.
        const auto packDir = juce::File (library.getFullPathName() + "/" + packName);
        EXPECT_EQ (file.getFullPathName(), library.getFullPathName() + "/" + c.expected) << where;
        EXPECT_EQ (packDir.getParentDirectory(), library) << where;
        EXPECT_TRUE (file.isAChildOf (packDir)) << where;
    }

    // Pure: asking touches no file.
    EXPECT_FALSE (library.exists());
}

// Reuse is decided by size alone: the file holds x characters, not the WAV, and is kept because
// its length equals taille. One byte of difference brings a fetch, and the fetched body is
// accepted although its length is not taille either; the field decides on reuse and does not judge
// what arrives.
TEST_F (SoundDownloads, FileOfTheExpectedSizeIsReusedAtOnce)
{
    const auto bytes = serveWav ("Lead.wav", 500);
    const auto target = packFolder.getChildFile ("Lead.wav");
    const auto size = (juce::int64) bytes.size();

    packFolder.createDirectory();
    target.replaceWithText (filler (bytes.size(), 'x'));

    const auto atOnce = download (pack, soundAt ("Lead.wav", size), false);
    EXPECT_TRUE (atOnce->called) << "reported before downloadSound returned";
    EXPECT_TRUE (atOnce->ok);
    EXPECT_TRUE (atOnce->error.isEmpty());
    EXPECT_EQ (atOnce->file, target);
    EXPECT_TRUE (service->requests ("son").empty());
    EXPECT_EQ (bytesOf (target), filler (bytes.size(), 'x'));

    // One byte more or less than taille: fetched again and replaced.
    for (const auto taille : { size + 1, size - 1 })
    {
        // The round before has put the real bytes in place, so the stale file is written again,
        // and the request list is emptied so that the count is this round's.
        target.replaceWithText (filler (bytes.size(), 'x'));
        service->clearRequests();

        const auto fetched = download (pack, soundAt ("Lead.wav", taille));
        EXPECT_TRUE (fetched->ok) << fetched->error;
        EXPECT_EQ (service->requests ("son").size(), 1u);
        EXPECT_EQ (bytesOf (target), bytes);
    }
}

// The error text tells how far the exchange got. An error status is shown as a number, a body that
// is too short or breaks off gives no number, and a connection that brought no status gives 0. A
// 401 has a text of its own, with the session: prefix.
TEST_F (SoundDownloads, FailureTable)
{
    const auto wav = serveWav ("Lead.wav", 400000);

    struct Case
    {
        const char* what;
        standin::Reply reply;
        bool ok;
        juce::String error;
        size_t expectedSize;   // of the sound file afterwards; 0: no file
    };

    // Cut off while it is read, and cut off before the first byte could be read.
    standin::Reply truncated;
    truncated.status = 0;
    truncated.truncateAfter = wav.size() / 2;

    standin::Reply cutEarly;
    cutEarly.status = 0;
    cutEarly.truncateAfter = 10;

    standin::Reply dropped;
    dropped.status = 0;
    dropped.closeConnection = true;

    // The smallest accepted body is 45 bytes: 44 fails, 45 succeeds. Its content is not examined,
    // since 45 letters s are no WAV and still pass.
    const Case cases[] = {
        { "44 bytes",             { 200, filler (44), "audio/wav" },  false, "Download failed.",          0 },
        { "45 bytes",             { 200, filler (45), "audio/wav" },  true,  "",                          45 },
        { "the sound",            { 0 },                              true,  "",                          wav.size() },
        { "401",                  { 401, R"({"message":"no"})" },     false, "session:Session expired.",  0 },
        { "404",                  { 404, R"({"message":"no"})" },     false, "Download failed (404).",    0 },
        { "500",                  { 500, "" },                        false, "Download failed (500).",    0 },
        { "body cut off",         truncated,                          false, "Download failed.",          0 },
        { "body cut off early",   cutEarly,                           false, "Download failed.",          0 },
        { "connection dropped",   dropped,                            false, "Download failed (0).",      0 },
    };

    for (const auto& c : cases)
    {
        // A file left by a row that succeeded would be found by the next failing row, which
        // expects none. Scripts are cleared too, so that a reply the last row did not use up
        // cannot answer this one.
        packFolder.deleteRecursively();
        service->clearScripts();
        service->script ("son", c.reply);

        const auto outcome = download (pack, soundAt ("Lead.wav"));
        const auto target = packFolder.getChildFile ("Lead.wav");

        EXPECT_EQ (outcome->ok, c.ok) << c.what;
        EXPECT_EQ (outcome->error, c.error) << c.what;
        // The target is reported even when the download failed, unlike the paths refused without a
        // request, which report an empty File.
        EXPECT_EQ (outcome->file, target) << c.what;
        EXPECT_EQ (target.existsAsFile() ? (size_t) target.getSize() : 0, c.expectedSize) << c.what;
        EXPECT_FALSE (packFolder.getChildFile ("Lead.wav.part").exists()) << c.what;
        EXPECT_EQ (lastLogLine(), "download Lead.wav -> " + (c.ok ? juce::String ("ok") : c.error)) << c.what;

        if (c.ok)
            EXPECT_EQ (bytesOf (target), c.reply.status == 0 ? wav : c.reply.body) << c.what;
    }

    // Nothing listening at all.
    useServiceAt ("http://127.0.0.1:1/api.php");
    const auto outcome = download (pack, soundAt ("Lead.wav"));
    EXPECT_FALSE (outcome->ok);
    EXPECT_EQ (outcome->error, "Download failed (0).");
    EXPECT_EQ (lastLogLine(), "download Lead.wav -> Download failed (0).");
}

TEST_F (SoundDownloads, UnsafePathFailsAtOnceWithoutARequest)
{
    for (const auto* chemin : { "../Lead.wav", "C:\\Lead.wav", "", "/tmp/Lead.wav" })
    {
        const auto outcome = download (pack, soundAt (chemin), false);
        EXPECT_TRUE (outcome->called) << chemin;
        EXPECT_FALSE (outcome->ok) << chemin;
        EXPECT_EQ (outcome->error, "Download failed.") << chemin;
        EXPECT_EQ (outcome->file, juce::File()) << chemin;
    }

    // Gives a request that was started after all the time to reach the service, so that the empty
    // list means something.
    pumpFor (200);
    EXPECT_TRUE (service->requests ("son").empty());
    EXPECT_FALSE (LibraryClient::libraryFolder().exists());
}

// The local path and the path sent are two things. On disk a backslash becomes a folder separator;
// in the query chemin keeps it, escaped as %5C, which is the spelling the service knows the sound
// by. A slash travels as %2F and a space as %20, while brackets stay as they are.
TEST_F (SoundDownloads, SubfolderAndSpacesLandInPlaceAndTravelEscaped)
{
    struct Case { std::string chemin, query; juce::String relative; };
    const Case cases[] = {
        { "Leads/Take 1 (dry).wav",  "r=son&id=p-dl&chemin=Leads%2FTake%201%20(dry).wav", "Leads/Take 1 (dry).wav" },
        { "Leads\\Take 2.wav",       "r=son&id=p-dl&chemin=Leads%5CTake%202.wav",         "Leads/Take 2.wav" },
    };

    for (const auto& c : cases)
    {
        service->clearRequests();
        const auto bytes = serveWav (c.chemin, 3000);

        const auto outcome = download (pack, soundAt (juce::String (c.chemin)));
        ASSERT_TRUE (outcome->ok) << outcome->error;
        EXPECT_EQ (outcome->file, packFolder.getChildFile (c.relative));
        EXPECT_EQ (bytesOf (outcome->file), bytes);

        // Still a sound the audio formats can read.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (outcome->file), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 3000);

        const auto sent = service->requests ("son");
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].method, "GET");
        EXPECT_EQ (sent[0].path, "/api.php");
        EXPECT_EQ (sent[0].query, c.query);
    }
}

TEST_F (SoundDownloads, BothSessionHeadersAndNoAccept)
{
    struct Case { juce::String token; std::vector<std::string> lines; };
    // Without a usable token both headers are still sent: Authorization keeps the space after
    // Bearer, X-Auth-Token ends at its colon.
    const Case cases[] = {
        { "tok-123", { "Authorization: Bearer tok-123", "X-Auth-Token: tok-123" } },
        { "",        { "Authorization: Bearer ", "X-Auth-Token:" } },
        // A token that would break the header lines goes out as none.
        { "tok\r\nX-Injected: 1", { "Authorization: Bearer ", "X-Auth-Token:" } },
    };

    for (const auto& c : cases)
    {
        RawHttpCapture capture (200, filler (100), "audio/wav");
        useServiceAt (capture.url());
        // Set after useServiceAt(), which makes a new client and gives it the fixture's token.
        client->token = c.token;

        packFolder.deleteRecursively();
        const auto outcome = download (pack, soundAt ("a b.wav"));
        EXPECT_TRUE (outcome->ok) << outcome->error;

        const auto requests = capture.requests();
        ASSERT_EQ (requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ (r.requestLine, "GET /api.php?r=son&id=p-dl&chemin=a%20b.wav HTTP/1.1");
        // curl adds an Accept line of its own unless it is told to leave it out.
        EXPECT_FALSE (r.hasHeader ("Accept"));
        EXPECT_FALSE (r.hasHeader ("X-Injected"));

        ASSERT_EQ (r.headersNamed ("Authorization").size(), 1u);
        ASSERT_EQ (r.headersNamed ("X-Auth-Token").size(), 1u);

        EXPECT_EQ (r.headersNamed ("Authorization")[0], c.lines[0]);
        EXPECT_EQ (r.headersNamed ("X-Auth-Token")[0], c.lines[1]);
    }
}

// The leftover is much longer than the new sound, 200000 bytes against a WAV of 200 samples, so
// writing over its start or appending to it would leave j characters in the result.
TEST_F (SoundDownloads, PartFileLeftByAnEarlierAttemptIsOverwritten)
{
    const auto bytes = serveWav ("Lead.wav", 200);
    const auto part = packFolder.getChildFile ("Lead.wav.part");
    packFolder.createDirectory();
    part.replaceWithText (filler (200000, 'j'));

    const auto outcome = download (pack, soundAt ("Lead.wav"));
    ASSERT_TRUE (outcome->ok) << outcome->error;
    EXPECT_EQ (bytesOf (outcome->file), bytes);
    EXPECT_FALSE (part.exists());
}

TEST_F (SoundDownloads, FullDiskNeverLeavesAShortSound)
{
    const auto bytes = filler (600000);
    serve ("Big.wav", bytes);

    // A file-size limit for this process stands for a disk that fills up mid-body: writes
    // past it fail the way they fail on a full disk.
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    // SIGXFSZ ends the process by default. Ignored, it lets the write past the limit return an
    // error, which the client can handle.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit goes down, to a third of the 600000-byte body. The hard limit stays, so
    // the process may raise the soft one again without privileges.
    limited.rlim_cur = 200000;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    // The limit holds for the whole process, so it is lifted before anything is checked; a failed
    // ASSERT in between would return and leave it to the tests that follow.
    const auto outcome = download (pack, soundAt ("Big.wav"));

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (outcome->ok);
    EXPECT_EQ (outcome->error, "Download failed.");
    EXPECT_FALSE (packFolder.getChildFile ("Big.wav").exists());
    EXPECT_FALSE (packFolder.getChildFile ("Big.wav.part").exists());

    // With room again, the same download goes through.
    const auto again = download (pack, soundAt ("Big.wav"));
    EXPECT_TRUE (again->ok) << again->error;
    EXPECT_EQ (bytesOf (again->file), bytes);
}

// Two downloads of one sound share its .part file, so the second waits for the first. Each reply
// is held back 400 ms: one after the other takes at least 800 ms, side by side would take about
// 400. The second is fetched although the file is there by then, because taille is 0 and gives no
// size to match.
TEST_F (SoundDownloads, SameSoundAskedTwiceIsFetchedOneAfterTheOther)
{
    const auto bytes = serveWav ("Lead.wav", 30000);

    standin::Reply slow;
    slow.status = 0;
    slow.delayMs = 400;
    slow.times = 2;
    service->script ("son", slow);

    const auto start = juce::Time::getMillisecondCounter();
    const auto first = download (pack, soundAt ("Lead.wav"), false);
    const auto second = download (pack, soundAt ("Lead.wav"), false);

    ASSERT_TRUE (pumpUntil ([&] { return first->called && second->called; }));
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_TRUE (first->ok) << first->error;
    EXPECT_TRUE (second->ok) << second->error;
    EXPECT_EQ (bytesOf (packFolder.getChildFile ("Lead.wav")), bytes);
    EXPECT_EQ (service->requests ("son").size(), 2u);

    // Had both written the part file at once, they would have overlapped.
    EXPECT_GE (elapsed, 800u);
}

// The destructor has to break off a reply that is 15 s away, and the completion is then not
// called. The log still gets its line, as a failure, so logging does not depend on the completion
// being delivered.
TEST_F (SoundDownloads, DestroyingTheClientCutsADownloadShort)
{
    serveWav ("Lead.wav", 30000);

    standin::Reply stalled;
    stalled.status = 0;
    stalled.delayMs = 15000;
    service->script ("son", stalled);

    const auto outcome = download (pack, soundAt ("Lead.wav"), false);
    // Waits until the service has the request; destroying the client earlier could catch the
    // download still queued.
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("son").size() == 1; }));

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);

    pumpFor (300);
    EXPECT_FALSE (outcome->called);
    EXPECT_FALSE (packFolder.getChildFile ("Lead.wav").exists());
    EXPECT_FALSE (packFolder.getChildFile ("Lead.wav.part").exists());
    EXPECT_TRUE (lastLogLine().startsWith ("download Lead.wav -> Download failed"));
}
