#include "PreviewTransport.h"

#include <soxr.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <semaphore.h>

namespace
{
    constexpr int chunkFrames = 1024;            // decoded per step of the decoding thread
    constexpr int minimumRingFrames = 1 << 15;
    constexpr double minimumRingSeconds = 0.6;   // read-ahead, with four blocks at least
    constexpr int preRollFrames = 4096;          // fills the resampler's filter when it starts mid-file
    constexpr double rampSeconds = 0.005;
    constexpr double prefillSeconds = 0.04;
    constexpr double refillPollMs = 250.0;       // under what a ring holds, less a block
    constexpr double offlineWaitMs = 1000.0;
    // heardPosition packs two values: the low 48 bits hold a source frame, the high 16 the low
    // bits of a generation.
    constexpr juce::uint64 positionMask = (juce::uint64 (1) << 48) - 1;

    juce::uint64 tagged (juce::uint32 generation, juce::int64 value) noexcept
    {
        return (juce::uint64) (generation & 0xffff) << 48 | ((juce::uint64) value & positionMask);
    }

    /** Keeps samples within full scale; what is not a number becomes silence. */
    void limitToFullScale (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            samples[i] = x >= 1.0f ? 1.0f : x <= -1.0f ? -1.0f : x == x ? x : 0.0f;
        }
    }

    void limitToFullScale (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            limitToFullScale (buffer.getWritePointer (c), numSamples);
    }
}

//==============================================================================
/** A counting semaphore. Posting takes no lock and allocates nothing (it is even safe in a
    signal handler), so the audio thread may post; a wait swallows the posts that came
    meanwhile, so a burst of them wakes the waiter once. */
class PreviewTransport::Signal
{
public:
    Signal()    { sem_init (&semaphore, 0, 0); }
    ~Signal()   { sem_destroy (&semaphore); }

    void post() noexcept    { sem_post (&semaphore); }

    /** Until a post, or at most that long; a negative time waits for a post. */
    void wait (double milliseconds) noexcept
    {
        if (milliseconds < 0.0)
        {
            while (sem_wait (&semaphore) != 0 && errno == EINTR) {}
        }
        else
        {
            timespec until {};
            clock_gettime (CLOCK_MONOTONIC, &until);
            const auto nanoseconds = (long long) until.tv_nsec + (long long) (milliseconds * 1.0e6);
            until.tv_sec += (time_t) (nanoseconds / 1000000000);
            until.tv_nsec = (long) (nanoseconds % 1000000000);

            while (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {}
        }

        while (sem_trywait (&semaphore) == 0) {}
    }

private:
    sem_t semaphore;
};

//==============================================================================
struct PreviewTransport::Voice
{
    explicit Voice (PreviewTransport& transport) : owner (transport) {}
    ~Voice()  { closeResampler(); }

    PreviewTransport& owner;

    // Producer side, under producerLock.
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool endsWithItsFile = false;   // uncompressed: when the file runs out, so does the sound
    double fileRate = 0.0;
    juce::int64 length = 0;         // read by the audio thread once "finished" is set
    juce::int64 nextRead = 0;
    soxr_t resampler = nullptr;
    // Counted in frames at the host's rate, unlike nextRead and length, which count source frames.
    juce::int64 skipOutput = 0;
    bool inputDone = false;
    int inputOffset = 0, inputFill = 0;
    juce::AudioBuffer<float> input { 2, chunkFrames };
    // Limits what one resampling step can give out; input that soxr doesn't take for lack of room
    // is offered again in the next step.
    juce::AudioBuffer<float> output { 2, 2 * chunkFrames };

    // The ring: the producer writes, the audio thread reads; both counters only grow. Each
    // side's counter has a cache line of its own, so one side's writes don't slow the other.
    // Plain storage: an AudioBuffer's "is clear" flag would be written by both sides.
    juce::HeapBlock<float> ringStorage;
    float* ring[2] = {};
    int frames = 0;
    alignas (64) std::atomic<juce::int64> written { 0 };
    std::atomic<bool> finished { false };   // every frame of the sound is in the ring
    alignas (64) std::atomic<juce::int64> consumed { 0 };
    juce::int64 knownWritten = 0;           // audio thread: "written" as it last read it
    // Works as a modulo because the ring's size is a power of two: with 32768 frames, position
    // 32770 & 32767 gives slot 2.
    int mask = 0;
    std::atomic<bool> active { false };     // handed to the audio side and not yet given back

