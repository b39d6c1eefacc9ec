#include "OrdersFixture.h"

using namespace testing_support;

namespace
{
    // Goes through fromUTF8 because juce::String's plain char constructor expects ASCII. The
    // leading space belongs to the suffix, as in "149 €".
    const juce::String euro = juce::String::fromUTF8 (" \xe2\x82\xac");

    // The digits are taken as written, so a fractional price must be given the way the panel
    // prints it: "149.50", not "149.5".
    juce::String price (const char* digits)    { return juce::String (digits) + euro; }

    // Malformed text parses to a void var, so a typo in a test's JSON shows up as missing fields
    // and not as a parse error.
    juce::var json (const char* text)          { return juce::JSON::parse (text); }

    // The point is in the target's own coordinates. It serves as both the press and the release
    // position, which makes the event a single click without a drag.
    juce::MouseEvent clickAt (juce::Component& target, int x, int y)
    {
        const juce::Point<float> where ((float) x, (float) y);
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), where, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &target, &target, now, where, now, 1, false };
    }

    // Four formulas whose options differ: none, exclusive, the song fields, and a key that is
    // "cover" in another letter case.
    const char* const optionOffers = R"({"formules": [
        {"cle": "essentiel", "nom": "Essentiel", "prix": 149,
         "express": {"prix": 49, "prix_exclusif": 79, "delai": "3"}},
        {"cle": "signature", "nom": "Signature", "prix": 290, "exclusif": {"prix": 490},
         "express": {"prix": 69, "prix_exclusif": 99, "delai": "5"}},
        {"cle": "cover", "nom": "Reprise", "prix": 190, "exclusif": {"prix": 350},
         "express": {"prix": 59, "prix_exclusif": 89, "delai": 4}},
        {"cle": "Cover", "nom": "Autre", "prix": 10, "exclusif": [1, 2]}
    ]})";
}

TEST_F (OrdersTest, OffersRepliesFillOrKeepTheCards)
{
    struct Case
    {
        const char* what;
        int status;              // 0: the stand-in's own offers
        std::string body;
        bool replacesOffers;
        int formulas;            // the cards of the reply
        const char* statusText;
        juce::String firstPrice; // the price with card 0 chosen
        juce::String firstExpress;
    };

    // A reply without a usable list leaves no card, so the price is empty, while an empty object
    // still counts as a card and costs "0 €". Fractions print with two decimals ("149.5" becomes
    // "149.50") and whole amounts with none.
    const Case cases[] = {
        { "full reply", 0, {}, true, 3, "", price ("149"), "Express: preview in 3 days  (+" + price ("49") + ")" },
        { "no formules", 200, R"({"cgv": "https://shop.example/cgv"})", true, 0, "", {},
          "Express: preview in  days  (+" + price ("0") + ")" },
        { "formules not an array", 200, R"({"formules": {"cle": "x"}})", true, 0, "", {},
          "Express: preview in  days  (+" + price ("0") + ")" },
        { "numbers as text", 200,
          R"({"formules": [{"cle": "t", "prix": "149.5", "exclusif": {"prix": "200"},
                            "express": {"prix": "49", "prix_exclusif": "79", "delai": 3}}]})",
          true, 1, "", price ("149.50"), "Express: preview in 3 days  (+" + price ("49") + ")" },
        { "missing keys", 200, R"({"formules": [{}]})", true, 1, "", price ("0"),
          "Express: preview in  days  (+" + price ("0") + ")" },
        { "500 with a message", 500, R"({"message": "Maintenance tonight"})", false, 3, "Maintenance tonight",
          price ("149"), "Express: preview in 3 days  (+" + price ("49") + ")" },
        { "500 without a message", 500, "oops", false, 3, "Error 500",
          price ("149"), "Express: preview in 3 days  (+" + price ("49") + ")" },
        { "401", 401, R"({"message": "Session expired."})", false, 3, "Session expired.",
          price ("149"), "Express: preview in 3 days  (+" + price ("49") + ")" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new panel for each case keeps the status text and offers of one case out of the next.
        makePanel();
        // The counter belongs to the fixture and makePanel() does not reset it.
        loginRequests = 0;
        loadOffers();   // an earlier good reply, which a failure keeps
        // Copying a var shares its DynamicObject, so comparing pointers later tells a replaced
        // reply from a kept one even when the contents are equal. Holding this copy also keeps the
        // old object alive, so a new one cannot turn up at the same address.
        const auto earlier = panel->offers;

        // Scripted only after the first load, which would otherwise receive this reply itself.
        if (c.status != 0)
            service->script ("offres", { c.status, c.body });

        // A new panel starts on index 1, so choosing 0 makes the later check able to notice a
        // refresh that resets the choice.
        panel->selectFormula (0);
        refreshAndWait();

        EXPECT_EQ (panel->offers.getDynamicObject() != earlier.getDynamicObject(), c.replacesOffers);
        EXPECT_EQ (panel->statusLabel.getText(), c.statusText);
        EXPECT_EQ (loginRequests, 0);
        EXPECT_EQ (panel->selectedFormula, 0) << "the choice survives the refresh";

        // Index 3 lies past the largest reply of three formulas, so the upper bound is tested in
        // each case.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (panel->formulaAt (i).isObject(), i < c.formulas) << i;

        EXPECT_EQ (panel->priceForSelection(), c.firstPrice);
        EXPECT_EQ (panel->expressToggle.getButtonText(), c.firstExpress);
        EXPECT_FALSE (panel->formulaAt (-1).isObject());
    }

    EXPECT_EQ (processor->client.token, juce::String (token)) << "an offers 401 signs nobody out";
}

