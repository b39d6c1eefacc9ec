#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>

/** Plays one sound file at a time into the host's output.

    A thread of its own reads, decodes and resamples the file (libsoxr, very high quality)
    into a lock-free ring per voice; the audio thread only takes what is in the ring, mixes it
    and plays silence for what is missing, so it never waits, locks, reads a file or
    allocates. A stop, a new file over a playing one and a gain change are ramped over 5 ms
    on the audio thread, so nothing clicks.

    The message thread hands a voice over through a one-slot mailbox; three voices are enough,
    since at most one plays and one waits in the mailbox while a third is being set up. */
class PreviewTransport final : private juce::Thread
{
public:
    PreviewTransport();
    ~PreviewTransport() override;

    //==============================================================================
    /** Plays the reader's sound from its start, after a short fade of the one playing.
        Message thread. */
    void start (std::unique_ptr<juce::AudioFormatReader> reader);

    /** Fades the preview out; returns at once. Message thread. */
    void stop();

    /** True from a start until a stop or the end of the sound. */
    bool isPlaying() const noexcept;

    /** Heard position as a fraction of the sound's length; 0 before the sound has played. */
    double getProgress() const noexcept;

    /** True when the next block of that many samples can be played without silence: decoded
        already, or the sound ends within it, or nothing plays. A host that renders offline
        waits for this between blocks. */
    bool isReadyFor (int numSamples) const noexcept;

    //==============================================================================
    /** Allocates for the rate and block size. At a new rate, what plays goes on from the
        position heard. Not concurrently with addTo. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /** Adds the preview at the gain to the buffer: output channel 0 gets the sound's left
        channel, the others its right one (both the same for a mono file). A block larger
        than prepared carries nothing. Audio thread. */
    void addTo (juce::AudioBuffer<float>& buffer, float gain) noexcept;

private:
    struct Voice;

    void run() override;
    Voice* freeVoice();
    void takeMailbox() noexcept;
    void retire (Voice&, bool withFade) noexcept;
    void mixInto (juce::AudioBuffer<float>& buffer, float gain, int numSamples) noexcept;
    void publishPosition() noexcept;

    // Between the message thread, prepareToPlay and the decoding thread; never the audio thread.
    juce::CriticalSection producerLock;
    juce::WaitableEvent wake;
    std::array<std::unique_ptr<Voice>, 3> voices;
    std::unique_ptr<Voice> stopMarker;
    double hostRate = 0.0;
    int maxBlock = 0;

    std::atomic<Voice*> mailbox { nullptr };
    std::atomic<Voice*> playingVoice { nullptr };          // for isReadyFor
    std::atomic<juce::uint32> playingGeneration { 0 };     // 0 when nothing plays
    std::atomic<juce::uint64> heardPosition { 0 };         // generation << 48 | source frame

    // Message thread.
    juce::uint32 lastGeneration = 0;
    juce::int64 lastLength = 0;

    // Audio thread (and prepareToPlay).
    Voice* current = nullptr;
    int startDelay = 0;                  // samples of fade still to play before current starts
    juce::AudioBuffer<float> fadeTail;   // the faded-out voices, already ramped
    int fadeStart = 0, fadeRemaining = 0;
    juce::HeapBlock<float> fadeRamp;
    int rampSamples = 0;
    juce::SmoothedValue<float> smoothedGain { 0.0f };
    bool gainKnown = false;
    juce::AudioBuffer<float> mixBuffer;

    JUCE_DECLARE_NON_COPYABLE (PreviewTransport)
};
