#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>

/** Plays one sound file at a time into the host's output.

    A thread of its own opens the file, decodes and resamples it (libsoxr, very high quality)
    into a lock-free ring per voice; the audio thread only takes what is in the ring and mixes
    it. In real time it plays silence for what is missing, so it never waits, locks, reads a
    file or allocates; a host that renders offline gets every block filled, since there the
    audio thread waits for the decoder (at most about a second). Every start and restart fades
    in over 5 ms, and a stop, a new file over a playing one and a gain change are ramped over
    5 ms too, so nothing clicks. Whatever the file holds, the preview never adds more than full
    scale at the gain.

    The decoding thread hands each voice to the audio thread through a one-slot mailbox; why
    four voices are always enough is told at freeVoice(). */
class PreviewTransport final : private juce::Thread
{
public:
    /** The formats through which files are opened; they must outlive the transport. */
    explicit PreviewTransport (juce::AudioFormatManager& formats);
    ~PreviewTransport() override;

    //==============================================================================
    /** Plays the file from its start, after a short fade of the one playing; returns at once.
        The file is opened on the decoding thread, and one that no format reads stops the
        preview. Message thread. */
    void start (const juce::File& file);

    /** Fades the preview out; returns at once. Message thread. */
    void stop();

    /** True from a start until a stop, the end of the sound or the refusal of its file. */
    bool isPlaying() const noexcept;

    /** Heard position as a fraction of the sound's length; 0 before the sound has played. */
    double getProgress() const noexcept;

    /** True when the next block of that many samples can be played without silence: decoded
        already, or the sound ends within it, or nothing plays. When not, it wakes the
        decoder, so a caller that waits for it between blocks gets it soon. */
    bool isReadyFor (int numSamples) const noexcept;

    //==============================================================================
    /** Allocates for the rate and block size. At a new rate, what plays goes on from the
        position heard. Not concurrently with addTo. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /** Adds the preview at the gain to the buffer: output channel 0 gets the sound's left
        channel, the others its right one (both the same for a mono file). A block larger
        than prepared carries nothing. Offline, it first waits for the decoding thread until
        the block can be filled, at most about a second for a sound. Audio thread. */
    void addTo (juce::AudioBuffer<float>& buffer, float gain, bool offline) noexcept;

private:
    struct Voice;
    class Signal;

    void run() override;
    bool openRequested();
    Voice* freeVoice() const noexcept;
    void publishLength (const Voice&) noexcept;

    void follow() noexcept;
    bool readyToPlay (int numSamples) noexcept;
    void waitForDecoder (int numSamples) noexcept;
    void retire (Voice&, bool withFade) noexcept;
    void mixInto (juce::AudioBuffer<float>& buffer, float gain, int numSamples) noexcept;
    void publishPosition() noexcept;

    juce::AudioFormatManager& formats;

    // Between the message thread and the decoding thread: the file asked for last.
    juce::CriticalSection requestLock;
    juce::File requestedFile;
    juce::uint32 requestedFileGeneration = 0;    // 0 once the decoding thread has it

    // Between prepareToPlay and the decoding thread; never the audio or the message thread.
    juce::CriticalSection producerLock;
    std::array<std::unique_ptr<Voice>, 4> voices;
    double hostRate = 0.0;
    int maxBlock = 0;

    // Posted without a lock or an allocation, so the audio thread may post them too.
    std::unique_ptr<Signal> wake, decoded;

    std::atomic<juce::uint32> requested { 0 };          // generation of the sound asked for; 0: none
    std::atomic<Voice*> mailbox { nullptr };            // from the decoding thread to the audio thread
    std::atomic<Voice*> playingVoice { nullptr };       // for isReadyFor
    std::atomic<juce::uint64> heardPosition { 0 };      // generation << 48 | source frame
    std::atomic<juce::uint64> soundLength { 0 };        // generation << 48 | frames
    std::atomic<bool> prepared { false };
    std::atomic<bool> audioWaiting { false };           // offline, the audio thread waits for a block

    // Message thread.
    juce::uint32 lastGeneration = 0;

    // Audio thread (and prepareToPlay).
    Voice* current = nullptr;
    int startDelay = 0;                  // samples of fade still to play before current starts
    int fadedIn = 0;                     // samples of current's fade-in played
    juce::uint32 waitedInVain = 0;       // offline: the sound whose decoder kept a block waiting too long
    juce::AudioBuffer<float> fadeTail;   // the faded-out voices, already ramped
    int fadeStart = 0, fadeRemaining = 0;
    juce::HeapBlock<float> fadeRamp;     // from 1 down to 0; read backwards, it fades in
    int rampSamples = 0;
    juce::SmoothedValue<float> smoothedGain { 0.0f };
    bool gainKnown = false;
    juce::AudioBuffer<float> mixBuffer;

    JUCE_DECLARE_NON_COPYABLE (PreviewTransport)
};
