/*
 * Drives a LibraryProcessor the way a host does and checks the samples it puts out. The sound
 * files hold a constant level per channel, so an expected sample is simply the input level plus
 * the file's level times the gain. Most tests prepare the processor, start a preview, wait until
 * enough of it is decoded and then render single blocks on the test's own thread. The last two
 * render on a second thread while the test starts and stops previews, and the two sides share
 * their results through atomics.
 */
#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace testing_support;

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;
    // Input and preview levels all differ, so a swapped, missing or doubled channel changes the
    // sum. At the default gain the left output is 0.1 + 0.5 * 0.8 = 0.5 and the right one 0.1 +
    // 0.25 * 0.8 = 0.3.
    constexpr float inputLevel = 0.1f;
    constexpr float previewLeft = 0.5f;
    constexpr float previewRight = 0.25f;
    const int fadeSamples = juce::roundToInt (0.005 * sampleRate);   // every start fades in over 5 ms

    // Inside this process's own home, so that parallel test processes never share a file.
    juce::File scratchFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("processor-tests");
    }

    // Ten seconds of sound, 441000 frames, is far more than a test plays, so a preview that stops
    // did not simply run out. Tests that need two files at once must pass different names.
    juce::File constantPreview (const juce::String& name = "preview.wav", float left = previewLeft, float right = previewRight)
    {
        return writeConstantWav (scratchFolder().getChildFile (name), sampleRate, (int) sampleRate * 10, left, right);
    }

    // A disabled set is added as a bus too, so the layout keeps one input and one output bus in
    // every case.
    juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    /** One block as a host gives it: input channels hold the input, the others hold junk. */
    juce::AudioBuffer<float> hostBlock (const LibraryProcessor& processor, int numSamples)
    {
        // A host passes one buffer for both directions, so it needs as many channels as the wider
        // side.
        const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, numSamples);

        for (int c = 0; c < channels; ++c)
        {
            // 7.0 is far from any expected level: an output channel without input that the
            // processor fails to overwrite or clear shows up at once.
            const auto value = c < processor.getTotalNumInputChannels() ? inputLevel : 7.0f;
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
        }

        return buffer;
    }

    // By default the check starts behind the fade-in, so a block must be longer than fadeSamples
    // for anything to be compared. The assertion ends this helper at the first wrong sample, but
    // the calling test goes on.
    void expectChannelEquals (const juce::AudioBuffer<float>& buffer, int channel, float expected, const std::string& what,
                              int from = fadeSamples)
    {
        for (int i = from; i < buffer.getNumSamples(); ++i)
            ASSERT_NEAR (buffer.getSample (channel, i), expected, 1.0e-4f) << what << ", channel " << channel << ", sample " << i;
    }

    /** One block as an offline host renders it: after the preview has decoded it. */
    void process (LibraryProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        // Bounds the wait. After ten seconds the block is rendered regardless, and the caller's
        // check of the samples reports the missing sound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (! processor.transport.isReadyFor (buffer.getNumSamples()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}

//==============================================================================
struct RoutingCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    bool prepare;
    int numSamples;
    float gain;
    // Its size also sets how many channels are checked, so a mono row lists a single value.
    std::vector<float> expected;   // per output channel
};

class ProcessorRouting : public ::testing::TestWithParam<RoutingCase> {};

TEST_P (ProcessorRouting, PassesInputAndAddsPreview)
{
    const auto& c = GetParam();
    LibraryProcessor processor;
    // The layout comes first, because hostBlock sizes and fills its buffer from the processor's
    // current channel counts.
    ASSERT_TRUE (processor.setBusesLayout (layoutOf (c.input, c.output)));

    if (c.prepare)
        processor.prepareToPlay (sampleRate, blockSize);

    processor.previewGain = c.gain;
    ASSERT_TRUE (processor.startPreview (constantPreview()));

    auto buffer = hostBlock (processor, c.numSamples);
    process (processor, buffer);

    for (int channel = 0; channel < (int) c.expected.size(); ++channel)
        expectChannelEquals (buffer, channel, c.expected[(size_t) channel], c.name);
}

// The same value as the processor's default gain, which IdentityAndState checks.
static const float g = 0.8f;

