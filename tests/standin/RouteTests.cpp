// The routes: sign-in, sessions, purchases, sound downloads and the pages beside the script.

#include "ServiceFixture.h"

#include <regex>

namespace
{
    // An empty part is found in any text, so a check with one proves nothing.
    bool contains (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
    }
}

TEST_F (ServiceTest, SignInFromCodeToTokenAndOut)
{
    const std::string email = "ana@example.com";
    // The spaces around the address are deliberate: the code is then looked up under the plain
    // address, so the service has to trim what it receives.
    ASSERT_EQ (requests::post (base, "auth/code", R"({"email": "  ana@example.com "})").status, 200);
    const auto code = service->codeFor (email);
    EXPECT_TRUE (std::regex_match (code, std::regex ("[0-9]{6}"))) << code;

    // The raw string needs the delimiter j because "box (plugin)" contains a closing bracket
    // followed by a quote, which would end a plain one.
    const auto wrong = requests::post (base, "auth/verifier",
                                       R"j({"email": "ana@example.com", "code": "abcdef", "appareil": "box (plugin)"})j");
    EXPECT_EQ (wrong.status, 400);
    EXPECT_TRUE (wrong.json()["message"].toString().isNotEmpty());

    // The same code is used after a wrong attempt, so one failure must not use it up.
    const auto verified = requests::post (base, "auth/verifier",
        R"({"email": "ana@example.com", "code": ")" + code + R"j(", "appareil": "box (plugin)"})j");
    ASSERT_EQ (verified.status, 200);
    const auto token = verified.json()["jeton"].toString().toStdString();
    EXPECT_FALSE (token.empty());
    EXPECT_EQ (verified.json()["email"].toString(), juce::String (email));

    // The token is tried while the session is open, then the spent code is refused, and only then
    // does the sign-out end the session. The last request repeats this one and must turn from 200
    // to 401.
    EXPECT_EQ (requests::get (base, "moi", token).status, 200);
    EXPECT_EQ (requests::post (base, "auth/verifier",
        R"({"email": "ana@example.com", "code": ")" + code + R"(", "appareil": "x"})").status, 400) << "a code serves once";

    EXPECT_EQ (requests::post (base, "auth/deconnexion", "{}", token).status, 200);
    EXPECT_EQ (requests::get (base, "moi", token).status, 401);
}

TEST_F (ServiceTest, ConsoleShowsRouteStatusAndAMaskedTokenOnly)
{
    requests::post (base, "auth/code", R"({"email": "ana@example.com"})");
    const auto token = signedIn ("ana@example.com");
    requests::get (base, "moi", token);
    requests::get (base, "moi", "not-a-session");

    const auto lines = console();
    // Returns the first line that contains the part, or an empty string, which is why the checks
    // below compare with "".
    auto lineWith = [&lines] (const std::string& part)
    {
        for (const auto& l : lines)
            if (contains (l, part))
                return l;
        return std::string();
    };
    EXPECT_NE (lineWith ("sign-in code for ana@example.com: " + service->codeFor ("ana@example.com")), "");
    // The console shows four characters of the token and then an ellipsis, written here as its
    // three UTF-8 bytes. "not-a-session" therefore appears as "not-" and the ellipsis.
    EXPECT_NE (lineWith ("GET moi -> 200  token " + token.substr (0, 4) + "\xe2\x80\xa6"), "");
    EXPECT_NE (lineWith ("GET moi -> 401  token not-\xe2\x80\xa6"), "");
    // Finding the masked form is not enough, as another line could still print the token whole, so
    // all lines are searched for both tokens.
    for (const auto& l : lines)
    {
        EXPECT_FALSE (contains (l, token)) << l;
        EXPECT_FALSE (contains (l, "not-a-session")) << l;
    }
}

namespace
{
    // One request that needs a session. A GET row must have a query, empty if there is none, and a
    // POST row must have a JSON text, because both are turned into std::string; the upload route
    // is the exception, as the test builds its request separately.
    struct SessionCase
    {
        const char* route;
        const char* method;
        const char* query;   // after the route, for a GET
        const char* json;    // for a POST
    };

