// The client against the stand-in service over loopback: a whole sign-in, the lists, and
// the end of a session.
#include "support/TestSupport.h"
#include "client/LibraryClient.h"
#include "standin/StandIn.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
    // Each test gets a home, a service and a client of its own. The home is declared first, so it
    // is in place before the other two are made and is given back after both are gone.
    struct ServiceFlow : ::testing::Test
    {
        ScopedTemporaryHome home;
        standin::StandIn service { quietOptions() };
        std::unique_ptr<LibraryClient> client;

        static standin::Options quietOptions()
        {
            standin::Options options;
            options.log = [] (const std::string&) {};
            return options;
        }

        void SetUp() override
        {
            // The service has to be running before its baseUrl() is taken below. The variable is
            // cleared before the client is constructed, so that an address in the caller's
            // environment does not reach it; apiBase is then set by hand.
            ASSERT_TRUE (service.start());
            ::unsetenv ("PLIMSO_TOVEL_API");
            client = std::make_unique<LibraryClient>();
            client->apiBase = service.baseUrl();
        }

        void TearDown() override
        {
            // The client goes first, so that none of its exchanges is still running against a
            // service being stopped.
            client.reset();
            service.stop();
        }

        struct Outcome { bool done = false, ok = false; juce::var json; juce::String error; };

        // Turns a call with a callback into a plain return value: send gets a callback that fills
        // the outcome, then the message loop runs until done is set. done is kept apart from ok
        // because a refusal is also an answer.
        Outcome waitFor (const std::function<void (ReplyCallback)>& send)
        {
            Outcome outcome;
            send ([&] (bool ok, const juce::var& json, const juce::String& error) { outcome = { true, ok, json, error }; });
            EXPECT_TRUE (pumpUntil ([&] { return outcome.done; }));
            return outcome;
        }

        // The same for the calls that hand over an array of records. The caller names the record
        // type, which cannot be deduced from fetch.
        template <typename Record, typename Fetch>
        std::pair<Outcome, juce::Array<Record>> list (Fetch fetch)
        {
            Outcome outcome;
            juce::Array<Record> items;
            fetch ([&] (bool ok, juce::Array<Record> i, juce::String error) { outcome = { true, ok, {}, error }; items = i; });
            EXPECT_TRUE (pumpUntil ([&] { return outcome.done; }));
            return { outcome, items };
        }
    };
}

TEST_F (ServiceFlow, SignInListsAndSignOut)
{
    const juce::String address ("singer@example.com");

    // The spaces around the address are part of the test: the code is then found under the bare
    // address, so they were trimmed on the way.
    ASSERT_TRUE (waitFor ([&] (ReplyCallback cb) { client->requestCode ("  " + address + " ", std::move (cb)); }).ok);
    const auto code = service.codeFor (address.toStdString());
    ASSERT_EQ (code.size(), 6u);

    const auto signedIn = waitFor ([&] (ReplyCallback cb) { client->verifyCode (address, " " + juce::String (code) + " ", std::move (cb)); });
    ASSERT_TRUE (signedIn.ok) << signedIn.error;
    EXPECT_TRUE (client->token.isNotEmpty());
    EXPECT_EQ (client->email, address);

    // The store, and what the session owns.
    const auto [catalogueReply, catalogue] = list<StorePack> ([&] (auto cb) { client->fetchCatalogue (std::move (cb)); });
    ASSERT_TRUE (catalogueReply.ok);
    ASSERT_FALSE (catalogue.isEmpty());

    const auto& first = catalogue.getReference (0);
    EXPECT_TRUE (first.id.isNotEmpty());
    EXPECT_TRUE (first.version.isEmpty());

    ASSERT_TRUE (service.setOwned (address.toStdString(), first.id.toStdString()));
    const auto [libraryReply, library] = list<Pack> ([&] (auto cb) { client->fetchLibrary (std::move (cb)); });
    ASSERT_TRUE (libraryReply.ok) << libraryReply.error;
    ASSERT_EQ (library.size(), 1);
    EXPECT_EQ (library[0].id, first.id);

    const auto [soundsReply, sounds] = list<Sound> ([&] (auto cb) { client->fetchPackSounds (first.id, std::move (cb)); });
    ASSERT_TRUE (soundsReply.ok) << soundsReply.error;
    EXPECT_FALSE (sounds.isEmpty());

    // After sign-out the old session is refused, and says so.
    const auto oldToken = client->token;
    client->signOut();
    // signOut() hands nothing back to wait for, so the test waits for the request to arrive; only
    // then can the service be expected to refuse the old token.
    ASSERT_TRUE (pumpUntil ([&] { return ! service.requests ("auth/deconnexion").empty(); }));

    client->token = oldToken;
    const auto [refused, nothing] = list<Pack> ([&] (auto cb) { client->fetchLibrary (std::move (cb)); });
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.error.startsWith ("session:")) << refused.error;
    EXPECT_TRUE (nothing.isEmpty());
}

TEST_F (ServiceFlow, WrongCodeIsRefusedAndChangesNothing)
{
    ASSERT_TRUE (waitFor ([&] (ReplyCallback cb) { client->requestCode ("a@b.c", std::move (cb)); }).ok);

    // Picks a code that cannot be the issued one: 111111 if that happens to be 000000, otherwise
    // 000000.
    const auto wrong = service.codeFor ("a@b.c") == "000000" ? "111111" : "000000";
    const auto reply = waitFor ([&] (ReplyCallback cb) { client->verifyCode ("a@b.c", wrong, std::move (cb)); });

    EXPECT_FALSE (reply.ok);
    EXPECT_TRUE (reply.error.isNotEmpty());
    EXPECT_TRUE (client->token.isEmpty());
}

TEST_F (ServiceFlow, ScriptedRepliesReachTheCallerAsTheyCame)
{
    service.script ("offres", { 503, R"({"message": "Maintenance"})" });
    const auto refused = waitFor ([&] (ReplyCallback cb) { client->fetchOffers (std::move (cb)); });
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, "Maintenance");

    const auto offers = waitFor ([&] (ReplyCallback cb) { client->fetchOffers (std::move (cb)); });
    EXPECT_TRUE (offers.ok);
    EXPECT_TRUE (offers.json.getProperty ("formules", {}).isArray());
}
