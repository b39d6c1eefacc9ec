/*
 * Audio flows from a file reader, through a soxr resampler when the rates differ, into a ring per
 * voice, and from there into the host's buffer. start() and the decoding thread in run() fill the
 * rings under producerLock, while addTo() drains the voice in current without a lock. A voice
 * changes hands by its active flag: start() sets it before the mailbox exchange, and it is cleared
 * when the voice has played, is faded out or is replaced unplayed. prepareToPlay() allocates the
 * rings and sets the rate, so a voice started before it stays empty until it is cued there.
 */
#include "PreviewTransport.h"

#include <soxr.h>

#include <cmath>

namespace
{
    constexpr int chunkFrames = 1024;            // decoded per step of the decoding thread
    constexpr int minimumRingFrames = 1 << 15;   // about 0.7 s at 48 kHz of read-ahead
    constexpr int preRollFrames = 4096;          // fills the resampler's filter when it starts mid-file
    constexpr double rampSeconds = 0.005;
    constexpr double prefillSeconds = 0.04;
    constexpr int idlePollMs = 5;
    // heardPosition packs two values: the low 48 bits hold a source frame, the high 16 the low
    // bits of a generation.
    constexpr juce::uint64 positionMask = (juce::uint64 (1) << 48) - 1;
}

//==============================================================================
struct PreviewTransport::Voice
{
    ~Voice()  { closeResampler(); }

    // Producer side, under producerLock.
    std::unique_ptr<juce::AudioFormatReader> reader;
    double fileRate = 0.0;
    juce::int64 length = 0;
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
    juce::uint32 generation = 0;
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

    void readInput (int count)
    {
        // With both channel flags set, a mono file fills the left and the right channel alike.
        reader->read (&input, 0, count, nextRead, true, true);
        nextRead += count;
    }

