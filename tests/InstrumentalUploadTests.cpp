/*
 * Uploads files of chosen sizes through the client and compares three things: the requests that
 * arrive at a local service, what the two callbacks receive and the last line of the log. Each
 * test goes through upload(), whose callbacks fill an Outcome while the test pumps messages.
 * Scripted replies are queued before the upload starts, and the recorded requests are cleared
 * before a further upload to the same service is counted. The transfer goes on while the test's
 * own thread does other work, so a test can shorten the file or destroy the client while a part
 * still waits for its reply.
 */
#include "TransferFixture.h"
#include "support/RawHttpCapture.h"

#include <unistd.h>

using namespace testing_support;

namespace
{
    // 8 MiB, the payload of each part but the last. The expected counts follow from it: 524288000
    // / 8388608 = 62.5, so 63 parts, the last one half full with 4194304 bytes.
    constexpr juce::int64 partSize = 8388608;

    // What the callbacks of one upload reported. results counts the calls, so that a second result
    // shows up instead of just overwriting the first.
    struct Outcome
    {
        std::vector<float> progress;
        int results = 0;
        bool ok = false;
        juce::String fichier, error;
        // Stays true once any progress call has come after a result.
        bool progressAfterResult = false;
    };

    /** A file of that size whose bytes are all zero, without writing them. */
    juce::File sparseFile (const juce::File& file, juce::int64 size)
    {
        // The old file goes first, so that truncate grows an empty one and the whole length reads
        // as zeros.
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        file.create();
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
        return file;
    }

    /** A file whose bytes depend on their place, so that parts in the wrong order would show. */
    juce::File patternFile (const juce::File& file, juce::int64 size)
    {
        juce::MemoryBlock block ((size_t) size);
        file.getParentDirectory().createDirectory();

        // i * 31 alone repeats every 256 bytes, which would make all full parts equal. The second
        // term shifts the pattern every 7919 bytes: part 0 begins with 0, part 1 with 8388608 /
        // 7919 = 1059, which is 35 in its low byte.
        for (size_t i = 0; i < (size_t) size; ++i)
            ((juce::uint8*) block.getData())[i] = (juce::uint8) ((i * 31 + i / 7919) & 0xff);

        // replaceWithData deletes the file when given no bytes.
        file.deleteFile();
        // Needed for size 0, where the file must exist although nothing is appended to it.
        file.create();
        file.appendData (block.getData(), block.getSize());
        return file;
    }

    std::uint64_t hashOf (const juce::File& file)
    {
        juce::FileInputStream in (file);
        // The hash of no bytes is the start value, and also the result for an empty file.
        std::uint64_t hash = standin::fnv1a64 ({});
        juce::HeapBlock<char> buffer (1 << 20);

        for (;;)
        {
            const auto n = in.read (buffer, 1 << 20);

            if (n <= 0)
                break;

            // Carries the hash so far into the next chunk, so the result doesn't depend on the
            // chunk size.
            hash = standin::fnv1a64 (std::string_view (buffer, (size_t) n), hash);
        }

        return hash;
    }

    class InstrumentalUpload : public TransferTest
    {
    protected:
        // The callbacks share ownership of the Outcome, so it stays alive for a late call even if
        // the test has already left on a failed ASSERT. With wait false the checks at the end are
        // skipped, and the caller has to pump for the callbacks itself.
        std::shared_ptr<Outcome> upload (const juce::File& file, bool wait = true)
        {
            auto outcome = std::make_shared<Outcome>();

            client->uploadInstrumental (file,
                [outcome] (float fraction)
                {
                    outcome->progressAfterResult = outcome->progressAfterResult || outcome->results > 0;
                    outcome->progress.push_back (fraction);
                },
                [outcome] (bool ok, juce::String fichier, juce::String error)
                {
                    ++outcome->results;
                    outcome->ok = ok;
                    outcome->fichier = fichier;
                    outcome->error = error;
                });

            // Nothing has been pumped yet, so a call seen here was made directly from within
            // uploadInstrumental.
            EXPECT_TRUE (outcome->progress.empty() && outcome->results == 0) << "called before uploadInstrumental returned";

            if (wait)
            {
                // Only a bound on a hang: under a thread sanitizer 500 MiB take about a minute.
                EXPECT_TRUE (pumpUntil ([&] { return outcome->results > 0; }, 240000));
                // Gives a second result or a late progress call the time to arrive before the two
                // checks below.
                pumpFor (20);
                EXPECT_EQ (outcome->results, 1);
                EXPECT_FALSE (outcome->progressAfterResult);
            }

            return outcome;
        }