    // Set before the hand-over or in prepareToPlay; read by the audio thread.
    std::atomic<juce::uint32> generation { 0 };
    double segmentStart = 0.0;      // source frame of the ring's first frame
    // Source frames per ring frame: a 44.1 kHz file at a 48 kHz host gives 0.91875.
    double sourcePerFrame = 1.0;

    int capacity() const noexcept   { return frames; }

    /** Audio thread: frames ready from a read position, reading "written" only when what
        it knew of is not enough. */
    juce::int64 readyFrom (juce::int64 read, int wanted) noexcept
    {
        // The acquire pairs with the release in push(), so the samples counted here can be read.
        // The result may still be less than wanted.
        if (knownWritten - read < wanted)
            knownWritten = written.load (std::memory_order_acquire);

        return knownWritten - read;
    }

    double heard() const noexcept
    {
        // Consumed frames are at the host's rate: 48000 of them at 0.91875 lie 44100 source frames
        // after segmentStart.
        return segmentStart + (double) consumed.load (std::memory_order_relaxed) * sourcePerFrame;
    }

    void allocate (int numFrames)
    {
        // One zeroed block holds both channels one after the other. What the ring held is lost, so
        // an active voice has to be cued again afterwards.
        ringStorage.allocate ((size_t) (2 * numFrames), true);
        ring[0] = ringStorage.get();
        ring[1] = ringStorage.get() + numFrames;
        frames = numFrames;
        mask = numFrames - 1;
    }

    void closeResampler()
    {
        if (resampler != nullptr)
            soxr_delete (resampler);

        resampler = nullptr;
    }

    /** Takes a newly opened file, its ring empty until it is cued. */
    void setUp (std::unique_ptr<juce::AudioFormatReader> newReader, bool uncompressed, juce::uint32 newGeneration)
    {
        closeResampler();
        reader = std::move (newReader);
        endsWithItsFile = uncompressed;
        fileRate = reader->sampleRate;
        length = reader->lengthInSamples;
        generation.store (newGeneration, std::memory_order_relaxed);
        written.store (0, std::memory_order_relaxed);
        consumed.store (0, std::memory_order_relaxed);
        knownWritten = 0;
        finished.store (false, std::memory_order_relaxed);
        segmentStart = 0.0;
    }

    /** Once given back: no file stays open for a voice that no longer plays. */
    void close()
    {
        closeResampler();
        reader.reset();
    }

    /** Empties the ring and produces from a source position on, at the host's rate. */
    void cue (double hostRate, double from)
    {
        closeResampler();
        // Relaxed stores are enough because the audio thread isn't reading this voice: start()
        // publishes it later through the mailbox, and prepareToPlay() doesn't run alongside
        // addTo().
        written.store (0, std::memory_order_relaxed);
        consumed.store (0, std::memory_order_relaxed);
        knownWritten = 0;
        finished.store (false, std::memory_order_relaxed);
        inputOffset = inputFill = 0;
        inputDone = false;
        skipOutput = 0;
        sourcePerFrame = fileRate / hostRate;

        const auto target = juce::jlimit (0.0, (double) length, from);

        // At equal rates no resampler is made and produce() copies frames straight through, so the
        // position is rounded to a whole frame.
        if (fileRate == hostRate)
        {
            nextRead = (juce::int64) std::llround (target);
            segmentStart = (double) nextRead;
            return;
        }

        // Mid-file, start a little earlier and drop what comes out before the position, so
        // the filter has its history and the sound goes on without a step.
        nextRead = juce::jmax ((juce::int64) 0, (juce::int64) std::floor (target) - preRollFrames);
        // For a 44.1 kHz file at 48 kHz cued from frame 44100, reading starts at 40004 and 4096 /
        // 0.91875 gives 4458 frames to drop. The ring's first frame is then source frame 44099.79,
        // which segmentStart keeps so heard() stays exact.
        skipOutput = (juce::int64) std::llround ((target - (double) nextRead) / sourcePerFrame);
        segmentStart = (double) nextRead + (double) skipOutput * sourcePerFrame;

        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        resampler = soxr_create (fileRate, hostRate, 2, &error, &io, &quality, &runtime);

        if (error != nullptr)
        {
            closeResampler();
            // A null resampler means equal rates to produce(), which would push the file at the
            // wrong speed; finished stops it first. mixInto() then finds an ended, empty ring and
            // retires the voice.
            finished.store (true, std::memory_order_release);   // plays as silence
        }
    }