    /** One step of decoding into the ring; false when the ring has no room or all is in. */
    bool produce()
    {
        // A capacity of 0 means prepareToPlay() hasn't allocated the ring yet.
        if (finished.load (std::memory_order_relaxed) || capacity() == 0)
            return false;

        const auto room = freeFrames();

        // Waiting for a whole chunk of room lets the equal-rate path push its chunk without
        // checking again.
        if (room < chunkFrames)
            return false;

        if (resampler == nullptr)
        {
            const auto count = (int) juce::jmin ((juce::int64) chunkFrames, length - nextRead);

            if (count > 0)
            {
                readInput (count);
                push (input.getArrayOfReadPointers(), count);
            }

            // Set after the last push, so whoever sees finished also sees the final written. A
            // voice cued at its very end comes here without reading.
            if (nextRead >= length)
                finished.store (true, std::memory_order_release);

            return true;
        }

        // Refills only once soxr has taken the whole chunk before. When nothing is left to read,
        // inputFill becomes 0 and the flushing starts.
        if (inputOffset == inputFill && ! inputDone)
        {
            inputOffset = inputFill = (int) juce::jmin ((juce::int64) chunkFrames, length - nextRead);
            inputDone = inputFill == 0;

            if (! inputDone)
            {
                readInput (inputFill);
                inputOffset = 0;
            }
        }

        const float* in[2] = { input.getReadPointer (0) + inputOffset, input.getReadPointer (1) + inputOffset };
        float* out[2] = { output.getWritePointer (0), output.getWritePointer (1) };
        size_t used = 0, made = 0;

        // No input at all tells the resampler that the sound has ended: it gives out the rest.
        soxr_process (resampler,
                      inputDone ? nullptr : (soxr_in_t) in, inputDone ? 0 : (size_t) (inputFill - inputOffset), &used,
                      (soxr_out_t) out, (size_t) juce::jmin (room, output.getNumSamples()), &made);
        // soxr may take only part of the chunk; the offset makes the next step go on from there.
        inputOffset += (int) used;

        // Drops the pre-roll across as many steps as it takes: with 4458 to skip and 1114 made,
        // all are dropped and 3344 remain.
        const auto skipped = (int) juce::jmin (skipOutput, (juce::int64) made);
        skipOutput -= skipped;

        if ((int) made > skipped)
        {
            const float* kept[2] = { out[0] + skipped, out[1] + skipped };
            push (kept, (int) made - skipped);
        }

        // The end of input is not the end of sound: the filter still holds a tail, and only a
        // flush that yields nothing proves it is out.
        if (inputDone && made == 0)
            finished.store (true, std::memory_order_release);

        // True even if nothing reached the ring, since soxr can take input before it gives output
        // and the callers have to keep stepping.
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
PreviewTransport::PreviewTransport() : juce::Thread ("Preview decoder")
{
    for (auto& voice : voices)
        voice = std::make_unique<Voice>();

    // Only its address matters: in the mailbox it means "stop", and it never gets a reader or a
    // ring.
    stopMarker = std::make_unique<Voice>();
    startThread (juce::Thread::Priority::high);
}

PreviewTransport::~PreviewTransport()
{
    signalThreadShouldExit();
    // run() may be waiting on this event without a time limit, so it has to be signalled for the
    // thread to see the exit flag.
    wake.signal();
    stopThread (4000);
}

//==============================================================================
void PreviewTransport::start (std::unique_ptr<juce::AudioFormatReader> reader)
{
    jassert (reader != nullptr);

    {
        const juce::ScopedLock sl (producerLock);
        auto& voice = *freeVoice();

        voice.closeResampler();
        voice.fileRate = reader->sampleRate;
        voice.length = reader->lengthInSamples;
        voice.reader = std::move (reader);
        // 0 is kept for "nothing plays", so when the counter wraps to 0 it is advanced once more,
        // to 1.
        voice.generation = ++lastGeneration == 0 ? ++lastGeneration : lastGeneration;

        if (hostRate > 0.0)
        {
            voice.cue (hostRate, 0.0);
            // Decodes on the calling thread, so the ring already holds a block, or 40 ms if that
            // is longer, when the audio thread gets the voice.
            voice.prefill (juce::jmax (maxBlock, juce::roundToInt (prefillSeconds * hostRate)));
        }
        else
        {
            // Without a rate the voice is handed over empty; these zeros make heard() return 0, so
            // prepareToPlay() cues it from the start.
            voice.written = 0;
            voice.consumed = 0;
            voice.knownWritten = 0;
            voice.segmentStart = 0.0;
        }

        lastLength = voice.length;
        // This and playingGeneration must be set before the exchange: the audio thread can take,
        // play and retire the voice at once, and later stores would mark it active or playing
        // again.
        voice.active.store (true, std::memory_order_release);
        playingGeneration.store (voice.generation, std::memory_order_release);

        // A voice still waiting in the mailbox never played: it is free again.
        auto* waiting = mailbox.exchange (&voice, std::memory_order_acq_rel);

        if (waiting != nullptr && waiting != stopMarker.get())
            waiting->active.store (false, std::memory_order_release);
    }

    wake.signal();
}

void PreviewTransport::stop()
{
    playingGeneration.store (0, std::memory_order_release);
    // Replaces a sound still waiting, which then never plays, and tells the next addTo() to fade
    // out the current one.
    auto* waiting = mailbox.exchange (stopMarker.get(), std::memory_order_acq_rel);

    if (waiting != nullptr && waiting != stopMarker.get())
        waiting->active.store (false, std::memory_order_release);
}

bool PreviewTransport::isPlaying() const noexcept
{
    return playingGeneration.load (std::memory_order_acquire) != 0;
}

double PreviewTransport::getProgress() const noexcept
{
    const auto packed = heardPosition.load (std::memory_order_acquire);

    // The generation tells whose position this is. Until the audio thread has published one for
    // the newest start, the progress is 0.
    if (lastLength <= 0 || (packed >> 48) != (lastGeneration & 0xffff))
        return 0.0;

    return (double) (packed & positionMask) / (double) lastLength;
}

bool PreviewTransport::isReadyFor (int numSamples) const noexcept
{
    // A waiting voice is looked at first, because the next block will switch to it.
    auto* voice = mailbox.load (std::memory_order_acquire);

    if (voice == nullptr)
        voice = playingVoice.load (std::memory_order_acquire);

    if (voice == nullptr || voice == stopMarker.get() || ! voice->active.load (std::memory_order_acquire))
        return true;

    return voice->finished.load (std::memory_order_acquire)
        || voice->written.load (std::memory_order_acquire) - voice->consumed.load (std::memory_order_acquire) >= numSamples;
}

PreviewTransport::Voice* PreviewTransport::freeVoice()
{
    // At most two voices are active (one on the audio side, one in the mailbox).
    for (auto& voice : voices)
        if (! voice->active.load (std::memory_order_acquire))
            return voice.get();

    jassertfalse;
    return voices.front().get();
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

    // Half a cosine that leaves out the end points 1 and 0: at 48 kHz its 240 steps run from about
    // 0.99996 to 0.00004.
    for (int i = 0; i < rampSamples; ++i)
        fadeRamp[i] = (float) (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (i + 1) / (rampSamples + 1))));

    fadeTail.setSize (2, rampSamples);
    fadeStart = fadeRemaining = 0;
    startDelay = 0;
    mixBuffer.setSize (2, maximumBlockSize);
    smoothedGain.reset (sampleRate, rampSeconds);
    gainKnown = false;

    // A block of 512 keeps the minimum of 32768 frames; one of 10000 asks for 40000 and gets
    // 65536. The mask needs the power of two.
    const auto capacity = juce::nextPowerOfTwo (juce::jmax (minimumRingFrames, 4 * maximumBlockSize));
    const auto prefill = juce::jmax (maximumBlockSize, juce::roundToInt (prefillSeconds * sampleRate));

    for (auto& voice : voices)
    {
        const auto grow = voice->capacity() < capacity;
        // Read before cue(), which resets the counter and the rate ratio that this position comes
        // from.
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

    wake.signal();
}

//==============================================================================
void PreviewTransport::addTo (juce::AudioBuffer<float>& buffer, float gain) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (maxBlock == 0 || numSamples > maxBlock)
        return;