    // GoogleTest finds this by its name and argument type and prints the route for a failing case,
    // instead of the raw bytes of the struct.
    void PrintTo (const SessionCase& c, std::ostream* os) { *os << c.route; }

    class NeedsSession : public ServiceTest, public ::testing::WithParamInterface<SessionCase> {};

    // A new route that requires a session belongs in this table; the row alone gives it both token
    // checks. Values in the query are already escaped, such as %2F for the slash in a sound's
    // path.
    const SessionCase sessionRoutes[] = {
        { "moi",              "GET",  "",                                    nullptr },
        { "pack",             "GET",  "&id=nuit-blanche",                    nullptr },
        { "son",              "GET",  "&id=nuit-blanche&chemin=Verse%2FHarmHigh%20Wet.wav", nullptr },
        { "lien-site",        "GET",  "",                                    nullptr },
        { "mes-briefs",       "GET",  "",                                    nullptr },
        { "acheter",          "POST", "", R"({"id": "nuit-blanche"})" },
        { "obtenir",          "POST", "", R"({"id": "premiers-pas", "licence": true, "inscription": true})" },
        { "brief",            "POST", "", R"({"formule": "essentiel", "conditions": true})" },
        { "auth/deconnexion", "POST", "", "{}" },
        { "brief/fichier",    "POST", "", nullptr },
    };
}