    int freeFrames() const noexcept
    {
        // The acquire pairs with the audio thread's release of consumed, so a slot is overwritten
        // only after its samples were copied out. The audio thread may free more meanwhile, so the
        // result errs on the low side.
        return capacity() - (int) (written.load (std::memory_order_relaxed) - consumed.load (std::memory_order_acquire));
    }

    void push (const float* const* channels, int numFrames) noexcept
    {
        const auto w = written.load (std::memory_order_relaxed);
        const auto first = (int) (w & mask);
        // The copy splits where the ring wraps: 1024 frames at slot 32000 of 32768 put 768 at the
        // end and 256 at the start. The caller has already made sure that there is room.
        const auto before = juce::jmin (numFrames, capacity() - first);

        for (int c = 0; c < 2; ++c)
        {
            juce::FloatVectorOperations::copy (ring[c] + first, channels[c], before);
            juce::FloatVectorOperations::copy (ring[c], channels[c] + before, numFrames - before);
        }

        // Published after the copies, so a reader that sees the new count also sees the samples.
        written.store (w + numFrames, std::memory_order_release);
    }

    /** Reads up to a chunk of the file into `input`, limited to full scale; returns how many
        frames the sound still has there. */
    int readInput (int count)
    {
        reader->read (&input, 0, count, nextRead, true, true);
        limitToFullScale (input, count);

        // A header that promises more than the file holds (a recorder that streamed it and
        // never came back to fill in the sizes): the sound ends where the file does.
        if (endsWithItsFile && nextRead + count < length && reader->input != nullptr && reader->input->isExhausted())
        {
            while (count > 0 && input.getSample (0, count - 1) == 0.0f && input.getSample (1, count - 1) == 0.0f)
                --count;

            length = nextRead + count;
            owner.publishLength (*this);
        }

        nextRead += count;
        return count;
    }

    /** One step of decoding into the ring; false when the ring has no room or all is in. */
    bool produce()
    {
        if (finished.load (std::memory_order_relaxed) || capacity() == 0)
            return false;

        const auto room = freeFrames();

        if (room < chunkFrames)
            return false;

        if (resampler == nullptr)
        {
            const auto count = (int) juce::jmin ((juce::int64) chunkFrames, length - nextRead);

            if (count > 0)
                push (input.getArrayOfReadPointers(), readInput (count));

            if (nextRead >= length)
                finished.store (true, std::memory_order_release);

            return true;
        }

        if (inputOffset == inputFill && ! inputDone)
        {
            const auto count = (int) juce::jmin ((juce::int64) chunkFrames, length - nextRead);
            inputOffset = 0;
            inputFill = count > 0 ? readInput (count) : 0;
            inputDone = inputFill == 0;
        }

        const float* in[2] = { input.getReadPointer (0) + inputOffset, input.getReadPointer (1) + inputOffset };
        float* out[2] = { output.getWritePointer (0), output.getWritePointer (1) };
        size_t used = 0, made = 0;

        // No input at all tells the resampler that the sound has ended: it gives out the rest.
        soxr_process (resampler,
                      inputDone ? nullptr : (soxr_in_t) in, inputDone ? 0 : (size_t) (inputFill - inputOffset), &used,
                      (soxr_out_t) out, (size_t) juce::jmin (room, output.getNumSamples()), &made);
        inputOffset += (int) used;

        const auto skipped = (int) juce::jmin (skipOutput, (juce::int64) made);
        skipOutput -= skipped;

        if ((int) made > skipped)
        {
            // A resampler overshoots a burst at full scale: the limit holds after it too.
            float* kept[2] = { out[0] + skipped, out[1] + skipped };

            for (auto* channel : kept)
                limitToFullScale (channel, (int) made - skipped);

            push (kept, (int) made - skipped);
        }

        if (inputDone && made == 0)
            finished.store (true, std::memory_order_release);

        return true;
    }

