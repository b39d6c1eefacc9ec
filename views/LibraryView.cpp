/*
 * Builds the main view, lays it out and switches it between the store, My library and the
 * made-to-order page, with the sign-in card on top when needed. Page switches go through setMode()
 * or showMadeToOrder(), which stop the preview, drop any waiting action and set what is visible
 * before laying out. Late replies and posted messages check an alive flag or a SafePointer before
 * they touch the view. An action that waits for a sign-in moves from pendingPackId to
 * resumePackId, tied to the catalogue request sent after that sign-in.
 */
#include "LibraryView.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

namespace
{
    // Shared by paint() and resized(): the border is drawn on the last row, y 51, and margins of
    // 10 px above and below leave 32 px for the controls.
    constexpr int headerHeight = 52;
}

//==============================================================================
LibraryView::LibraryView (LibraryProcessor& p, std::function<void()> rebuild)
    : processor (p),
      onRebuildRequested (std::move (rebuild)),
      languageButton (frenchInterface ? "EN" : "FR"),
      helpButton ("?"),
      storeTab (localised ("Store", "Boutique")),
      libraryTab (localised ("My library", "Ma biblioth\xc3\xa8que")),
      customTab (localised ("Made to order", "Sur mesure")),
      signOutButton (localised ("Sign out", "D\xc3\xa9" "connexion")),
      accountButton (localised ("My account", "Mon compte")),
      storeDetail (p),
      soundsPanel (p, [this] { onSessionExpired(); }),
      customPanel (p, [this] { showLogin(); }),
      aliveFlag (makeAliveFlag())
{
    setLookAndFeel (&look);
    processor.client.addSessionListener (&sessionWatch);
    // The true includes nested children, so that the pointer entering a button counts as entering
    // the view.
    addMouseListener (&tooltips, true);

    addAndMakeVisible (storeTab);
    addAndMakeVisible (libraryTab);
    addAndMakeVisible (customTab);
    addAndMakeVisible (signOutButton);
    addAndMakeVisible (accountButton);
    addAndMakeVisible (languageButton);
    addAndMakeVisible (helpButton);

    helpButton.setTooltip (localised ("Help", "Aide"));
    helpButton.onClick = [this] { openHelpPage(); };

    addChildComponent (updateButton);
    updateButton.onClick = [this] { openPluginPage(); };

    // The reply may come after the view has been deleted, so the lambda holds its own copy of the
    // flag and touches `this` only when the flag is still true.
    processor.client.checkForUpdate ([this, alive = aliveFlag] (juce::String version)
    {
        if (*alive)
            onUpdateVersion (version);
    });

    addChildComponent (customPanel);

    customTab.onClick = [this] { showMadeToOrder(); };
    accountButton.onClick = [this] { openAccountPage(); };

    // The tooltip speaks the language the button switches to.
    languageButton.setTooltip (frenchInterface ? "Switch to English"
                                               : juce::String::fromUTF8 ("Passer en fran\xc3\xa7" "ais"));
    languageButton.onClick = [this] { toggleLanguage(); };

    storeTab.onClick = [this] { setMode (true); };
    libraryTab.onClick = [this] { setMode (false); };
    signOutButton.onClick = [this] { onSignOutClicked(); };

    styleTextEditor (searchBox, localised ("Search packs and sounds", "Rechercher packs et sons"));
    searchBox.onTextChange = [this] { onSearchChanged(); };
    addAndMakeVisible (searchBox);

    emailLabel.setColour (juce::Label::textColourId, palette::textDim);
    emailLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    emailLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (emailLabel);

    filterBar.onChanged = [this] { rebuildGrid(); };
    addAndMakeVisible (filterBar);

    packGrid.onSelect = [this] (const juce::String& id)
    {
        // Choosing another pack leaves the one whose action waits for the catalogue.
        if (id != resumePackId)
            resumePackId = {};

        showPack (id);
    };
    packGrid.onTilesInViewChanged = [this] { coverLoader.preferFirst (packGrid.idsInView()); };
    addAndMakeVisible (packGrid);
    addChildComponent (storeDetail);
    addChildComponent (soundsPanel);

    storeDetail.onAction = [this] (const StorePack& pack) { onActionButton (pack); };
    storeDetail.onOpenInLibrary = [this] (const StorePack& pack) { openInLibrary (pack); };

    writeLog (juce::String ("editor opened, signed in: ") + (processor.client.token.isNotEmpty() ? "yes" : "no"));

    refreshCatalogue();
    // Without a session the view opens on the store, because My library would open the sign-in
    // card at once. The call also gives the first tab styles, grid and layout, so it comes after
    // all the wiring above.
    setMode (processor.client.token.isEmpty());
}

