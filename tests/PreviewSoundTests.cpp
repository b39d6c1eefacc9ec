// The preview as an audio engineer hears it: the processor driven offline block by block,
// its output measured against the sound in the file.
#include "support/TestSupport.h"
#include "support/SineFiles.h"
#include "processor/LibraryProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace testing_support;

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    juce::File scratch (const juce::String& name)
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("preview-sound").getChildFile (name);
    }

    /** As an offline host does: each block waits until the preview has decoded it. */
    void renderInto (LibraryProcessor& processor, juce::AudioBuffer<float>& out, int from, int numSamples, int block)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int done = 0; done < numSamples; done += block)
        {
            const auto n = juce::jmin (block, numSamples - done);
            // Bounds a hang to 10 s a block. After that the block is rendered as it is, and the
            // gap shows in the measurements.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

            while (! processor.transport.isReadyFor (n) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            // The last block may be shorter: 105600 samples in blocks of 127 end with one of 63.
            // The final true keeps the memory already allocated.
            buffer.setSize (2, n, false, false, true);
            // Silent input, so that nothing from the block before can end up in the output.
            buffer.clear();
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, from + done, buffer, c, 0, n);
        }
    }

    juce::AudioBuffer<float> render (LibraryProcessor& processor, int numSamples, int block)
    {
        // Not cleared, since renderInto writes every one of its samples.
        juce::AudioBuffer<float> out (2, numSamples);
        renderInto (processor, out, 0, numSamples, block);
        return out;
    }

    // Both stay -1 when nothing sounds. last - first + 1 would then give 1, so a length means
    // something only once first is known to be 0 or more.
    struct Span { int first = -1, last = -1; };

    /** First and last sample above a small threshold. */
    Span soundingSpan (const juce::AudioBuffer<float>& buffer, int channel, float threshold)
    {
        Span span;
        const auto* x = buffer.getReadPointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (x[i]) > threshold)
            {
                // first is set once while last keeps moving, so quiet samples between the two,
                // such as zero crossings, don't end the span.
                if (span.first < 0)
                    span.first = i;

                span.last = i;
            }

        return span;
    }

    /** Frequency from the rising zero crossings between two samples, interpolated. */
    double measuredFrequency (const juce::AudioBuffer<float>& buffer, int channel, int from, int to, double rate)
    {
        const auto* x = buffer.getReadPointer (channel);
        double firstCrossing = -1.0, lastCrossing = -1.0;
        int crossings = 0;

        // With < on one side and >= on the other, a sample of exactly zero counts for one
        // crossing, not two.
        for (int i = from; i + 1 < to; ++i)
            if (x[i] < 0.0f && x[i + 1] >= 0.0f)
            {
                // The place where the straight line between the two samples meets zero: from -0.1
                // to 0.3 that is i + 0.1 / 0.4 = i + 0.25.
                const auto t = i + (double) -x[i] / (double) (x[i + 1] - x[i]);

                if (firstCrossing < 0.0)
                    firstCrossing = t;

                lastCrossing = t;
                ++crossings;
            }

        // n crossings enclose n - 1 periods: 101 crossings spread over 4800 samples at 48 kHz give
        // 100 * 48000 / 4800 = 1000 Hz. A single crossing spans no distance to divide by, so fewer
        // than two give 0.
        return crossings > 1 ? (crossings - 1) * rate / (lastCrossing - firstCrossing) : 0.0;
    }

    // amplitude is the peak of the fitted sine, not its RMS. residualDb is negative when the rest
    // is weaker than the sine.
    struct Fit { double amplitude = 0.0, residualDb = 0.0; };

    /** Least-squares fit of a sine of known frequency; what is left over is distortion,
        aliases and noise, in dB against the sine. */
    Fit fitSine (const juce::AudioBuffer<float>& buffer, int channel, int from, int to, double frequency, double rate)
    {
        const auto* x = buffer.getReadPointer (channel);
        const auto w = 2.0 * pi * frequency / rate;
        // The sums of the normal equations for x = a cos + b sin. cs is zero only over whole half
        // periods, so it is kept, and the range may begin and end anywhere.
        double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;

        for (int i = from; i < to; ++i)
        {
            const auto c = std::cos (w * i), s = std::sin (w * i);
            cc += c * c; ss += s * s; cs += c * s;
            xc += x[i] * c; xs += x[i] * s;
        }

        // Solves the two equations by Cramer's rule. det vanishes for an empty range and for a
        // frequency of 0 or half the rate, where the sine is zero at every sample; callers have to
        // stay clear of these.
        const auto det = cc * ss - cs * cs;
        const auto a = (xc * ss - xs * cs) / det;
        const auto b = (xs * cc - xc * cs) / det;
        double residual = 0.0;

        for (int i = from; i < to; ++i)
        {
            const auto e = x[i] - (a * std::cos (w * i) + b * std::sin (w * i));
            residual += e * e;
        }

        Fit fit;
        // Independent of the phase: a = 0.3 and b = 0.4 make a sine of amplitude 0.5.
        fit.amplitude = std::sqrt (a * a + b * b);
        const auto residualRms = std::sqrt (residual / (to - from));
        // Compares RMS with RMS, a sine's being its amplitude / sqrt (2). For an amplitude of 0.5
        // that is 0.354, and a residual of 0.00000354 gives -100 dB. The lower bound keeps the
        // logarithm finite when the fit is exact.
        fit.residualDb = 20.0 * std::log10 (juce::jmax (1.0e-20, residualRms) / (fit.amplitude / std::sqrt (2.0)));
        return fit;
    }

    double largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        // The step into sample i is counted at i, so a range starting at from also compares with
        // sample from - 1; jmax (1, from) keeps that index valid. The buffer must have two
        // channels.
        double largest = 0.0;

        for (int c = 0; c < 2; ++c)
            for (int i = juce::jmax (1, from); i < to; ++i)
                largest = juce::jmax (largest, (double) std::abs (buffer.getSample (c, i) - buffer.getSample (c, i - 1)));

        return largest;
    }

    // For ratios of amplitudes, not of powers: 0.5 is about -6 dB.
    double db (double ratio)    { return 20.0 * std::log10 (ratio); }

    /** The bytes of a sine's WAV file, to damage; `save` writes them back. */
    struct WavBytes
    {
        juce::File file;
        juce::MemoryBlock data;
        size_t samples = 0;   // where the data chunk's samples begin; 0 without one

        char* bytes()   { return static_cast<char*> (data.getData()); }
        void save()     { file.replaceWithData (data.getData(), data.getSize()); }
    };

    WavBytes sineWavBytes (const juce::String& name, const SineSound& sound)
    {
        // Writes the file, reads it back and finds the samples, so that a test can change them and
        // leave the header valid, or the reverse.
        WavBytes wav;
        wav.file = writeSineWav (scratch (name), sound);
        wav.file.loadFileAsData (wav.data);
        const char tag[] = "data";
        auto* const end = wav.bytes() + wav.data.getSize();
        // Compares four characters only, leaving out the zero that ends the string. It takes the
        // first match, which comes before any sample.
        const auto* chunk = std::search (wav.bytes(), end, tag, tag + 4);
        // The 8 bytes skipped are the chunk's tag and its 32-bit size, so the size field lies in
        // the four bytes just before samples.
        wav.samples = chunk == end ? 0 : (size_t) (chunk - wav.bytes()) + 8;
        return wav;
    }

    float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        return juce::jmax (buffer.getMagnitude (0, 0, buffer.getNumSamples()), buffer.getMagnitude (1, 0, buffer.getNumSamples()));
    }
}

