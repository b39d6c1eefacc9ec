#pragma once

#include "client/LibraryClient.h"
#include "processor/PreviewTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

/** The plug-in: passes the host's audio through and adds the preview of one sound file.

    The message thread starts and stops the preview; `transport` opens and decodes it on a
    thread of its own, so in real time processBlock only mixes what is ready and never waits.
    A host that renders offline gets every block of the preview: there processBlock waits for
    the decoder. */
class LibraryProcessor final : public juce::AudioProcessor
{
public:
    LibraryProcessor();
    ~LibraryProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Plays the file from its start; returns at once. False, with any playing preview left
        alone, when there is no such file or no registered format goes by its extension. The
        file is opened on the preview's own thread: one that its format refuses stops the
        preview there, and `transport.isPlaying()` turns false. Message thread. */
    bool startPreview (const juce::File& file);

    /** Stops the preview (a fade of 5 ms on the audio side); returns at once. Message thread. */
    void stopPreview();

    /** Position of the preview as a fraction of its length; 0 without one. Message thread. */
    double previewProgress() const;

    //==============================================================================
    /** Gain at which the preview joins the output; written by the views, read per block. */
    std::atomic<float> previewGain { 0.8f };
    LibraryClient client;
    juce::AudioFormatManager formatManager;
    PreviewTransport transport { formatManager };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryProcessor)
};