        // The progress expected after upTo of total parts: steps (2, 3) is 1/3, 2/3. The vectors
        // are compared exactly, so the fractions have to be computed as float divisions here too.
        static std::vector<float> steps (int upTo, int total)
        {
            std::vector<float> v;

            for (int i = 1; i <= upTo; ++i)
                v.push_back ((float) i / (float) total);

            return v;
        }

        static size_t partBytes (const standin::RecordedRequest& r)
        {
            // The body holds the form fields first and the raw bytes of the part from
            // payloadOffset on.
            return (size_t) r.bodySize - r.payloadOffset;
        }

        juce::File folder() const     { return home.folder(); }
    };
}

TEST_F (InstrumentalUpload, PartsFollowTheFileSize)
{
    struct Case { juce::int64 size; int parts; size_t lastPart; juce::String megabytes; bool sparse; };
    // The edges of the division into parts: an empty file still takes one part, an exact multiple
    // gets no empty part after it, and one byte more opens a second part. 1572863 is one byte
    // short of 1.5 MiB and logs as 1 MB. The 500 MiB file is sparse to spare the disk; being all
    // zeros it can't show swapped parts, which is left to the patterned sizes.
    const Case cases[] = {
        { 0,                    1,  0,              "0",   false },
        { 1572863,              1,  1572863,        "1",   false },
        { partSize,             1,  (size_t) partSize, "8", false },
        { partSize + 1,         2,  1,              "8",   false },
        { 524288000,            63, 4194304,        "500", true },
    };

    for (const auto& c : cases)
    {
        service->clearRequests();
        const auto file = c.sparse ? sparseFile (folder().getChildFile ("big take.wav"), c.size)
                                   : patternFile (folder().getChildFile ("take.wav"), c.size);

        const auto outcome = upload (file);
        const auto where = "size " + juce::String (c.size);

        EXPECT_TRUE (outcome->ok) << where << ": " << outcome->error;
        EXPECT_TRUE (outcome->error.isEmpty()) << where;
        EXPECT_EQ (outcome->progress, steps (c.parts, c.parts)) << where;
        EXPECT_EQ (lastLogLine(), "upload instrumental " + c.megabytes + " MB -> ok") << where;

        const auto sent = service->requests ("brief/fichier");
        // Has to stop the test on a mismatch, because sent[0] is read next.
        ASSERT_EQ (sent.size(), (size_t) c.parts) << where;

        const auto envoi = sent[0].param ("envoi");
        for (size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ (sent[i].param ("partie"), std::to_string (i)) << where;
            EXPECT_EQ (sent[i].param ("total"), std::to_string (c.parts)) << where;
            EXPECT_EQ (sent[i].param ("envoi"), envoi) << where;
            // Every part but the last is full; with partSize + 1 bytes, part 0 carries 8388608 and
            // part 1 a single byte.
            EXPECT_EQ (partBytes (sent[i]), i + 1 < sent.size() ? (size_t) partSize : c.lastPart) << where << ", part " << i;
        }

        // The service's own view of the upload, found by the id that all its parts carried.
        const auto stored = service->upload (envoi);
        ASSERT_TRUE (stored.has_value()) << where;
        EXPECT_TRUE (stored->complete) << where;
        EXPECT_EQ (stored->size, (std::uint64_t) c.size) << where;
        EXPECT_EQ (stored->hash, hashOf (file)) << where;
        EXPECT_EQ (outcome->fichier.toStdString(), stored->fichier) << where;
    }
}