//==============================================================================
struct DecodeCase
{
    double fileRate;
    bool mp3;
    int channels;
    double hostRate;
    int block;

    juce::String name() const
    {
        // Used both for the test's name, where gtest accepts only letters, digits and underscores,
        // and for the file's name. The first case reads 16000_wav_mono_at_44100_block_127.
        return juce::String (juce::roundToInt (fileRate)) + (mp3 ? "_mp3_" : "_wav_") + (channels == 1 ? "mono" : "stereo")
             + "_at_" + juce::String (juce::roundToInt (hostRate)) + "_block_" + juce::String (block);
    }
};

class PreviewDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Renders a known sine and measures it again. The start of the sound is looked for first, as the
// ranges for pitch and level are counted from there.
TEST_P (PreviewDecoding, PlaysThePitchLengthLevelAndChannelsOfTheFile)
{
    const auto& c = GetParam();
    SineSound sound;
    sound.sampleRate = c.fileRate;
    sound.seconds = 2.0;
    sound.channels = c.channels;

    const auto stem = c.name();
    // Written for the MP3 cases too, which need it at the end as the reference for their start.
    const auto wav = writeSineWav (scratch (stem + ".wav"), sound);
    const auto file = c.mp3 ? writeSineMp3 (scratch (stem + ".mp3"), sound) : wav;

    // A new processor for each file, so no state passes from the MP3's render to the WAV's.
    const auto play = [&] (const juce::File& f)
    {
        LibraryProcessor processor;
        processor.prepareToPlay (c.hostRate, c.block);
        // Full gain, so that the level of the output can be compared directly with the one in the
        // file.
        processor.previewGain = 1.0f;
        EXPECT_TRUE (processor.startPreview (f));
        // 0.2 s longer than the sound, so that its end lies within the render and the length can
        // be measured.
        return render (processor, (int) (c.hostRate * 2.2), c.block);
    };

    const auto out = play (file);
    const auto threshold = 0.02f * sound.amplitude;
    const auto span = soundingSpan (out, 0, threshold);
    ASSERT_GE (span.first, 0);

    // Pitch and channel order, measured away from the ends.
    const auto from = span.first + (int) (0.2 * c.hostRate), to = span.first + (int) (1.8 * c.hostRate);
    EXPECT_NEAR (measuredFrequency (out, 0, from, to, c.hostRate), sound.frequency, sound.frequency * 0.001);
    // A mono file has to play its one tone on both sides; a stereo file has a different tone on
    // the right, which would show swapped channels.
    EXPECT_NEAR (measuredFrequency (out, 1, from, to, c.hostRate), c.channels == 1 ? sound.frequency : sound.rightFrequency,
                 sound.rightFrequency * 0.001);

    // Length.
    const auto length = (span.last - span.first + 1) / c.hostRate;
    // 0.1 % of 2 s allows 2 ms either way, which also covers the samples below the threshold at
    // both ends.
    EXPECT_NEAR (length, sound.seconds, sound.seconds * 0.001);

    // Level. lame's encoding leaves a 1 kHz tone 0.44 dB down (lame's own decoder reads it so).
    EXPECT_NEAR (db (fitSine (out, 0, from, to, sound.frequency, c.hostRate).amplitude / sound.amplitude),
                 c.mp3 ? -0.44 : 0.0, c.mp3 ? 0.1 : 0.01);

    // An MP3 starts where its WAV does.
    if (c.mp3)
    {
        // Same sound, host rate and block size, so a difference can only come from the MP3. The
        // limit is 1 ms, 48 samples at 48 kHz; padding left in by the encoder would exceed it.
        const auto reference = soundingSpan (play (wav), 0, threshold);
        EXPECT_LE (std::abs (span.first - reference.first), c.hostRate * 0.001)
            << "MP3 starts at " << span.first << ", WAV at " << reference.first;
    }
}