LibraryView::~LibraryView()
{
    *aliveFlag = false;
    // The client belongs to the processor and lives on after this view; a listener left behind
    // would be called on a deleted object.
    processor.client.removeSessionListener (&sessionWatch);
    removeMouseListener (&tooltips);
    // `look` is a member of this view, and JUCE requires a component to let go of its look before
    // that look is destroyed.
    setLookAndFeel (nullptr);

    // The loader goes before the grid.
    packGrid.onTilesInViewChanged = nullptr;
}

void LibraryView::TooltipsWhileHovered::mouseEnter (const juce::MouseEvent&)
{
    // Each move onto another child enters again, so an existing window is kept.
    if (window == nullptr)
        window = std::make_unique<juce::TooltipWindow> (&view);
}

void LibraryView::TooltipsWhileHovered::mouseExit (const juce::MouseEvent&)
{
    // Moving from one child to another leaves one and enters the next.
    if (! view.isMouseOverOrDragging (true))
        window.reset();
}

//==============================================================================
void LibraryView::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.fillAll (palette::background);

    if (w > 0)
    {
        g.setColour (palette::border);
        g.fillRect (0, headerHeight - 1, w, 1);
    }

    juce::AttributedString logo;
    logo.append ("plimso.", juce::Font (20.0f, juce::Font::bold), palette::text);
    logo.append (juce::String::fromUTF8 ("tov\xc3\xa9l"), juce::Font (20.0f, juce::Font::bold), palette::accentLight);
    logo.append (" library", juce::Font (20.0f, juce::Font::plain), palette::textDim);
    logo.setJustification (juce::Justification::centredLeft);
    logo.draw (g, juce::Rectangle<int> (16, 0, juce::jmax (0, w - 32), juce::jmin (h, headerHeight)).toFloat());
}

// Reads the visibility of the update and sign-out buttons and whether a card exists, so it must
// run after any of these change. Tabs and buttons are cut first, the search box then gets up to
// 320 px, and the e-mail appears only if 120 px remain beyond that and a 12 px gap. Signed in, in
// English and with no update button, a width of 1300 leaves 476: search 320, e-mail 144. A width
// of 1100 leaves 276: the search takes it all and the e-mail is hidden.
void LibraryView::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool french = frenchHeader;

    // Header: every cut takes what it asks for or what is left, whichever is smaller.
    const int t = juce::jmin (h, headerHeight);
    juce::Rectangle<int> row (12, 10, juce::jmax (0, w - 24), juce::jmax (0, t - 20));

    row.removeFromLeft (190); // the logo, painted
    storeTab.setBounds (row.removeFromLeft (76));
    row.removeFromLeft (6);
    libraryTab.setBounds (row.removeFromLeft (french ? 130 : 100));
    row.removeFromLeft (6);
    customTab.setBounds (row.removeFromLeft (french ? 100 : 116));

    languageButton.setBounds (row.removeFromRight (40));
    row.removeFromRight (6);
    helpButton.setBounds (row.removeFromRight (32));
    row.removeFromRight (6);

    if (updateButton.isVisible())
    {
        updateButton.setBounds (row.removeFromRight (french ? 112 : 84));
        row.removeFromRight (6);
    }

    // The button's visibility stands for the session here; updateTabStates() sets it from the
    // token.
    const bool signedInButtons = signOutButton.isVisible();

    if (signedInButtons)
    {
        signOutButton.setBounds (row.removeFromRight (96));
        row.removeFromRight (6);
        accountButton.setBounds (row.removeFromRight (french ? 104 : 96));
        row.removeFromRight (8);
    }

    row.removeFromLeft (16);
    const int r = row.getWidth();
    const int s = juce::jlimit (0, 320, r);
    const int roomForEmail = r - s - 12;

    emailLabel.setVisible (signedInButtons && roomForEmail >= 120);

    if (emailLabel.isVisible())
    {
        emailLabel.setBounds (row.removeFromRight (juce::jmin (180, roomForEmail)));
        row.removeFromRight (12);
    }

    searchBox.setBounds (row.removeFromRight (juce::jmin (s, row.getWidth())));

    // Body
    filterBar.setBounds (0, t, w, juce::jmin (48, h - t));
    const int b = t + filterBar.getHeight();

    // Two fifths of the width, held between 360 and 520: a width of 1100 gives a detail pane of
    // 440 and a grid of 660. The outer jmin keeps the grid's width from going negative in a very
    // narrow view.
    const int d = juce::jmin (w, juce::jlimit (360, 520, w * 2 / 5));
    const juce::Rectangle<int> detail (w - d, b, d, h - b);
    const juce::Rectangle<int> grid (0, b, w - d, h - b);

    storeDetail.setBounds (detail);
    soundsPanel.setBounds (detail);
    packGrid.setBounds (grid);

    const auto body = grid.getUnion (detail);
    // This page starts right under the header, over the filter bar's strip, because
    // showMadeToOrder() hides the bar. A sign-in card on that page does the same; on the others it
    // leaves the bar uncovered.
    customPanel.setBounds (body.withTop (headerHeight));

    if (loginPanel != nullptr)
        loginPanel->setBounds (madeToOrder ? body.withTop (headerHeight) : body);
}