TEST_F (InstrumentalUpload, WireFormOfAPart)
{
    // An empty token still sends both headers: the first keeps the space after Bearer, the second
    // ends at its colon.
    struct Case { juce::String token; std::vector<std::string> sessionLines; };
    const Case cases[] = {
        { "tok-123", { "Authorization: Bearer tok-123", "X-Auth-Token: tok-123" } },
        { "",        { "Authorization: Bearer ", "X-Auth-Token:" } },
    };

    // Spaces and the UTF-8 bytes of the accented letters must be escaped, the parentheses must
    // not.
    const auto name = juce::String::fromUTF8 ("Mon instru (v2) \xc3\xa9t\xc3\xa9.wav");
    const auto escapedName = std::string ("Mon%20instru%20(v2)%20%C3%A9t%C3%A9.wav");

    for (const auto& c : cases)
    {
        RawHttpCapture capture (200, R"({"complet": true, "fichier": "F-9"})");
        useServiceAt (capture.url());
        client->token = c.token;

        // Both sizes fit in one part, so the two uploads make exactly two requests, the empty
        // file's first.
        for (const auto size : { 0, 300 })
        {
            const auto file = patternFile (folder().getChildFile ("a folder").getChildFile (name), size);
            const auto outcome = upload (file);
            EXPECT_TRUE (outcome->ok) << outcome->error;
            EXPECT_EQ (outcome->fichier, "F-9");
        }

        const auto requests = capture.requests();
        ASSERT_EQ (requests.size(), 2u);

        for (size_t i = 0; i < requests.size(); ++i)
        {
            const auto& r = requests[i];
            EXPECT_EQ (r.requestLine, "POST /api.php HTTP/1.1");

            // Everything up to and including "&nom=". If that is missing, npos + 5 wraps round to
            // 4, and the four characters left fail the next check.
            const auto head = r.body.substr (0, r.body.find ("&nom=") + 5);
            ASSERT_EQ (head.rfind ("r=brief%2Ffichier&envoi=", 0), 0u) << r.body.substr (0, 80);
            // 24 is the length of "r=brief%2Ffichier&envoi=", so the id runs from there to the
            // next ampersand.
            const auto envoi = head.substr (24, head.find ('&', 24) - 24);
            EXPECT_EQ (head.substr (24 + envoi.size()), "&partie=0&total=1&nom=");

            // A version 4 id in 32 lower-case hexadecimal digits.
            ASSERT_EQ (envoi.size(), 32u);
            EXPECT_EQ (envoi.find_first_not_of ("0123456789abcdef"), std::string::npos) << envoi;
            // Without dashes, the version digit of the id is at index 12 and the variant digit at
            // index 16.
            EXPECT_EQ (envoi[12], '4') << envoi;
            EXPECT_NE (std::string ("89ab").find (envoi[16]), std::string::npos) << envoi;

            // The name, then the part's bytes at once: nothing for the empty file.
            const auto file = folder().getChildFile ("a folder").getChildFile (name);
            // Request 0 was the empty file. Writing the 300 bytes again yields the same content,
            // as the pattern depends on the size alone.
            const auto expectedBytes = i == 0 ? std::string() : bytesOf (patternFile (file, 300));
            // Only the file's name is sent, without its folder, and no separator stands between
            // the name and the bytes.
            EXPECT_EQ (r.body.substr (head.size()), escapedName + expectedBytes);

            EXPECT_FALSE (r.hasHeader ("Accept"));
            ASSERT_EQ (r.headersNamed ("Content-Type").size(), 1u);
            EXPECT_EQ (r.headersNamed ("Content-Type")[0], "Content-Type: application/octet-stream");
            ASSERT_EQ (r.headersNamed ("Content-Length").size(), 1u);
            // The length covers the fields and the payload together.
            EXPECT_EQ (juce::String (r.headersNamed ("Content-Length")[0]).fromFirstOccurrenceOf (":", false, false).trim().getIntValue(),
                       (int) r.body.size());

            ASSERT_EQ (r.headersNamed ("Authorization").size(), 1u);
            ASSERT_EQ (r.headersNamed ("X-Auth-Token").size(), 1u);
            EXPECT_EQ (r.headersNamed ("Authorization")[0], c.sessionLines[0]);
            EXPECT_EQ (r.headersNamed ("X-Auth-Token")[0], c.sessionLines[1]);
        }

        // Each upload has an id of its own.
        EXPECT_NE (requests[0].body.substr (24, 32), requests[1].body.substr (24, 32));
    }
}