static std::vector<DecodeCase> decodeCases()
{
    std::vector<DecodeCase> cases;
    // The sizes rotate through the 72 cases instead of multiplying them. As 5 and 3 share no
    // factor, every block size still meets every host rate.
    const int blocks[] = { 127, 480, 1001, 2048, 64 };
    int i = 0;

    for (auto fileRate : { 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0 })
        for (auto mp3 : { false, true })
            for (auto channels : { 1, 2 })
                for (auto hostRate : { 44100.0, 48000.0, 96000.0 })
                    cases.push_back ({ fileRate, mp3, channels, hostRate, blocks[i++ % 5] });

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, PreviewDecoding, ::testing::ValuesIn (decodeCases()),
                          [] (const auto& info) { return info.param.name().toStdString(); });

//==============================================================================
struct ResamplingCase
{
    // flatUpTo is about 82 % of half the file's rate in both cases. The first image of aliasTone
    // lies at fileRate - aliasTone: 44100 - 15000 = 29100 Hz folds back to 18900 Hz at a host rate
    // of 48000, while 22050 - 7500 = 14550 Hz is audible as it is.
    double fileRate, hostRate, flatUpTo, aliasTone;
};

class PreviewResampling : public ::testing::TestWithParam<ResamplingCase> {};

TEST_P (PreviewResampling, IsFlatWithoutAliasesOrDistortion)
{
    const auto& c = GetParam();

    const auto play = [&] (double frequency)
    {
        SineSound sound;
        sound.sampleRate = c.fileRate;
        sound.channels = 1;
        sound.frequency = frequency;
        const auto file = writeSineWav (scratch ("tone-" + juce::String (frequency) + ".wav"), sound);

        LibraryProcessor processor;
        processor.prepareToPlay (c.hostRate, 512);
        processor.previewGain = 1.0f;
        EXPECT_TRUE (processor.startPreview (file));
        const auto out = render (processor, (int) c.hostRate, 512);
        // Fits the middle 0.6 s of the second rendered, away from the fade at the start and from
        // the end of the render.
        return fitSine (out, 0, (int) (0.2 * c.hostRate), (int) (0.8 * c.hostRate), frequency, c.hostRate);
    };

    // The tones crowd towards flatUpTo, where a resampling filter begins to fall off. 0.1 dB is
    // about 1.2 % of the amplitude.
    for (auto f : { 50.0, 1000.0, 5000.0, c.flatUpTo / 2, c.flatUpTo * 0.8, c.flatUpTo })
        EXPECT_NEAR (db (play (f).amplitude / 0.5), 0.0, 0.1) << f << " Hz";

    // Everything but the tone itself: its aliases, then distortion and noise.
    EXPECT_LT (play (c.aliasTone).residualDb, -100.0) << c.aliasTone << " Hz";
    // Stricter than the limit for the alias tone.
    EXPECT_LE (play (1000.0).residualDb, -110.0) << "THD+N of 1 kHz";
}

