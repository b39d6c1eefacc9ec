#pragma once

#include "client/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LibraryProcessor;

/** The store's right-hand pane: the selected pack, its action button, preview and contents. */
class StoreDetail final : public juce::Component
{
public:
    explicit StoreDetail (LibraryProcessor& processor);
    ~StoreDetail() override;

    void showStorePack (const StorePack& pack, const juce::Image& cover);

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (const StorePack&)> onAction;
    std::function<void (const StorePack&)> onOpenInLibrary;
    juce::Label statusLabel;
    juce::ToggleButton licenceTick;
    juce::ToggleButton newsletterTick;
    LibraryProcessor& processor;
    StorePack pack;
    juce::Image cover;
    juce::TextButton actionButton;

private:
    JUCE_DECLARE_NON_COPYABLE (StoreDetail)
};