TEST_F (OrdersTest, NumbersSentAsTextPriceTheExclusiveOption)
{
    // The supplement is the difference between the two prices, 200 - 149.5 = 50.50, which works
    // only if both texts are read as numbers.
    loadOffers (R"({"formules": [{"prix": "149.5", "exclusif": {"prix": "200"}}]})");
    panel->selectFormula (0);
    EXPECT_EQ (panel->exclusiveToggle.getButtonText(), "Exclusive: this vocal is yours alone  (+" + price ("50.50") + ")");
}

TEST_F (OrdersTest, EnglishTextsFallBackToTheFrenchOnes)
{
    // In English the key with "_en" added is tried first, and an empty or absent value gives way
    // to the plain key. So "resume" yields "Court" although "resume_en" exists.
    const auto formula = json (R"({"nom": "Reprise", "nom_en": "Cover", "resume": "Court", "resume_en": "",
                                   "paiement": "Plus tard", "prix": 12})");

    struct Case { bool french; const char* key; const char* expected; };
    const Case cases[] = {
        { false, "nom", "Cover" },         { true, "nom", "Reprise" },
        { false, "resume", "Court" },      // "_en" empty
        { false, "paiement", "Plus tard" },// "_en" absent
        { false, "prix", "12" },           // converted to text
        { false, "absent", "" },
    };

    for (const auto& c : cases)
    {
        // Restored at the end of each pass, so the cases do not depend on their order.
        ScopedLanguage language (c.french);
        EXPECT_EQ (localisedField (formula, c.key), c.expected) << c.key << (c.french ? " (fr)" : " (en)");
    }

    // An array, a bare string and a void var have no fields to look up, and each must give empty
    // text.
    EXPECT_EQ (localisedField (json ("[1, 2]"), "nom"), "");
    EXPECT_EQ (localisedField (juce::var ("nom"), "nom"), "");
    EXPECT_EQ (localisedField ({}, "nom"), "");
}

TEST_F (OrdersTest, EnglishContentLinesHaveNoFrenchFallback)
{
    // The box is 48 pixels high plus 19 for each content line. Formula B in English counts the
    // three lines of contenu_en, 48 + 57 = 105, and not the single line of contenu.
    loadOffers (R"({"formules": [
        {"nom": "A", "contenu": ["Une ligne", "Deux"]},
        {"nom": "B", "contenu": ["Une ligne"], "contenu_en": ["One line", "Two", "Three"]}]})");

    panel->selectFormula (0);
    EXPECT_EQ (panel->summaryBox.getHeight(), 48) << "no contenu_en: name, payment note and nothing else";

    panel->selectFormula (1);
    EXPECT_EQ (panel->summaryBox.getHeight(), 48 + 3 * 19);

    // In French the same formula A shows its two contenu lines, 48 + 38 = 86, against 48 in
    // English above. It is selected again after the switch, before the height is read.
    ScopedLanguage french (true);
    panel->selectFormula (0);
    EXPECT_EQ (panel->summaryBox.getHeight(), 48 + 2 * 19);
}

