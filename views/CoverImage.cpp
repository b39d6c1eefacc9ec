#include "CoverImage.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>
#include <jpeglib.h>
#include <jerror.h>

// The framework's own loaders can't be given damaged pictures: its PNG loader jumps into a frame
// that has returned when libpng fails, its JPEG loader lets libjpeg run on after a fatal error,
// and its GIF loader trusts the code size and the picture size of the file. All three also
// allocate whatever size the header claims. Each format is read here instead, its size checked
// before anything is allocated for its pixels.

namespace covers
{
namespace
{
    using Bytes = const unsigned char*;

    bool sizeAccepted (std::uint64_t width, std::uint64_t height)
    {
        return width > 0 && height > 0 && width <= (std::uint64_t) maxCoverSide && height <= (std::uint64_t) maxCoverSide;
    }

    bool startsWith (Bytes bytes, std::size_t size, const char* magic)
    {
        const auto length = std::strlen (magic);
        return size >= length && std::memcmp (bytes, magic, length) == 0;
    }

    /** A picture to decode into; null when its memory could not be had. */
    juce::Image blankImage (bool alpha, int width, int height)
    {
        juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        return pixels.data != nullptr ? image : juce::Image();
    }

    //==============================================================================
    /** True when every chunk lies within the bytes, up to the closing one. libpng allocates
        the length that a text chunk claims before it finds that the bytes end sooner: a few
        hundred bytes can claim gigabytes. */
    bool pngChunksFit (Bytes bytes, std::size_t size)
    {
        for (std::size_t position = 8; size - position >= 12;)
        {
            const auto length = (std::size_t) bytes[position] << 24 | (std::size_t) bytes[position + 1] << 16
                              | (std::size_t) bytes[position + 2] << 8 | (std::size_t) bytes[position + 3];

            if (length > size - position - 12)
                return false;

            const bool last = std::memcmp (bytes + position + 4, "IEND", 4) == 0;
            position += 12 + length;

            if (last)
                return true;
        }

        return false;
    }

    juce::Image decodePng (Bytes bytes, std::size_t size)
    {
        if (! pngChunksFit (bytes, size))
            return {};

        // The simplified interface catches libpng's errors within its own calls, and frees what
        // it holds when it fails.
        png_image png {};
        png.version = PNG_IMAGE_VERSION;

        if (png_image_begin_read_from_memory (&png, bytes, size) == 0)
            return {};

        const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        auto image = sizeAccepted (png.width, png.height) ? blankImage (alpha, (int) png.width, (int) png.height) : juce::Image();

        if (! image.isValid())
        {
            png_image_free (&png);
            return {};
        }

        // The framework's layouts of ARGB and RGB pixels in memory.
        png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
        bool ok;

        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            ok = png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr) != 0;

            // libpng gives 8-bit colours unpremultiplied.
            if (ok && alpha)
                for (int y = 0; y < pixels.height; ++y)
                    for (auto* p = (juce::PixelARGB*) pixels.getLinePointer (y), * end = p + pixels.width; p != end; ++p)
                        p->premultiply();
        }