//==============================================================================
void LibraryView::setMode (bool store)
{
    processor.stopPreview();
    dropPendingAction();

    storeMode = store;
    madeToOrder = false;
    // Deletes the card, which is why a card's success handler reaches this method through a posted
    // message and not directly.
    loginPanel.reset();

    customPanel.setVisible (false);
    filterBar.setVisible (true);
    packGrid.setVisible (true);
    searchBox.setVisible (true);
    storeDetail.setVisible (store);
    soundsPanel.setVisible (! store);

    if (! store)
    {
        // Without a session the list is not requested; the card opens instead, and its success
        // comes back here through onSignedInToLibrary().
        if (processor.client.token.isEmpty())
            openLoginPanel (&LibraryView::onSignedInToLibrary);
        else
        {
            refreshLibrary();
        }
    }

    updateTabStates();
    rebuildGrid();
    // Passed as a copy, so that the reference showPack() receives is not the grid's own field.
    showPack (juce::String (packGrid.selectedId));
    // Comes last because the card and the header buttons may have appeared or gone above, and both
    // change the layout.
    resized();
}

// At most one tab is selected: madeToOrder outranks storeMode, which keeps its value under the
// made-to-order page. The buttons shown or hidden here change the header's widths, so each caller
// runs resized() afterwards.
void LibraryView::updateTabStates()
{
    styleTabButton (storeTab, storeMode && ! madeToOrder);
    styleTabButton (libraryTab, ! storeMode && ! madeToOrder);
    styleTabButton (customTab, madeToOrder);

    // The other header buttons look like tabs: unselected, and the update button selected.
    for (auto* button : { &accountButton, &signOutButton, &languageButton, &helpButton })
        styleTabButton (*button, false);

    styleTabButton (updateButton, true);

    const bool signedIn = processor.client.token.isNotEmpty();
    signOutButton.setVisible (signedIn);
    accountButton.setVisible (signedIn);
    emailLabel.setText (signedIn ? processor.client.email : juce::String(), juce::dontSendNotification);
}

void LibraryView::showMadeToOrder()
{
    processor.stopPreview();
    dropPendingAction();
    loginPanel.reset();
    // storeMode is left as it was, so code that asks for the current page has to test madeToOrder
    // as well.
    madeToOrder = true;

    for (auto* c : std::initializer_list<juce::Component*> { &filterBar, &packGrid, &searchBox, &storeDetail, &soundsPanel })
        c->setVisible (false);

    customPanel.setVisible (true);
    customPanel.refreshOffersAndBriefs();

    updateTabStates();
    resized();
}

void LibraryView::onSearchChanged()
{
    rebuildGrid();
    // The panel filters by its own copy of the text, so the copy is set before its rows are
    // rebuilt.
    soundsPanel.searchText = searchBox.getText();
    soundsPanel.rebuildRows();
}

void LibraryView::openInLibrary (const StorePack& pack)
{
    const auto id = pack.id; // the pack may live in the list that the mode switch rebuilds
    setMode (false);
    // Selected after the switch, since setMode() rebuilds the grid and shows the pack that was
    // selected before.
    packGrid.setSelectedId (id);
    showPack (id);
}