    // The plain load spares the blocks without news an atomic exchange.
    if (mailbox.load (std::memory_order_relaxed) != nullptr)
        takeMailbox();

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

    // The steady case: the whole block is in the ring and nothing ramps.
    if (fadeRemaining == 0 && startDelay == 0 && ! smoothedGain.isSmoothing()
        && current->readyFrom (current->consumed.load (std::memory_order_relaxed), numSamples) >= numSamples)
    {
        // current can't be null here: the early return took the case of no voice and no fade, and
        // this branch needs fadeRemaining to be 0.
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

        // The sound's end isn't checked here. If this block took the last frames, the next one
        // finds too few and goes to mixInto(), which retires the voice.
        voice.consumed.store (read + numSamples, std::memory_order_release);
        publishPosition();
        return;
    }

    mixInto (buffer, gain, numSamples);
}

void PreviewTransport::takeMailbox() noexcept
{
    auto* next = mailbox.exchange (nullptr, std::memory_order_acq_rel);

    if (next == nullptr)
        return;

    // Has to run before startDelay changes: retire() reads the outgoing voice's delay and sets the
    // fadeRemaining that the new delay is taken from.
    if (current != nullptr)
        retire (*current, true);

    // A new sound starts once the fade of the one before has played out.
    current = next == stopMarker.get() ? nullptr : next;
    startDelay = current != nullptr ? fadeRemaining : 0;
    playingVoice.store (current, std::memory_order_release);
}

void PreviewTransport::retire (Voice& voice, bool withFade) noexcept
{
    // A voice with a delay left hasn't sounded yet, so it needs no fade; the earlier fade just
    // plays on.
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

            // Stored without the gain, which mixInto() applies to fade and voice together. If
            // fewer frames are decoded than the ramp is long, the rest stays silent.
            for (int i = 0; i < available; ++i)
                tail[i] += ring[(read + i) & voice.mask] * fadeRamp[i];
        }

        fadeStart = 0;
        fadeRemaining = rampSamples;
    }

    // Last, because start() may refill the voice as soon as the flag is clear, and the tail has
    // been copied by now.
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
        // With 240 frames of fade left and a block of 512, the voice starts at frame 240. The fade
        // fills only the frames before that, so the copies below don't overwrite it.
        const auto begin = juce::jmin (startDelay, numSamples);
        startDelay -= begin;

        // Read "finished" first: once it is set, "written" is final.
        const auto ended = voice.finished.load (std::memory_order_acquire);
        const auto read = voice.consumed.load (std::memory_order_relaxed);
        const auto available = voice.readyFrom (read, numSamples - begin);
        const auto taken = (int) juce::jmin ((juce::int64) (numSamples - begin), available);
        const auto first = (int) (read & voice.mask);
        const auto before = juce::jmin (taken, voice.capacity() - first);

        for (int c = 0; c < 2; ++c)
        {
            auto* mix = mixBuffer.getWritePointer (c) + begin;
            juce::FloatVectorOperations::copy (mix, voice.ring[c] + first, before);
            juce::FloatVectorOperations::copy (mix + before, voice.ring[c], taken - before);
        }

        // Advances only by what was there: after a gap of silence the sound goes on where it
        // stopped instead of skipping ahead.
        voice.consumed.store (read + taken, std::memory_order_release);

        if (ended && taken == available)
        {
            heardPosition.store ((juce::uint64) (voice.generation & 0xffff) << 48 | (juce::uint64) voice.length,
                                 std::memory_order_release);
            auto playing = voice.generation;
            // Clears the generation only if it is still this voice's, so a start() that came in
            // meanwhile keeps its "playing" state.
            playingGeneration.compare_exchange_strong (playing, 0, std::memory_order_acq_rel);
            retire (voice, false);
            current = nullptr;
            playingVoice.store (nullptr, std::memory_order_release);
        }
    }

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
    // Does nothing once the voice has ended, so the full length stored by mixInto() stays and the
    // progress reads 1.
    if (current != nullptr)
        heardPosition.store ((juce::uint64) (current->generation & 0xffff) << 48
                                 | ((juce::uint64) std::llround (juce::jmax (0.0, current->heard())) & positionMask),
                             std::memory_order_release);
}

//==============================================================================
void PreviewTransport::run()
{
    while (! threadShouldExit())
    {
        auto worked = false, anyActive = false;

        {
            // Held for one step per voice and then released, so start() and prepareToPlay() can
            // get in between steps.
            const juce::ScopedLock sl (producerLock);

            for (auto& voice : voices)
                if (voice->active.load (std::memory_order_acquire) && voice->reader != nullptr)
                {
                    anyActive = true;
                    // produce() stands first so that it runs for this voice even when an earlier
                    // one has already worked.
                    worked = voice->produce() || worked;
                }
        }

        if (! worked)
            wake.wait (anyActive ? idlePollMs : -1);
    }
}
