#pragma once

#include "client/Records.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

class LibraryProcessor;

/** The store's right-hand pane for one pack: cover, name, attributes and hook; the action
    button; the preview of the pack's extract above its waveform and playhead; what the pack
    contains; the two ticks of a free pack; and a status line. */
class StoreDetail final : public juce::Component,
                          private juce::ListBoxModel,
                          private juce::ChangeListener,
                          private juce::Timer
{
public:
    /** One row of the contents list. */
    struct ContentRow
    {
        juce::String text, detail;
        bool isHeader = false;   // a section name or the ad-libs group row
        bool isGroup = false;    // the ad-libs group row, which opens and closes the group
    };

    explicit StoreDetail (LibraryProcessor& processor);
    ~StoreDetail() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows a pack from scratch, also when it is the pack already shown. An empty id shows
        the invitation to pick a pack, with no buttons. */
    void showStorePack (const StorePack& pack, const juce::Image& cover);

    /** The cover of the pack shown, arrived since: only the picture is drawn again. */
    void showCover (const juce::String& packId, const juce::Image& image);

    void onActionClicked();
    void togglePreview();
    void onExtractReady (bool ok, juce::File file);
    void onContentsReady (bool ok, juce::Array<Sound> list, juce::String error);
    void rebuildContents();

    const StorePack& shownPack() const                  { return pack; }
    const juce::Array<ContentRow>& rows() const         { return contentRows; }
    const juce::AudioThumbnail& waveform() const        { return thumbnail; }
    juce::TextButton& preview()                         { return previewButton; }
    juce::ListBox& contents()                           { return contentsList; }

    /** The 50 ms tick: the playhead while playing, once more when it stops. */
    void timerCallback() override;

    std::function<void (const StorePack&)> onAction;
    std::function<void (const StorePack&)> onOpenInLibrary;

    /** A label that tells when its text changed, with or without a notification. */
    struct StatusLine final : juce::Label
    {
        std::function<void()> onTextSet;
        void textWasChanged() override      { if (onTextSet) onTextSet(); }
    };

    /** As many lines high as its text needs at its width, so that no text is cut. */
    StatusLine statusLabel;
    juce::ToggleButton licenceTick, newsletterTick;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int playheadX() const;
    bool isPlaying() const;
    juce::Rectangle<int> coverBox() const;
    juce::Rectangle<int> waveformBox() const;
    /** The status line's height at this width: 34 px, more when its text needs more lines. */
    int statusHeight (int width) const;

    LibraryProcessor& processor;
    StorePack pack;
    juce::Image cover;
    juce::Array<Sound> sounds;
    juce::Array<ContentRow> contentRows;
    bool adlibsExpanded = false;
    bool wasPlaying = false;
    int paintedPlayhead = -1;    // where the last repaint drew it; -1 for none
    juce::ListBox contentsList { "contents", this };

public:
    juce::TextButton actionButton;

private:
    juce::TextButton previewButton;
    juce::AudioThumbnailCache thumbnailCache { 4 };
    juce::AudioThumbnail thumbnail;
    juce::File extractFile;
    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StoreDetail)
};
