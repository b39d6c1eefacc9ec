#include "StoreDetail.h"
#include "look/Look.h"

StoreDetail::StoreDetail (LibraryProcessor& p) : processor (p)
{
    addAndMakeVisible (actionButton);
    addAndMakeVisible (statusLabel);
    addChildComponent (licenceTick);
    addChildComponent (newsletterTick);
    actionButton.onClick = [this]
    {
        auto& callback = pack.possede ? onOpenInLibrary : onAction;
        if (callback)
            callback (pack);
    };
}

StoreDetail::~StoreDetail() = default;

void StoreDetail::showStorePack (const StorePack& newPack, const juce::Image& newCover)
{
    pack = newPack;
    cover = newCover;
    statusLabel.setText ({}, juce::dontSendNotification);
    actionButton.setEnabled (true);
    repaint();
}

void StoreDetail::paint (juce::Graphics& g)
{
    g.fillAll (palette::panel);
}

void StoreDetail::resized()
{
    actionButton.setBounds (16, 16, juce::jmin (getWidth() / 2, 190), 32);
    statusLabel.setBounds (16, getHeight() - 34, juce::jmax (0, getWidth() - 32), 34);
}
