/*
 * Checks the list of a customer's orders: the stage labels, how rows follow replies and the
 * session, what a click opens and what a row paints. Replies are scripted on "mes-briefs" and
 * loaded with refreshAndWait(), after which the tests call the panel's list model methods
 * directly. Painting is compared pixel by pixel where the result can be predicted, and otherwise
 * saved as a picture.
 */
#include "OrdersFixture.h"

using namespace testing_support;

namespace
{
    // The position stays at the origin because listBoxItemClicked() is given the row number
    // separately.
    juce::MouseEvent rowClick (juce::Component& target)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &target, &target, now, {}, now, 1, false };
    }
}

TEST_F (OrdersTest, StatusLabelsInBothLanguages)
{
    struct Case { const char* etape; const char* english; const char* french; };
    // Stages are matched exactly, and whatever is not recognised reads as "Brief received". Some
    // French literals are split after an escape because the next letter, such as the "c" of
    // "criture", is a hex digit and would be taken into it.
    const Case cases[] = {
        { "attente_express", "Waiting for the express fee", "En attente du suppl\xc3\xa9ment express" },
        { "appel", "Call booked", "Appel pr\xc3\xa9vu" },
        { "ecriture", "Being written", "En cours d'\xc3\xa9" "criture" },
        { "validation", "Preview ready: your turn", "Pr\xc3\xa9-\xc3\xa9" "coute pr\xc3\xaate : \xc3\xa0 toi" },
        { "retours", "Your feedback is in", "Ta r\xc3\xa9ponse est re\xc3\xa7ue" },
        { "livre", "Delivered", "Livr\xc3\xa9" },
        { "annule", "Cancelled", "Annul\xc3\xa9" },
        { "refuse", "Not taken", "Non retenu" },
        { "recu", "Brief received", "Brief re\xc3\xa7u" },
        { "Validation", "Brief received", "Brief re\xc3\xa7u" },   // case matters
        { " livre", "Brief received", "Brief re\xc3\xa7u" },       // no trimming
        { "", "Brief received", "Brief re\xc3\xa7u" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (orderStatusLabel (c.etape), c.english) << c.etape;
        // Declared after the English check, so it covers only the French one and ends with the
        // pass.
        ScopedLanguage french (true);
        EXPECT_EQ (orderStatusLabel (c.etape), juce::String::fromUTF8 (c.french)) << c.etape;
    }
}

TEST_F (OrdersTest, OrdersFollowTheRepliesAndTheSession)
{
    refreshAndWait();
    ASSERT_EQ (panel->getNumRows(), 9) << "the stand-in's sample orders";
    EXPECT_EQ (panel->ordersList.getModel(), panel.get());
    EXPECT_EQ (panel->ordersList.getRowHeight(), 46);
    EXPECT_EQ (panel->orders[0]["etape"].toString(), "validation");

    // A failed request, a refused session included, keeps the rows and shows nothing.
    for (int status : { 500, 401 })
    {
        // A script answers one request, so it is set again for each status. Its message must not
        // reach the status label, unlike the message of a failed offers request.
        service->script ("mes-briefs", { status, R"({"message": "No."})" });
        refreshAndWait();
        EXPECT_EQ (panel->getNumRows(), 9) << status;
        EXPECT_EQ (panel->statusLabel.getText(), "") << status;
        EXPECT_EQ (loginRequests, 0) << status;
    }

    // The status is 200, so this counts as a valid answer and replaces the rows, where the
    // failures above kept them.
    service->script ("mes-briefs", { 200, R"({"briefs": "none"})" });
    refreshAndWait();
    EXPECT_EQ (panel->getNumRows(), 0) << "a reply without a list empties it";

    refreshAndWait();
    EXPECT_EQ (panel->getNumRows(), 9);

    signOut();
    // Clears the requests made while signed in, so that the count below must be zero.
    service->clearRequests();
    refreshAndWait();
    EXPECT_EQ (panel->getNumRows(), 0);
    EXPECT_EQ (requestCount ("mes-briefs"), 0u) << "signed out, the orders are not asked for";
}

TEST_F (OrdersTest, RowsOpenOnlyAWebPage)
{
    // The j delimiter is needed because the text contains a closing bracket followed by a quote,
    // which would end a plain raw string.
    service->script ("mes-briefs", { 200, R"j({"briefs": [
        {"etape": "validation", "lien": "https://shop.example/commande?ref=B-1"},
        {"etape": "livre", "lien": ""},
        {"etape": "appel", "lien": null},
        {"etape": "annule"},
        {"etape": "retours", "lien": "file:///etc/passwd"},
        {"etape": "refuse", "lien": "javascript:alert(1)"},
        {"etape": "ecriture", "lien": 42}
    ]})j" });
    refreshAndWait();
    ASSERT_EQ (panel->getNumRows(), 7);

    // Runs from one before the first row to two past the last (rows 0 to 6), since indexes without
    // an order must be ignored too.
    for (int row = -1; row <= 8; ++row)
        panel->listBoxItemClicked (row, rowClick (panel->ordersList));

    EXPECT_EQ (opened, juce::StringArray ("https://shop.example/commande?ref=B-1"));
}