    /** Decodes the first few tens of milliseconds, so a block right after a start has sound. */
    void prefill (int numFrames)
    {
        // Steps are whole chunks, so this can overshoot: 1920 frames asked for at equal rates
        // decode 2048. A short sound ends the loop early.
        while (written.load (std::memory_order_relaxed) < numFrames && produce())
        {
        }
    }
};

//==============================================================================
PreviewTransport::PreviewTransport (juce::AudioFormatManager& formatsToUse)
    : juce::Thread ("Preview decoder"),
      formats (formatsToUse),
      wake (std::make_unique<Signal>()),
      decoded (std::make_unique<Signal>())
{
    for (auto& voice : voices)
        voice = std::make_unique<Voice> (*this);

    startThread (juce::Thread::Priority::high);
}

PreviewTransport::~PreviewTransport()
{
    signalThreadShouldExit();
    wake->post();
    stopThread (4000);
}

//==============================================================================
void PreviewTransport::start (const juce::File& file)
{
    {
        const juce::ScopedLock sl (requestLock);

        if (++lastGeneration == 0)
            ++lastGeneration;   // 0 means that nothing plays

        requestedFile = file;
        requestedFileGeneration = lastGeneration;

        // From here on the sound that plays fades out, and the audio thread takes no other.
        requested.store (lastGeneration);
    }

    wake->post();
}

void PreviewTransport::stop()
{
    requested.store (0);
}

bool PreviewTransport::isPlaying() const noexcept
{
    return requested.load (std::memory_order_acquire) != 0;
}

double PreviewTransport::getProgress() const noexcept
{
    const auto generation = (juce::uint64) (lastGeneration & 0xffff);
    const auto heard = heardPosition.load (std::memory_order_acquire);
    const auto length = soundLength.load (std::memory_order_acquire);

    if ((heard >> 48) != generation || (length >> 48) != generation || (length & positionMask) == 0)
        return 0.0;

    return (double) (heard & positionMask) / (double) (length & positionMask);
}

bool PreviewTransport::isReadyFor (int numSamples) const noexcept
{
    const auto wanted = requested.load (std::memory_order_acquire);

    if (wanted == 0 || ! prepared.load (std::memory_order_acquire))
        return true;

    auto ready = false;

    for (auto* voice : { mailbox.load (std::memory_order_acquire), playingVoice.load (std::memory_order_acquire) })
        if (voice != nullptr && voice->generation.load (std::memory_order_relaxed) == wanted)
        {
            ready = voice->finished.load (std::memory_order_acquire)
                 || voice->written.load (std::memory_order_acquire) - voice->consumed.load (std::memory_order_acquire) >= numSamples;
            break;
        }

    // Whoever waits for this is not the real-time audio thread: the decoder need not sleep on.
    if (! ready)
        wake->post();

    return ready;   // otherwise not decoded yet, or the file is still being opened
}

//==============================================================================
void PreviewTransport::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const juce::ScopedLock sl (producerLock);

    const auto newRate = sampleRate != hostRate;
    hostRate = sampleRate;
    maxBlock = maximumBlockSize;

    rampSamples = juce::jmax (1, juce::roundToInt (rampSeconds * sampleRate));
    fadeRamp.allocate ((size_t) rampSamples, false);

    for (int i = 0; i < rampSamples; ++i)
        fadeRamp[i] = (float) (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (i + 1) / (rampSamples + 1))));

    fadeTail.setSize (2, rampSamples);
    fadeStart = fadeRemaining = 0;
    startDelay = 0;
    fadedIn = rampSamples;   // what plays goes on; a sound that starts later fades in
    mixBuffer.setSize (2, maximumBlockSize);
    smoothedGain.reset (sampleRate, rampSeconds);
    gainKnown = false;

    const auto capacity = juce::nextPowerOfTwo (juce::jmax (minimumRingFrames, 4 * maximumBlockSize,
                                                            (int) std::ceil (minimumRingSeconds * sampleRate)));
    const auto prefill = juce::jmax (maximumBlockSize, juce::roundToInt (prefillSeconds * sampleRate));

    for (auto& voice : voices)
    {
        const auto grow = voice->capacity() < capacity;
        const auto heard = voice->heard();

        if (grow)
            voice->allocate (capacity);

        // What plays goes on from where the listener is, resampled for the new rate.
        if (voice->active.load (std::memory_order_acquire) && voice->reader != nullptr && (newRate || grow))
        {
            voice->cue (hostRate, heard);
            voice->prefill (prefill);
        }
    }

    prepared.store (true, std::memory_order_release);
    wake->post();
}