INSTANTIATE_TEST_SUITE_P (Table, PreviewResampling, ::testing::Values (
    ResamplingCase { 44100.0, 48000.0, 18000.0, 15000.0 },
    ResamplingCase { 22050.0, 48000.0, 9000.0, 7500.0 }),
    [] (const auto& info) { return std::to_string ((int) info.param.fileRate) + "_to_" + std::to_string ((int) info.param.hostRate); });

//==============================================================================
enum class Event { stop, restart, gainChange, rateChange };
// Indexed by the enum's value, so the order has to match Event.
static const char* const eventNames[] = { "stop", "restart", "gain_change", "rate_change" };

class PreviewClicks : public ::testing::TestWithParam<Event> {};

// A click is a jump between neighbouring samples. The test renders up to the event, triggers it
// between two blocks, renders on, and compares the largest step around the event with those of the
// undisturbed sine.
TEST_P (PreviewClicks, NoStepLargerThanTheSoundsOwn)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    SineSound sound;
    sound.sampleRate = rate;
    // Only 0.75 s is rendered, so the sound's own end stays out of the measurement.
    sound.seconds = 3.0;
    const auto file = writeSineWav (scratch ("clicks.wav"), sound);

    LibraryProcessor processor;
    processor.prepareToPlay (rate, block);
    ASSERT_TRUE (processor.startPreview (file));

    // 24000 samples before the event, 2400 in which it has to settle and 9600 of steady sound
    // after it.
    const auto before = (int) (0.5 * rate), around = (int) (0.05 * rate), after = (int) (0.2 * rate);
    juce::AudioBuffer<float> out (2, before + around + after);
    renderInto (processor, out, 0, before, block);
    const auto progressBefore = processor.previewProgress();

    switch (GetParam())
    {
        case Event::stop:         processor.stopPreview(); break;
        case Event::restart:      ASSERT_TRUE (processor.startPreview (file)); break;
        // From the default gain, which plays a full-scale sample at 0.8, down to a quarter of it.
        case Event::gainChange:   processor.previewGain = 0.2f; break;
        case Event::rateChange:
            // A host may change its rate during playback; the preview must keep its place in the
            // file, here to within 3 ms of 3 s.
            processor.prepareToPlay (44100.0, block);
            EXPECT_NEAR (processor.previewProgress(), progressBefore, 1.0e-3);
            break;
    }

    renderInto (processor, out, before, around + after, block);

    // Takes the larger of the two quiet stretches, since the event can change the sine's own
    // steps: at 44100 Hz they are about 9 % larger than at 48000. The first block is left out
    // because the sound fades in there.
    const auto own = juce::jmax (largestStep (out, block, before), largestStep (out, before + around, out.getNumSamples()));
    // Begins one sample early, and the small factor allows for rounding.
    EXPECT_LE (largestStep (out, before - 1, before + around), own * 1.0001);
}

