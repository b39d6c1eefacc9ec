// The main view's pack lists (catalogue and library, filtering, sorting, covers) and what
// happens to the chosen pack: its detail, its purchase or claim, and the polling that follows.
#include "LibraryView.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace
{
    constexpr int maxPollRefreshes = 180;
    constexpr int pollPeriodMs = 5000;
    constexpr int coverSide = 320;

    bool isSessionError (const juce::String& error)     { return error.startsWith ("session:"); }

    /** Every row passes the filter bar's choices and the search text. */
    bool passes (const StorePack& row, const FilterSelection& selection, const juce::String& search)
    {
        if (selection.genre.isNotEmpty() && selection.genre != row.genre)
            return false;

        if (selection.key.isNotEmpty() && selection.key != row.tonalite)
            return false;

        if (selection.language.isNotEmpty() && ! row.langue.contains (selection.language))
            return false;

        if (const auto [lo, hi] = parseBpmRange (row.bpm); lo > 0 && (hi < selection.bpmMin || lo > selection.bpmMax))
            return false;

        return search.isEmpty()
            || row.nom.indexOfIgnoreCase (search) >= 0
            || row.accroche.indexOfIgnoreCase (search) >= 0
            || genreLabel (row.genre).indexOfIgnoreCase (search) >= 0;
    }
}

//==============================================================================
void LibraryView::refreshCatalogue()
{
    const auto request = ++catalogueRequestsSent;

    processor.client.fetchCatalogue ([this, alive = aliveFlag, request] (bool ok, juce::Array<StorePack> packs, juce::String error)
    {
        if (! *alive)
            return;

        onCatalogue (ok, std::move (packs), error);

        if (request == resumeRequest)
            resumeAfterSignIn (ok, error);
    });
}

void LibraryView::onCatalogue (bool ok, juce::Array<StorePack> packs, juce::String)
{
    if (! *aliveFlag || ! ok)
        return;

    // A pack turned owned: owned in this reply, not owned in the previous one.
    std::set<juce::String> notOwnedBefore;

    for (const auto& row : storePacks)
        if (! row.possede)
            notOwnedBefore.insert (row.id);

    const auto newlyOwned = std::any_of (packs.begin(), packs.end(), [&] (const StorePack& row)
    {
        return row.possede && notOwnedBefore.count (row.id) > 0;
    });

    storePacks = std::move (packs);

    for (const auto& row : storePacks)
        fetchCover (row);

    if (newlyOwned)
    {
        setPolling (false);

        if (processor.client.token.isNotEmpty())
            refreshLibrary();
    }

    rebuildGrid();

    const auto storeShown = storeMode && ! madeToOrder;

    if (newlyOwned && storeShown)
    {
        showPack (juce::String (packGrid.selectedId));
        storeDetail.statusLabel.setText (localised ("Thank you! Your new pack is in My library.",
                                                    "Merci ! Ton nouveau pack est dans ta bibliothèque."),
                                         juce::dontSendNotification);
    }
}

void LibraryView::resumeAfterSignIn (bool ok, const juce::String& error)
{
    // Only this reply may resume the action: it is dropped, not kept for a later one, when the
    // reply failed, and whatever the user did meanwhile has already dropped it.
    resumeRequest = 0;
    const auto id = std::exchange (resumePackId, {});

    if (id.isEmpty())
        return;

    if (! ok)
    {
        storeDetail.statusLabel.setText (error.replace ("session:", {}), juce::dontSendNotification);
        return;
    }

    for (const auto& row : storePacks)
    {
        if (row.id != id)
            continue;

        const auto pack = row;   // the action may replace the list it came from

        if (! pack.possede)
        {
            // Showing the pack again after the sign-in unticked what the user had ticked for it.
            if (pack.gratuit && tickedPackId == id && storeDetail.shownPack().id == id)
            {
                storeDetail.licenceTick.setToggleState (tickedLicence, juce::dontSendNotification);
                storeDetail.newsletterTick.setToggleState (tickedNewsletter, juce::dontSendNotification);
            }

            onActionButton (pack);
        }
        else if (packGrid.selectedId != id)
        {
            packGrid.setSelectedId (id);
            showPack (id);
        }

        return;
    }
}

