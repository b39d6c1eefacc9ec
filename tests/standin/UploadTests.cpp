// Upload parts ("brief/fichier"): joining per envoi, and finding where the name ends.

#include "ServiceFixture.h"

namespace
{
    // 8 MiB (8 * 1024 * 1024). In these tests a part that isn't the last of its envoi has this
    // size.
    constexpr std::size_t partSize = 8388608;

    // Repeatable filler: the same size and seed give the same bytes. With seed 1, x becomes
    // 1103527590 and the first byte is 0xC6.
    std::string patterned (std::size_t size, unsigned seed)
    {
        std::string s (size, '\0');
        unsigned x = seed;
        for (auto& c : s)
        {
            x = x * 1103515245u + 12345u;
            // The low bits of such a generator repeat after a few steps, so the byte comes from
            // bits 16 to 23.
            c = (char) (x >> 16);
        }
        return s;
    }

    // Pads the number with 'a' to 32 characters: 7 gives 31 times 'a' and then 7.
    std::string envoiId (int n)
    {
        auto id = std::to_string (n);
        return std::string (32 - id.size(), 'a') + id;
    }
}

TEST_F (ServiceTest, TwoPartsAreJoinedAndTheLastIsComplete)
{
    const auto token = signedIn ("ana@example.com");
    const auto name = juce::String::fromUTF8 ("Mon instru (v2) \xc3\xa9t\xc3\xa9.wav");
    const auto first = patterned (partSize, 1);
    // Starts with letters, so in the request body they run straight on from the .wav of the name,
    // with nothing between to mark where the name ends.
    const auto second = std::string ("RIFF") + patterned (5, 2);
    const auto envoi = envoiId (1);

    const auto one = requests::postPart (base, envoi, 0, 2, name, first, token);
    ASSERT_EQ (one.status, 200);
    EXPECT_FALSE ((bool) one.json()["complet"]);

    const auto two = requests::postPart (base, envoi, 1, 2, name, second, token);
    ASSERT_EQ (two.status, 200);
    EXPECT_TRUE ((bool) two.json()["complet"]);
    const auto fichier = two.json()["fichier"].toString();
    EXPECT_TRUE (fichier.isNotEmpty());

    const auto upload = service->upload (envoi);
    ASSERT_TRUE (upload.has_value());
    EXPECT_EQ (upload->nom, "Mon instru (v2) \xc3\xa9t\xc3\xa9.wav");
    EXPECT_EQ (upload->total, 2);
    EXPECT_EQ (upload->partsReceived, 2);
    EXPECT_EQ (upload->size, first.size() + second.size());
    EXPECT_EQ (upload->hash, standin::fnv1a64 (first + second));
    EXPECT_TRUE (upload->bytes == first + second);
    EXPECT_EQ (upload->fichier, fichier.toStdString());

    const auto parts = service->requests ("brief/fichier");
    ASSERT_EQ (parts.size(), 2u);
    // The text before payloadOffset is the form prefix, and the raw bytes follow nom directly. The
    // spaces, the slash and both bytes of each accented letter are percent-encoded; the brackets
    // are not.
    EXPECT_EQ (parts[1].body.substr (0, parts[1].payloadOffset),
               "r=brief%2Ffichier&envoi=" + envoi + "&partie=1&total=2&nom=Mon%20instru%20(v2)%20%C3%A9t%C3%A9.wav");
    EXPECT_EQ (parts[1].payload(), second);
    EXPECT_EQ (parts[0].header ("Content-Type"), "application/octet-stream");

    // The brief names the uploaded file.
    const auto brief = requests::post (base, "brief",
        R"({"formule": "essentiel", "exclusif": false, "express": false, "conditions": true, "fichier_instru": ")"
        + fichier.toStdString() + "\"}", token);
    EXPECT_EQ (brief.status, 200);
    EXPECT_TRUE (brief.json()["reference"].toString().isNotEmpty());
}

namespace
{
    struct LonePart
    {
        const char* name;
        juce::String fileName;
        std::string bytes;
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
    // LonePart. Failures then show the case name instead of a dump of the struct.
    void PrintTo (const LonePart& c, std::ostream* os) { *os << c.name; }

    class LoneUploadPart : public ServiceTest, public ::testing::WithParamInterface<LonePart> {};

