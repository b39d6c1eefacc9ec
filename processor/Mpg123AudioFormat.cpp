/*
 * Plays MP3 files through libmpg123 behind the framework's audio format interface. A reader is
 * handed out only after `open` has fixed the output format and measured the stream, because
 * reading relies on both. From then on `readSamples` copies out of one buffered frame and calls
 * `decodeFrame` when that runs dry; every frame buffered there first goes through `shapeFrame`,
 * which mutes damage. The read position, the rest of the buffered frame and the fade level carry
 * over from one read to the next, so consecutive reads join without a seek.
 */
#include "Mpg123AudioFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
    void initialiseLibrary()
    {
        // Readers may be opened on several threads at once: one runs the initialisation, and the
        // others wait here until it has finished.
        static std::once_flag once;
        std::call_once (once, [] { mpg123_init(); });
    }

    // libmpg123 reads through the framework's stream, so any InputStream works.
    mpg123_ssize_t readStream (void* handle, void* destination, size_t bytes)
    {
        return (mpg123_ssize_t) static_cast<juce::InputStream*> (handle)->read (destination, bytes);
    }

    // Keeps the contract of lseek: the result is the new absolute position, or -1 on failure. With
    // SEEK_END and an offset of -128, a stream of 5000 bytes is set to 4872.
    off_t seekStream (void* handle, off_t offset, int whence)
    {
        auto* stream = static_cast<juce::InputStream*> (handle);
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += stream->getPosition();
        else if (whence == SEEK_END)
            target += stream->getTotalLength();

        return stream->setPosition (target) ? (off_t) stream->getPosition() : (off_t) -1;
    }

    // Damaged frames are skipped and the next good one found. libmpg123 looks 1 KiB ahead by
    // default, less than one frame at 320 kbit/s; this is room for about ten of the largest.
    constexpr long resyncLimitBytes = 16384;

    // Well-formed frames decode a little above full scale at most; a damaged one can give
    // +90 dBFS and more.
    constexpr float outOfRange = 2.0f;   // +6 dBFS

    constexpr double muteFadeSeconds = 0.002;

    class Mpg123Reader final : public juce::AudioFormatReader
    {
    public:
        Mpg123Reader (juce::InputStream* stream, mpg123_handle* decoder)
            : juce::AudioFormatReader (stream, "MP3 file"), handle (decoder)
        {
        }

        ~Mpg123Reader() override
        {
            // This runs before the base class deletes the stream, so the decoder is gone before
            // the stream it reads through.
            mpg123_delete (handle);
        }

        /** Opens the stream and learns the format and the exact, gapless length. */
        bool open()
        {
            mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN, 0.0);
            mpg123_param (handle, MPG123_RESYNC_LIMIT, resyncLimitBytes, 0.0);
            // Clears the default output formats. Only 32-bit float is then allowed, at each rate
            // the library supports, so the stream keeps its own rate and the samples need no
            // conversion.
            mpg123_format_none (handle);

            const long* rates = nullptr;
            size_t numRates = 0;
            mpg123_rates (&rates, &numRates);

            for (size_t i = 0; i < numRates; ++i)
                mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

            // The callbacks must be in place before the handle is opened. No cleanup callback is
            // given, since the stream belongs to the reader and not to libmpg123.
            if (mpg123_replace_reader_handle (handle, readStream, seekStream, nullptr) != MPG123_OK
                || mpg123_open_handle (handle, input) != MPG123_OK)
                return false;

            long rate = 0;
            int channels = 0, encoding = 0;

            if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
                || rate <= 0 || channels <= 0 || encoding != MPG123_ENC_FLOAT_32)
                return false;

            // One format for the whole stream.
            mpg123_format_none (handle);
            mpg123_format (handle, rate, channels, encoding);

            // Walks through the whole stream, so that the length below is counted and not
            // estimated from the first frames.
            if (mpg123_scan (handle) != MPG123_OK)
                return false;

            const auto length = mpg123_length (handle);

            if (length <= 0)
                return false;

            sampleRate = (double) rate;
            numChannels = (unsigned int) channels;
            lengthInSamples = (juce::int64) length;
            bitsPerSample = 32;
            usesFloatingPointData = true;
            // At 44100 Hz this is 88 sample frames, so the level moves by 1/88 per frame. The
            // minimum of 1 keeps the division below valid.
            fadeFrames = juce::jmax (1, juce::roundToInt (muteFadeSeconds * sampleRate));
            fadeStep = 1.0f / (float) fadeFrames;
            held.assign ((size_t) channels, 0.0f);
            // A seek returns the offset it reached, so 0 means success. It takes the decoder back
            // to the start, where `position` already stands.
            return mpg123_seek (handle, 0, SEEK_SET) == 0;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // A read that goes on where the last one ended skips the seek and uses up what is left
            // in `frame`.
            if (startSampleInFile != position)
            {
                const auto landed = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
                position = landed >= 0 ? (juce::int64) landed : -1;
                // What is buffered belongs to the old place. Clearing the failure count also lets
                // decoding try again after it had given up on a damaged stretch.
                frameOffset = frameLength = failuresInARow = 0;
                level = 1.0f;

                if (position != startSampleInFile)
                {
                    clear (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
                    // Matches no valid start, so the next read has to seek again.
                    position = -1;
                    return false;
                }
            }

            const auto channels = (int) numChannels;

            // The buffered rest goes first. With frames of 1152 samples, reads of 512 take 512,
            // 512, then 128 plus 384 from the next frame.
            while (numSamples > 0 && (frameOffset < frameLength || decodeFrame()))
            {
                const auto count = juce::jmin (numSamples, frameLength - frameOffset);
                const auto* source = frame.data() + (size_t) (frameOffset * channels);

                // The framework passes int pointers even for float data. A null channel is
                // skipped, and a channel the file does not have is cleared.
                for (int c = 0; c < numDestChannels; ++c)
                    if (auto* dest = reinterpret_cast<float*> (destChannels[c]))
                    {
                        dest += startOffsetInDestBuffer;

                        if (c < channels)
                            for (int i = 0; i < count; ++i)
                                dest[i] = source[i * channels + c];
                        else
                            juce::FloatVectorOperations::clear (dest, count);
                    }

                frameOffset += count;
                position += count;
                startOffsetInDestBuffer += count;
                numSamples -= count;
            }

            // Past the end, or a stream that breaks off: silence.
            clear (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
            // `position` has not counted the silence, so a read that carries on after it no longer
            // matches and seeks.
            return true;
        }

    private:
        static void clear (int* const* destChannels, int numDestChannels, int offset, int numSamples)
        {
            if (numSamples > 0)
                for (int c = 0; c < numDestChannels; ++c)
                    if (destChannels[c] != nullptr)
                        juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[c]) + offset, numSamples);
        }

        /** The next frame into `frame`; false at the end of the stream, or when nothing but
            damage follows. */
        bool decodeFrame()
        {
            // `attempts` bounds a single call, while `failuresInARow` lasts across calls until a
            // good frame or a seek resets it.
            for (int attempts = 0; attempts < maxAttempts && failuresInARow < maxFailuresInARow; ++attempts)
            {
                off_t number = 0;
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                const auto result = mpg123_decode_frame (handle, &number, &audio, &bytes);

                if (result == MPG123_DONE)
                    return false;

                if (result != MPG123_OK || audio == nullptr)
                {
                    // A frame that libmpg123 could not decode: in its place, a short fade to
                    // silence, unless all is silent already.
                    ++failuresInARow;

                    if (level == 0.0f)
                        continue;

                    // Only the size matters here: `shapeFrame` overwrites the zeros with the
                    // fading held samples.
                    frame.assign ((size_t) (fadeFrames * (int) numChannels), 0.0f);
                    frameOffset = 0;
                    frameLength = fadeFrames;
                    shapeFrame (true);
                    return true;
                }

                // Counted per channel: 9216 bytes of stereo floats give 9216 / (4 * 2) = 1152.
                const auto frames = (int) (bytes / (sizeof (float) * numChannels));

                if (frames == 0)
                    continue;   // all of it was the encoder's delay or padding

                const auto* samples = reinterpret_cast<const float*> (audio);
                frame.assign (samples, samples + frames * (int) numChannels);
                frameOffset = 0;
                frameLength = frames;
                failuresInARow = 0;
                // The comparison is negated so that NaN, which fails every comparison, counts as
                // damaged too.
                shapeFrame (std::any_of (frame.begin(), frame.end(), [] (float x) { return ! (std::abs (x) <= outOfRange); }));
                return true;
            }

            return false;
        }

        /** A damaged frame (one whose samples leap out of range) is muted: the last good
            samples fade to silence over 2 ms, and the next good frame fades in. */
        void shapeFrame (bool damaged)
        {
            const auto channels = (size_t) numChannels;

            // The usual case leaves the samples untouched and only remembers the last of each
            // channel. It needs a frame that is not empty, which `decodeFrame` ensures.
            if (! damaged && level == 1.0f)
            {
                std::copy (frame.end() - (std::ptrdiff_t) channels, frame.end(), held.begin());
                return;
            }

            for (size_t i = 0; i < frame.size(); i += channels)
            {
                // The level starts from where the previous frame left it, so a fade that is cut
                // short turns round without a jump.
                level = damaged ? juce::jmax (0.0f, level - fadeStep) : juce::jmin (1.0f, level + fadeStep);

                for (size_t c = 0; c < channels; ++c)
                {
                    if (damaged)
                    {
                        // The damaged samples are never used. A held 0.5 at 44100 Hz gives about
                        // 0.494, then 0.489, and so on down to silence.
                        frame[i + c] = held[c] * level;
                    }
                    else
                    {
                        // Held before the gain is applied, because a later fade-out multiplies by
                        // `level` itself; storing the scaled sample would apply the gain twice.
                        held[c] = frame[i + c];
                        frame[i + c] *= level;
                    }
                }
            }
        }

        static constexpr int maxFailuresInARow = 64, maxAttempts = 256;

        mpg123_handle* handle;
        // Index in the file of the next sample to hand out, per channel; -1 after a failed seek.
        juce::int64 position = 0;
        std::vector<float> frame;           // the decoded frame, interleaved
        int frameOffset = 0, frameLength = 0;
        std::vector<float> held;            // the last good sample of each channel
        float level = 1.0f, fadeStep = 1.0f;
        int fadeFrames = 1, failuresInARow = 0;
    };
}

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat ("MP3 file", ".mp3") {}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()     { return {}; }
bool Mpg123AudioFormat::canDoStereo()                           { return true; }
bool Mpg123AudioFormat::canDoMono()                             { return true; }
bool Mpg123AudioFormat::isCompressed()                          { return true; }

// On success the reader owns the stream. On failure the stream is deleted only if
// `deleteStreamIfOpeningFails` is set.
juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    initialiseLibrary();

    if (auto* decoder = mpg123_new (nullptr, nullptr))
    {
        // From here the reader owns both stream and decoder, so dropping it on failure frees both,
        // unless `input` is cleared first.
        auto reader = std::make_unique<Mpg123Reader> (sourceStream, decoder);

        if (reader->open())
            return reader.release();

        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;   // the caller keeps its stream
    }
    else if (deleteStreamIfOpeningFails)
    {
        // No reader was made to take over the stream, so it is deleted by hand.
        delete sourceStream;
    }

    return nullptr;
}

juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    // The format is read-only; a null writer tells the caller so, and the output stream is left
    // alone.
    return nullptr;
}