        png_image_free (&png);
        return ok ? image : juce::Image();
    }

    //==============================================================================
    // libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
    // to the frame that called into libjpeg, and which holds nothing that needs destroying.
    struct JpegHandlers
    {
        jpeg_error_mgr manager;
        jpeg_progress_mgr progress;
        std::jmp_buf jump;
    };

    void jpegFailed (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<JpegHandlers*> (info->err)->jump, 1);
    }

    void jpegMessage (j_common_ptr info, int level)
    {
        // A file cut short is filled up with grey and only warned about: it is a damaged cover.
        if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
            jpegFailed (info);
    }

    void jpegSilent (j_common_ptr) {}

    // Each scan of a progressive file is a pass over the whole picture, and a file of a few
    // hundred kilobytes can hold tens of thousands of them: minutes of work. Progressive files
    // have about ten.
    constexpr int maxJpegScans = 100;

    void jpegProgress (j_common_ptr info)
    {
        if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
            jpegFailed (info);
    }

    bool readJpegHeader (jpeg_decompress_struct& info, JpegHandlers& handlers, Bytes bytes, std::size_t size)
    {
        if (setjmp (handlers.jump) != 0)
            return false;

        jpeg_create_decompress (&info);   // clears all but the error handler
        info.progress = &handlers.progress;
        jpeg_mem_src (&info, bytes, (unsigned long) size);

        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
            return false;

        info.out_color_space = JCS_EXT_BGR;   // the framework's RGB layout
        jpeg_calc_output_dimensions (&info);
        return info.output_components == 3;
    }

    bool readJpegRows (jpeg_decompress_struct& info, JpegHandlers& handlers, unsigned char* const* rows)
    {
        if (setjmp (handlers.jump) != 0)
            return false;

        if (! jpeg_start_decompress (&info))
            return false;

        while (info.output_scanline < info.output_height)
        {
            JSAMPROW row = rows[info.output_scanline];

            if (jpeg_read_scanlines (&info, &row, 1) != 1)
                return false;
        }

        jpeg_finish_decompress (&info);
        return true;
    }

    juce::Image decodeJpeg (Bytes bytes, std::size_t size)
    {
        JpegHandlers handlers {};
        jpeg_decompress_struct info {};
        info.err = jpeg_std_error (&handlers.manager);
        handlers.manager.error_exit = jpegFailed;
        handlers.manager.emit_message = jpegMessage;
        handlers.manager.output_message = jpegSilent;
        handlers.progress.progress_monitor = jpegProgress;

        juce::Image image;

        if (readJpegHeader (info, handlers, bytes, size) && sizeAccepted (info.output_width, info.output_height))
            image = blankImage (false, (int) info.output_width, (int) info.output_height);

        if (image.isValid())
        {
            bool ok;

            {
                const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
                std::vector<unsigned char*> rows ((size_t) pixels.height);

                for (int y = 0; y < pixels.height; ++y)
                    rows[(size_t) y] = pixels.getLinePointer (y);

                ok = readJpegRows (info, handlers, rows.data());
            }

            if (! ok)
                image = {};
        }

        jpeg_destroy_decompress (&info);
        return image;
    }

    //==============================================================================
    /** The first picture of a GIF file, drawn in its own size as the framework's loader did. */
    class GifReader
    {
    public:
        GifReader (Bytes bytesToRead, std::size_t sizeToRead) : bytes (bytesToRead), size (sizeToRead) {}

        juce::Image read()
        {
            if (! (startsWith (bytes, size, "GIF87a") || startsWith (bytes, size, "GIF89a")))
                return {};

            position = 6;

            // The logical screen: its size is not used, its colour table may be.
            if (! has (7))
                return {};

            const auto screenFlags = bytes[position + 4];
            position += 7;

            if ((screenFlags & 0x80) != 0 && ! readColours (globalColours, 2 << (screenFlags & 7)))
                return {};

            hasGlobalColours = (screenFlags & 0x80) != 0;
            int transparent = -1;

            for (;;)
            {
                const auto block = next();

                if (block == 0x2c)
                    return readPicture (transparent);

                if (block != 0x21)
                    return {};   // the end, or bytes that are no block, before any picture

                const auto label = next();

                if (label < 0)
                    return {};

                // A graphic control block: its transparent colour applies to the picture after it.
                if (label == 0xf9 && has (5) && bytes[position] >= 4 && (bytes[position + 1] & 1) != 0)
                    transparent = bytes[position + 4];

                if (! skipSubBlocks())
                    return {};
            }
        }

    private:
        static constexpr int maxCodes = 4096;

        bool has (std::size_t count) const    { return size - position >= count; }
        int next()                             { return position < size ? bytes[position++] : -1; }

        bool readColours (juce::PixelARGB* colours, int count)
        {
            if (! has ((std::size_t) count * 3))
                return false;

            for (int i = 0; i < count; ++i, position += 3)
                colours[i] = juce::PixelARGB (0xff, bytes[position], bytes[position + 1], bytes[position + 2]);

            return true;
        }

        bool skipSubBlocks()
        {
            for (;;)
            {
                const auto length = next();

                if (length <= 0)
                    return length == 0;

                if (! has ((std::size_t) length))
                    return false;

                position += (std::size_t) length;
            }
        }

        juce::Image readPicture (int transparent)
        {
            if (! has (9))
                return {};

            const int width = bytes[position + 4] | (bytes[position + 5] << 8);
            const int height = bytes[position + 6] | (bytes[position + 7] << 8);
            const auto flags = bytes[position + 8];
            position += 9;

            if (! sizeAccepted ((std::uint64_t) width, (std::uint64_t) height))
                return {};

            juce::PixelARGB colours[256] {};

            if ((flags & 0x80) != 0)
            {
                if (! readColours (colours, 2 << (flags & 7)))
                    return {};
            }
            else if (hasGlobalColours)
            {
                std::copy (std::begin (globalColours), std::end (globalColours), std::begin (colours));
            }
            else
            {
                return {};
            }

            if (transparent >= 0)
                colours[transparent] = juce::PixelARGB (0, 0, 0, 0);

            const auto minimumCodeSize = next();

            if (minimumCodeSize < 1 || minimumCodeSize > 8)
                return {};

            std::vector<unsigned char> indices ((size_t) width * (size_t) height);

            if (! readIndices (minimumCodeSize, indices))
                return {};

            auto image = blankImage (transparent >= 0, width, height);

            if (! image.isValid())
                return {};

            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            const bool interlaced = (flags & 0x40) != 0, alpha = image.hasAlphaChannel();
            const auto* index = indices.data();

            // Interlaced rows come every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
            static constexpr int firstRow[] = { 0, 4, 2, 1 }, rowStep[] = { 8, 8, 4, 2 };

            for (int pass = interlaced ? 0 : 3; pass < 4; ++pass)
            {
                const int first = interlaced ? firstRow[pass] : 0, step = interlaced ? rowStep[pass] : 1;

                for (int y = first; y < height; y += step)
                {
                    auto* line = pixels.getLinePointer (y);

                    for (int x = 0; x < width; ++x, line += pixels.pixelStride)
                    {
                        if (alpha)
                            ((juce::PixelARGB*) line)->set (colours[*index++]);
                        else
                            ((juce::PixelRGB*) line)->set (colours[*index++]);
                    }
                }
            }

            return image;
        }

        /** Gathers the picture's data blocks and undoes their LZW coding: false when the codes
            are not a valid stream or give fewer colour indices than the picture has pixels. */
        bool readIndices (int minimumCodeSize, std::vector<unsigned char>& indices)
        {
            std::vector<unsigned char> data;

            for (;;)
            {
                const auto length = next();

                if (length < 0 || ! has ((std::size_t) length))
                    return false;

                if (length == 0)
                    break;

                data.insert (data.end(), bytes + position, bytes + position + length);
                position += (std::size_t) length;
            }

            const int clearCode = 1 << minimumCodeSize, endCode = clearCode + 1;
            std::vector<std::uint16_t> prefix (maxCodes);
            std::vector<unsigned char> suffix (maxCodes), firstOf (maxCodes), string (maxCodes + 1);

            for (int code = 0; code < clearCode; ++code)
                suffix[(size_t) code] = firstOf[(size_t) code] = (unsigned char) code;

            int codeSize = minimumCodeSize + 1, nextCode = endCode + 1, previous = -1;
            std::uint32_t bits = 0;
            int bitCount = 0;
            std::size_t read = 0, written = 0;

            while (written < indices.size())
            {
                while (bitCount < codeSize)
                {
                    if (read == data.size())
                        return false;

                    bits |= (std::uint32_t) data[read++] << bitCount;
                    bitCount += 8;
                }

                const int code = (int) (bits & ((1u << codeSize) - 1));
                bits >>= codeSize;
                bitCount -= codeSize;

                if (code == clearCode)
                {
                    codeSize = minimumCodeSize + 1;
                    nextCode = endCode + 1;
                    previous = -1;
                    continue;
                }

                if (code == endCode)
                    return false;

                // After a clear the first code is a colour; no code runs ahead of the table.
                if (code > nextCode || (previous < 0 && code >= clearCode))
                    return false;

                // The code's string, last colour first; a code not in the table yet is the
                // previous string followed by its own first colour.
                size_t length = 0;
                int walk = code;

                if (code == nextCode)
                {
                    string[length++] = firstOf[(size_t) previous];
                    walk = previous;
                }

                while (walk >= clearCode)
                {
                    string[length++] = suffix[(size_t) walk];
                    walk = prefix[(size_t) walk];
                }

                string[length++] = (unsigned char) walk;

                while (length > 0 && written < indices.size())
                    indices[written++] = string[--length];

                if (previous >= 0 && nextCode < maxCodes)
                {
                    prefix[(size_t) nextCode] = (std::uint16_t) previous;
                    suffix[(size_t) nextCode] = (unsigned char) walk;
                    firstOf[(size_t) nextCode] = firstOf[(size_t) previous];

                    if (++nextCode == (1 << codeSize) && codeSize < 12)
                        ++codeSize;
                }

                previous = code;
            }

            return true;
        }

        Bytes bytes;
        std::size_t size, position = 0;
        juce::PixelARGB globalColours[256] {};
        bool hasGlobalColours = false;
    };
}

juce::Image decodeCover (const void* data, std::size_t size)
{
    const auto bytes = static_cast<Bytes> (data);

    if (bytes == nullptr)
        return {};

    if (startsWith (bytes, size, "\x89PNG\r\n\x1a\n"))
        return decodePng (bytes, size);

    if (startsWith (bytes, size, "\xff\xd8\xff"))
        return decodeJpeg (bytes, size);

    if (startsWith (bytes, size, "GIF8"))
        return GifReader (bytes, size).read();

    return {};
}
}
