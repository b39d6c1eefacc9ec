#pragma once

#include "client/Records.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>

class LibraryProcessor;

/** The right-hand pane of "My library": the chosen pack's header, the section and wet/dry
    filters, the table of its sounds, a status line and the preview volume.

    A click previews a sound (downloading it first when it is not on disk), selecting rows
    downloads the selected sounds, and dragging the selection lets the editor hand their
    files to the host. Message thread only. */
class SoundsPanel final : public juce::Component,
                          public juce::TableListBoxModel,
                          public juce::Timer
{
public:
    SoundsPanel (LibraryProcessor& processor, std::function<void()> onSessionEnded);
    ~SoundsPanel() override;

    /** Shows a pack of the library and asks for its sounds; an empty id shows no pack. */
    void loadPackSounds (const StorePack& packToShow, const juce::Image& packCover);

    /** The cover of the pack shown, arrived since: only the picture is drawn again. */
    void showCover (const juce::String& packId, const juce::Image& image);

    /** Rebuilds the table from the sounds, the filters, the search text and the group's state.
        The sounds that were selected stay selected where they are still listed. */
    void rebuildRows();

    /** Reports a text of this panel; a refused session ends the sign-in instead. */
    void showStatus (const juce::String& text);

    /** The group row of ad-libs is a Sound with this category. */
    static bool isGroupRow (const Sound& row)     { return row.categorie == groupCategory; }
    static inline const juce::String groupCategory { "__group__" };

    /** The text that describes a drag of rows of this table. */
    static inline const juce::String dragDescription { "plimso.tovel.sounds" };

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent& event) override;
    void selectedRowsChanged (int lastRowSelected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& selectedRows) override;

    /** Every 66 ms: follows the preview with the play marks and the progress bar. */
    void timerCallback() override;

    /** Starts one sound's download unless it runs already; with playWhenReady the sound
        plays once it is on disk. */
    void startSoundDownload (int rowNumber, bool playWhenReady);

    //==============================================================================
    LibraryProcessor& processor;
    std::function<void()> onSessionEnded;
    StorePack pack;
    juce::Image cover;
    juce::Array<Sound> sounds;
    juce::Array<Sound> rows;
    /** The local file (full path) of every sound whose download this panel started and that
        has not completed. Keyed by file, not by `chemin`: two packs can share relative paths. */
    std::set<juce::String> downloading;
    juce::String playingKey;
    int paintedProgress = -1;    // the progress bar's width at the last repaint; -1 for none
    juce::String searchText;
    bool adlibsExpanded = false;
    juce::TableListBox table { "sounds", this };
    juce::ComboBox sectionBox;
    juce::ComboBox variantBox;
    juce::Label statusLabel;
    juce::Slider volumeSlider;
    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);

private:
    /** Where the pack's cover is drawn. */
    juce::Rectangle<int> coverBox() const;
    void onPackSounds (bool ok, const juce::Array<Sound>& list, const juce::String& error);
    void onSoundReady (const juce::String& packId, const Sound& sound, bool playWhenReady,
                       bool ok, const juce::File& file, const juce::String& error);

    /** The local file of a sound of the shown pack, as the key of `downloading`. */
    juce::String downloadKey (const Sound& sound) const;
    bool isPlaying (const Sound& row) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundsPanel)
};