TEST_P (NeedsSession, RefusesAMissingOrUnknownTokenWithAMessage)
{
    const auto& c = GetParam();
    // The empty token makes get and post leave out the session headers, while postPart sends them
    // with empty values. The second token is well formed text that no session has.
    for (const std::string token : { "", "0123456789abcdef" })
    {
        requests::Exchange e;
        // Has to come before the other branches: this row has a null JSON text, which must not
        // reach the std::string parameter of post.
        if (std::string (c.route) == "brief/fichier")
            e = requests::postPart (base, "0123456789abcdef0123456789abcdef", 0, 1, "beat.wav", "RIFF", token);
        else if (std::string (c.method) == "GET")
            e = requests::get (base, std::string (c.route) + c.query, token);
        else
            e = requests::post (base, c.route, c.json, token);

        EXPECT_EQ (e.status, 401) << "token '" << token << "'";
        EXPECT_TRUE (e.json()["message"].toString().isNotEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P (Routes, NeedsSession, ::testing::ValuesIn (sessionRoutes),
                          [] (const auto& info)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, so "brief/fichier" becomes "brief_fichier". The names must
                              // also differ from each other, so two rows cannot share a route. The
                              // cast keeps isalnum away from negative values, for which it is
                              // undefined.
                              std::string name = info.param.route;
                              for (auto& c : name)
                                  if (! std::isalnum ((unsigned char) c))
                                      c = '_';
                              return name;
                          });

TEST_F (ServiceTest, StoreRoutesNeedNoSession)
{
    // No token is passed, so get sends no session headers at all. The second entry works because
    // the query is simply joined to the route.
    for (const auto* route : { "catalogue", "catalogue&id=golden-hour", "offres" })
        EXPECT_EQ (requests::get (base, route).status, 200) << route;
}

TEST_F (ServiceTest, CatalogueMarksWhatTheTokensAccountOwns)
{
    const auto token = signedIn ("ana@example.com", "golden-hour");
    // Collects the ids that the catalogue marks as owned when it is asked with the given token.
    auto owned = [&] (const std::string& t)
    {
        juce::StringArray ids;
        const auto packs = requests::get (base, "catalogue", t).json()["packs"];
        for (auto& p : *packs.getArray())
            if ((bool) p["possede"])
                ids.add (p["id"].toString());
        return ids;
    };
    EXPECT_EQ (owned (token), juce::StringArray ("golden-hour"));
    EXPECT_TRUE (owned ({}).isEmpty());
    // The catalogue is open to everyone, so an unknown token counts as no account and still gets
    // the list, unlike the session routes, which answer 401.
    EXPECT_TRUE (owned ("unknown-token").isEmpty());
}

TEST_F (ServiceTest, BuyingThroughThePaymentPageMakesThePackOwned)
{
    const auto token = signedIn ("ana@example.com");
    // This only returns the address of a payment page; the pack is not owned until the form on
    // that page is posted.
    const auto bought = requests::post (base, "acheter", R"({"id": "echo-park"})", token);
    ASSERT_EQ (bought.status, 200);
    const auto url = bought.json()["url"].toString().toStdString();
    ASSERT_TRUE (contains (url, "?")) << "the client appends &l=fr or &l=en";

    const auto page = requests::fetch (url + "&l=en");
    EXPECT_EQ (page.status, 200);
    EXPECT_TRUE (contains (page.body, "<form method=\"post\""));
    EXPECT_TRUE (contains (page.body, "Echo Park"));
    // Looking at the page must not buy anything, so the library is checked between the view and
    // the post.
    EXPECT_EQ (requests::get (base, "moi", token).json()["packs"].size(), 0);

    // The button posts the form to the same page.
    auto form = juce::URL (juce::String (url + "&l=en")).withPOSTData (juce::String());
    // No session headers go with this post, so the address itself has to be enough for the service
    // to know which account and pack are meant.
    EXPECT_EQ (requests::open (form, juce::URL::ParameterHandling::inPostData, {}).status, 200);
    const auto library = requests::get (base, "moi", token).json()["packs"];
    ASSERT_EQ (library.size(), 1);
    EXPECT_EQ (library[0]["id"].toString(), "echo-park");
}

TEST_F (ServiceTest, ClaimingAFreePackNeedsItToBeFreeAndBothTicks)
{
    const auto token = signedIn ("ana@example.com");
    // Each refusal breaks one rule: a paid pack cannot be claimed, a missing tick stops a claim,
    // and a free pack cannot be bought. The accepted request after them differs from the second
    // one only in "inscription".
    EXPECT_EQ (requests::post (base, "obtenir", R"({"id": "nuit-blanche", "licence": true, "inscription": true})", token).status, 400);
    EXPECT_EQ (requests::post (base, "obtenir", R"({"id": "premiers-pas", "licence": true, "inscription": false})", token).status, 400);
    EXPECT_EQ (requests::post (base, "acheter", R"({"id": "premiers-pas"})", token).status, 400);
    EXPECT_EQ (requests::post (base, "obtenir", R"({"id": "premiers-pas", "licence": true, "inscription": true})", token).status, 200);
    EXPECT_EQ (requests::get (base, "moi", token).json()["packs"][0]["id"].toString(), "premiers-pas");
}

TEST_F (ServiceTest, LibraryPacksCarryTheEightPackFields)
{
    const auto token = signedIn ("ana@example.com", "nuit-blanche");
    const auto packs = requests::get (base, "moi", token).json()["packs"];
    ASSERT_EQ (packs.size(), 1);
    // The same names in the same order as the first eight keys of a store pack; the comparison is
    // ordered, and an extra key such as a price would fail it as well.
    EXPECT_EQ (requests::keysOf (packs[0]),
               juce::StringArray ({ "id", "nom", "bpm", "tonalite", "langue", "image", "version", "genre" }));
}

TEST_F (ServiceTest, SoundDownloadsAreExactlyTailleLong)
{
    const auto token = signedIn ("ana@example.com", "golden-hour");
    const auto sons = requests::get (base, "pack&id=golden-hour", token).json()["sons"];
    ASSERT_GT (sons.size(), 0);

    for (const auto& s : *sons.getArray())
    {
        const auto chemin = s["chemin"].toString();
        // The path is escaped as a parameter value, so "Verse/HarmHigh Wet.wav" travels as
        // "Verse%2FHarmHigh%20Wet.wav" and its slash and space survive the query.
        const auto address = juce::String (base) + "?r=son&id=golden-hour&chemin=" + juce::URL::addEscapeChars (chemin, true);
        // As the client downloads a sound: both session headers and no Accept header.
        const auto e = requests::open (juce::URL (address), juce::URL::ParameterHandling::inAddress,
                                       requests::sessionHeaders (token), 20000);
        EXPECT_EQ (e.status, 200) << chemin;
        // The size in the listing is compared first, then the content with the service's own
        // bytes, so a cut download and a wrong "taille" can be told apart.
        EXPECT_EQ ((juce::int64) e.body.size(), (juce::int64) s["taille"]) << chemin;
        EXPECT_EQ (e.body, service->soundBytes ("golden-hour", chemin.toStdString())) << chemin;
    }
}

TEST_F (ServiceTest, SoundsOfAPackNotOwnedAreRefused)
{
    const auto token = signedIn ("ana@example.com", "golden-hour");
    // The session is valid here, so the answer is 403 and not 401. A path that does not exist
    // gives 404, shown on the owned pack, where ownership cannot be the reason.
    EXPECT_EQ (requests::get (base, "pack&id=echo-park", token).status, 403);
    EXPECT_EQ (requests::get (base, "son&id=echo-park&chemin=Verse%2FHarmHigh%20Wet.wav", token).status, 403);
    EXPECT_EQ (requests::get (base, "son&id=golden-hour&chemin=nothing.wav", token).status, 404);
}

TEST_F (ServiceTest, AddedSoundIsListedAndServedWhole)
{
    // The pattern runs through all 256 byte values before it repeats, as 7 and 256 share no
    // factor; i = 37 gives 259, stored as 3. Zero bytes are therefore included, and a transfer
    // that treated the content as text would show.
    std::string bytes (300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char) (i * 7);
    // "taille" is left unset on purpose: the listing below must report 300000, the length of the
    // bytes handed over.
    standin::Sound sound;
    sound.chemin = "Big/Long take.wav";
    sound.nom = "Long take";
    ASSERT_TRUE (service->addSound ("nuit-blanche", sound, bytes));

    const auto token = signedIn ("ana@example.com", "nuit-blanche");
    const auto sons = requests::get (base, "pack&id=nuit-blanche", token).json()["sons"];
    // An added sound goes to the end of the pack's list.
    const auto& last = sons[sons.size() - 1];
    EXPECT_EQ (last["chemin"].toString(), "Big/Long take.wav");
    EXPECT_EQ ((juce::int64) last["taille"], (juce::int64) bytes.size());
    EXPECT_EQ (requests::get (base, "son&id=nuit-blanche&chemin=Big%2FLong%20take.wav", token).body, bytes);
}

TEST_F (ServiceTest, PagesBesideTheScript)
{
    const auto root = service->rootUrl();
    // trim removes a line end that the file may have, which would otherwise break the comparison.
    EXPECT_EQ (juce::String (requests::fetch (root + "/plugin/version.txt").body).trim(), "0.6.0");
    for (const auto* page : { "/aide.php", "/plugin.php" })
    {
        const auto e = requests::fetch (root + page);
        EXPECT_EQ (e.status, 200) << page;
        EXPECT_TRUE (contains (e.body, "<html")) << page;
    }

    const auto link = requests::get (base, "lien-site", signedIn ("ana@example.com"));
    ASSERT_EQ (link.status, 200);
    // The returned address is fetched without headers and still shows the account's email, so the
    // link itself has to carry the sign-in.
    const auto account = requests::fetch (link.json()["url"].toString().toStdString());
    EXPECT_EQ (account.status, 200);
    EXPECT_TRUE (contains (account.body, "ana@example.com"));
}

TEST_F (ServiceTest, WrongFormsOfRequestAreRefused)
{
    // A POST whose parameters stayed in the address, a GET of a POST route, an unknown route.
    auto inAddress = juce::URL (juce::String (base + "?r=auth/code")).withPOSTData (R"({"email": "a@b.c"})");
    EXPECT_EQ (requests::open (inAddress, juce::URL::ParameterHandling::inAddress,
                               "Content-Type: application/json\r\n").status, 400);
    EXPECT_EQ (requests::get (base, "auth/code").status, 405);
    EXPECT_EQ (requests::get (base, "nothing-here").status, 404);
    // Route, method and placement are right this time, which leaves the broken JSON as the reason
    // for the 400.
    EXPECT_EQ (requests::post (base, "auth/code", "{not json").status, 400);
}