void LibraryView::refreshLibrary()
{
    // A reply for a session that has ended since (signed out, or signed in anew) tells nothing
    // of the present one: it neither fills the list nor signs the new session out.
    processor.client.fetchLibrary ([this, alive = aliveFlag, session = processor.client.token]
                                   (bool ok, juce::Array<Pack> packs, juce::String error)
    {
        if (*alive && processor.client.token == session)
            onLibrary (ok, std::move (packs), std::move (error));
    });
}

void LibraryView::onLibrary (bool ok, juce::Array<Pack> packs, juce::String error)
{
    if (! *aliveFlag)
        return;

    if (! ok)
    {
        if (isSessionError (error))
        {
            // My library shows the sign-out by itself (showSignedOut).
            processor.client.signOut();
            dropPendingAction();

            if (madeToOrder)
                setMode (false);
        }

        return;
    }

    // The hook and the new mark come from the store's row of the same pack, the last one.
    std::map<juce::String, int> storeRowOf;

    for (int i = 0; i < storePacks.size(); ++i)
        storeRowOf[storePacks.getReference (i).id] = i;

    ownedPacks.clearQuick();
    ownedPacks.ensureStorageAllocated (packs.size());

    for (const auto& pack : packs)
    {
        StorePack row;
        static_cast<Pack&> (row) = pack;
        row.possede = true;

        if (const auto found = storeRowOf.find (pack.id); found != storeRowOf.end())
        {
            const auto& storeRow = storePacks.getReference (found->second);
            row.accroche = storeRow.accroche;
            row.nouveau = storeRow.nouveau;
        }

        ownedPacks.add (row);
        fetchCover (row);
    }

    rebuildGrid();
}

//==============================================================================
void LibraryView::rebuildGrid()
{
    const auto& source = storeMode ? storePacks : ownedPacks;

    juce::StringArray genres, keys;
    int low = 999, high = 0;

    for (const auto& row : source)
    {
        if (row.genre.isNotEmpty() && ! genres.contains (row.genre))
            genres.add (row.genre);

        if (row.tonalite.isNotEmpty() && ! keys.contains (row.tonalite))
            keys.add (row.tonalite);

        if (const auto [lo, hi] = parseBpmRange (row.bpm); lo > 0)
        {
            low = juce::jmin (low, lo);
            high = juce::jmax (high, hi);
        }
    }

    if (high == 0)
    {
        low = 60;
        high = 180;
    }

    // The bar's options are refilled only when they change, and the refill starts no rebuild.
    const auto signature = juce::String (storeMode ? "S" : "L") + genres.joinIntoString (",") + "|"
                         + keys.joinIntoString (",") + "|" + juce::String (low) + "-" + juce::String (high);

    if (signature != filterSignature)
    {
        filterSignature = signature;
        auto heldOnChanged = std::exchange (filterBar.onChanged, {});
        filterBar.setFilterOptions (genres, keys, low, high);
        filterBar.onChanged = std::move (heldOnChanged);
    }

    const auto selection = filterBar.getSelection();
    const auto search = searchBox.getText().trim();

    // The passing rows are sorted as pointers and copied once, in their final order.
    std::vector<const StorePack*> passing;
    passing.reserve ((size_t) source.size());

    for (const auto& row : source)
        if (passes (row, selection, search))
            passing.push_back (&row);

    if (selection.sortOrder > 0 && passing.size() > 1)
        std::stable_sort (passing.begin(), passing.end(), [order = selection.sortOrder] (const StorePack* a, const StorePack* b)
        {
            return comparePacks (*a, *b, order) < 0;
        });

    juce::Array<StorePack> shown;
    shown.ensureStorageAllocated ((int) passing.size());

    for (const auto* row : passing)
        shown.add (*row);

    if (storeMode)
        packGrid.setEmptyText (localised ("No pack matches these filters.", "Aucun pack ne correspond à ces filtres."));
    else if (processor.client.token.isNotEmpty())
        packGrid.setEmptyText (localised ("Your packs appear here once you buy or download them. Have a look at the Store.",
                                          "Tes packs apparaissent ici dès que tu les achètes ou les télécharges. "
                                          "Jette un œil à la boutique."));
    else
        packGrid.setEmptyText ({});

    packGrid.setPacks (shown, &coverImages);

    // The selection stays on a shown pack: the first one when the selected pack went.
    const auto stillShown = std::any_of (shown.begin(), shown.end(), [this] (const StorePack& row)
    {
        return row.id == packGrid.selectedId;
    });

    if (! stillShown)
    {
        const auto first = shown.isEmpty() ? juce::String() : shown.getReference (0).id;
        packGrid.setSelectedId (first);
        showPack (first);
    }
}