TEST_F (InstrumentalUpload, RefusalsAndFailures)
{
    // One scripted exchange and its outcome. requests counts every attempt, repeated ones
    // included; an empty error means that the upload must succeed.
    struct Case
    {
        const char* what;
        std::vector<standin::Reply> replies;   // in turn, for the part requests
        juce::int64 size;
        size_t requests;
        int progressPosts;
        juce::String error;
    };

    const auto file3 = 2 * partSize + 1000;
    // Status 0 leaves the answer to the service itself, so the part is really stored.
    const standin::Reply own { 0 };
    // The 3 at the end repeats this reply for three requests in a row.
    const standin::Reply failure { 500, R"({"message":"Erreur"})", "application/json", 0, false, {}, 3 };

    // A 500 or a dropped connection is tried again, three attempts in all, while a 4xx or an
    // unreadable 200 ends the upload at once. In the first case part 0 takes one request and part
    // 1 three, hence 4. Only a 401 puts "session:" before the message. A completion already
    // reported stands, even if the last reply isn't JSON. The expected text splits "\xc3\xa9" "e"
    // because the hex escape would otherwise take in the e.
    const Case cases[] = {
        { "three failures on the second of three parts", { own, failure },                                file3, 4, 2, "Upload failed: check your connection." },
        { "401 without a message",           { { 401, "{}" } },                                          file3, 1, 1, "session:Upload refused." },
        { "401 with a message",              { { 401, R"({"message":"Session expirée"})" } },            1000,  1, 1, juce::String::fromUTF8 ("session:Session expir\xc3\xa9" "e") },
        { "400 without a message",           { { 400, "not json" } },                                     1000,  1, 1, "Upload refused." },
        { "400 with a message",              { own, { 400, R"({"message":"Trop gros"})" } },             file3, 2, 2, "Trop gros" },
        { "200 that is not JSON",            { { 200, "<html>ok</html>", "text/html" } },                1000,  1, 1, "Upload failed." },
        { "complete, then not JSON",         { { 200, R"({"complet":true,"fichier":"F-1"})" }, { 200, "nope" } }, partSize + 1, 2, 2, "" },
        { "a connection dropped, then fine", { { 0, "", "", 0, true } },                                 1000,  2, 1, "" },
    };

    for (const auto& c : cases)
    {
        service->clearRequests();
        // A reply left over from one case would answer the first part of the next.
        service->clearScripts();

        for (const auto& r : c.replies)
            service->script ("brief/fichier", r);

        const auto outcome = upload (patternFile (folder().getChildFile ("take.wav"), c.size));
        // Rounds up: 1000 bytes make 1 part, partSize + 1 make 2. It would give 0 for an empty
        // file, which is still sent as one part, so every case here needs bytes.
        const auto total = (int) ((c.size + partSize - 1) / partSize);

        EXPECT_EQ (outcome->ok, c.error.isEmpty()) << c.what;
        EXPECT_EQ (outcome->error, c.error) << c.what;
        EXPECT_EQ (outcome->progress, steps (c.progressPosts, total)) << c.what;
        EXPECT_EQ (service->requests ("brief/fichier").size(), c.requests) << c.what;
        // Whole MiB, rounded down: the 1000-byte file logs as 0 MB.
        EXPECT_EQ (lastLogLine(), "upload instrumental " + juce::String (c.size / 1048576) + " MB -> "
                                      + (c.error.isEmpty() ? juce::String ("ok") : c.error)) << c.what;

        if (c.error.isEmpty())
            EXPECT_FALSE (outcome->fichier.isEmpty()) << c.what;
        else if (juce::String (c.what).startsWith ("three"))
            for (const auto& r : service->requests ("brief/fichier"))
                EXPECT_NE (r.param ("partie"), "2") << "the third part is never sent";
    }
}

TEST_F (InstrumentalUpload, UnreadableOrShrinkingFile)
{
    // Missing: no request, no progress.
    const auto missing = upload (folder().getChildFile ("gone.wav"));
    EXPECT_FALSE (missing->ok);
    EXPECT_EQ (missing->error, "Can't read this file.");
    EXPECT_EQ (missing->fichier, "");
    EXPECT_TRUE (missing->progress.empty());
    EXPECT_TRUE (service->requests ("brief/fichier").empty());
    EXPECT_EQ (lastLogLine(), "upload instrumental 0 MB -> Can't read this file.");

    // Shrinks to 9 MiB while the first of three parts is on its way: the second cannot be read whole.
    const auto file = patternFile (folder().getChildFile ("take.wav"), 2 * partSize + 5);
    standin::Reply slowFirst;
    slowFirst.status = 0;
    // Keeps the first part waiting long enough for the file to be cut before the second is read.
    slowFirst.delayMs = 600;
    service->script ("brief/fichier", slowFirst);

    const auto outcome = upload (file, false);
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("brief/fichier").size() == 1; }));
    // Of the 9 MiB left, the first part has taken 8, so the second finds 1 MiB where it expects 8.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (partSize + partSize / 8)), 0);

    ASSERT_TRUE (pumpUntil ([&] { return outcome->results > 0; }));
    EXPECT_FALSE (outcome->ok);
    EXPECT_EQ (outcome->error, "Can't read this file.");
    // Two steps for a single request: the progress of a part is posted before its bytes are read.
    EXPECT_EQ (outcome->progress, steps (2, 3));
    EXPECT_EQ (service->requests ("brief/fichier").size(), 1u);
    // The size logged is the one from the start of the upload, not the 9 MiB left.
    EXPECT_EQ (lastLogLine(), "upload instrumental 16 MB -> Can't read this file.");
}