// Mono output is expected to carry the file's left channel, not a mix: 0.5 * 0.8 = 0.4, where the
// average of both channels would give 0.3. A block of 1024 samples after preparing for 512 passes
// the input on without the preview. Before prepareToPlay the output must be zero although the
// buffer came in filled with junk. Test names may hold only letters, digits and underscores, so
// "mono out, no input" becomes "mono_out_no_input".
INSTANTIATE_TEST_SUITE_P (Table, ProcessorRouting, ::testing::Values (
    RoutingCase { "stereo in and out", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true, blockSize, g,
                  { inputLevel + previewLeft * g, inputLevel + previewRight * g } },
    RoutingCase { "input disabled", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), true, blockSize, g,
                  { previewLeft * g, previewRight * g } },
    RoutingCase { "mono out, no input", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(), true, blockSize, g,
                  { previewLeft * g } },
    RoutingCase { "mono in and out", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true, blockSize, g,
                  { inputLevel + previewLeft * g } },
    RoutingCase { "block larger than prepared", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true, blockSize * 2, g,
                  { inputLevel, inputLevel } },
    RoutingCase { "gain zero", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true, blockSize, 0.0f,
                  { inputLevel, inputLevel } },
    RoutingCase { "before prepareToPlay", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false, blockSize, g,
                  { 0.0f, 0.0f } }),
    [] (const auto& info) { return juce::String (info.param.name).replaceCharacters (" ", "_").retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_").toStdString(); });

// Leaving the preview out of an oversized block must not end it: the next block of the prepared
// size is back at 0.1 + 0.5 * 0.8 = 0.5 once the fade is over.
TEST (Processor, BlockOfPreparedSizeCarriesPreviewAgainAfterAnOversizedOne)
{
    LibraryProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    ASSERT_TRUE (processor.startPreview (constantPreview()));

    auto big = hostBlock (processor, blockSize * 2);
    process (processor, big);
    expectChannelEquals (big, 0, inputLevel, "oversized block");

    auto normal = hostBlock (processor, blockSize);
    process (processor, normal);
    expectChannelEquals (normal, 0, inputLevel + previewLeft * 0.8f, "next block");
}

//==============================================================================
TEST (Processor, BusLayouts)
{
    // The rule behind the rows: the output is mono or stereo, and the input is either disabled or
    // the same as the output. The call only asks and applies nothing, so one processor serves all
    // rows.
    struct Case { juce::AudioChannelSet in, out; bool supported; };
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(),   juce::AudioChannelSet::stereo(),        true },
        { juce::AudioChannelSet::mono(),     juce::AudioChannelSet::mono(),          true },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(),          true },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(),        true },
        { juce::AudioChannelSet::stereo(),   juce::AudioChannelSet::mono(),          false },
        { juce::AudioChannelSet::mono(),     juce::AudioChannelSet::stereo(),        false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(),      false },
    };

    LibraryProcessor processor;

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, IdentityAndState)
{
    LibraryProcessor processor;
    // The two escaped bytes are one accented letter in UTF-8, hence fromUTF8. The second escape
    // ends before the "l" because that is not a hexadecimal digit.
    EXPECT_EQ (processor.getName(), juce::String::fromUTF8 ("plimso.tov\xc3\xa9l library"));
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FLOAT_EQ (processor.previewGain.load(), 0.8f);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");

    // The processor keeps no state: it has to accept foreign bytes, here 16 with the closing zero,
    // and still save an empty block afterwards.
    const char junk[] = "anything at all";
    processor.setStateInformation (junk, (int) sizeof (junk));

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
}

//==============================================================================
TEST (Preview, MissingFileOrUnknownKindLeavesPlayingPreviewAlone)
{
    LibraryProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    ASSERT_TRUE (processor.startPreview (constantPreview()));

    const auto notes = scratchFolder().getChildFile ("notes.txt");
    notes.replaceWithText ("this is not a sound");

    // Both refusals come straight from startPreview, before the running preview is touched. A file
    // of a known kind with bad content is treated differently, as the next test shows.
    EXPECT_FALSE (processor.startPreview (notes));
    EXPECT_FALSE (processor.startPreview (scratchFolder().getChildFile ("missing.flac")));
    EXPECT_TRUE (processor.transport.isPlaying());

    auto buffer = hostBlock (processor, blockSize);
    process (processor, buffer);
    expectChannelEquals (buffer, 0, inputLevel + previewLeft * 0.8f, "still playing");
}