int LibraryView::comparePacks (const StorePack& a, const StorePack& b, int sortOrder)
{
    switch (sortOrder)
    {
        case 1:  return parseBpmRange (a.bpm).first - parseBpmRange (b.bpm).first;
        case 2:  return b.prix_actuel > a.prix_actuel ? -1 : (a.prix_actuel > b.prix_actuel ? 1 : 0);
        case 3:  return a.nom.compareNatural (b.nom, false);
        default: return 0;
    }
}

//==============================================================================
void LibraryView::fetchCover (const StorePack& pack)
{
    if (pack.image.isEmpty() || coverImages.count (pack.id) > 0)
        return;

    // The entry made now keeps this cover from being requested again, also when it fails.
    coverImages[pack.id] = juce::Image();
    loadCover (this, aliveFlag, pack.id, juce::URL::createWithoutParsing (pack.image), CoverLoader::cacheFileFor (pack.image));
}

void LibraryView::loadCover (LibraryView* view, AliveFlag alive, juce::String id, juce::URL address, juce::File cacheFile)
{
    // Read, fetched when needed, decoded and stored on the loader's pool; back here when done.
    view->coverLoader.load (address.toString (false), cacheFile, [view, alive, id] (juce::Image image)
    {
        onCoverLoaded (view, alive, id, image);
    }, id);
}

void LibraryView::onCoverLoaded (LibraryView* view, AliveFlag alive, juce::String id, juce::Image image)
{
    if (! *alive || ! image.isValid())
        return;

    const auto& cover = view->coverImages[id] = image.rescaled (coverSide, coverSide, juce::Graphics::highResamplingQuality);
    view->packGrid.tiles().repaint();

    // Only the picture changes: the pack shown is not shown again, nor its contents asked again.
    view->storeDetail.showCover (id, cover);
    view->soundsPanel.showCover (id, cover);
}

//==============================================================================
void LibraryView::showPack (const juce::String& id)
{
    StorePack pack;

    for (const auto& row : storeMode ? storePacks : ownedPacks)
        if (row.id == id)
            pack = row;

    juce::Image cover;

    if (const auto found = coverImages.find (id); found != coverImages.end())
        cover = found->second;

    if (storeMode)
        storeDetail.showStorePack (pack, cover);
    else if (processor.client.token.isEmpty())
        soundsPanel.loadPackSounds ({}, {});   // a pack's sounds need a session: none asked for until a sign-in
    else
        soundsPanel.loadPackSounds (pack, cover);
}

void LibraryView::onActionButton (const StorePack& pack)
{
    // No pack shown: nothing to buy or claim.
    if (pack.id.isEmpty())
        return;

    // This action replaces any that waited for a sign-in.
    dropPendingAction();

    if (processor.client.token.isEmpty())
    {
        waitForSignIn (pack.id);
        showLogin();
        return;
    }

    auto& status = storeDetail.statusLabel;

    if (pack.gratuit && ! (storeDetail.licenceTick.getToggleState() && storeDetail.newsletterTick.getToggleState()))
    {
        status.setText (localised ("Tick both boxes to get this free pack.",
                                   "Coche les deux cases pour obtenir ce pack gratuit."),
                        juce::dontSendNotification);
        return;
    }

    // A refused session keeps the pack waiting for the next sign-in.
    const auto completion = [this, alive = aliveFlag, id = pack.id, free = pack.gratuit]
                            (bool ok, const juce::var& json, const juce::String& error)
    {
        if (! *alive)
            return;

        if (! ok && isSessionError (error))
            waitForSignIn (id);

        if (free)
            onClaimFreeReply (ok, json, error);
        else
            onCheckoutReply (ok, json, error, id);
    };

    storeDetail.actionButton.setEnabled (false);

    if (pack.gratuit)
    {
        status.setText (localised ("Adding it to your library...", "Ajout à ta bibliothèque..."), juce::dontSendNotification);
        processor.client.getFreePack (pack.id, completion);
    }
    else
    {
        status.setText (localised ("Opening the secure payment page...", "Ouverture de la page de paiement sécurisée..."),
                        juce::dontSendNotification);
        processor.client.buyPack (pack.id, completion);
    }
}

