/*
 * Shows the formulas on offer as cards with the user's orders under them, and the scrolling order
 * form to their right. requestOffersAndBriefs fetches the data; onOffers stores the reply in
 * offers and calls selectFormula, which sets the widgets that depend on the formula, lays the form
 * out and repaints. A click on a card enters at selectFormula too. The form and the price read
 * offers through selectedFormula, an index that may have no formula behind it. The cards are
 * painted and are not components, so mouseUp finds them by position.
 */
#include "CustomPanel.h"

#include "views/look/Look.h"

namespace
{
    // The width of the cards' column; the form's viewport starts one pixel to its right.
    constexpr int columnWidth = 332;

    bool isJsonObject (const juce::var& value)     { return value.getDynamicObject() != nullptr; }

    juce::String text (const juce::var& value)     { return value.toString(); }
    // A missing field is a void var, which converts to 0, so an absent price adds nothing.
    double number (const juce::var& value)         { return static_cast<double> (value); }

    // Cards are 84 high and 8 apart: index 0 covers y 16 to 100, index 1 covers 108 to 192, index
    // 2 covers 200 to 284. paint repeats these numbers and mouseUp tests clicks against this area,
    // so they must change together.
    juce::Rectangle<int> cardArea (int index)      { return { 16, 16 + 92 * index, 300, 84 }; }
}

// When the interface is not French, the key with _en added is tried first (nom_en for nom), and an
// empty or missing text falls back to the plain key. Anything that is not an object gives an empty
// string.
juce::String localisedField (const juce::var& object, const juce::String& key)
{
    if (! isJsonObject (object))
        return {};

    if (! frenchInterface)
    {
        const auto english = text (object[juce::Identifier (key + "_en")]);

        if (english.isNotEmpty())
            return english;
    }

    return text (object[juce::Identifier (key)]);
}