//==============================================================================
void PreviewTransport::addTo (juce::AudioBuffer<float>& buffer, float gain, bool offline) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (maxBlock == 0 || numSamples > maxBlock)
        return;

    if (offline)
        waitForDecoder (numSamples);
    else
        follow();

    if (current == nullptr && fadeRemaining == 0)
    {
        gainKnown = false;   // the next sound starts at the gain of its time, without a ramp
        return;
    }

    if (gainKnown)
    {
        smoothedGain.setTargetValue (gain);
    }
    else
    {
        smoothedGain.setCurrentAndTargetValue (gain);
        gainKnown = true;
    }

    // The steady case: the whole block is in the ring and nothing ramps. What the ring holds
    // is within full scale, so this adds at most the gain.
    if (fadeRemaining == 0 && startDelay == 0 && fadedIn == rampSamples && ! smoothedGain.isSmoothing()
        && current->readyFrom (current->consumed.load (std::memory_order_relaxed), numSamples) >= numSamples)
    {
        auto& voice = *current;
        const auto read = voice.consumed.load (std::memory_order_relaxed);
        const auto first = (int) (read & voice.mask);
        const auto before = juce::jmin (numSamples, voice.capacity() - first);
        const auto level = smoothedGain.getTargetValue();

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* source = voice.ring[juce::jmin (channel, 1)];
            auto* destination = buffer.getWritePointer (channel);
            juce::FloatVectorOperations::addWithMultiply (destination, source + first, level, before);
            juce::FloatVectorOperations::addWithMultiply (destination + before, source, level, numSamples - before);
        }

        voice.consumed.store (read + numSamples, std::memory_order_release);
        publishPosition();
        return;
    }

    mixInto (buffer, gain, numSamples);
}

void PreviewTransport::follow() noexcept
{
    if (mailbox.load (std::memory_order_relaxed) != nullptr)
    {
        if (auto* next = mailbox.exchange (nullptr, std::memory_order_acq_rel))
        {
            // Read after the take: a start or a stop that came after this voice's is seen here.
            if (next->generation.load (std::memory_order_relaxed) == requested.load (std::memory_order_acquire))
            {
                if (current != nullptr)
                    retire (*current, true);

                // The new sound starts once the fade of the one before has played out.
                current = next;
                startDelay = fadeRemaining;
                fadedIn = 0;
                playingVoice.store (current, std::memory_order_release);
            }
            else
            {
                next->active.store (false, std::memory_order_release);   // asked for, then superseded
            }
        }
    }

    if (current != nullptr && current->generation.load (std::memory_order_relaxed) != requested.load (std::memory_order_acquire))
    {
        retire (*current, true);   // stopped, or another sound is on its way
        current = nullptr;
        startDelay = 0;
        playingVoice.store (nullptr, std::memory_order_release);
    }
}

bool PreviewTransport::readyToPlay (int numSamples) noexcept
{
    const auto wanted = requested.load (std::memory_order_acquire);

    if (wanted == 0 || wanted == waitedInVain)
        return true;

    if (current == nullptr || current->generation.load (std::memory_order_relaxed) != wanted)
        return false;   // still being opened

    // Read "finished" first: once it is set, "written" is final.
    const auto needed = numSamples - juce::jmin (startDelay, numSamples);
    return current->finished.load (std::memory_order_acquire)
        || current->readyFrom (current->consumed.load (std::memory_order_relaxed), needed) >= needed;
}

void PreviewTransport::waitForDecoder (int numSamples) noexcept
{
    // An offline host expects the block filled, and waiting is what it does anyway. The wait
    // takes no lock and allocates nothing: the decoder is woken and waited for through
    // semaphores. A decoder that keeps a block waiting a second (a file that hangs) is not
    // waited for again for that sound.
    follow();

    if (readyToPlay (numSamples))
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + offlineWaitMs;

    while (! readyToPlay (numSamples))
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            waitedInVain = requested.load (std::memory_order_acquire);
            break;
        }

        audioWaiting.store (true);
        wake->post();
        decoded->wait (1.0);
        follow();
    }

    audioWaiting.store (false);
}