// Opening random bytes, or a picture named ".mp3", took libmpg123 45-100 ms of the message
// thread before it refused them.
TEST (Preview, RefusedFileIsProbedOffTheMessageThreadAndStopsThePreview)
{
    LibraryProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    // The files below are written before constantPreview is first called, so the folder may not
    // exist yet when this test runs alone.
    ASSERT_TRUE (scratchFolder().createDirectory());

    const auto text = scratchFolder().getChildFile ("not-audio.wav");
    text.replaceWithText ("this is not a sound");

    juce::MemoryBlock noise (4 << 20);
    // A fixed seed gives the same noise and the same picture on every run.
    juce::Random random (23);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    const auto noiseFile = scratchFolder().getChildFile ("noise.mp3");
    noiseFile.replaceWithData (noise.getData(), noise.getSize());

    juce::Image picture (juce::Image::RGB, 1200, 1200, true);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt()));

    const auto pictureFile = scratchFolder().getChildFile ("cover.mp3");
    // FileOutputStream appends to a file that already exists, so one left by an earlier run has to
    // go first. The inner scope then closes the stream before the file is played.
    pictureFile.deleteFile();
    {
        juce::FileOutputStream out (pictureFile);
        ASSERT_TRUE (out.openedOk());
        juce::JPEGImageFormat jpeg;
        ASSERT_TRUE (jpeg.writeImageToStream (picture, out));
    }

    for (const auto& file : { text, noiseFile, pictureFile })
    {
        // Starts a good preview in each round, so that the stop seen below is caused by the bad
        // file and not left over from the round before.
        ASSERT_TRUE (processor.startPreview (constantPreview()));

        const auto before = std::chrono::steady_clock::now();
        // True only means that the file was taken on; the refusal follows later from the decoding
        // thread. The limit of 25 ms lies below the 45 ms that probing on this thread would take.
        EXPECT_TRUE (processor.startPreview (file)) << file.getFileName();
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 25) << file.getFileName();

        // The decoding thread refuses it: the preview stops, as it does at a sound's end.
        EXPECT_TRUE (pumpUntil ([&] { return ! processor.transport.isPlaying(); }, 5000)) << file.getFileName();

        auto buffer = hostBlock (processor, blockSize);
        process (processor, buffer);
        // Checked from sample 0, since with the preview stopped there is no fade to skip and
        // nothing but the input may be heard.
        expectChannelEquals (buffer, 0, inputLevel, file.getFileName().toStdString(), 0);
    }
}

TEST (Preview, SecondStartPlaysNewFileFromItsStart)
{
    LibraryProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (processor.previewProgress(), 0.0);

    ASSERT_TRUE (processor.startPreview (constantPreview()));

    for (int i = 0; i < 20; ++i)
    {
        auto buffer = hostBlock (processor, blockSize);
        process (processor, buffer);
    }

    // A tolerance of eight samples, written as a fraction of the file's 441000. After 20 blocks
    // the progress is 10240 / 441000, about 0.023.
    const auto fewSamples = 8.0 / (sampleRate * 10);
    EXPECT_NEAR (processor.previewProgress(), 20.0 * blockSize / (sampleRate * 10), fewSamples);

    // The levels differ from the first file's in size and the left one in sign too, so a remainder
    // of the old file would show. Progress is back at zero before any block has been rendered.
    ASSERT_TRUE (processor.startPreview (constantPreview ("second.wav", -0.5f, 0.125f)));
    EXPECT_EQ (processor.previewProgress(), 0.0);

    // The first file fades out over 5 ms, then the second one fades in over 5 ms.
    const auto fade = fadeSamples;
    auto buffer = hostBlock (processor, blockSize);
    process (processor, buffer);
    // Both fades take about 440 of the 512 samples, and the rest must be steady: 0.1 - 0.5 * 0.8 =
    // -0.3 on the left and 0.1 + 0.125 * 0.8 = 0.2 on the right.
    expectChannelEquals (buffer, 0, inputLevel - 0.5f * 0.8f, "second file, left", 2 * fade);
    expectChannelEquals (buffer, 1, inputLevel + 0.125f * 0.8f, "second file, right", 2 * fade);
    // The second file begins to advance only when the first has faded out, so its progress is one
    // fade short of the block.
    EXPECT_NEAR (processor.previewProgress(), (double) (blockSize - fade) / (sampleRate * 10), fewSamples);
}

