/*
 * Turns a SineSound description into audio files on disk. Both writers fill their samples through
 * SineSound::sample, so a WAV and an MP3 made from one description start from the same signal. The
 * WAV goes through JUCE's writer, while the MP3 is encoded whole in memory by lame, has its first
 * frame replaced, and is then written out.
 */
#include "SineFiles.h"

#include <lame.h>

#include <cmath>
#include <vector>

namespace testing_support
{
    float SineSound::sample (int channel, int index) const
    {
        // A channel index other than 0 takes rightFrequency. At 48000 Hz and 1000 Hz, index 12 is
        // a quarter turn, so an amplitude of 0.5 gives 0.5.
        const auto f = channel == 0 ? frequency : rightFrequency;
        return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * index / sampleRate);
    }

    juce::File writeSineWav (const juce::File& file, const SineSound& sound)
    {
        file.getParentDirectory().createDirectory();
        // FileOutputStream appends to an existing file, so an old one has to go first.
        file.deleteFile();

        juce::AudioBuffer<float> buffer (sound.channels, sound.numSamples());

        for (int c = 0; c < sound.channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, sound.sample (c, i));

        juce::WavAudioFormat wav;
        // The writer owns the stream. Its destructor completes the header and closes the file as
        // the function returns.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), sound.sampleRate,
                                 (unsigned int) sound.channels, 32, {}, 0));
        jassert (writer != nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    juce::File writeSineMp3 (const juce::File& file, const SineSound& sound)
    {
        file.getParentDirectory().createDirectory();

        auto* lame = lame_init();
        auto quiet = [] (const char*, va_list) {};
        lame_set_errorf (lame, quiet);
        lame_set_debugf (lame, quiet);
        lame_set_msgf (lame, quiet);
        lame_set_num_channels (lame, sound.channels);
        lame_set_mode (lame, sound.channels == 1 ? MONO : STEREO);
        lame_set_in_samplerate (lame, (int) sound.sampleRate);
        // Left unset, lame may pick a lower output rate to suit the bitrate.
        lame_set_out_samplerate (lame, (int) sound.sampleRate);
        lame_set_brate (lame, sound.bitrate > 0 ? sound.bitrate : sound.sampleRate < 32000.0 ? 96 : 128);
        lame_set_VBR (lame, vbr_off);
        lame_set_quality (lame, 2);
        const auto ready = lame_init_params (lame) >= 0;
        jassert (ready);

        const auto n = sound.numSamples();
        std::vector<float> left ((size_t) n), right ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = sound.sample (0, i);
            right[(size_t) i] = sound.channels > 1 ? sound.sample (1, i) : left[(size_t) i];
        }

        // Room for lame's worst case: 48000 samples reserve 67200 bytes.
        std::vector<unsigned char> mp3 ((size_t) n * 5 / 4 + 7200);
        const auto encoded = ready ? lame_encode_buffer_ieee_float (lame, left.data(), right.data(), n, mp3.data(), (int) mp3.size()) : -1;
        const auto flushed = encoded < 0 ? -1 : lame_encode_flush (lame, mp3.data() + encoded, (int) mp3.size() - encoded);
        jassert (flushed >= 0);
        mp3.resize ((size_t) juce::jmax (0, encoded + flushed));

        // The first frame was held for the LAME header, known only now.
        unsigned char tag[2880];
        const auto tagSize = lame_get_lametag_frame (lame, tag, sizeof tag);

        // A failed encode leaves mp3 empty, so nothing is copied then.
        if (tagSize > 0 && tagSize <= sizeof tag && tagSize <= mp3.size())
            std::copy (tag, tag + tagSize, mp3.begin());

        lame_close (lame);
        file.replaceWithData (mp3.data(), mp3.size());
        return file;
    }
}
