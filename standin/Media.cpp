/*
 * Sound and pictures are computed here and returned as whole files in memory. sing turns a Voice
 * into 16-bit samples, which wavFile wraps in a header and mp3File encodes with LAME; pngCover
 * stands apart and draws its own pixels. The functions share no state, and random choices come
 * from a generator seeded by the caller, so the same arguments give the same melody or bars.
 */
#include "Media.h"

#include <lame/lame.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <random>

namespace standin::media
{
    namespace
    {
        // Writes the lowest byte first, as RIFF wants: 0x0102 in two bytes becomes 02 01.
        void putLE (std::string& out, std::uint32_t v, int bytes)
        {
            for (int i = 0; i < bytes; ++i)
                out += (char) ((v >> (8 * i)) & 0xff);
        }

        // Writes the highest byte first, the order PNG uses for lengths, sizes and checksums.
        void putBE (std::string& out, std::uint32_t v)
        {
            for (int i = 3; i >= 0; --i)
                out += (char) ((v >> (8 * i)) & 0xff);
        }

        constexpr double twoPi = 6.283185307179586;
    }

    std::vector<std::int16_t> sing (const Voice& voice)
    {
        const int sampleRate = voice.rate;
        // At least one sample is made, so the buffers below are never empty, even for a duration
        // of zero.
        const int count = std::max (1, (int) std::lround (voice.seconds * sampleRate));
        std::vector<double> mix ((size_t) count, 0.0);
        std::mt19937 random (voice.seed);

        // A phrase is a few held notes of a pentatonic scale; a shout is one falling glide.
        const int scale[] = { 0, 3, 5, 7, 10, 12 };
        // A phrase gets 3 to 5 notes. The draw for the count comes before the draws for the notes,
        // so adding or moving a draw changes the melody of every seed. A shout skips the first
        // draw.
        const int notes = voice.shout ? 1 : 3 + (int) (random() % 3);
        std::vector<int> melody;
        for (int i = 0; i < notes; ++i)
            melody.push_back (scale[random() % 6]);

        // Each voice of the chord is a rotating (cos, sin) pair; the pitch curve is shared.
        // Turning by a small angle needs no sin() per sample: cos a ~ 1 - a²/2, sin a ~ a - a³/6,
        // and the pair is brought back to length 1 now and then.
        std::vector<double> ratios, cosines (voice.chord.size(), 1.0), sines (voice.chord.size(), 0.0);
        // Twelve semitones double the frequency: an interval of 12 gives a ratio of 2, and 0 gives
        // 1.
        for (double interval : voice.chord)
            ratios.push_back (std::exp2 (interval / 12.0));

        double step = 0, level = 0;
        for (int n = 0; n < count; ++n)
        {
            if (n % 16 == 0)   // the pitch and the loudness move slowly: update them every 16 samples
            {
                const double t = (double) n / sampleRate;
                const double position = (double) n / count;                 // 0..1 through the phrase
                // With 4 notes, position 0.5 picks index 2. The min keeps the index in range
                // should rounding bring the product up to the note count.
                const int note = melody[(size_t) std::min (notes - 1, (int) (position * notes))];
                // The vibrato swings a quarter of a semitone either way, 5.5 times a second, and
                // grows to full depth over the first half second.
                double semitones = note + 0.25 * std::sin (twoPi * 5.5 * t) * std::min (1.0, t * 2.0);
                if (voice.shout)
                    semitones += 7.0 * (1.0 - position);                     // falls a fifth
                // The step is the angle turned per sample: 220 Hz at 22050 samples per second
                // gives about 0.063 radians. The approximations below count on this angle being
                // small.
                step = twoPi * voice.rootHz * std::exp2 (semitones / 12.0) / sampleRate;

                // Each note swells in and out; the whole phrase fades at its ends.
                const double inNote = std::fmod (position * notes, 1.0);
                // The factor 1.1 ends the half sine at about 0.91 of the note, and the clamp holds
                // it at zero until the next one begins. The level still keeps its floor of 0.35
                // there, so notes dip without breaking off.
                const double swell = std::sin (3.14159265 * std::clamp (inNote * 1.1, 0.0, 1.0));
                // A factor of 25 makes each fade last 1/25 of a second, 40 ms, which avoids clicks
                // at both ends.
                const double edges = std::min (1.0, std::min (t, voice.seconds - t) * 25.0);
                level = (voice.shout ? 1.0 : 0.35 + 0.65 * swell) * edges;
            }

            double sum = 0;
            for (size_t v = 0; v < ratios.size(); ++v)
            {
                const double a = step * ratios[v];
                const double ca = 1 - a * a / 2, sa = a - a * a * a / 6;
                const double c1 = cosines[v] * ca - sines[v] * sa;
                const double s1 = sines[v] * ca + cosines[v] * sa;
                cosines[v] = c1;
                sines[v] = s1;
                // True once every 1024 samples. Without it the small error of each turn would
                // build up and the voice would slowly change in loudness and timbre.
                if ((n & 1023) == 0)
                {
                    const double length = std::sqrt (c1 * c1 + s1 * s1);
                    cosines[v] /= length;
                    sines[v] /= length;
                }
                // A few harmonics with an "ah"-like balance, from the one pair.
                const double s3 = s1 * (3 - 4 * s1 * s1);
                // With s1 as sin x and c1 as cos x, these are the identities for sin 3x and sin
                // 5x, and 2 * s1 * c1 is sin 2x, so the harmonics stay in phase with the
                // fundamental.
                const double s5 = s1 * (5 - 20 * s1 * s1 + 16 * s1 * s1 * s1 * s1);
                sum += s1 + 0.55 * 2 * s1 * c1 + 0.35 * s3 + 0.12 * s5;
            }
            mix[(size_t) n] = sum * level;
        }

        if (voice.wet)
        {
            // At 22050 samples per second the delay is about 3969 samples. Working upwards in
            // place lets each echo feed the next, at 0.38, then about 0.14 of the original. The
            // length stays the same, and a sound shorter than the delay gets no echo.
            const size_t delay = (size_t) (0.18 * sampleRate);
            for (size_t n = delay; n < mix.size(); ++n)
                mix[n] += 0.38 * mix[n - delay];
        }

        // The tiny starting value prevents a division by zero when the mix is silent, as with an
        // empty chord.
        double peak = 1e-9;
        for (double v : mix)
            peak = std::max (peak, std::fabs (v));

        std::vector<std::int16_t> samples (mix.size());
        // The loudest sample lands at 70% of full scale, about 22937, so the value always fits 16
        // bits however many voices were added.
        for (size_t n = 0; n < mix.size(); ++n)
            samples[n] = (std::int16_t) std::lround (mix[n] / peak * 0.7 * 32767.0);
        return samples;
    }