//==============================================================================
CustomPanel::CustomPanel (LibraryProcessor& processorToUse, std::function<void()> needLogin)
    : processor (processorToUse),
      onNeedLogin (std::move (needLogin))
{
    // The form is a member of this panel, so the viewport is told not to delete it.
    formViewport.setViewedComponent (&form, false);
    formViewport.setScrollBarsShown (true, false);
    formViewport.setScrollBarThickness (8);
    addAndMakeVisible (formViewport);

    ordersList.setColour (juce::ListBox::backgroundColourId, palette::background);
    ordersList.setRowHeight (46);
    ordersList.updateContent();
    addAndMakeVisible (ordersList);

    const std::pair<juce::TextEditor*, juce::String> placeholders[] = {
        { &artistNameEditor,     localised ("Your artist name", "Ton nom d'artiste") },
        { &songEditor,           localised ("Song to cover", "Chanson \xc3\xa0 reprendre") },
        { &originalArtistEditor, localised ("Original artist", "Artiste d'origine") },
        { &bpmEditor,            "124" },
        { &keyEditor,            localised ("e.g. Am", "ex. Am") },
        { &deadlineEditor,       localised ("e.g. end of November", "ex. fin novembre") },
        { &linkEditor,           localised ("Optional: a link (Drive, WeTransfer, SoundCloud)",
                                            "Facultatif : un lien (Drive, WeTransfer, SoundCloud)") },
        { &messageEditor,        localised ("Mood, references, story, what the vocal should feel like...",
                                            "Ambiance, r\xc3\xa9" "f\xc3\xa9rences, histoire, ce que la voix doit faire ressentir...") },
        { &toAvoidEditor,        localised ("Optional", "Facultatif") },
    };

    for (auto& [editor, placeholder] : placeholders)
        styleTextEditor (*editor, placeholder);

    for (auto* editor : { &messageEditor, &toAvoidEditor })
    {
        editor->setMultiLine (true, true);
        editor->setReturnKeyStartsNewLine (true);
    }

    // Seven characters of digits and hyphens leave room for a range such as 120-128.
    bpmEditor.setInputRestrictions (7, "0123456789-");

    styleComboBox (genreBox);
    styleComboBox (vocalLanguageBox);

    const char* genres[] = { "Melodic Techno", "Afro House", "Progressive House", "House", "Techno", "Trance",
                             "Future Bass", "Drum & Bass", "Dubstep", "Electro Pop", "Pop" };
    // Ids start at 1 because a combo box uses 0 for no selection. genreKey turns them into keys by
    // position, so a genre added here needs its key at the same place there; 100 lies beyond that
    // table and gives autre.
    int genreId = 1;
    for (auto* genre : genres)
        genreBox.addItem (genre, genreId++);
    genreBox.addItem (localised ("Other", "Autre"), 100);
    genreBox.setSelectedId (1, juce::dontSendNotification);

    vocalLanguageBox.addItem (localised ("English", "Anglais"), 1);
    vocalLanguageBox.addItem (localised ("French", "Fran\xc3\xa7" "ais"), 2);
    vocalLanguageBox.addItem (localised ("French and English", "Fran\xc3\xa7" "ais et anglais"), 3);
    // The first choice follows the interface's language; vocalLanguageKey relies on these ids.
    vocalLanguageBox.setSelectedId (frenchInterface ? 2 : 1, juce::dontSendNotification);

    for (auto* toggle : { &exclusiveToggle, &expressToggle, &termsToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, palette::text);
        toggle->setColour (juce::ToggleButton::tickColourId, palette::accentLight);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, palette::border);
        toggle->onClick = [this] { form.repaint(); };   // the price line follows the options
    }

    termsToggle.setButtonText (localised ("I accept the terms, the licence and the terms of sale",
                                          "J'accepte les conditions, la licence et les CGV"));

    licenceButton.setButtonText ("Licence");
    termsOfSaleButton.setButtonText (localised ("Terms of sale", "CGV"));
    callButton.setButtonText (localised ("Rather talk first? Book a 15-min call",
                                         "Plut\xc3\xb4t en parler ? R\xc3\xa9serve un appel de 15 min"));
    chooseFileButton.setButtonText (localised ("Choose a file...", "Choisir un fichier..."));
    sendButton.setButtonText (localised ("Send my brief", "Envoyer mon brief"));

    for (auto* button : { &licenceButton, &termsOfSaleButton, &callButton, &chooseFileButton })
        styleTabButton (*button, false);
    styleTabButton (sendButton, true);   // the send button wears the selected look

    licenceButton.onClick     = [this] { openFormulaLicence(); };
    termsOfSaleButton.onClick = [this] { openTermsOfSale(); };
    callButton.onClick        = [this] { openCallBooking(); };
    chooseFileButton.onClick  = [this] { chooseInstrumentalFile(); };
    sendButton.onClick        = [this] { onSendBriefClicked(); };

    statusLabel.setColour (juce::Label::textColourId, palette::textDim);
    statusLabel.setFont (juce::Font (12.5f, juce::Font::plain));
    statusLabel.setJustificationType (juce::Justification::topLeft);

    // These become children of the form, not of the panel, so that they scroll with it. They all
    // start visible; selectFormula later hides what the chosen formula has no use for.
    juce::Component* formWidgets[] = {
        &artistNameEditor, &songEditor, &originalArtistEditor, &bpmEditor, &keyEditor,
        &deadlineEditor, &linkEditor, &messageEditor, &toAvoidEditor,
        &genreBox, &vocalLanguageBox,
        &exclusiveToggle, &expressToggle, &termsToggle,
        &licenceButton, &termsOfSaleButton, &callButton, &chooseFileButton, &sendButton,
        &statusLabel,
    };

    for (auto* widget : formWidgets)
        form.addAndMakeVisible (widget);

    // onSendBriefClicked stores the name under this same key.
    artistNameEditor.setText (processor.client.settings->getValue ("artist_name"), juce::dontSendNotification);
}

// Requests may still be running. Their callbacks share this flag and leave the panel alone once it
// is false.
CustomPanel::~CustomPanel()
{
    *aliveFlag = false;
}

//==============================================================================
void CustomPanel::refreshOffersAndBriefs()
{
    requestOffersAndBriefs (true);
}