//==============================================================================
std::unique_ptr<LoginPanel> LibraryView::makeLoginPanel (void (LibraryView::*handler)())
{
    // Posted, so that no panel is deleted from inside its own callback.
    const auto post = [self = juce::Component::SafePointer<LibraryView> (this)] (void (LibraryView::*h)())
    {
        return [self, h]
        {
            juce::MessageManager::callAsync ([self, h]
            {
                // The view can be deleted between the post and the delivery, for instance by a
                // language switch; the SafePointer is then null and the sign-in is not handled
                // here.
                if (self != nullptr)
                    (self.getComponent()->*h)();
            });
        };
    };

    return std::make_unique<LoginPanel> (processor.client, post (handler));
}

// Replaces any card already up. The new one has no bounds yet: the caller must run resized()
// afterwards.
void LibraryView::openLoginPanel (void (LibraryView::*handler)())
{
    loginPanel = makeLoginPanel (handler);
    addAndMakeVisible (*loginPanel);
    loginPanel->focusField();
}

void LibraryView::showLogin()
{
    // This handler resumes a waiting pack action, unlike the one used for My library, which only
    // opens the library.
    openLoginPanel (&LibraryView::onSignedIn);
    resized();
}

void LibraryView::SessionWatch::signedIn (int attempt)
{
    // The card that made this attempt signs the view in itself, resuming what waited for it.
    if (view.loginPanel != nullptr && view.loginPanel->attempt == attempt)
        return;

    // Any other view of this client, or this one once its card has gone (left, or rebuilt by a
    // language switch), takes the signed-in state where it is. Posted: the card that is being
    // answered may go.
    juce::Component::SafePointer<LibraryView> self (&view);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->onSignedInAfterLeaving();
    });
}

void LibraryView::onSignedIn()
{
    // Copied first, because both page switches below clear the field.
    const auto packId = pendingPackId;
    pendingPackId = {};

    if (madeToOrder)
    {
        showMadeToOrder();
        refreshCatalogue();
        return;
    }

    // A waiting pack leads back to the store, where its action can go on; with none waiting, the
    // user lands in My library.
    setMode (packId.isNotEmpty());

    // The catalogue held now predates the session: the action resumes on the reply to the
    // request sent now, and on no later one.
    refreshCatalogue();
    // Set only now, since setMode() has just emptied it. The request counter is likewise read
    // after the request above, so that it names that request.
    resumePackId = packId;
    resumeRequest = catalogueRequestsSent;
}

void LibraryView::onSignedInToLibrary()
{
    setMode (false);
    refreshCatalogue();
}

// Both setMode() and showMadeToOrder() remove the card and redo the header. The store page does
// those steps by hand, without setMode() and the stopped preview and new grid it brings.
void LibraryView::onSignedInAfterLeaving()
{
    dropPendingAction();

    if (madeToOrder)
        showMadeToOrder();
    else if (! storeMode)
        setMode (false);
    else
    {
        loginPanel.reset();
        updateTabStates();
        resized();
    }

    refreshCatalogue();
}

// The two ids are the two stages of one wait, before the sign-in and after it, so they are cleared
// together.
void LibraryView::dropPendingAction()
{
    pendingPackId = {};
    resumePackId = {};
}

void LibraryView::onSignOutClicked()
{
    processor.stopPreview();
    dropPendingAction();
    processor.client.signOut();
    // clearQuick() empties the array but keeps its storage; the next call gives that back.
    ownedPacks.clearQuick();
    ownedPacks.minimiseStorageOverheads();
    // With the session gone, this opens My library with a new sign-in card.
    setMode (false);
    refreshCatalogue();
}

void LibraryView::onSessionExpired()
{
    juce::Component::SafePointer<LibraryView> self (this);
    // Posted, because the call comes from the sounds panel, which should finish reporting its
    // refusal before the sign-out changes it. If three requests are refused, three messages are
    // queued: the first signs out, and the other two find the token empty and return.
    juce::MessageManager::callAsync ([self]
    {
        // The first refusal ends the session; the others of the same session find it ended.
        if (self == nullptr || self->processor.client.token.isEmpty())
            return;

        // The sign-out shows itself in My library (showSignedOut); elsewhere My library opens.
        self->processor.client.signOut();

        if (self->storeMode || self->madeToOrder)
            self->setMode (false);
    });
}