    std::string wavFile (const std::vector<std::int16_t>& samples, int rate)
    {
        const auto dataBytes = (std::uint32_t) (samples.size() * 2);
        std::string out = "RIFF";
        // The RIFF size leaves out its own first 8 bytes. One second at 22050 has 44100 data
        // bytes, so 44136 is written.
        putLE (out, 36 + dataBytes, 4);
        out += "WAVEfmt ";
        putLE (out, 16, 4);
        putLE (out, 1, 2);             // PCM
        putLE (out, 1, 2);             // mono
        putLE (out, (std::uint32_t) rate, 4);
        // Bytes per second, followed by bytes per sample frame and bits per sample. All three
        // follow from 16-bit mono and must change together with the format.
        putLE (out, (std::uint32_t) rate * 2, 4);
        putLE (out, 2, 2);
        putLE (out, 16, 2);
        out += "data";
        putLE (out, dataBytes, 4);
        for (auto s : samples)
            putLE (out, (std::uint16_t) s, 2);
        return out;
    }

    std::string pngCover (int size, std::uint32_t from, std::uint32_t to, std::uint32_t seed)
    {
        auto channel = [] (std::uint32_t colour, int shift) { return (double) ((colour >> shift) & 0xff); };

        std::mt19937 random (seed);
        std::vector<double> bars (16);
        // Bar heights run from 0.15 to just under 0.75.
        for (auto& b : bars)
            b = 0.15 + 0.6 * (double) (random() % 1000) / 1000.0;

        std::string raw;
        raw.reserve ((size_t) size * (size_t) (size * 3 + 1));
        for (int y = 0; y < size; ++y)
        {
            raw += '\0';   // no filter on this row
            for (int x = 0; x < size; ++x)
            {
                // Blend is 0 in the top left corner and 1 in the bottom right, where x + y reaches
                // 2 * size - 2.
                const double blend = (double) (x + y) / (2.0 * size - 2.0);
                // For a size of 160 each bar owns 10 columns. The remainder test below leaves the
                // first three as a gap and fills the other seven.
                const int bar = x * (int) bars.size() / size;
                const bool inBar = (x * (int) bars.size()) % size > size / 5
                                   && std::abs (y - size / 2) < bars[(size_t) bar] * size / 2.5;
                for (int shift : { 16, 8, 0 })
                {
                    double v = channel (from, shift) * (1 - blend) + channel (to, shift) * blend;
                    if (inBar)
                        v = v + (255.0 - v) * 0.55;
                    raw += (char) (int) std::lround (v);
                }
            }
        }

        // compressBound gives the worst case. compress2 then overwrites packedSize with the length
        // really used, and the resize cuts the spare bytes that would otherwise end up in the
        // chunk.
        uLongf packedSize = compressBound ((uLong) raw.size());
        std::string packed (packedSize, '\0');
        compress2 ((Bytef*) packed.data(), &packedSize, (const Bytef*) raw.data(), (uLong) raw.size(), 6);
        packed.resize (packedSize);

        // Three chunks around zlib's stream are shorter than libpng's write set-up.
        std::string png = "\x89PNG\r\n\x1a\n";
        // The length counts the data alone, while the checksum covers the type and the data; hence
        // the joined body.
        auto chunk = [&png] (const char* type, const std::string& data)
        {
            putBE (png, (std::uint32_t) data.size());
            std::string body = std::string (type, 4) + data;
            png += body;
            putBE (png, (std::uint32_t) crc32 (0, (const Bytef*) body.data(), (uInt) body.size()));
        };

        std::string header;
        putBE (header, (std::uint32_t) size);
        putBE (header, (std::uint32_t) size);
        // The explicit length is needed because the literal holds zero bytes, at which a plain
        // conversion would stop.
        header += std::string ("\x08\x02\x00\x00\x00", 5);   // 8 bits, RGB, deflate, no filter, no interlace
        chunk ("IHDR", header);
        chunk ("IDAT", packed);
        chunk ("IEND", {});
        return png;
    }