INSTANTIATE_TEST_SUITE_P (Table, PreviewClicks,
                          ::testing::Values (Event::stop, Event::restart, Event::gainChange, Event::rateChange),
                          [] (const auto& info) { return std::string (eventNames[(int) info.param]); });

//==============================================================================
// Extracts and sounds come over the network and from a disk cache, so files get damaged; and
// hosts don't limit a plug-in's output.
namespace
{
    struct Mp3Frame { size_t offset, size; };

    /** The frames of an MPEG-1 layer III stream, found from their headers. */
    std::vector<Mp3Frame> mp3Frames (const juce::MemoryBlock& data)
    {
        // Indexed by header bits. The zeros mark the values that give no usable size: free and
        // invalid bitrates, and the reserved rate.
        static const int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
        static const int rates[] = { 44100, 48000, 32000, 0 };
        const auto* bytes = static_cast<const juce::uint8*> (data.getData());
        std::vector<Mp3Frame> frames;

        for (size_t i = 0; i + 4 <= data.getSize();)
        {
            // Looked up before the sync check, which does no harm: four bits and two bits stay
            // within the tables whatever the bytes are.
            const auto bitrate = kbps[bytes[i + 2] >> 4], rate = rates[(bytes[i + 2] >> 2) & 3];

            // Eleven sync bits, then MPEG-1 and layer III. The mask drops the lowest bit, which
            // only tells whether a checksum follows, so 0xfa and 0xfb both pass.
            if (bytes[i] != 0xff || (bytes[i + 1] & 0xfe) != 0xfa || bitrate == 0 || rate == 0)
            {
                ++i;
                continue;
            }

            // 1152 samples a frame make 144000 * kbps / rate bytes, rounded down, plus the padding
            // bit: 128 kbit/s at 44100 Hz gives 417 or 418, 320 kbit/s gives 1044 or 1045.
            frames.push_back ({ i, (size_t) (144000 * bitrate / rate + ((bytes[i + 2] >> 1) & 1)) });
            // Jumps over the body, where bytes that look like a header may occur by chance.
            i += frames.back().size;
        }

        return frames;
    }

    enum class Damage { flippedBits, randomBodies, frameAtOneSecond, cutLastFrame };

    struct DamageCase
    {
        const char* name;
        Damage damage;
        unsigned int seed;
    };

    // gtest finds this by argument lookup and prints it for a failed case, in place of the raw
    // bytes of the struct.
    void PrintTo (const DamageCase& c, std::ostream* os)     { *os << c.name << ", seed " << c.seed; }