TEST_F (OrdersTest, RowsPaint)
{
    // The rows differ in what they leave out: an empty title with genre and tempo given, an empty
    // English name, an unknown stage, a null link, and finally an order with no fields at all.
    service->script ("mes-briefs", { 200, R"({"briefs": [
        {"etape": "validation", "formule": "Signature", "titre": "Lueurs", "date": "2025-11-28",
         "lien": "https://shop.example/c?ref=1"},
        {"etape": "ecriture", "formule": "Essentiel", "formule_en": "Essential", "titre": "", "genre": "Afro House",
         "bpm": 124, "date": "2025-11-26", "lien": ""},
        {"etape": "Validation", "formule": "Reprise", "formule_en": "", "date": "2025-11-20", "lien": null},
        {}
    ]})" });
    refreshAndWait();
    ASSERT_EQ (panel->getNumRows(), 4);

    juce::Image rows (juce::Image::ARGB, 312, 46 * 5, true);
    {
        juce::Graphics g (rows);
        g.fillAll (palette::background);
        for (int row = 0; row < 5; ++row)   // the last one is past the orders: nothing is drawn
        {
            // setOrigin() is relative to the current origin. Without restoring it the offsets
            // would add up, and row 2 would land at 46 + 92 = 138 instead of 92.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (0, 46 * row);
            panel->paintListBoxItem (row, g, 312, 46, row == 1);
        }
    }

    juce::File file ("/tmp/orders-rows-en.png");
    // Removed first because FileOutputStream would append to the picture of an earlier run.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (rows, out);

    // Nothing at all beyond the orders: the fifth band keeps the background.
    for (int x = 0; x < 312; x += 7)
        for (int y = 46 * 4; y < 46 * 5; y += 5)
            ASSERT_EQ (rows.getPixelAt (x, y), palette::background) << x << ", " << y;

    snapshot (*panel, "orders-panel-rows-en.png");
}

TEST_F (OrdersTest, TheLinkMarkFollowsAnyTextLinkEvenOneThatOpensNothing)
{
    // The lien values are raw JSON, so null and 42 keep their types. The mark depends only on the
    // value being text: an empty string gets one, a number does not.
    struct Case { const char* lien; bool marked; };
    const Case cases[] = { { R"("https://shop.example/c?ref=1")", true }, { R"("")", true },
                           { R"j("javascript:alert(1)")j", true }, { "null", false }, { "42", false } };

    std::string briefs;
    for (const auto& c : cases)
        briefs += std::string (briefs.empty() ? "" : ", ") + R"({"etape": "livre", "date": "2025-11-28", "lien": )" + c.lien + "}";

    service->script ("mes-briefs", { 200, R"({"briefs": [)" + briefs + "]}" });
    refreshAndWait();
    ASSERT_EQ (panel->getNumRows(), (int) std::size (cases));

    const int width = 312, height = 46;
    // The right half of the row less a 6 pixel margin: x from 156 to 306, y from 24 to 40.
    const juce::Rectangle<int> statusArea (width / 2, 24, width / 2 - 6, 16);

    // The status as the row should draw it, alone on the list's background.
    const auto expectedStatus = [&] (bool marked)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (palette::background);
        g.setColour (palette::textDim);
        // Font, colour, justification and area must equal those used by paintListBoxItem(), as the
        // comparison below allows no differing pixel.
        g.setFont (juce::Font (11.5f, juce::Font::plain));
        g.drawText (orderStatusLabel ("livre") + (marked ? "  >" : ""), statusArea, juce::Justification::centredRight, true);
        return image;
    };

    for (int row = 0; row < (int) std::size (cases); ++row)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            g.fillAll (palette::background);
            // Painted as not selected, to match the plain background of the expected picture.
            panel->paintListBoxItem (row, g, width, height, false);
        }

        const auto expected = expectedStatus (cases[row].marked);
        // Only the status area is compared, so the date and the other texts of the row do not
        // affect the count.
        int differing = 0;
        for (int y = statusArea.getY(); y < statusArea.getBottom(); ++y)
            for (int x = statusArea.getX(); x < statusArea.getRight(); ++x)
                differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0) << cases[row].lien;
    }

    // The mark promises nothing: only the web page opens.
    for (int row = 0; row < (int) std::size (cases); ++row)
        panel->listBoxItemClicked (row, rowClick (panel->ordersList));

    EXPECT_EQ (opened, juce::StringArray ("https://shop.example/c?ref=1"));
}