TEST_F (OrdersTest, ChoosingAFormulaSetsTheOptions)
{
    loadOffers (optionOffers);

    struct Case
    {
        int index;
        bool songFields, exclusive;
        const char* exclusiveSupplement;   // nullptr: no exclusive text to check
        juce::String express;
    };

    // The exclusive text quotes what the option adds, not its full price: 490 - 290 = 200 and 350
    // - 190 = 160. The delay may be text ("3") or a number (4) and reads the same.
    const Case cases[] = {
        { 0, false, false, nullptr, "Express: preview in 3 days  (+" + price ("49") + ")" },
        { 1, false, true,  "200",   "Express: preview in 5 days  (+" + price ("69") + ")" },
        { 2, true,  true,  "160",   "Express: preview in 4 days  (+" + price ("59") + ")" },
        { 3, false, false, nullptr, "Express: preview in  days  (+" + price ("0") + ")" },   // "Cover", an array for exclusif
        { 6, false, false, nullptr, "Express: preview in  days  (+" + price ("0") + ")" },   // outside the offers
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        panel->selectFormula (c.index);

        // The index is stored as given, even 6, which has no formula behind it. Code that uses
        // selectedFormula must therefore expect formulaAt() to return something that is not an
        // object.
        EXPECT_EQ (panel->selectedFormula, c.index);
        EXPECT_EQ (panel->songEditor.isVisible(), c.songFields);
        EXPECT_EQ (panel->originalArtistEditor.isVisible(), c.songFields);
        EXPECT_EQ (panel->exclusiveToggle.isVisible(), c.exclusive);
        // Unlike the exclusive toggle, the express one stays visible for a formula without an
        // express block and shows a blank delay and a zero price.
        EXPECT_TRUE (panel->expressToggle.isVisible());
        EXPECT_EQ (panel->expressToggle.getButtonText(), c.express);

        if (c.exclusiveSupplement != nullptr)
            EXPECT_EQ (panel->exclusiveToggle.getButtonText(),
                       "Exclusive: this vocal is yours alone  (+" + price (c.exclusiveSupplement) + ")");
    }

    ScopedLanguage french (true);
    panel->selectFormula (1);
    EXPECT_EQ (panel->exclusiveToggle.getButtonText(),
               juce::String::fromUTF8 ("Exclusif : cette voix n'est qu'\xc3\xa0 toi  (+") + price ("200") + ")");
    // The literal is split before "coute" because "c" is a hex digit and would otherwise be read
    // as part of the \xa9 escape.
    EXPECT_EQ (panel->expressToggle.getButtonText(),
               juce::String::fromUTF8 ("Express : pr\xc3\xa9-\xc3\xa9" "coute sous 5 jours  (+") + price ("69") + ")");
}

TEST_F (OrdersTest, PriceFollowsTheTickedOptions)
{
    loadOffers (optionOffers);

    struct Case { int formula; bool exclusive, express; const char* total; };
    // Exclusive replaces the base price and also picks the other express price: formula 1 goes
    // from 290 + 69 = 359 to 490 + 99 = 589. Formula 0 has no exclusive price, so a ticked toggle
    // leaves it at 149 + 49 = 198.
    const Case cases[] = {
        { 1, false, false, "290" }, { 1, false, true, "359" },   // 290 + 69
        { 1, true, false, "490" },  { 1, true, true, "589" },    // 490 + prix_exclusif 99
        { 0, true, false, "149" },  { 0, true, true, "198" },    // hidden exclusive counts for nothing
        { 1, true, true, "589" },                                // shown again, still ticked, counted again
        { 2, true, true, "439" },                                // 350 + 89
    };

    for (const auto& c : cases)
    {
        panel->selectFormula (c.formula);
        // No notification is sent, so the total has to come from the toggle states at the moment
        // priceForSelection() is called.
        panel->exclusiveToggle.setToggleState (c.exclusive, juce::dontSendNotification);
        panel->expressToggle.setToggleState (c.express, juce::dontSendNotification);
        EXPECT_EQ (panel->priceForSelection(), price (c.total))
            << c.formula << " exclusive " << c.exclusive << " express " << c.express;
    }

    panel->selectFormula (7);
    EXPECT_EQ (panel->priceForSelection(), "");
}

