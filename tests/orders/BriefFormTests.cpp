/*
 * Checks the brief form to the pixel at two panel widths, checks the height given to a formula's
 * content lines, and paints the form in its main states. The tests act on the fixture's panel:
 * offers are loaded, a formula is chosen by its index in them, and the resulting bounds are read
 * back or the form is painted. Calling makePanel puts a new panel in place of the current one, so
 * references to the panel must be taken after it, and offers must be loaded again.
 */
#include "OrdersFixture.h"

#include <cmath>

using namespace testing_support;

namespace
{
    // Two formulas with the same content lines: one plain, one "cover" with the exclusive option.
    const char* const layoutOffers = R"({"formules": [
        {"cle": "essentiel", "nom": "Essentiel", "nom_en": "Essential", "prix": 149,
         "paiement_en": "Payment once the brief is accepted",
         "contenu_en": ["One line", "Two"], "express": {"prix": 49, "delai": "3"}},
        {"cle": "cover", "nom": "Reprise", "nom_en": "Cover", "prix": 190, "exclusif": {"prix": 350},
         "paiement_en": "Payment once the brief is accepted",
         "contenu_en": ["One line", "Two"], "express": {"prix": 59, "delai": "4"}}]})";

    using Rect = juce::Rectangle<int>;

    // Reduces the captions to text and bounds, so that one comparison covers their wording, place,
    // number and order.
    std::vector<std::pair<juce::String, Rect>> captionsOf (const CustomPanel& panel)
    {
        std::vector<std::pair<juce::String, Rect>> result;
        for (const auto& c : panel.captions)
            result.emplace_back (c.text, c.bounds);
        return result;
    }
}

// Both cases run on one panel, the second after the first, so anything left from the wide layout
// would show in the narrow one.
TEST_F (OrdersTest, FormRowsAtAWideAndANarrowWidth)
{
    struct Case
    {
        int panelWidth, formula;
        std::vector<std::pair<juce::String, Rect>> captions;
        // Holds only the widgets that the case's formula should show; the bounds of the others,
        // such as the song fields in the wide case, are not looked at.
        std::vector<std::pair<juce::Component*, Rect>> widgets;
        Rect summary, dropZone, form;
    };

    makePanel (1100, 608);   // viewport 767 wide: W = 755
    loadOffers (layoutOffers);
    auto& p = *panel;

    // The numbers follow from W = 755: margins of 16 leave 723, and a pair of fields with a gap of
    // 10 gets (723 - 10) / 2 = 356 each, rounded down, the second at 16 + 356 + 10 = 382. The
    // price starts 10 after the send button, at 16 + 190 + 10 = 216, and takes the 523 left up to
    // 739.
    const Case wide {
        1100, 0,
        { { "Artist name", { 16, 114, 723, 18 } },
          { "Genre", { 16, 178, 356, 18 } }, { "Vocal language", { 382, 178, 356, 18 } },
          { "BPM", { 16, 242, 356, 18 } }, { "Key", { 382, 242, 356, 18 } },
          { "Your instrumental", { 16, 306, 723, 18 } },
          { "Your brief", { 16, 472, 723, 18 } },
          { "What you really don't want", { 16, 600, 723, 18 } },
          { "Ideal deadline", { 16, 684, 723, 18 } },
          { "__price__", { 216, 844, 523, 36 } } },
        { { &p.artistNameEditor, { 16, 134, 723, 32 } },
          { &p.genreBox, { 16, 198, 356, 32 } }, { &p.vocalLanguageBox, { 382, 198, 356, 32 } },
          { &p.bpmEditor, { 16, 262, 356, 32 } }, { &p.keyEditor, { 382, 262, 356, 32 } },
          { &p.chooseFileButton, { 589, 402, 150, 26 } }, { &p.linkEditor, { 16, 432, 563, 26 } },
          { &p.messageEditor, { 16, 492, 723, 96 } }, { &p.toAvoidEditor, { 16, 620, 723, 52 } },
          { &p.deadlineEditor, { 16, 704, 723, 32 } },
          { &p.expressToggle, { 12, 748, 727, 24 } }, { &p.termsToggle, { 12, 782, 727, 24 } },
          { &p.licenceButton, { 36, 810, 80, 24 } }, { &p.termsOfSaleButton, { 122, 810, 110, 24 } },
          { &p.sendButton, { 16, 844, 190, 36 } }, { &p.statusLabel, { 16, 890, 723, 54 } },
          { &p.callButton, { 16, 950, 330, 26 } } },
        { 16, 16, 723, 86 }, { 16, 326, 723, 70 }, { 0, 0, 755, 990 }
    };

    // Viewport 267 wide: the form keeps 300; the song pair and the exclusive option take room.
    const Case narrow {
        600, 1,
        { { "Artist name", { 16, 114, 268, 18 } },
          { "Song", { 16, 178, 129, 18 } }, { "By", { 155, 178, 129, 18 } },
          { "Genre", { 16, 242, 129, 18 } }, { "Vocal language", { 155, 242, 129, 18 } },
          { "BPM", { 16, 306, 129, 18 } }, { "Key", { 155, 306, 129, 18 } },
          { "Your instrumental", { 16, 370, 268, 18 } },
          { "Your brief", { 16, 536, 268, 18 } },
          { "What you really don't want", { 16, 664, 268, 18 } },
          { "Ideal deadline", { 16, 748, 268, 18 } },
          { "__price__", { 216, 936, 68, 36 } } },
        { { &p.artistNameEditor, { 16, 134, 268, 32 } },
          { &p.songEditor, { 16, 198, 129, 32 } }, { &p.originalArtistEditor, { 155, 198, 129, 32 } },
          { &p.genreBox, { 16, 262, 129, 32 } }, { &p.vocalLanguageBox, { 155, 262, 129, 32 } },
          { &p.bpmEditor, { 16, 326, 129, 32 } }, { &p.keyEditor, { 155, 326, 129, 32 } },
          { &p.chooseFileButton, { 134, 466, 150, 26 } }, { &p.linkEditor, { 16, 496, 108, 26 } },
          { &p.messageEditor, { 16, 556, 268, 96 } }, { &p.toAvoidEditor, { 16, 684, 268, 52 } },
          { &p.deadlineEditor, { 16, 768, 268, 32 } },
          { &p.exclusiveToggle, { 12, 812, 272, 24 } }, { &p.expressToggle, { 12, 840, 272, 24 } },
          { &p.termsToggle, { 12, 874, 272, 24 } },
          { &p.licenceButton, { 36, 902, 80, 24 } }, { &p.termsOfSaleButton, { 122, 902, 110, 24 } },
          { &p.sendButton, { 16, 936, 190, 36 } }, { &p.statusLabel, { 16, 982, 268, 54 } },
          { &p.callButton, { 16, 1042, 268, 26 } } },
        { 16, 16, 268, 86 }, { 16, 390, 268, 70 }, { 0, 0, 300, 1082 }
    };

    // The narrow form is 92 taller than the wide one (1082 against 990): 64 for the row with the
    // song pair and 28 for the exclusive option.
    for (const auto* c : { &wide, &narrow })
    {
        SCOPED_TRACE (c->panelWidth);
        p.setSize (c->panelWidth, 608);
        p.selectFormula (c->formula);

        EXPECT_EQ (captionsOf (p), c->captions);
        // The message prints both rectangles in readable form, which tells at once which side is
        // off.
        for (const auto& [widget, bounds] : c->widgets)
            EXPECT_EQ (widget->getBounds(), bounds) << widget->getBounds().toString() << " vs " << bounds.toString();

        EXPECT_EQ (p.summaryBox, c->summary);
        EXPECT_EQ (p.dropZone, c->dropZone);
        EXPECT_EQ (p.form.getBounds(), c->form);
    }

    // The panel still has the narrow width here. The viewport starts at 333 and takes the
    // remaining 600 - 333 = 267, and the list ends 8 above the bottom, at 322 + 278 = 600.
    EXPECT_EQ (p.ordersList.getBounds(), Rect (12, 322, 312, 608 - 330));
    EXPECT_EQ (p.formViewport.getBounds(), Rect (333, 0, 267, 608));
}

