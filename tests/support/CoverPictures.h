#pragma once

// Cover files made in the test: PNG and JPEG through the framework's writers, GIF through a
// small LZW encoder of its own, and PNG files that claim a huge size in few bytes.

#include <juce_graphics/juce_graphics.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace cover_pictures
{
    /** Bands of colour with runs and steps, and, with alpha, a see-through corner. */
    inline juce::Image sample (int width, int height, bool alpha)
    {
        juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true, juce::SoftwareImageType());

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The integer divisions make blocks 4 pixels wide and 3 high, and the cast wraps
                // at 256. At x = 9, y = 4, band is 2 * 32 + 1 * 64 = 128, green is 127 and blue is
                // 67 & 0xe0 = 64.
                const auto band = (std::uint8_t) ((x / 4) * 32 + (y / 3) * 64);
                auto colour = juce::Colour (band, (std::uint8_t) (255 - band), (std::uint8_t) ((x * 7 + y) & 0xe0));

                if (alpha && x < width / 3 && y < height / 3)
                    colour = juce::Colours::transparentBlack;

                image.setPixelAt (x, y, colour);
            }

        return image;
    }

    inline std::string png (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        // The size is passed because the file holds zero bytes, which would end a plain C string.
        return { (const char*) out.getData(), out.getDataSize() };
    }

    inline std::string jpeg (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat format;
        format.setQuality (0.9f);
        format.writeImageToStream (image, out);
        return { (const char*) out.getData(), out.getDataSize() };
    }

    /** An interlaced RGBA PNG (Adam7), which the framework's writer doesn't make. */
    inline std::string interlacedPng (const juce::Image& image)
    {
        std::string out;
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png_create_info_struct (png);
        png_set_write_fn (png, &out, [] (png_structp p, png_bytep data, size_t length)
        {
            static_cast<std::string*> (png_get_io_ptr (p))->append ((const char*) data, length);
        }, nullptr);

        png_set_IHDR (png, info, (png_uint_32) image.getWidth(), (png_uint_32) image.getHeight(), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                      PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info (png, info);

        std::vector<png_byte> pixels ((size_t) image.getWidth() * (size_t) image.getHeight() * 4);
        std::vector<png_bytep> rows ((size_t) image.getHeight());

        for (int y = 0; y < image.getHeight(); ++y)
        {
            rows[(size_t) y] = pixels.data() + (size_t) y * (size_t) image.getWidth() * 4;

            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                auto* p = rows[(size_t) y] + x * 4;
                p[0] = c.getRed();
                p[1] = c.getGreen();
                p[2] = c.getBlue();
                p[3] = c.getAlpha();
            }
        }

        png_write_image (png, rows.data());
        png_write_end (png, nullptr);
        png_destroy_write_struct (&png, &info);
        return out;
    }

    /** A JPEG in a form the framework's writer doesn't make: progressive, or grey. */
    inline std::string jpegThroughLibjpeg (const juce::Image& image, bool progressive, bool grey)
    {
        jpeg_compress_struct info {};
        jpeg_error_mgr errors {};
        // Has to be set before jpeg_create_compress, which can already report errors. The standard
        // handler ends the process on a fatal error, so there is no failure path below.
        info.err = jpeg_std_error (&errors);
        jpeg_create_compress (&info);

        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // With a null buffer and size 0 the library allocates the memory and grows it as needed;
        // the caller frees it.
        jpeg_mem_dest (&info, &buffer, &size);

        info.image_width = (JDIMENSION) image.getWidth();
        info.image_height = (JDIMENSION) image.getHeight();
        info.input_components = grey ? 1 : 3;
        info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        // Reads in_color_space and input_components, so those come first. Quality and progression
        // change what it sets, so they come after.
        jpeg_set_defaults (&info);
        jpeg_set_quality (&info, 90, TRUE);

        if (progressive)
            jpeg_simple_progression (&info);

        jpeg_start_compress (&info, TRUE);
        // Sized for three bytes a pixel; a grey picture fills the first third.
        std::vector<JSAMPLE> row ((size_t) image.getWidth() * 3);

        while (info.next_scanline < info.image_height)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, (int) info.next_scanline);

                if (grey)
                {
                    // Grey is the red channel as it stands, not a mix of the three.
                    row[(size_t) x] = c.getRed();
                }
                else
                {
                    row[(size_t) x * 3] = c.getRed();
                    row[(size_t) x * 3 + 1] = c.getGreen();
                    row[(size_t) x * 3 + 2] = c.getBlue();
                }
            }

            auto* line = row.data();
            jpeg_write_scanlines (&info, &line, 1);
        }

        jpeg_finish_compress (&info);
        jpeg_destroy_compress (&info);
        // The buffer and size are final once jpeg_finish_compress has run. Destroying the
        // compressor doesn't free the buffer, so it is copied here and then freed.
        std::string bytes ((const char*) buffer, size);
        std::free (buffer);
        return bytes;
    }

    /** A progressive JPEG whose last scan comes `copies` times more before the end. */
    inline std::string withRepeatedLastScan (const std::string& progressive, int copies)
    {
        // FF DA opens a scan, and compressed data can't contain that pair, so the last match is
        // the start of the last scan. The final two bytes are the end marker and stay last. For a
        // file of 1000 bytes with its last scan at 900, each copy adds 98 bytes, so 3 copies give
        // 1294.
        const auto lastScan = progressive.rfind ("\xff\xda");
        const auto end = progressive.size() - 2;
        auto bytes = progressive.substr (0, end);

        for (int i = 0; i < copies; ++i)
            bytes += progressive.substr (lastScan, end - lastScan);

        return bytes + progressive.substr (end);
    }

    /** The colour of a 3-3-2 palette index, and the index nearest to a colour. */
    inline juce::Colour paletteColour (int index)
    {
        // Three bits of red, three of green, two of blue, each stretched to 0..255. Index 174 is
        // 5, 3, 2 and gives 182, 109, 170.
        return juce::Colour ((std::uint8_t) ((index >> 5) * 255 / 7), (std::uint8_t) (((index >> 2) & 7) * 255 / 7),
                             (std::uint8_t) ((index & 3) * 255 / 3));
    }

    inline int paletteIndex (juce::Colour c)
    {
        // Adding 127, half of 255, rounds to the nearest step instead of down. 182, 109, 170 gives
        // 5, 3, 2 and so 174 again: a palette colour maps back to its own index.
        return ((c.getRed() * 7 + 127) / 255) << 5 | ((c.getGreen() * 7 + 127) / 255) << 2 | ((c.getBlue() * 3 + 127) / 255);
    }

    /** A GIF of the picture in the 3-3-2 palette; transparent pixels take index `transparent`
        when it is 0 or more. What a decoder should give back is `gifExpected`. */
    inline std::string gif (const juce::Image& image, bool interlaced, int transparent = -1)
    {
        const int width = image.getWidth(), height = image.getHeight();
        std::string out = "GIF89a";
        // Low byte first, as GIF wants it: 300 is written as 2c 01.
        const auto put16 = [&out] (int v) { out += (char) (v & 0xff); out += (char) (v >> 8); };
        put16 (width);
        put16 (height);
        out += (char) 0xf7;   // a global table of 256 colours
        out += '\0';
        out += '\0';

        for (int i = 0; i < 256; ++i)
        {
            const auto c = paletteColour (i);
            out += (char) c.getRed();
            out += (char) c.getGreen();
            out += (char) c.getBlue();
        }

        // The block that names the transparent index has to stand before the image it applies to.
        if (transparent >= 0)
            out += std::string ("\x21\xf9\x04\x01\x00\x00", 6) + (char) transparent + '\0';

        out += ',';
        put16 (0);
        put16 (0);
        put16 (width);
        put16 (height);
        out += (char) (interlaced ? 0x40 : 0);

        // Indices in the order the file holds the rows.
        std::vector<int> rows;

        if (interlaced)
        {
            // The four passes of an interlaced GIF. A height of 10 gives rows 0 8, 4, 2 6, 1 3 5 7
            // 9.
            for (const auto [first, step] : { std::pair (0, 8), std::pair (4, 8), std::pair (2, 4), std::pair (1, 2) })
                for (int y = first; y < height; y += step)
                    rows.push_back (y);
        }
        else
        {
            for (int y = 0; y < height; ++y)
                rows.push_back (y);
        }

        std::vector<int> indices;

        for (const auto y : rows)
            for (int x = 0; x < width; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                indices.push_back (transparent >= 0 && c.getAlpha() < 128 ? transparent : paletteIndex (c));
            }

        // LZW with codes of 9 to 12 bits, the table cleared when full.
        const int minimumCodeSize = 8, clearCode = 256, endCode = 257;
        std::string data;
        std::uint32_t bits = 0;
        int bitCount = 0, codeSize = minimumCodeSize + 1, nextCode = endCode + 1;

        // Packs codes from the lowest bit up, at the codeSize in force when it is called. The
        // first clear code, 256 in 9 bits, puts out a zero byte and leaves one bit set; a 5 after
        // it makes 1 + (5 << 1) = 11, so the next byte is 0x0b with two bits left over.
        const auto emit = [&] (int code)
        {
            bits |= (std::uint32_t) code << bitCount;
            bitCount += codeSize;

            for (; bitCount >= 8; bitCount -= 8, bits >>= 8)
                data += (char) (bits & 0xff);
        };

        // Maps the code of a known run plus the next index to the code of the longer run.
        std::map<std::pair<int, int>, int> table;
        emit (clearCode);
        int current = -1;

        for (const auto index : indices)
        {
            if (current < 0)
            {
                current = index;
                continue;
            }

            if (const auto found = table.find ({ current, index }); found != table.end())
            {
                current = found->second;
                continue;
            }

            emit (current);

            if (nextCode < 4096)
            {
                table[{ current, index }] = nextCode++;

                // The decoder adds each entry one code later than this side, so the width grows
                // one entry late. Adding entry 511 makes nextCode 512 and keeps 9 bits; adding 512
                // makes it 513 and moves to 10.
                if (nextCode > (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            else
            {
                // The clear code still goes out at the old width; the decoder goes back to 9 bits
                // after reading it.
                emit (clearCode);
                table.clear();
                codeSize = minimumCodeSize + 1;
                nextCode = endCode + 1;
            }

            current = index;
        }

        if (current >= 0)
            emit (current);

        // The decoder adds the entry of that last code before it reads the end.
        if (nextCode == (1 << codeSize) && codeSize < 12)
            ++codeSize;

        emit (endCode);

        if (bitCount > 0)
            data += (char) (bits & 0xff);

        out += (char) minimumCodeSize;

        // The data goes out in blocks of at most 255 bytes, each behind its length: 600 bytes
        // become 255, 255 and 90. The zero written after the loop is the empty block that ends
        // them.
        for (size_t i = 0; i < data.size(); i += 255)
        {
            const auto length = std::min<size_t> (255, data.size() - i);
            out += (char) length;
            out += data.substr (i, length);
        }

        out += '\0';
        out += ';';
        return out;
    }

    /** What a GIF of the picture shows, pixel for pixel. */
    inline juce::Colour gifExpected (const juce::Image& image, int x, int y, bool transparency)
    {
        const auto c = image.getPixelAt (x, y);
        return transparency && c.getAlpha() < 128 ? juce::Colours::transparentBlack : paletteColour (paletteIndex (c));
    }

    inline void putBigEndian32 (std::string& s, std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            s += (char) ((v >> shift) & 0xff);
    }

    /** One PNG chunk: its length, type, body and CRC. */
    inline std::string pngChunk (const char* type, const std::string& body)
    {
        std::string chunk;
        putBigEndian32 (chunk, (std::uint32_t) body.size());
        const auto typed = std::string (type, 4) + body;
        chunk += typed;
        putBigEndian32 (chunk, (std::uint32_t) crc32 (0, (const Bytef*) typed.data(), (uInt) typed.size()));
        return chunk;
    }

    /** A PNG file of the given header, chunks before its pixels, and zlib stream of pixels, cut
        into IDAT chunks of at most `idatSize` bytes. */
    inline std::string pngFile (std::uint32_t width, std::uint32_t height, int depth, int colourType,
                                const std::string& zlibStream, const std::string& chunksBefore = {},
                                std::size_t idatSize = std::size_t (1) << 20)
    {
        std::string header;
        putBigEndian32 (header, width);
        putBigEndian32 (header, height);
        header += std::string ({ (char) depth, (char) colourType, 0, 0, 0 });

        auto file = std::string ("\x89PNG\r\n\x1a\n") + pngChunk ("IHDR", header) + chunksBefore;

        for (std::size_t at = 0; at < zlibStream.size(); at += idatSize)
            file += pngChunk ("IDAT", zlibStream.substr (at, idatSize));

        return file + pngChunk ("IEND", {});
    }

    /** Raw deflate (no zlib header) of the bytes, ending on a byte boundary with every earlier
        byte forgotten, so that it may be followed by any other such piece. */
    inline std::string deflatePiece (const std::string& bytes)
    {
        z_stream z {};
        deflateInit2 (&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::string out (deflateBound (&z, (uLong) bytes.size()) + 64, '\0');
        z.next_in = (Bytef*) const_cast<char*> (bytes.data());
        z.avail_in = (uInt) bytes.size();
        z.next_out = (Bytef*) out.data();
        z.avail_out = (uInt) out.size();
        deflate (&z, Z_FULL_FLUSH);
        out.resize (out.size() - z.avail_out);
        deflateEnd (&z);
        return out;
    }

    inline std::string zlibOf (const std::string& bytes)
    {
        auto size = compressBound ((uLong) bytes.size());
        std::string out (size, '\0');
        compress2 ((Bytef*) out.data(), &size, (const Bytef*) bytes.data(), (uLong) bytes.size(), 9);
        out.resize (size);
        return out;
    }

    /** The rows of an RGB picture as a PNG's filter bytes and pixels, unfiltered. */
    inline std::string pngRows (const juce::Image& image)
    {
        std::string rows;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            rows += '\0';

            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                rows += std::string ({ (char) c.getRed(), (char) c.getGreen(), (char) c.getBlue() });
            }
        }

        return rows;
    }

    /** A valid RGB PNG of the picture whose zlib stream goes on after the last row with as many
        deflated zeros as fit in about `fileSize` bytes: a thousand times that, inflated. */
    inline std::string idatBomb (const juce::Image& image, std::size_t fileSize)
    {
        const auto rows = pngRows (image);
        constexpr std::size_t zerosAPiece = 1 << 20;
        const auto zeros = deflatePiece (std::string (zerosAPiece, '\0'));
        const auto zerosAdler = adler32 (adler32 (0, nullptr, 0), (const Bytef*) std::string (zerosAPiece, '\0').data(), (uInt) zerosAPiece);

        auto stream = std::string ("\x78\x01") + deflatePiece (rows);
        auto adler = adler32 (adler32 (0, nullptr, 0), (const Bytef*) rows.data(), (uInt) rows.size());

        while (stream.size() + zeros.size() + 64 < fileSize - fileSize / 500)
        {
            stream += zeros;
            adler = adler32_combine (adler, zerosAdler, (z_off_t) zerosAPiece);
        }

        stream += std::string ("\x01\x00\x00\xff\xff", 5);   // the last block, empty
        putBigEndian32 (stream, (std::uint32_t) adler);
        return pngFile ((std::uint32_t) image.getWidth(), (std::uint32_t) image.getHeight(), 8, 2, stream);
    }

    /** A valid RGB PNG of the picture after `count` zTXt chunks, each inflating to just under
        libpng's limit for one chunk. */
    inline std::string textBomb (const juce::Image& image, int count)
    {
        const auto text = std::string ("Comment\0\0", 9) + zlibOf (std::string (7900000, ' '));
        std::string chunks;

        for (int i = 0; i < count; ++i)
            chunks += pngChunk ("zTXt", text);

        return pngFile ((std::uint32_t) image.getWidth(), (std::uint32_t) image.getHeight(), 8, 2, zlibOf (pngRows (image)), chunks);
    }

    /** A valid RGB PNG of the picture after `count` iCCP chunks, each a colour profile whose
        header claims just under libpng's limit for one chunk, and whose data inflates to
        nearly that before it ends: libpng inflates each, finds it short and tries the next. */
    inline std::string profileBomb (const juce::Image& image, int count)
    {
        constexpr std::uint32_t claimed = 7900000;
        std::string profile (132, '\0');
        const auto put = [&profile] (std::size_t at, const std::string& bytes) { profile.replace (at, bytes.size(), bytes); };
        std::string length;
        putBigEndian32 (length, claimed);
        put (0, length);
        put (8, std::string ("\x04\x30\0\0", 4));
        put (12, "mntr");
        put (16, "RGB ");
        put (20, "XYZ ");
        put (36, "acsp");
        put (68, std::string ("\0\0\xf6\xd6\0\x01\0\0\0\0\xd3\x2d", 12));   // D50
        profile += std::string (claimed - 132 - 1000, '\0');

        const auto chunk = std::string ("icc\0\0", 5) + zlibOf (profile);
        std::string chunks;

        for (int i = 0; i < count; ++i)
            chunks += pngChunk ("iCCP", chunk);

        return pngFile ((std::uint32_t) image.getWidth(), (std::uint32_t) image.getHeight(), 8, 2, zlibOf (pngRows (image)), chunks);
    }

    /** A whole, valid PNG of side x side black pixels (one bit each): a few hundred kilobytes
        at most, however large the picture. */
    inline std::string hugePng (std::uint32_t side)
    {
        z_stream z {};
        deflateInit (&z, 9);
        const std::vector<Bytef> row (1 + (side + 7) / 8, 0);
        std::string compressed;
        std::vector<Bytef> buffer (1 << 16);

        for (std::uint32_t y = 0; y <= side; ++y)
        {
            const bool last = y == side;
            z.next_in = const_cast<Bytef*> (row.data());
            z.avail_in = last ? 0 : (uInt) row.size();

            do
            {
                z.next_out = buffer.data();
                z.avail_out = (uInt) buffer.size();
                deflate (&z, last ? Z_FINISH : Z_NO_FLUSH);
                compressed.append ((const char*) buffer.data(), buffer.size() - z.avail_out);
            }
            while (z.avail_out == 0);
        }

        deflateEnd (&z);
        return pngFile (side, side, 1, 0, compressed, {}, compressed.size());   // 1 bit, grey, one IDAT
    }
}
