#pragma once

#include "client/LibraryClient.h"
#include "client/Records.h"
#include "FilterBar.h"
#include "PackGrid.h"
#include "StoreDetail.h"
#include "SoundsPanel.h"
#include "LoginPanel.h"
#include "orders/CustomPanel.h"
#include "CoverLoader.h"
#include "PointerWatch.h"
#include "look/Look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

class LibraryProcessor;

/** The editor's one child: the header with its tabs and buttons, the filter bar, the pack grid,
    the detail pane (store detail or sounds panel), the made-to-order page and, on demand, the
    sign-in overlay. It owns the pack lists and the whole state of the view. Message thread. */
class LibraryView final : public juce::Component,
                          public juce::Timer
{
public:
    LibraryView (LibraryProcessor& processor, std::function<void()> onRebuildRequested);
    ~LibraryView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** While the sign-in card is up, Tab from anywhere in the view leads into the card. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Header, layout and modes
    void setMode (bool store);
    void updateTabStates();
    void showMadeToOrder();
    void onSearchChanged();
    void openInLibrary (const StorePack& pack);

    // Sign-in and sign-out
    void showLogin();
    void onSignedIn();
    void onSignedInToLibrary();
    void onSignOutClicked();
    void onSessionExpired();
    /** The client signed out, whatever signed it out: the header, the list and the detail say
        so at once. A sign-in card already up stays as the user left it. */
    void showSignedOut();

    // Language, pages and update
    void toggleLanguage();
    void openAccountPage();
    void openHelpPage();
    void openPluginPage();
    void onUpdateVersion (const juce::String& version);
    static juce::int64 versionNumber (const juce::String& version);

    // Pack lists: catalogue and library, filtering, sorting, covers
    void refreshCatalogue();
    void onCatalogue (bool ok, juce::Array<StorePack> packs, juce::String error);
    void refreshLibrary();
    void onLibrary (bool ok, juce::Array<Pack> packs, juce::String error);
    void rebuildGrid();
    static int comparePacks (const StorePack& a, const StorePack& b, int sortOrder);
    void fetchCover (const StorePack& pack);
    static void loadCover (LibraryView* view, AliveFlag alive, juce::String id, juce::URL address, juce::File cacheFile);
    static void onCoverLoaded (LibraryView* view, AliveFlag alive, juce::String id, juce::Image image);

    // Pack selection, purchase and claim with polling
    void showPack (const juce::String& id);
    void onActionButton (const StorePack& pack);
    /** `packId`: the pack being bought; empty for the pack shown. */
    void onCheckoutReply (bool ok, const juce::var& json, const juce::String& error, const juce::String& packId = {});
    void onClaimFreeReply (bool ok, const juce::var& json, const juce::String& error);
    void timerCallback() override;

    /** A sign-in completed by a panel that the user had left, by a view that was rebuilt since
        or by another view of this client: the view takes the signed-in state on whichever page
        it shows, and resumes nothing. */
    void onSignedInAfterLeaving();
    /** Starts or ends a polling run; the timer runs only during one. */
    void setPolling (bool on);

    /** After a sign-in, the action of the pack that waited for it, on that pack's row in the
        first catalogue reply requested after the sign-in; a failed reply drops it and shows why. */
    void resumeAfterSignIn (bool ok, const juce::String& error);
    /** The pack's action waits for a sign-in, with the ticks shown for it now. */
    void waitForSignIn (const juce::String& packId);
    /** Forgets the action that waits for a sign-in, or for the catalogue after one. */
    void dropPendingAction();
    /** A sign-in panel whose success posts `handler` to this view. */
    std::unique_ptr<LoginPanel> makeLoginPanel (void (LibraryView::*handler)());
    /** Shows a new sign-in panel (made by `makeLoginPanel`) with its e-mail field focused. */
    void openLoginPanel (void (LibraryView::*handler)());
    /** A failed purchase or claim: a refused session asks for a sign-in, any other error is
        shown. False when the reply was a success. */
    bool handleRefusedAction (bool ok, const juce::String& error);

    //==============================================================================
    bool storeMode = true;
    juce::String pendingPackId;
    LibraryProcessor& processor;
    std::function<void()> onRebuildRequested;
    juce::TextButton languageButton;
    juce::TextButton helpButton;
    juce::TextButton updateButton;
    juce::Array<StorePack> storePacks;
    juce::Array<StorePack> ownedPacks;
    std::map<juce::String, juce::Image> coverImages;
    juce::TextButton storeTab;
    juce::TextButton libraryTab;
    juce::TextButton customTab;
    juce::TextButton signOutButton;
    juce::TextButton accountButton;
    juce::TextEditor searchBox;
    juce::Label emailLabel;
    FilterBar filterBar;
    PackGrid packGrid;
    StoreDetail storeDetail;
    SoundsPanel soundsPanel;
    CustomPanel customPanel;
    bool madeToOrder = false;
    std::unique_ptr<LoginPanel> loginPanel;
    bool polling = false;
    int pollCount = 0;
    juce::String filterSignature;
    /** The tooltips' window, only while the mouse is over the view: it and the framework's
        watch of the mouse for it poll the pointer ten times a second. */
    struct TooltipsWhileHovered final : juce::MouseListener
    {
        explicit TooltipsWhileHovered (LibraryView& v) : view (v) {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

        LibraryView& view;
        std::unique_ptr<juce::TooltipWindow> window;
    };

    TooltipsWhileHovered tooltips { *this };
    PointerWatch pointerWatch { *this };
    AliveFlag aliveFlag;

    // The pack whose action resumes on the reply to the catalogue request `resumeRequest`,
    // the first one sent after the sign-in.
    juce::String resumePackId;
    int resumeRequest = 0;
    int catalogueRequestsSent = 0;
    // The ticks of a free pack when its claim began to wait for a sign-in.
    juce::String tickedPackId;
    bool tickedLicence = false, tickedNewsletter = false;
    // The header's widths follow the language the view was built in, as its texts do.
    const bool frenchHeader = frenchInterface;
    // Each payment page opened; a launcher's late failure concerns only the latest.
    int paymentPagesOpened = 0;

    /** The client's sign-ins and sign-outs, whichever view or request made them. */
    struct SessionWatch final : LibraryClient::SessionListener
    {
        explicit SessionWatch (LibraryView& v) : view (v) {}
        void signedIn (int attempt) override;
        void signedOut() override     { view.showSignedOut(); }

        LibraryView& view;
    };

    SessionWatch sessionWatch { *this };
    InterfaceLook look;

    /** Declared last, so that its cover jobs are stopped and waited for before anything
        else of the view goes. */
    CoverLoader coverLoader { processor.client };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryView)
};