    /** A good 2 s MP3, damaged as the case says; the first frame (the LAME header) stays
        whole. A frame at 320 kbit/s is longer than libmpg123 looks by default for the next
        one. */
    juce::File damagedMp3 (const DamageCase& c)
    {
        SineSound sound;
        sound.sampleRate = 44100.0;
        sound.seconds = 2.0;
        sound.bitrate = c.damage == Damage::frameAtOneSecond ? 320 : 128;
        // The seed is part of the name, so each case damages a file of its own.
        const auto stem = juce::String (c.name) + "_" + juce::String (c.seed);
        const auto file = writeSineMp3 (scratch ("damaged-" + stem + ".mp3"), sound);

        juce::MemoryBlock data;
        file.loadFileAsData (data);
        const auto frames = mp3Frames (data);
        // 2 s at 1152 samples a frame are about 77 frames; the cases below index up to frame 39
        // and leave out the ends.
        jassert (frames.size() > 70);
        auto* bytes = static_cast<juce::uint8*> (data.getData());
        // The output of mt19937 is fixed by the standard, whereas that of the library's
        // distributions isn't. Taking remainders of it directly damages the same bytes on every
        // platform.
        std::mt19937 random (c.seed);

        const auto scramble = [&] (size_t from, size_t to)
        {
            for (auto i = from; i < to; ++i)
                bytes[i] = (juce::uint8) random();
        };

        switch (c.damage)
        {
            case Damage::flippedBits:
            {
                // Leaves out the first and the last frame. Flips start 4 bytes in, so the header
                // stays valid and the decoder takes the damaged body for a good one. A bit hit
                // twice is whole again, so 40 is the most that can change.
                const auto& frame = frames[1 + random() % (frames.size() - 2)];

                for (int i = 0; i < 40; ++i)
                    bytes[frame.offset + 4 + random() % (frame.size - 4)] ^= (juce::uint8) (1 << (random() % 8));

                break;
            }

            case Damage::randomBodies:
                // About one frame in four gets a random body behind its own header.
                for (size_t i = 1; i < frames.size(); ++i)
                    if (random() % 4 == 0)
                        scramble (frames[i].offset + 4, frames[i].offset + frames[i].size);

                break;

            case Damage::frameAtOneSecond:
            {
                // Header and all: libmpg123 has to find the next frame.
                const auto& frame = frames[1 + (size_t) std::lround (44100.0 / 1152.0)];
                // Frame 1 + 38 = 39, as 44100 / 1152 is 38.3 frames a second and frame 0 is the
                // header frame.
                scramble (frame.offset, frame.offset + frame.size);
                break;
            }

            case Damage::cutLastFrame:
                // The file ends in the middle of a frame whose header promises twice as much.
                data.setSize (frames.back().offset + frames.back().size / 2);
                break;
        }

        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }
}

class PreviewDamagedMp3 : public ::testing::TestWithParam<DamageCase> {};

TEST_P (PreviewDamagedMp3, NeverExceedsFullScaleAndPlaysOn)
{
    const auto& c = GetParam();
    const auto file = damagedMp3 (c);

    // At the top of the volume slider, and resampled: a resampler overshoots a clamped burst.
    constexpr double hostRate = 48000.0;
    LibraryProcessor processor;
    processor.prepareToPlay (hostRate, 512);
    processor.previewGain = 1.0f;
    ASSERT_TRUE (processor.startPreview (file));
    const auto out = render (processor, (int) (hostRate * 2.3), 512);

    // peakOf covers both channels and the whole render, including the 0.3 s after the sound.
    EXPECT_LE (peakOf (out), 1.0f) << db (peakOf (out)) << " dBFS";

    if (c.damage == Damage::frameAtOneSecond)
    {
        // Windows of 10 ms that carry the tone (0.5 in the file).
        const auto window = (int) (hostRate / 100);
        int sounding = 0;

        // Counts sounding windows anywhere rather than one unbroken span, so a short gap at the
        // damaged frame is allowed.
        for (int from = 0; from + window <= out.getNumSamples(); from += window)
            if (out.getMagnitude (0, from, window) > 0.1f)
                ++sounding;

        // 2 s hold 200 windows. A preview that stopped at the damaged frame would reach only about
        // 100.
        EXPECT_GE (sounding, 150) << "of the 2 s, only " << sounding * 10 << " ms play";
    }
}

static std::vector<DamageCase> damageCases()
{
    std::vector<DamageCase> cases;

    for (unsigned int seed = 1; seed <= 16; ++seed)
        cases.push_back ({ "flipped_bits_in_one_frame_body", Damage::flippedBits, seed });

    for (unsigned int seed = 1; seed <= 4; ++seed)
        cases.push_back ({ "random_bodies_behind_valid_headers", Damage::randomBodies, seed });

    for (unsigned int seed = 1; seed <= 2; ++seed)
        cases.push_back ({ "damaged_frame_at_1_s", Damage::frameAtOneSecond, seed });

    cases.push_back ({ "cut_last_frame", Damage::cutLastFrame, 1 });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, PreviewDamagedMp3, ::testing::ValuesIn (damageCases()),
                          [] (const auto& info) { return std::string (info.param.name) + "_" + std::to_string (info.param.seed); });