void LibraryView::waitForSignIn (const juce::String& packId)
{
    pendingPackId = packId;

    // The ticks go with the pack they were ticked for.
    tickedPackId = storeDetail.shownPack().id == packId ? packId : juce::String();
    tickedLicence = storeDetail.licenceTick.getToggleState();
    tickedNewsletter = storeDetail.newsletterTick.getToggleState();
}

bool LibraryView::handleRefusedAction (bool ok, const juce::String& error)
{
    if (ok)
        return false;

    if (isSessionError (error))
    {
        processor.client.signOut();
        showLogin();
    }
    else
    {
        storeDetail.statusLabel.setText (error, juce::dontSendNotification);
    }

    return true;
}

void LibraryView::onCheckoutReply (bool ok, const juce::var& json, const juce::String& error, const juce::String& packId)
{
    if (! *aliveFlag)
        return;

    storeDetail.actionButton.setEnabled (true);

    if (handleRefusedAction (ok, error))
        return;

    // Without a usable payment address there is nothing to open and nothing to wait for.
    const auto url = json.getProperty ("url", {}).toString().trim();
    const auto address = url + (frenchInterface ? "&l=fr" : "&l=en");

    const auto couldNotOpen = [this]
    {
        storeDetail.statusLabel.setText (localised ("The payment page could not be opened. Please try again.",
                                                    "Impossible d'ouvrir la page de paiement. Réessaie."),
                                         juce::dontSendNotification);
    };

    // A launcher that fails a moment later ends the wait it started, unless another page has
    // been opened since. It says so under the pack it was for, and only while that is shown.
    const auto page = ++paymentPagesOpened;
    const auto forPack = packId.isNotEmpty() ? packId : storeDetail.shownPack().id;
    const auto onFailure = [this, alive = aliveFlag, page, forPack, couldNotOpen]
    {
        if (! *alive || page != paymentPagesOpened || ! polling)
            return;

        setPolling (false);

        if (storeMode && ! madeToOrder && storeDetail.shownPack().id == forPack)
            couldNotOpen();
    };

    if (url.isEmpty() || ! openInBrowser (address, onFailure))
    {
        couldNotOpen();
        return;
    }

    setPolling (true);
    storeDetail.statusLabel.setText (localised ("Pay in the window that just opened (PayPal or card).\n"
                                                "Your pack appears here and in My library as soon as it's paid.",
                                                "Paie dans la fenêtre qui vient de s'ouvrir (PayPal ou carte).\n"
                                                "Ton pack apparaît ici et dans ta bibliothèque dès le paiement."),
                                     juce::dontSendNotification);
}

void LibraryView::onClaimFreeReply (bool ok, const juce::var&, const juce::String& error)
{
    if (! *aliveFlag)
        return;

    storeDetail.actionButton.setEnabled (true);

    if (handleRefusedAction (ok, error))
        return;

    setPolling (true);
    refreshCatalogue();
}

void LibraryView::setPolling (bool on)
{
    polling = on;

    // A run starts its count, and its ticks, from the start; idle, the timer does not run.
    if (on)
    {
        pollCount = 0;
        startTimer (pollPeriodMs);
    }
    else
    {
        stopTimer();
    }
}

void LibraryView::timerCallback()
{
    if (! polling)
        return stopTimer();

    if (++pollCount <= maxPollRefreshes)
        refreshCatalogue();
    else
        setPolling (false);
}
