#pragma once

#include "client/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LibraryProcessor;

/** My library's right-hand pane: the selected pack's sounds, ready to preview and drag. */
class SoundsPanel final : public juce::Component,
                          public juce::TableListBoxModel
{
public:
    SoundsPanel (LibraryProcessor& processor, std::function<void()> onSessionEnded);
    ~SoundsPanel() override;

    void loadPackSounds (const StorePack& pack, const juce::Image& cover);
    void rebuildRows();
    void showStatus (const juce::String& text);

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;

    LibraryProcessor& processor;
    std::function<void()> onSessionEnded;
    StorePack pack;
    juce::Image cover;
    juce::Array<Sound> sounds;
    juce::Array<Sound> rows;
    juce::String searchText;
    juce::TableListBox table { "sounds", this };
    juce::Label statusLabel;

private:
    JUCE_DECLARE_NON_COPYABLE (SoundsPanel)
};
