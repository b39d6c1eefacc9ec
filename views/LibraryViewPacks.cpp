// The main view's pack lists, selection, purchase and claim. A first, plain version: the
// lists arrive and fill the grid, and the action button buys or claims.
#include "LibraryView.h"
#include "look/Look.h"
#include "processor/LibraryProcessor.h"

void LibraryView::refreshCatalogue()
{
    processor.client.fetchCatalogue ([this, alive = aliveFlag] (bool ok, juce::Array<StorePack> packs, juce::String error)
    {
        if (*alive)
            onCatalogue (ok, std::move (packs), std::move (error));
    });
}

void LibraryView::onCatalogue (bool ok, juce::Array<StorePack> packs, juce::String)
{
    if (! *aliveFlag || ! ok)
        return;

    storePacks = std::move (packs);
    rebuildGrid();
}

void LibraryView::refreshLibrary()
{
    processor.client.fetchLibrary ([this, alive = aliveFlag] (bool ok, juce::Array<Pack> packs, juce::String error)
    {
        if (*alive)
            onLibrary (ok, std::move (packs), std::move (error));
    });
}

void LibraryView::onLibrary (bool ok, juce::Array<Pack> packs, juce::String)
{
    if (! *aliveFlag || ! ok)
        return;

    ownedPacks.clearQuick();

    for (const auto& pack : packs)
    {
        StorePack row;
        static_cast<Pack&> (row) = pack;
        row.possede = true;
        ownedPacks.add (row);
    }

    rebuildGrid();
}

void LibraryView::rebuildGrid()
{
    packGrid.setPacks (storeMode ? storePacks : ownedPacks, &coverImages);
}

int LibraryView::comparePacks (const StorePack&, const StorePack&, int)    { return 0; }

void LibraryView::fetchCover (const StorePack&) {}

void LibraryView::loadCover (LibraryView*, AliveFlag, juce::String, juce::URL, juce::File) {}

void LibraryView::onCoverLoaded (LibraryView*, AliveFlag, juce::String, juce::Image) {}

void LibraryView::showPack (const juce::String& id)
{
    StorePack pack;

    for (const auto& row : storeMode ? storePacks : ownedPacks)
        if (row.id == id)
            pack = row;

    if (storeMode)
        storeDetail.showStorePack (pack, {});
    else
        soundsPanel.loadPackSounds (pack, {});
}

void LibraryView::onActionButton (const StorePack& pack)
{
    if (processor.client.token.isEmpty())
    {
        pendingPackId = pack.id;
        showLogin();
        return;
    }

    auto reply = [this, alive = aliveFlag, gratuit = pack.gratuit] (bool ok, const juce::var& json, const juce::String& error)
    {
        if (! *alive)
            return;

        if (gratuit)
            onClaimFreeReply (ok, json, error);
        else
            onCheckoutReply (ok, json, error);
    };

    if (pack.gratuit)
        processor.client.getFreePack (pack.id, reply);
    else
        processor.client.buyPack (pack.id, reply);
}

void LibraryView::onCheckoutReply (bool ok, const juce::var& json, const juce::String& error)
{
    storeDetail.actionButton.setEnabled (true);

    if (ok)
        openInBrowser (json.getProperty ("url", {}).toString() + (frenchInterface ? "&l=fr" : "&l=en"));
    else
        storeDetail.statusLabel.setText (error, juce::dontSendNotification);
}

void LibraryView::onClaimFreeReply (bool ok, const juce::var&, const juce::String& error)
{
    storeDetail.actionButton.setEnabled (true);

    if (ok)
        refreshCatalogue();
    else
        storeDetail.statusLabel.setText (error, juce::dontSendNotification);
}

void LibraryView::timerCallback() {}