    std::vector<LonePart> loneParts()
    {
        // Where the bytes hold zeros, the length is passed too: a std::string built from the bare
        // literal would stop at the first zero, leaving 6 of the 16 bytes in the first case.
        return {
            { "wav_after_its_name",   "beat.wav",          std::string ("RIFF\x24\x08\x00\x00WAVEfmt ", 16) + patterned (100, 3) },
            { "mp3_with_a_space",     "a b.mp3",           std::string ("ID3\x04\x00\x00", 6) + patterned (50, 4) },
            { "zip_letters_first",    "stems.zip",         std::string ("PK\x03\x04", 4) + patterned (20, 5) },
            { "empty_file",           "silence.wav",       "" },
            { "name_twice_dotted",    "take.wav.wav",      "RIFFdata" },
            { "accented_brackets",    juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 (final).aiff"), std::string ("FORM\x00\x00", 6) },
        };
    }
}

// Part 0 of 1 is also the last, so one request completes the envoi. With empty_file the body ends
// with the name and the upload has size 0.
TEST_P (LoneUploadPart, BytesStartRightAfterTheName)
{
    const auto& c = GetParam();
    const auto token = signedIn ("ana@example.com");
    const auto envoi = envoiId (7);

    const auto e = requests::postPart (base, envoi, 0, 1, c.fileName, c.bytes, token);
    ASSERT_EQ (e.status, 200);
    EXPECT_TRUE ((bool) e.json()["complet"]);

    const auto upload = service->upload (envoi);
    ASSERT_TRUE (upload.has_value());
    EXPECT_EQ (upload->nom, c.fileName.toStdString());
    EXPECT_TRUE (upload->bytes == c.bytes);
    EXPECT_EQ (upload->size, c.bytes.size());
}

// The case name becomes part of the test name, where GoogleTest takes letters, digits and
// underscores, so a new case needs a name of that form that no other case has.
INSTANTIATE_TEST_SUITE_P (Names, LoneUploadPart, ::testing::ValuesIn (loneParts()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ServiceTest, ARepeatedPartIsTakenOnceAndAPartOutOfOrderIsRefused)
{
    const auto token = signedIn ("ana@example.com");
    const auto first = patterned (partSize, 8);
    const auto envoi = envoiId (3);

    // The reply to the first attempt is lost: the client sends the same part again.
    service->script ("brief/fichier", [] { standin::Reply r; r.status = 0; r.closeConnection = true; return r; }());
    // curl sent "Expect: 100-continue" for the large part, so the only status that arrived
    // before the connection dropped is the interim 100: juce::URL reports 100, not 0.
    EXPECT_EQ (requests::postPart (base, envoi, 0, 3, "t.wav", first, token).status, 100);
    EXPECT_EQ (requests::postPart (base, envoi, 0, 3, "t.wav", first, token).status, 200);
    // Part 2 can't be taken while part 1 is still missing. The refusal leaves the envoi usable, so
    // part 1 and then part 2 go through below.
    EXPECT_EQ (requests::postPart (base, envoi, 2, 3, "t.wav", "late", token).status, 400);
    EXPECT_EQ (requests::postPart (base, envoi, 1, 3, "t.wav", first, token).status, 200);
    const auto last = requests::postPart (base, envoi, 2, 3, "t.wav", "end", token);
    EXPECT_TRUE ((bool) last.json()["complet"]);

    const auto upload = service->upload (envoi);
    ASSERT_TRUE (upload.has_value());
    // Five posts, four counted: part 0 with its lost reply, part 0 again, part 1, and part 2 in
    // its turn.
    EXPECT_EQ (upload->partRequests, 4) << "the refused part is not counted";
    EXPECT_EQ (upload->partsReceived, 3);
    EXPECT_EQ (upload->size, 2 * partSize + 3);
    EXPECT_EQ (upload->hash, standin::fnv1a64 (first + first + "end"));
}

TEST_F (ServiceTest, ALargeUploadKeepsOnlyItsSizeAndHash)
{
    auto options = optionsWithCapturedConsole();
    options.uploadKeepBytes = partSize;   // stands for the 64 MiB of the default
    // A second service beside the fixture's, built with the lower limit. It logs into the
    // fixture's console and, being local, is gone before that is destroyed.
    standin::StandIn small (options);
    ASSERT_TRUE (small.start());
    const auto token = small.issueToken ("ana@example.com");
    const auto first = patterned (partSize, 9);

    requests::postPart (small.baseUrl(), envoiId (4), 0, 2, "big.wav", first, token);
    auto upload = small.upload (envoiId (4));
    ASSERT_TRUE (upload.has_value());
    // Exactly at the limit the bytes are still kept; the one byte of the next part takes the
    // upload over it.
    EXPECT_TRUE (upload->bytesKept);

    requests::postPart (small.baseUrl(), envoiId (4), 1, 2, "big.wav", "x", token);
    upload = small.upload (envoiId (4));
    EXPECT_FALSE (upload->bytesKept);
    EXPECT_TRUE (upload->bytes.empty());
    EXPECT_EQ (upload->size, partSize + 1);
    EXPECT_EQ (upload->hash, standin::fnv1a64 (first + "x"));
    EXPECT_TRUE (upload->complete);
}

TEST_F (ServiceTest, ABriefNamingAnUnknownFileIsRefused)
{
    // Nothing has been uploaded in this test, so F-9999 can't match a file.
    const auto token = signedIn ("ana@example.com");
    const auto e = requests::post (base, "brief",
        R"({"formule": "essentiel", "conditions": true, "fichier_instru": "F-9999"})", token);
    EXPECT_EQ (e.status, 400);
    EXPECT_TRUE (e.json()["message"].toString().isNotEmpty());
}