TEST (PreviewDamagedWav, RandomFloatsNeverExceedFullScale)
{
    // Every bit pattern: huge values, infinities and what is not a number.
    SineSound sound;
    sound.sampleRate = 48000.0;
    auto wav = sineWavBytes ("random-floats.wav", sound);
    // samples is 0 when no data chunk was found, and the fill below would then destroy the header.
    ASSERT_GT (wav.samples, 8u);
    // A fixed seed, so each run plays the same noise. Only the samples change, and the file still
    // opens as a valid WAV.
    juce::Random (23).fillBitsRandomly (wav.bytes() + wav.samples, wav.data.getSize() - wav.samples);
    wav.save();
    const auto file = wav.file;

    // Once at the file's own rate and once resampled, because the resampler can overshoot a sample
    // that was already limited.
    for (auto hostRate : { 48000.0, 44100.0 })
    {
        LibraryProcessor processor;
        processor.prepareToPlay (hostRate, 512);
        processor.previewGain = 1.0f;
        ASSERT_TRUE (processor.startPreview (file));
        const auto out = render (processor, (int) (hostRate * 1.2), 512);
        EXPECT_LE (peakOf (out), 1.0f) << hostRate;
        // Guards against passing with silence, which would meet the limit too.
        EXPECT_GT (peakOf (out), 0.5f) << "the noise plays";
    }
}

//==============================================================================
// A host that renders faster than real time (a bounce, a freeze, an export) calls processBlock
// back to back and expects every block filled.
class PreviewOffline : public ::testing::TestWithParam<bool> {};

// Two renders of the same file with the same block size: one waits for the decoder before each
// block, the other is marked as offline and never waits. Any sample the decoder delivers late
// shows as a difference.
TEST_P (PreviewOffline, RenderMatchesTheWaitedRenderSampleForSample)
{
    const auto mp3 = GetParam();
    SineSound sound;
    sound.sampleRate = 44100.0;
    sound.seconds = 2.0;
    const auto wav = writeSineWav (scratch ("offline.wav"), sound);
    const auto file = mp3 ? writeSineMp3 (scratch ("offline.mp3"), sound) : wav;

    constexpr double hostRate = 48000.0;
    constexpr int block = 512;
    const auto numSamples = (int) (hostRate * (sound.seconds + 0.1));

    LibraryProcessor waited;
    waited.prepareToPlay (hostRate, block);
    ASSERT_TRUE (waited.startPreview (file));
    const auto expected = render (waited, numSamples, block);

    LibraryProcessor offline;
    // Set before prepareToPlay and startPreview, so the whole preview runs in this mode.
    offline.setNonRealtime (true);
    offline.prepareToPlay (hostRate, block);
    ASSERT_TRUE (offline.startPreview (file));

    juce::AudioBuffer<float> out (2, numSamples), buffer (2, block);
    juce::MidiBuffer midi;

    // The loop of renderInto without its wait: here processBlock itself has to see to it that the
    // block is filled.
    for (int done = 0; done < numSamples; done += block)
    {
        const auto n = juce::jmin (block, numSamples - done);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        offline.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, done, buffer, ch, 0, n);
    }

    // Checks the reference first; two renders that were both silent or cut short would match as
    // well.
    const auto span = soundingSpan (expected, 0, 0.01f);
    EXPECT_NEAR ((span.last - span.first + 1) / hostRate, sound.seconds, 0.01);

    int differing = 0, first = -1;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            if (out.getSample (ch, i) != expected.getSample (ch, i))
            {
                // The right channel is scanned after the left and may differ earlier, so the
                // smaller index is kept.
                first = first < 0 ? i : juce::jmin (first, i);
                ++differing;
            }

    EXPECT_EQ (differing, 0) << "first at " << first / hostRate << " s";
}