TEST (Preview, ProgressWithoutPreparationIsZero)
{
    LibraryProcessor processor;
    EXPECT_EQ (processor.previewProgress(), 0.0);
    // A start is accepted without preparation, but progress stays at zero.
    ASSERT_TRUE (processor.startPreview (constantPreview()));
    EXPECT_EQ (processor.previewProgress(), 0.0);
}

TEST (Preview, StopWhilePlayingReturnsPromptlyAndSilencesThePreview)
{
    LibraryProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<float> lastLeft { 0.0f };

    // A real audio thread: one block per block period, as a device would call it.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // 512 samples at 44100 Hz come to 11609 microseconds after truncation.
        const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));

        while (running)
        {
            // Silent input leaves the preview alone in the output. Without the clear, each block
            // would take the previous output as its input and the level would add up.
            buffer.clear();
            processor.processBlock (buffer, midi);
            // Stored before the count goes up, so a thread that sees the new count reads a sample
            // at least as recent.
            lastLeft = buffer.getSample (0, blockSize - 1);
            ++blocks;
            std::this_thread::sleep_for (period);
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (processor.startPreview (constantPreview()));
        const auto started = blocks.load();
        // Waits for four finished blocks. The first may have been under way when the preview
        // started, so the extra ones bring the last sample past the fade-in.
        ASSERT_TRUE (pumpUntil ([&] { return blocks > started + 3; }));
        EXPECT_NEAR (lastLeft.load(), previewLeft * 0.8f, 1.0e-4f);

        const auto before = std::chrono::steady_clock::now();
        processor.stopPreview();
        const auto took = std::chrono::steady_clock::now() - before;

        // The framework's own stop waits up to a second for the audio side.
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 250);
        EXPECT_FALSE (processor.transport.isPlaying());

        const auto stopped = blocks.load();
        // One of these three blocks may have begun before the stop. The later ones must end in
        // exact silence, hence EXPECT_EQ without a tolerance.
        ASSERT_TRUE (pumpUntil ([&] { return blocks > stopped + 2; }));
        EXPECT_EQ (lastLeft.load(), 0.0f);
    }

    // Stopping what has already stopped is immediate too.
    processor.stopPreview();

    // The loop ends only through this flag, so it must be cleared before join.
    running = false;
    audio.join();
}

// The hand-over of voices between the three threads, as a user who clicks through sounds
// makes it: a voice is set up again only once no thread uses it, so what plays is one file
// at a time, never more than it at the gain, and at last the file asked for last.
TEST (Preview, RapidRestartsWhileAnAudioThreadRunsPlayTheLastFile)
{
    LibraryProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    // Equal levels with opposite signs: the sign of a sample tells which file is playing.
    const auto up = constantPreview ("up.wav", 0.5f, 0.5f), down = constantPreview ("down.wav", -0.5f, -0.5f);

    std::atomic<bool> running { true };
    std::atomic<float> peak { 0.0f }, last { 0.0f };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (running)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            // Only the audio thread writes the peak, so loading and storing it in two steps loses
            // no update.
            peak = juce::jmax (peak.load(), buffer.getMagnitude (0, blockSize), buffer.getMagnitude (1, 0, blockSize));
            last = buffer.getSample (0, blockSize - 1);
            // Much shorter than the 11.6 ms a block lasts, so that blocks and restarts meet far
            // more often than on a real device.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_TRUE (processor.startPreview (i % 2 == 0 ? up : down));

        // Seven is odd, so the stops fall on both files in turn: on up at i = 0, on down at i = 7.
        if (i % 7 == 0)
            processor.stopPreview();

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    ASSERT_TRUE (processor.startPreview (down));
    // The last file must settle at -0.5 * 0.8 = -0.4, so adding 0.4 brings the sample to zero
    // within the tolerance.
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (last.load() + 0.5f * 0.8f) < 1.0e-4f; }, 5000));

    running = false;
    audio.join();
    // Read after join, when the peak covers every block. One file at the gain reaches 0.4, and the
    // small margin only allows for rounding.
    EXPECT_LE (peak.load(), 0.5f * 0.8f + 1.0e-5f);
}