void LibraryView::showSignedOut()
{
    updateTabStates();

    if (! storeMode && ! madeToOrder)
    {
        if (loginPanel == nullptr)
            openLoginPanel (&LibraryView::onSignedInToLibrary);

        // Without a session the sounds panel asks for nothing: a refusal would only come back.
        rebuildGrid();
        showPack (juce::String (packGrid.selectedId));
    }

    // Needed on every page, since the account and sign-out buttons and the e-mail have left the
    // header.
    resized();
}

std::unique_ptr<juce::ComponentTraverser> LibraryView::createKeyboardFocusTraverser()
{
    if (loginPanel == nullptr)
        return juce::Component::createKeyboardFocusTraverser();

    // The card's own controls go round among themselves (it is a focus container); from
    // anywhere else in the view, Tab and the default focus lead into the card.
    struct IntoTheCard final : juce::KeyboardFocusTraverser
    {
        explicit IntoTheCard (juce::Component& c) : card (c) {}

        juce::Component* getDefaultComponent (juce::Component*) override     { return first (true); }
        juce::Component* getNextComponent (juce::Component*) override        { return first (true); }
        juce::Component* getPreviousComponent (juce::Component*) override    { return first (false); }
        std::vector<juce::Component*> getAllComponents (juce::Component*) override
        {
            // Ignores the component passed in and lists the card's controls, so that wherever the
            // focus was, the search starts inside the card.
            return juce::KeyboardFocusTraverser::getAllComponents (&card);
        }

        juce::Component* first (bool forwards)
        {
            const auto all = getAllComponents (&card);
            // Null when the card has no control that can take the focus.
            return all.empty() ? nullptr : (forwards ? all.front() : all.back());
        }

        juce::Component& card;
    };

    // The traverser refers to the card without owning it, so it must not be kept once the card is
    // replaced or deleted.
    return std::make_unique<IntoTheCard> (*loginPanel);
}

//==============================================================================
void LibraryView::toggleLanguage()
{
    processor.stopPreview();
    frenchInterface = ! frenchInterface;
    processor.client.setSetting ("lang", frenchInterface ? "fr" : "en");

    // The editor deletes this view: never from inside its own click handler.
    juce::MessageManager::callAsync (std::function<void()> (onRebuildRequested));
}

void LibraryView::openAccountPage()
{
    // The page opens only from the reply, and only if the view still exists; a failed request
    // opens nothing.
    processor.client.fetchSiteLink ([alive = aliveFlag] (bool ok, const juce::var& json, const juce::String&)
    {
        if (*alive && ok)
            openInBrowser (json.getProperty ("url", {}).toString());
    });
}

void LibraryView::openHelpPage()
{
    // Keeps the address up to and including its last slash and replaces the rest: a base ending in
    // "site/api" gives "site/aide.php".
    openInBrowser (processor.client.apiBase.upToLastOccurrenceOf ("/", true, false) + "aide.php");
}

void LibraryView::openPluginPage()
{
    openInBrowser (processor.client.apiBase.upToLastOccurrenceOf ("/", true, false) + "plugin.php");
}

void LibraryView::onUpdateVersion (const juce::String& version)
{
    if (! *aliveFlag || version.isEmpty())
        return;

    // An equal or older version leaves the button hidden; only a strictly newer one goes on.
    if (versionNumber ("0.6.0") >= versionNumber (version))
        return;

    updateButton.setButtonText (localised ("Update", "Mise \xc3\xa0 jour"));
    updateButton.setTooltip ("Version " + version
                             + localised (" is out: download it from the website, then install it over this one.",
                                          " est sortie : t\xc3\xa9l\xc3\xa9" "charge-la sur le site, puis installe-la par-dessus celle-ci."));
    updateButton.setVisible (true);
    // The button now takes room in the header, 84 px in English or 112 in French plus a gap of 6,
    // which narrows the search box and may hide the e-mail.
    resized();
}

// Weighs the parts so that versions compare as numbers: "0.6.0" gives 6000, "0.10.0" gives 10000
// and "1.0.0" gives 1000000. Compared as text, "0.10.0" would come before "0.6.0".
juce::int64 LibraryView::versionNumber (const juce::String& version)
{
    const auto parts = juce::StringArray::fromTokens (version, ".", {});
    // JUCE returns an empty string for an index past the end, so a short version such as "0.7" can
    // still be asked for its third part.
    const auto part = [&parts] (int i) { return (juce::int64) saturatingAtoi (parts[i]); };

    // In 64 bits: three parts at an int's limit still fit.
    return part (0) * 1000000 + part (1) * 1000 + part (2);
}