void CustomPanel::requestOffersAndBriefs (bool reportOffersFailure)
{
    auto alive = aliveFlag;

    processor.client.fetchOffers ([this, alive, reportOffersFailure] (bool ok, const juce::var& json, const juce::String& error)
    {
        if (*alive)
            onOffers (ok, json, error, reportOffersFailure);
    });

    if (processor.client.token.isNotEmpty())
    {
        // The error text is dropped here: onOrders learns only whether the request succeeded.
        processor.client.fetchMyBriefs ([this, alive] (bool ok, const juce::var& json, const juce::String&)
        {
            if (*alive)
                onOrders (ok, json);
        });
    }
    else
    {
        // Without a session, orders fetched during an earlier one must not stay on screen.
        orders.clear();
        ordersList.updateContent();
        repaint();
    }
}

void CustomPanel::onOffers (bool ok, const juce::var& json, const juce::String& error, bool reportFailure)
{
    if (! ok)
    {
        if (reportFailure)
            statusLabel.setText (error.replace ("session:", ""), juce::dontSendNotification);
        return;
    }

    offers = json;
    // The index is the same but the data is new, so the button texts, prices and layout are
    // rebuilt. If the new list is too short for the index, the form falls back to its loading
    // text.
    selectFormula (selectedFormula);
}

// Gives a void var before the offers arrive or when the index is out of range. Callers can go on
// reading fields from it, as the fields of a void var are void too.
juce::var CustomPanel::formulaAt (int index) const
{
    const auto& formulas = offers["formules"];

    if (! formulas.isArray() || ! juce::isPositiveAndBelow (index, formulas.size()))
        return {};

    return formulas[index];
}

juce::StringArray CustomPanel::contentLines (const juce::var& formula)
{
    juce::StringArray lines;
    // Reads one language's list with no fallback to the other, unlike localisedField; a value that
    // is not an array gives no lines.
    const auto& items = formula[frenchInterface ? "contenu" : "contenu_en"];

    if (auto* array = items.getArray())
        for (const auto& item : *array)
            lines.add (text (item));

    return lines;
}

void CustomPanel::selectFormula (int index)
{
    selectedFormula = index;
    const auto f = formulaAt (index);

    // Visibility has to be settled before layoutForm runs below, because the layout leaves out the
    // hidden song fields and the hidden exclusive toggle.
    const bool cover = text (f["cle"]) == "cover";
    songEditor.setVisible (cover);
    originalArtistEditor.setVisible (cover);

    exclusiveToggle.setVisible (isJsonObject (f["exclusif"]));
    // The exclusive price is a full price, so the button shows the difference: 250 against a basic
    // 100 gives +150.
    exclusiveToggle.setButtonText (localised ("Exclusive: this vocal is yours alone",
                                              "Exclusif : cette voix n'est qu'\xc3\xa0 toi")
                                   + "  (+" + formatPrice (number (f["exclusif"]["prix"]) - number (f["prix"])) + ")");

    // The express price, by contrast, is already an extra and is shown without a subtraction.
    const auto& express = f["express"];
    expressToggle.setButtonText (localised ("Express: preview in ", "Express : pr\xc3\xa9-\xc3\xa9" "coute sous ")
                                 + text (express["delai"]) + localised (" days", " jours")
                                 + "  (+" + formatPrice (number (express["prix"])) + ")");

    layoutForm();
    repaint();
}

juce::String CustomPanel::priceForSelection() const
{
    const auto f = formulaAt (selectedFormula);

    if (! isJsonObject (f))
        return {};

    // A tick survives when a formula without exclusivity hides the toggle, so visibility counts
    // too.
    const bool exclusive = exclusiveToggle.isVisible() && exclusiveToggle.getToggleState();
    auto total = exclusive ? number (f["exclusif"]["prix"]) : number (f["prix"]);

    // The exclusive price has replaced the basic one by now, while express is added and has its
    // own figure for exclusive orders. With prix 100, an exclusive price of 250 and a
    // prix_exclusif of 40, both options together come to 290.
    if (expressToggle.getToggleState())
        total += number (f["express"][exclusive ? "prix_exclusif" : "prix"]);

    return formatPrice (total);
}

//==============================================================================
void CustomPanel::openFormulaLicence()
{
    // The button can be clicked before any offers have come, so the index is checked first.
    const auto& formulas = offers["formules"];

    if (formulas.isArray() && juce::isPositiveAndBelow (selectedFormula, formulas.size()))
        openInBrowser (text (formulas[selectedFormula]["licence"]));
}