INSTANTIATE_TEST_SUITE_P (Table, PreviewOffline, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "mp3" : "wav") + "_44100_at_48000"; });

//==============================================================================
TEST (PreviewEnd, WavWhoseHeaderOverstatesItsDataEndsWithItsSound)
{
    SineSound sound;
    sound.sampleRate = 44100.0;
    sound.seconds = 2.0;

    // As a recorder that streams writes it: the sizes are never filled in.
    auto wav = sineWavBytes ("streaming.wav", sound);
    ASSERT_GT (wav.samples, 8u);
    // Bytes 4 to 7 hold the size of the whole RIFF chunk.
    std::memset (wav.bytes() + 4, 0xff, 4);
    // The data chunk's size, now 4294967295 bytes, far more than the file holds.
    std::memset (wav.bytes() + wav.samples - 4, 0xff, 4);
    wav.save();
    const auto file = wav.file;

    constexpr int block = 512;
    LibraryProcessor processor;
    processor.prepareToPlay (sound.sampleRate, block);
    ASSERT_TRUE (processor.startPreview (file));

    // Stops the loop 1 s after the sound should have ended, in case the transport never stops.
    const auto maxSamples = (int) (sound.sampleRate * (sound.seconds + 1.0));
    juce::AudioBuffer<float> out (2, maxSamples);
    // The loop may leave the end of the buffer unwritten, and soundingSpan reads all of it.
    out.clear();
    int rendered = 0;

    while (rendered < maxSamples && processor.transport.isPlaying())
    {
        const auto n = juce::jmin (block, maxSamples - rendered);
        renderInto (processor, out, rendered, n, block);
        rendered += n;
    }

    EXPECT_FALSE (processor.transport.isPlaying());
    // The transport can only be seen to stop between blocks; 0.1 s is 4410 samples, a little over
    // 8 blocks.
    EXPECT_LE (rendered / sound.sampleRate, sound.seconds + 0.1);
    EXPECT_DOUBLE_EQ (processor.previewProgress(), 1.0);

    const auto span = soundingSpan (out, 0, 0.01f);
    // Counted from the start of the render, so a late start would show here as well as a wrong
    // end.
    EXPECT_NEAR ((span.last + 1) / sound.sampleRate, sound.seconds, 0.01);
}

//==============================================================================
// Every preview extract is cut from a song: it starts mid-waveform.
class PreviewFadeIn : public ::testing::TestWithParam<bool> {};

// A constant signal is the hardest case: without a fade its first sample would jump from 0
// straight to the full level. The restart case does the same in the middle of playback.
TEST_P (PreviewFadeIn, FirstStepFromSilenceIsSmall)
{
    const auto restart = GetParam();
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    // 1 s, with opposite signs left and right. At most 0.3 s of it is played, so its end doesn't
    // come into the measurement.
    const auto file = writeConstantWav (scratch ("full-scale.wav"), rate, (int) rate, 1.0f, -1.0f);

    LibraryProcessor processor;
    processor.prepareToPlay (rate, block);
    ASSERT_TRUE (processor.startPreview (file));

    // Without a restart nothing is rendered before, and the first renderInto returns at once.
    const auto before = restart ? (int) (0.2 * rate) : 0, after = (int) (0.1 * rate);
    juce::AudioBuffer<float> out (2, before + after + 1);
    out.clear();
    renderInto (processor, out, 1, before, block);   // sample 0 is the silence before

    if (restart)
        ASSERT_TRUE (processor.startPreview (file));

    renderInto (processor, out, before + 1, after, block);

    // A start is measured from the silent sample 0, a restart from the last samples of the first
    // playback. With 0.05 as the limit, the way from 0 to 0.8 takes at least 16 samples.
    EXPECT_LE (largestStep (out, restart ? before : 1, out.getNumSamples()), 0.05);
    // By the end the fade must be over: full scale at the default gain is 0.8. A preview that
    // stayed silent would pass the step check but not this one.
    EXPECT_NEAR (out.getSample (0, out.getNumSamples() - 1), 0.8f, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Table, PreviewFadeIn, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "restart" : "start"); });