TEST_F (OrdersTest, ContentLinesTakeOneOrTwoRows)
{
    const juce::String line ("One lead vocal, written for your track");
    // Rounding up makes this the smallest whole width that holds the line, so one pixel less must
    // wrap. The font has to be the one that textLineHeight measures with, or the two exact checks
    // below lose their meaning.
    const auto width = (int) std::ceil (juce::Font (12.5f, juce::Font::plain).getStringWidthFloat (line));

    // The bullet takes 14 of the width: at width + 14 the text just fits in one row of 19, and at
    // width + 13 it needs a second row, 34 in all.
    EXPECT_EQ (textLineHeight (line, width + 14), 19) << "exactly the room behind the bullet";
    EXPECT_EQ (textLineHeight (line, width + 13), 34);
    EXPECT_EQ (textLineHeight (line + line + line + line, width), 34) << "three lines still get two rows";
    // Empty text keeps the height of one row, even when the bullet leaves no width at all.
    EXPECT_EQ (textLineHeight ({}, 14), 19);
}

TEST_F (OrdersTest, FormPaintsItsStates)
{
    const auto wav = home.folder().getChildFile ("My Beat (final).WAV");
    wav.replaceWithText (juce::String::repeatedString ("x", 1572864));   // 1.5 MB

    loadOffers();
    refreshAndWait();
    panel->selectFormula (1);
    snapshot (panel->form, "orders-form-empty-en.png");

    panel->setInstrumentalFile (wav);
    panel->exclusiveToggle.setToggleState (true, juce::dontSendNotification);
    panel->expressToggle.setToggleState (true, juce::dontSendNotification);
    snapshot (panel->form, "orders-form-file-en.png");

    // Both states are set by hand, with no upload or drag under way, so nothing changes them
    // before the picture is taken.
    panel->uploadProgress = 0.375f;
    panel->dragHover = true;
    snapshot (panel->form, "orders-form-upload-hover-en.png");

    {
        // The panel is made inside this scope so that its texts are built in French; the language
        // goes back at the closing brace, before the next panel is made.
        ScopedLanguage french (true);
        makePanel (700, 608);
        loadOffers();
        panel->selectFormula (2);
        snapshot (panel->form, "orders-form-cover-fr.png");
    }

    // No offers are loaded into this new panel, which leaves the form in its loading state.
    makePanel();
    snapshot (panel->form, "orders-form-loading-en.png");
}