void CustomPanel::openTermsOfSale()
{
    openInBrowser (text (offers["cgv"]));
}

void CustomPanel::openCallBooking()
{
    openInBrowser (text (offers["appel"]));
}

//==============================================================================
void CustomPanel::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);

    g.setColour (palette::border);
    g.fillRect (columnWidth, 0, 1, getHeight());

    // Null until the offers arrive; until then the column shows no cards.
    if (auto* formulas = offers["formules"].getArray())
    {
        const juce::Font titleFont (15.0f, juce::Font::bold);
        const juce::Font summaryFont (12.0f, juce::Font::plain);

        for (int i = 0; i < formulas->size(); ++i)
        {
            const int y = 16 + 92 * i;

            // However many formulas the service sends, only those in view cost anything.
            if (! g.clipRegionIntersects (cardArea (i)))
                continue;

            const auto& f = formulas->getReference (i);
            const bool chosen = i == selectedFormula;

            g.setColour (chosen ? palette::panel : palette::background);
            g.fillRoundedRectangle (16.0f, (float) y, 300.0f, 84.0f, 10.0f);

            g.setColour (chosen ? palette::accentLight : palette::border);
            g.drawRoundedRectangle (16.5f, (float) y + 0.5f, 299.0f, 83.0f, 10.0f, chosen ? 2.0f : 1.0f);

            // The name and the price share this row, one at each end, with 14 pixels between the
            // row and the card's edge on both sides.
            const juce::Rectangle<int> titleRow (30, y + 10, 272, 22);
            g.setFont (titleFont);
            g.setColour (palette::text);
            g.drawText (localisedField (f, "nom"), titleRow, juce::Justification::centredLeft, true);

            g.setColour (palette::accentLight);
            g.drawText (localised ("from ", "d\xc3\xa8s ") + formatPrice (number (f["prix"])),
                        titleRow, juce::Justification::centredRight, true);

            g.setFont (summaryFont);
            g.setColour (palette::textDim);
            g.drawFittedText (localisedField (f, "resume"), { 30, y + 32, 272, 42 }, juce::Justification::topLeft, 2);
        }
    }

    g.setColour (palette::textDim);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    // Sits between the third card, which ends at 284, and the list, which starts at 322.
    g.drawText (localised ("MY ORDERS", "MES COMMANDES"), 16, 300, 300, 18, juce::Justification::centredLeft, true);
}

void CustomPanel::paintOverChildren (juce::Graphics& g)
{
    // The hint lies inside the list, so it is drawn over the list's background.
    if (! orders.isEmpty())
        return;

    // The list is empty both for a signed-in user without orders and for one who is signed out;
    // the token tells them apart.
    const auto hint = processor.client.token.isNotEmpty()
        ? localised ("Your briefs and their progress show up here.",
                     "Tes briefs et leur avancement s'affichent ici.")
        : localised ("Sign in to send a brief and follow it here.",
                     "Connecte-toi pour envoyer un brief et le suivre ici.");

    g.setColour (palette::textDim);
    g.setFont (juce::Font (12.5f, juce::Font::plain));
    g.drawFittedText (hint, { 16, 324, 300, 40 }, juce::Justification::topLeft, 2);
}

void CustomPanel::mouseUp (const juce::MouseEvent& event)
{
    // Three cards fit above the orders heading. A click before the offers arrive still sets the
    // index, and onOffers then selects that formula.
    for (int i = 0; i < 3; ++i)
    {
        if (cardArea (i).contains (event.getPosition()))
        {
            selectFormula (i);
            return;
        }
    }
}

void CustomPanel::resized()
{
    ordersList.setBounds (12, 322, 312, getHeight() - 330);
    formViewport.setBounds (columnWidth + 1, 0, juce::jmax (0, getWidth() - (columnWidth + 1)), getHeight());
    // Must come after the viewport's bounds, since the form takes its width from them.
    layoutForm();
}

void CustomPanel::fileDragEnter (const juce::StringArray&, int, int)
{
    // The form reads this flag when it paints the drop zone, and repainting the panel covers the
    // form as well.
    dragHover = true;
    repaint();
}

void CustomPanel::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}