    std::string mp3File (const std::vector<std::int16_t>& samples, int rate)
    {
        // The smart pointer closes the encoder on every return path below.
        std::unique_ptr<lame_global_flags, decltype (&lame_close)> lame (lame_init(), &lame_close);
        if (lame == nullptr)
            return {};
        auto quiet = [] (const char*, va_list) {};
        lame_set_errorf (lame.get(), quiet);
        lame_set_debugf (lame.get(), quiet);
        lame_set_msgf (lame.get(), quiet);
        lame_set_num_channels (lame.get(), 1);
        lame_set_in_samplerate (lame.get(), rate);
        lame_set_preset (lame.get(), 64);
        // Must follow the preset, which selects an average bit rate of its own; this puts the
        // encoder back to a constant one.
        lame_set_VBR (lame.get(), vbr_off);
        lame_set_findReplayGain (lame.get(), 1);   // as the lame program does by default
        if (lame_init_params (lame.get()) < 0)
            return {};

        // The room lame asks for: 1.25 times the samples and 7200 bytes.
        std::string mp3 (samples.size() * 5 / 4 + 7200, '\0');
        auto* out = reinterpret_cast<unsigned char*> (mp3.data());
        const int encoded = lame_encode_buffer (lame.get(), samples.data(), samples.data(), (int) samples.size(),
                                                out, (int) mp3.size());
        // Flushing writes the last frames right behind the encoded bytes. A negative result from
        // encoding is an error code, not a length, so it must not be used as an offset.
        const int flushed = encoded < 0 ? -1 : lame_encode_flush (lame.get(), out + encoded, (int) mp3.size() - encoded);
        if (flushed < 0)
            return {};
        // Shrinking a string does not move its buffer, so the pointer in out is still good for the
        // tag below.
        mp3.resize ((size_t) (encoded + flushed));

        // The first frame was held for the "Info" tag, which is known only now.
        unsigned char tag[2880];
        const auto tagSize = lame_get_lametag_frame (lame.get(), tag, sizeof tag);
        // LAME returns the size it needs when the buffer is too small, so the size is checked
        // before anything is copied over the first frame.
        if (tagSize > 0 && tagSize <= sizeof tag && tagSize <= mp3.size())
            std::copy (tag, tag + tagSize, out);
        return mp3;
    }
}
