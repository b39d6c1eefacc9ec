/*
 * Decodes MP3 through libmpg123 behind JUCE's audio format interface. createReaderFor pairs a new
 * decoder with the caller's stream, and open must succeed before the reader is handed out, because
 * it fixes the output format, finds the length and rewinds to frame 0. After that readSamples
 * pulls interleaved floats, seeks only when a request does not continue the last one, and spreads
 * the frames over the destination channels. The two stream callbacks carry the library's reads and
 * seeks to the JUCE stream.
 */
#include "Mpg123AudioFormat.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
    void initialiseLibrary()
    {
        // Readers may be created on several threads; call_once lets one of them initialise while
        // the others wait for it.
        static std::once_flag once;
        std::call_once (once, [] { mpg123_init(); });
    }

    // libmpg123 reads through the framework's stream, so any InputStream works.
    mpg123_ssize_t readStream (void* handle, void* destination, size_t bytes)
    {
        // The count is passed on as it is; 0 tells libmpg123 that the stream has ended.
        return (mpg123_ssize_t) static_cast<juce::InputStream*> (handle)->read (destination, bytes);
    }

    off_t seekStream (void* handle, off_t offset, int whence)
    {
        // The offset is made absolute, as setPosition expects: SEEK_END with -100 in a stream of
        // 1000 bytes gives 900. The library wants the position reached in return, or -1 on
        // failure.
        auto* stream = static_cast<juce::InputStream*> (handle);
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += stream->getPosition();
        else if (whence == SEEK_END)
            target += stream->getTotalLength();

        return stream->setPosition (target) ? (off_t) stream->getPosition() : (off_t) -1;
    }

    class Mpg123Reader final : public juce::AudioFormatReader
    {
    public:
        Mpg123Reader (juce::InputStream* stream, mpg123_handle* decoder)
            : juce::AudioFormatReader (stream, "MP3 file"), handle (decoder)
        {
        }

        ~Mpg123Reader() override
        {
            // Runs before the base class deletes `input`, so the decoder never outlives the stream
            // it reads from.
            mpg123_delete (handle);
        }

        /** Opens the stream and learns the format and the exact, gapless length. */
        bool open()
        {
            // MPG123_FLAGS replaces the whole flag set, so all flags go in one call, and before
            // opening. GAPLESS trims the encoder's delay and padding from both the samples and the
            // length.
            mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN, 0.0);
            mpg123_format_none (handle);

            const long* rates = nullptr;
            size_t numRates = 0;
            mpg123_rates (&rates, &numRates);

            // Float output is allowed at every rate the library knows, so the file keeps its own
            // rate and channel count and nothing is resampled.
            for (size_t i = 0; i < numRates; ++i)
                mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

            // The callbacks must be in place before the handle is opened. No cleanup callback is
            // given, because the stream belongs to the base class.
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

            // Without a full scan the length may be an estimate taken from the bit rate, and seeks
            // may be inexact.
            if (mpg123_scan (handle) != MPG123_OK)
                return false;

            const auto length = mpg123_length (handle);

            // Covers an error code (negative) as well as a stream without any audio (0).
            if (length <= 0)
                return false;

            sampleRate = (double) rate;
            numChannels = (unsigned int) channels;
            lengthInSamples = (juce::int64) length;
            // Together with the float flag this tells JUCE that the int pointers given to
            // readSamples really point to floats.
            bitsPerSample = 32;
            usesFloatingPointData = true;
            // Back to the first frame, to agree with `position`, which starts at 0.
            return mpg123_seek (handle, 0, SEEK_SET) == 0;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // Reads that follow one another skip the seek: after 512 frames from 0, a request at
            // 512 simply decodes on.
            if (startSampleInFile != position)
            {
                const auto landed = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
                position = landed >= 0 ? (juce::int64) landed : -1;

                // Only an exact landing counts. If 5000 was asked for and 4800 reached, the block
                // is silenced and -1 is stored, so the next request seeks again instead of
                // trusting a wrong position.
                if (position != startSampleInFile)
                {
                    clear (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
                    position = -1;
                    return false;
                }
            }

            const auto channels = (int) numChannels;

            while (numSamples > 0)
            {
                // Bounds the scratch buffer: 10000 frames are read as 4096, 4096 and 1808.
                const auto frames = juce::jmin (numSamples, maxFramesPerRead);
                interleaved.resize ((size_t) (frames * channels));

                size_t bytes = 0;
                const auto result = mpg123_read (handle, interleaved.data(), interleaved.size() * sizeof (float), &bytes);
                // The library counts bytes over all channels: 32768 bytes of stereo floats are
                // 4096 frames.
                const auto got = (int) (bytes / (sizeof (float) * (size_t) channels));

                // JUCE passes null for channels it does not want. Channels the file lacks are
                // zeroed, such as the second one for a mono file.
                for (int c = 0; c < numDestChannels; ++c)
                    if (auto* dest = reinterpret_cast<float*> (destChannels[c]))
                    {
                        dest += startOffsetInDestBuffer;

                        if (c < channels)
                            for (int i = 0; i < got; ++i)
                                dest[i] = interleaved[(size_t) (i * channels + c)];
                        else
                            juce::FloatVectorOperations::clear (dest, got);
                    }

                // Advances by what was delivered, not by what was asked for, so `position` stays
                // the next frame the decoder will give.
                position += got;
                startOffsetInDestBuffer += got;
                numSamples -= got;

                // Tested after the copy, since the last read can deliver frames and report the end
                // at the same time.
                if (got == 0 || (result != MPG123_OK && result != MPG123_NEW_FORMAT))
                    break;
            }

            // Past the end, or a stream that breaks off: silence.
            clear (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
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

        static constexpr int maxFramesPerRead = 4096;

        mpg123_handle* handle;
        // The next frame the decoder will deliver, or -1 when that is unknown after a failed seek.
        juce::int64 position = 0;
        std::vector<float> interleaved;
    };
}

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat ("MP3 file", ".mp3") {}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    // The rates of MPEG-1 (32000 and up), MPEG-2 (16000 to 24000) and MPEG-2.5 (8000 to 12000).
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

// Empty, since MP3 data has no fixed bit depth.
juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()     { return {}; }
bool Mpg123AudioFormat::canDoStereo()                           { return true; }
bool Mpg123AudioFormat::canDoMono()                             { return true; }
bool Mpg123AudioFormat::isCompressed()                          { return true; }

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    initialiseLibrary();

    if (auto* decoder = mpg123_new (nullptr, nullptr))
    {
        // The reader now owns both the decoder and the stream, so every exit below frees them
        // unless ownership is given up first.
        auto reader = std::make_unique<Mpg123Reader> (sourceStream, decoder);

        if (reader->open())
            return reader.release();

        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;   // the caller keeps its stream
    }
    else if (deleteStreamIfOpeningFails)
    {
        // With no decoder there is no reader to delete the stream, so the flag is honoured by
        // hand.
        delete sourceStream;
    }

    return nullptr;
}

juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    // Null is JUCE's answer for a format that cannot write.
    return nullptr;
}