TEST_F (OrdersTest, BeforeTheOffersNothingIsChosen)
{
    // The panel starts on index 1 with all its fields showing, although there is no formula yet to
    // supply texts or a price.
    EXPECT_EQ (panel->selectedFormula, 1);
    EXPECT_TRUE (panel->songEditor.isVisible());
    EXPECT_TRUE (panel->exclusiveToggle.isVisible());
    EXPECT_TRUE (panel->expressToggle.isVisible());
    EXPECT_EQ (panel->exclusiveToggle.getButtonText(), "");
    EXPECT_EQ (panel->priceForSelection(), "");
    EXPECT_EQ (requestCount ("offres"), 0u) << "the constructor sends nothing";

    // The handlers are called directly. Before a reply there is no address to open, so they must
    // do nothing.
    panel->licenceButton.onClick();
    panel->termsOfSaleButton.onClick();
    EXPECT_TRUE (opened.isEmpty());

    // A single formula: slot 1 stays chosen, so nothing is marked until card 0 is clicked.
    loadOffers (R"({"formules": [{"cle": "essentiel", "nom": "Essentiel", "prix": 149}]})");
    EXPECT_EQ (panel->selectedFormula, 1);
    EXPECT_EQ (panel->priceForSelection(), "");
}

TEST_F (OrdersTest, OnlyTheThreeCardSlotsChooseAFormula)
{
    // Two formulas for three slots, so that the last slot can be clicked while it is empty.
    loadOffers (R"({"formules": [{"cle": "a", "prix": 1}, {"cle": "b", "prix": 2}]})");

    struct Case { int x, y, chosen; };
    // Slots start every 92 pixels from y = 16. A click at y = 191 is 175 below the first, hence 83
    // into slot 1, while y = 103 is 87 into slot 0 and falls in the gap under the card. The cases
    // run in order on one panel, so a miss is expected to leave the previous choice, 2.
    const Case cases[] = {
        { 20, 20, 0 }, { 315, 16 + 92 + 83, 1 }, { 100, 16 + 184 + 10, 2 },   // slot 2 holds no formula
        { 100, 16 + 84 + 3, 2 },   // between two cards: nothing changes
        { 100, 16 + 276 + 10, 2 }, // a fourth slot is not a card place
        { 400, 20, 2 },
    };

    for (const auto& c : cases)
    {
        // Only the release is sent, so the choice must be made in mouseUp() without relying on an
        // earlier press.
        panel->mouseUp (clickAt (*panel, c.x, c.y));
        EXPECT_EQ (panel->selectedFormula, c.chosen) << c.x << ", " << c.y;
    }

    // Slot 2 was chosen although it is empty, which hides the song and exclusive fields and leaves
    // no price.
    EXPECT_FALSE (panel->songEditor.isVisible());
    EXPECT_FALSE (panel->exclusiveToggle.isVisible());
    EXPECT_EQ (panel->priceForSelection(), "");
}

TEST_F (OrdersTest, LinkButtonsOpenOnlyWebAddresses)
{
    loadOffers();
    const auto root = juce::String (service->rootUrl());

    panel->selectFormula (1);
    panel->licenceButton.onClick();
    panel->termsOfSaleButton.onClick();
    panel->callButton.onClick();
    // The licence address depends on the chosen formula, while the terms and call addresses belong
    // to the reply as a whole.
    EXPECT_EQ (opened, juce::StringArray (root + "/licence.php?formule=signature", root + "/cgv.php", root + "/appel.php"));

    opened.clear();
    panel->selectFormula (5);
    panel->licenceButton.onClick();
    EXPECT_TRUE (opened.isEmpty()) << "no formula at that index";

    // None of these may reach the browser: two have another scheme, and the third starts with
    // https but contains a quote and shell characters. The raw string needs its x delimiter
    // because the text contains a closing bracket followed by a quote, which would end a plain
    // one.
    loadOffers (R"x({"formules": [{"licence": "file:///etc/passwd"}], "cgv": "javascript:alert(1)",
                    "appel": "https://x.example/\"$(touch /tmp/pwned)\""})x");
    panel->selectFormula (0);
    panel->licenceButton.onClick();
    panel->termsOfSaleButton.onClick();
    panel->callButton.onClick();
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (" ");
}

TEST_F (OrdersTest, PanelPaintsCardsAndForm)
{
    loadOffers();
    refreshAndWait();
    panel->selectFormula (1);
    panel->exclusiveToggle.setToggleState (true, juce::dontSendNotification);
    // The pictures are for viewing by eye; no pixel is compared here.
    snapshot (*panel, "orders-panel-en.png");

    {
        // Set before makePanel() so that texts the panel sets while being built are French too.
        ScopedLanguage french (true);
        makePanel();
        loadOffers();
        panel->selectFormula (2);
        snapshot (*panel, "orders-panel-fr.png");
        makePanel();
        // Signing out comes before the refresh, so that only the offers are requested and the
        // panel is painted without a session.
        signOut();
        refreshAndWait();
        snapshot (*panel, "orders-panel-signed-out-fr.png");
    }
}