void PreviewTransport::retire (Voice& voice, bool withFade) noexcept
{
    if (withFade && startDelay == 0)
    {
        // What is left of an earlier fade goes on; this voice's next 5 ms join it, ramped down.
        for (int c = 0; c < 2; ++c)
        {
            auto* tail = fadeTail.getWritePointer (c);
            std::memmove (tail, tail + fadeStart, sizeof (float) * (size_t) fadeRemaining);
            juce::FloatVectorOperations::clear (tail + fadeRemaining, rampSamples - fadeRemaining);

            const auto* ring = voice.ring[c];
            const auto read = voice.consumed.load (std::memory_order_relaxed);
            const auto available = (int) juce::jmin ((juce::int64) rampSamples,
                                                     voice.written.load (std::memory_order_acquire) - read);

            for (int i = 0; i < available; ++i)
                tail[i] += ring[(read + i) & voice.mask] * fadeRamp[i] * (fadedIn + i < rampSamples ? fadeRamp[rampSamples - 1 - fadedIn - i] : 1.0f);
        }

        fadeStart = 0;
        fadeRemaining = rampSamples;
    }

    // The last touch: from here the decoding thread may set the voice up for another file.
    voice.active.store (false, std::memory_order_release);
}

void PreviewTransport::mixInto (juce::AudioBuffer<float>& buffer, float gain, int numSamples) noexcept
{
    mixBuffer.clear (0, numSamples);

    const auto fromFade = juce::jmin (fadeRemaining, numSamples);

    for (int c = 0; c < 2; ++c)
        mixBuffer.addFrom (c, 0, fadeTail, c, fadeStart, fromFade);

    fadeStart += fromFade;
    fadeRemaining -= fromFade;

    if (current != nullptr)
    {
        auto& voice = *current;
        const auto begin = juce::jmin (startDelay, numSamples);
        startDelay -= begin;

        // Read "finished" first: once it is set, "written" is final.
        const auto ended = voice.finished.load (std::memory_order_acquire);
        const auto read = voice.consumed.load (std::memory_order_relaxed);
        const auto available = voice.readyFrom (read, numSamples - begin);
        const auto taken = (int) juce::jmin ((juce::int64) (numSamples - begin), available);
        const auto first = (int) (read & voice.mask);
        const auto before = juce::jmin (taken, voice.capacity() - first);
        const auto rising = juce::jmin (taken, rampSamples - fadedIn);

        for (int c = 0; c < 2; ++c)
        {
            auto* mix = mixBuffer.getWritePointer (c) + begin;
            juce::FloatVectorOperations::add (mix, voice.ring[c] + first, before);
            juce::FloatVectorOperations::add (mix + before, voice.ring[c], taken - before);

            for (int i = 0; i < rising; ++i)
                mix[i] *= fadeRamp[rampSamples - 1 - fadedIn - i];
        }

        fadedIn += rising;
        voice.consumed.store (read + taken, std::memory_order_release);

        if (ended && taken == available)
        {
            heardPosition.store (tagged (voice.generation.load (std::memory_order_relaxed), voice.length),
                                 std::memory_order_release);
            auto playing = voice.generation.load (std::memory_order_relaxed);
            requested.compare_exchange_strong (playing, 0, std::memory_order_acq_rel);
            retire (voice, false);
            current = nullptr;
            playingVoice.store (nullptr, std::memory_order_release);
        }
    }

    // Two fades can overlap; the sum stays within full scale all the same.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clip (mixBuffer.getWritePointer (c), mixBuffer.getReadPointer (c), -1.0f, 1.0f, numSamples);

    if (smoothedGain.isSmoothing())
    {
        auto* left = mixBuffer.getWritePointer (0);
        auto* right = mixBuffer.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto level = smoothedGain.getNextValue();
            left[i] *= level;
            right[i] *= level;
        }
    }
    else
    {
        mixBuffer.applyGain (0, numSamples, gain);
    }

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.addFrom (channel, 0, mixBuffer, juce::jmin (channel, 1), 0, numSamples);

    publishPosition();
}