TEST_F (InstrumentalUpload, DestroyingTheClientStopsTheUpload)
{
    const auto file = sparseFile (folder().getChildFile ("long take.wav"), 6 * partSize);

    standin::Reply slow;
    slow.status = 0;
    slow.delayMs = 400;
    // -1 sets no limit, so each part request gets the 400 ms delay.
    slow.times = -1;
    service->script ("brief/fichier", slow);

    const auto outcome = upload (file, false);

    // Not pumping: the posts of the first parts stay queued, and must come to nothing.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Sleeps instead of calling pumpUntil, which would deliver the very posts that have to stay
    // queued.
    while (service->requests ("brief/fichier").size() < 2 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);
    ASSERT_EQ (service->requests ("brief/fichier").size(), 2u);

    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u) << "the pool waits up to 10 s before killing the job";

    // Long enough for about three more parts at 400 ms each, had the upload gone on, and for any
    // queued call to run.
    pumpFor (1500);
    EXPECT_TRUE (outcome->progress.empty());
    EXPECT_EQ (outcome->results, 0);
    // Leaves room for one part that was already on its way when the client was destroyed.
    EXPECT_LT (service->requests ("brief/fichier").size(), 4u);
    EXPECT_EQ (lastLogLine(), "upload instrumental 48 MB -> stopped");
}

TEST_F (InstrumentalUpload, PartsShareOneConnection)
{
    // The connections of the part requests, in the order the parts went, and the parts each carried.
    const auto connections = [] (const standin::StandIn& s)
    {
        std::vector<std::vector<std::string>> parts;
        int port = -1;

        for (const auto& r : s.requests ("brief/fichier"))
        {
            // The client's port stands for the connection. Starting from -1, the first request
            // opens a group of its own, so parts.back() is valid below.
            if (r.remotePort != port)
                parts.emplace_back();

            port = r.remotePort;
            parts.back().push_back (r.param ("partie"));
        }

        return parts;
    };

    using Parts = std::vector<std::vector<std::string>>;
    const auto file = sparseFile (folder().getChildFile ("long take.wav"), 6 * partSize);

    // One connection for the whole upload.
    auto outcome = upload (file);
    EXPECT_TRUE (outcome->ok) << outcome->error;
    EXPECT_EQ (connections (*service), (Parts { { "0", "1", "2", "3", "4", "5" } }));

    // The service drops the connection under the third part: its next attempt opens another.
    service->clearRequests();
    const standin::Reply own { 0 };
    for (const auto& r : { own, own, standin::Reply { 0, "", "", 0, true } })
        service->script ("brief/fichier", r);

    outcome = upload (file);
    EXPECT_TRUE (outcome->ok) << outcome->error;
    // Part 2 appears twice: the dropped attempt is recorded on the first connection, its
    // repetition on the second.
    EXPECT_EQ (connections (*service), (Parts { { "0", "1", "2" }, { "2", "3", "4", "5" } }));

    // A service that closes each connection after its second reply: the next part opens
    // another, and no attempt is lost on the way.
    standin::Options options;
    options.log = [] (const std::string&) {};
    options.requestsPerConnection = 2;
    standin::StandIn closing (options);
    ASSERT_TRUE (closing.start());
    // The second service has to issue the token that its own requests will carry.
    token = closing.issueToken ("singer@example.com");
    useServiceAt (closing.baseUrl());

    outcome = upload (file);
    EXPECT_TRUE (outcome->ok) << outcome->error;
    // No part appears twice, so a connection closed between two parts doesn't cost a repeated
    // request.
    EXPECT_EQ (connections (closing), (Parts { { "0", "1" }, { "2", "3" }, { "4", "5" } }));
}