void PreviewTransport::publishPosition() noexcept
{
    if (current != nullptr)
        heardPosition.store (tagged (current->generation.load (std::memory_order_relaxed),
                                     std::llround (juce::jmax (0.0, current->heard()))),
                             std::memory_order_release);
}

//==============================================================================
PreviewTransport::Voice* PreviewTransport::freeVoice() const noexcept
{
    // Why a free voice always exists, however the other threads are preempted: a voice is
    // in use from the moment this thread marks it active until the thread holding it marks
    // it free, and only this thread marks voices active. The audio thread holds at most two
    // (the one it plays and, inside follow(), the one it has just taken from the mailbox),
    // the mailbox holds at most one, and this thread holds none while it looks: it has
    // handed its last one over or freed it. So at most three are in use when the search
    // begins, and since nothing can mark one active during the search, that number can only
    // fall while it runs: one of the four is seen free.
    for (auto& voice : voices)
        if (! voice->active.load (std::memory_order_seq_cst))
            return voice.get();

    return nullptr;
}

void PreviewTransport::publishLength (const Voice& voice) noexcept
{
    // A voice fading out must not overwrite the length of the sound that replaced it.
    const auto generation = voice.generation.load (std::memory_order_relaxed);

    if (requested.load (std::memory_order_acquire) == generation)
        soundLength.store (tagged (generation, voice.length), std::memory_order_release);
}

bool PreviewTransport::openRequested()
{
    juce::File file;
    juce::uint32 generation = 0;

    {
        const juce::ScopedLock sl (requestLock);
        std::swap (file, requestedFile);
        std::swap (generation, requestedFileGeneration);
    }

    if (generation == 0 || requested.load() != generation)
        return false;

    // Opening and probing can take a while (a large file of random bytes takes libmpg123
    // tens of milliseconds to refuse): no lock is held, and nothing else waits for it.
    std::unique_ptr<juce::AudioFormatReader> reader;
    auto uncompressed = false;

    for (auto* format : formats)
        if (reader == nullptr && format->canHandleFile (file))
            if (auto stream = file.createInputStream())
            {
                reader.reset (format->createReaderFor (stream.release(), true));
                uncompressed = ! format->isCompressed();
            }

    auto* voice = freeVoice();
    jassert (voice != nullptr);

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0 || voice == nullptr)
    {
        // Refused: the preview stops, unless another file was asked for meanwhile.
        requested.compare_exchange_strong (generation, 0);
        return true;
    }

    const juce::ScopedLock sl (producerLock);

    if (requested.load() != generation)
        return false;

    voice->setUp (std::move (reader), uncompressed, generation);

    if (hostRate > 0.0)
    {
        voice->cue (hostRate, 0.0);
        voice->prefill (juce::jmax (maxBlock, juce::roundToInt (prefillSeconds * hostRate)));
    }

    soundLength.store (tagged (generation, voice->length), std::memory_order_release);

    // Inside the lock, so that a prepareToPlay that follows finds the voice active and cues
    // it for its rate. A voice still in the mailbox never played: it is free again.
    voice->active.store (true, std::memory_order_seq_cst);

    if (auto* superseded = mailbox.exchange (voice, std::memory_order_acq_rel))
        superseded->active.store (false, std::memory_order_release);

    return true;
}

void PreviewTransport::run()
{
    while (! threadShouldExit())
    {
        auto worked = openRequested();
        auto draining = false;

        {
            const juce::ScopedLock sl (producerLock);

            for (auto& voice : voices)
            {
                if (! voice->active.load (std::memory_order_acquire))
                {
                    if (voice->reader != nullptr)
                        voice->close();

                    continue;
                }

                if (voice->reader == nullptr)
                    continue;

                if (voice->produce())
                    worked = true;
                else if (! voice->finished.load (std::memory_order_relaxed))
                    draining = true;   // its ring is full: it waits for the audio thread
            }
        }

        if (audioWaiting.load())
            decoded->post();

        if (worked)
            continue;

        // Nothing to do: asleep until a start, a new rate, an offline block or a waiting host
        // asks. A full ring is topped up a few times a second, whether the audio thread takes
        // from it or not (no audio device, or the host's engine stopped): it holds more than
        // what plays between two looks.
        wake->wait (draining ? refillPollMs : -1.0);
    }
}
