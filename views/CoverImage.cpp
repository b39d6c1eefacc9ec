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
    std::uint32_t bigEndian32 (Bytes at)
    {
        return (std::uint32_t) at[0] << 24 | (std::uint32_t) at[1] << 16 | (std::uint32_t) at[2] << 8 | (std::uint32_t) at[3];
    }

    /** True when every chunk lies within the bytes, up to the closing one. */
    bool pngChunksFit (Bytes bytes, std::size_t size)
    {
        for (std::size_t position = 8; size - position >= 12;)
        {
            const auto length = (std::size_t) bigEndian32 (bytes + position);

            if (length > size - position - 12)
                return false;

            const bool last = std::memcmp (bytes + position + 4, "IEND", 4) == 0;
            position += 12 + length;

            if (last)
                return true;
        }

        return false;
    }

    // What libpng is shown of a file: the chunks that make its pixels, and the few bytes that
    // say their gamma. Text, colour profiles and every other chunk only cost memory and time (a
    // 16 MB file of compressed text or profiles inflates to gigabytes), so libpng never sees
    // them. An unknown critical chunk is refused, as libpng would.
    enum class PngChunk { pixels, skipped, refused };

    PngChunk pngChunkKind (Bytes type)
    {
        for (const auto* kept : { "IHDR", "PLTE", "tRNS", "gAMA", "sRGB", "IDAT" })
            if (std::memcmp (type, kept, 4) == 0)
                return PngChunk::pixels;

        const bool critical = (type[0] & 0x20) == 0;
        return critical && std::memcmp (type, "IEND", 4) != 0 ? PngChunk::refused : PngChunk::skipped;
    }

    // Where the pixels of each pass of an interlaced (Adam7) picture lie; a plain picture is
    // the last pass alone.
    struct PngPass
    {
        png_uint_32 firstColumn, columnStep, firstRow, rowStep;
    };

    constexpr PngPass adam7[] = { { 0, 8, 0, 8 }, { 4, 8, 0, 8 }, { 0, 4, 4, 8 }, { 2, 4, 0, 4 },
                                  { 0, 2, 2, 4 }, { 1, 2, 0, 2 }, { 0, 1, 1, 2 } };
    constexpr PngPass wholePicture { 0, 1, 0, 1 };

    png_uint_32 countIn (png_uint_32 size, png_uint_32 first, png_uint_32 step)
    {
        return size > first ? (size - first + step - 1) / step : 0;
    }

    /** What libpng's callbacks fill in. Plain data only: libpng's errors jump over the frames
        that hold it. */
    struct PngTarget
    {
        juce::Image image;
        unsigned char* pixels = nullptr;
        std::size_t lineStride = 0;
        png_uint_32 width = 0, height = 0;
        bool alpha = false, interlaced = false;
        int lastPass = 0;                 // the last pass that holds pixels, and its last row
        png_uint_32 lastRow = 0;
        bool complete = false;
    };

    [[noreturn]] void pngFailed (png_structp png, png_const_charp)
    {
        png_longjmp (png, 1);
    }

    void pngSilent (png_structp, png_const_charp) {}

    bool allocatePngTarget (PngTarget& target, bool alpha, png_uint_32 width, png_uint_32 height)
    {
        target.image = blankImage (alpha, (int) width, (int) height);

        if (! target.image.isValid())
            return false;

        // A software image's pixels stay where they are for as long as the image lives.
        const juce::Image::BitmapData data (target.image, juce::Image::BitmapData::writeOnly);
        target.pixels = data.data;
        target.lineStride = (std::size_t) data.lineStride;
        target.height = height;
        return true;
    }

    void pngInfo (png_structp png, png_infop info)
    {
        auto& target = *static_cast<PngTarget*> (png_get_progressive_ptr (png));
        png_uint_32 width = 0, height = 0;
        int depth = 0, colourType = 0, interlace = 0;
        png_get_IHDR (png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);

        if (! sizeAccepted (width, height))
            png_error (png, "too large");

        const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

        // 8 bits a channel, in the framework's layouts of ARGB and RGB pixels in memory.
        png_set_expand (png);
        png_set_scale_16 (png);

        if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
            png_set_gray_to_rgb (png);

        // Shown in sRGB, as libpng's simplified reader shows a picture: one whose file states
        // another gamma is converted (libpng leaves it alone when the two are close).
        double fileGamma = 0.0;

        if (png_get_valid (png, info, PNG_INFO_sRGB) == 0 && png_get_gAMA (png, info, &fileGamma) != 0 && fileGamma > 0.0)
            png_set_gamma (png, PNG_DEFAULT_sRGB, fileGamma);

        png_set_bgr (png);
        png_read_update_info (png, info);

        if (png_get_rowbytes (png, info) != (std::size_t) width * (alpha ? 4 : 3))
            png_error (png, "unexpected layout");

        // The passes of an interlaced picture come as they are, without libpng widening each
        // one to whole rows: every pixel is written once.
        target.interlaced = interlace != PNG_INTERLACE_NONE;
        target.width = width;
        target.alpha = alpha;

        for (int pass = 0; pass < (target.interlaced ? 7 : 1); ++pass)
        {
            const auto& p = target.interlaced ? adam7[pass] : wholePicture;
            const auto rows = countIn (height, p.firstRow, p.rowStep);

            if (rows > 0 && countIn (width, p.firstColumn, p.columnStep) > 0)
            {
                target.lastPass = pass;
                target.lastRow = rows - 1;
            }
        }

        if (! allocatePngTarget (target, alpha, width, height))
            png_error (png, "no memory");
    }

    void pngRow (png_structp png, png_bytep row, png_uint_32 rowNumber, int pass)
    {
        auto& target = *static_cast<PngTarget*> (png_get_progressive_ptr (png));

        if (target.pixels == nullptr || row == nullptr || pass < 0 || pass > 6)
            return;

        const auto& p = target.interlaced ? adam7[pass] : wholePicture;
        const auto y = p.firstRow + rowNumber * p.rowStep;

        if (y >= target.height)
            return;

        auto* line = target.pixels + y * target.lineStride;
        const auto count = countIn (target.width, p.firstColumn, p.columnStep);

        // libpng gives 8-bit colours unpremultiplied.
        if (target.alpha)
        {
            auto* to = reinterpret_cast<juce::PixelARGB*> (line) + p.firstColumn;
            const auto* from = reinterpret_cast<const juce::PixelARGB*> (row);

            for (png_uint_32 x = 0; x < count; ++x, to += p.columnStep)
            {
                *to = from[x];
                to->premultiply();
            }
        }
        else if (p.columnStep == 1)
        {
            std::memcpy (line, row, (std::size_t) count * 3);
        }
        else
        {
            for (png_uint_32 x = 0; x < count; ++x)
                std::memcpy (line + (p.firstColumn + x * p.columnStep) * 3, row + x * 3, 3);
        }

        if (pass == target.lastPass && rowNumber == target.lastRow)
            target.complete = true;
    }

    /** Hands libpng the chunks that make the pixels until the last row has come, and not a
        byte more: what follows the last row, however much it would inflate to, is never
        looked at. */
    bool feedPng (png_structp png, png_infop info, PngTarget& target, Bytes bytes)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        constexpr std::size_t piece = 1 << 16;
        png_process_data (png, info, const_cast<png_bytep> (bytes), 8);

        // Chunks lying one after the other go to libpng together, a piece at a time.
        std::size_t runStart = 8, runEnd = 8;

        for (std::size_t position = 8; ! target.complete;)
        {
            const auto length = (std::size_t) bigEndian32 (bytes + position);
            const auto* type = bytes + position + 4;
            const auto kind = pngChunkKind (type);
            const bool last = std::memcmp (type, "IEND", 4) == 0;
            const auto next = position + 12 + length;   // within the bytes up to the closing chunk: checked before

            if (kind == PngChunk::refused)
                return false;

            if (kind == PngChunk::pixels)
                runEnd = next;

            if (kind != PngChunk::pixels || last || runEnd - runStart >= piece)
            {
                for (auto at = runStart; at < runEnd && ! target.complete; at += piece)
                    png_process_data (png, info, const_cast<png_bytep> (bytes + at), juce::jmin (piece, runEnd - at));

                runStart = runEnd = next;
            }

            if (last)
                break;

            position = next;
        }

        return target.complete;
    }

    juce::Image decodePng (Bytes bytes, std::size_t size)
    {
        if (! pngChunksFit (bytes, size))
            return {};

        auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngSilent);

        if (png == nullptr)
            return {};

        auto* info = png_create_info_struct (png);
        PngTarget target;
        bool ok = false;

        if (info != nullptr)
        {
            png_set_progressive_read_fn (png, &target, pngInfo, pngRow, nullptr);
            ok = feedPng (png, info, target, bytes);
        }

        png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);

        return ok ? target.image : juce::Image();
    }

    //==============================================================================
    // libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
    // to the frame that called into libjpeg, and which holds nothing that needs destroying.
    struct JpegHandlers
    {
        jpeg_error_mgr manager;
        jpeg_progress_mgr progress;
        std::jmp_buf jump;
        int scansCounted = 0;
        std::uint64_t blocksDecoded = 0, blockBudget = 0;
        unsigned componentsSeen = 0;
    };

    void jpegFailed (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<JpegHandlers*> (info->err)->jump, 1);
    }

    void jpegMessage (j_common_ptr info, int level)
    {
        // libjpeg only warns of damaged data: a file cut short or ending at a marker before its
        // last row is filled up with grey, a bad code is skipped. Either is a damaged cover.
        if (level < 0 && info->err->msg_code != JWRN_JFIF_MAJOR && info->err->msg_code != JWRN_ADOBE_XFORM)
            jpegFailed (info);
    }

    void jpegSilent (j_common_ptr) {}

    // Each scan of a progressive file is a pass over the blocks of its components, and a file of
    // a few hundred kilobytes can hold tens of thousands of them: minutes of work. Progressive
    // files have about ten, passing over each block four to six times in all.
    constexpr int maxJpegScans = 100;
    constexpr int maxPassesOverEachBlock = 16;

    /** Counts the scan that libjpeg has just begun, once, and refuses the file once its scans
        pass over the blocks more often than a picture needs. */
    void countJpegScan (jpeg_decompress_struct& info, JpegHandlers& handlers)
    {
        if (info.input_scan_number == handlers.scansCounted)
            return;

        handlers.scansCounted = info.input_scan_number;

        if (info.input_scan_number > maxJpegScans)
            jpegFailed ((j_common_ptr) &info);

        for (int i = 0; i < info.comps_in_scan; ++i)
        {
            const auto& component = *info.cur_comp_info[i];
            handlers.componentsSeen |= 1u << component.component_index;
            handlers.blocksDecoded += (std::uint64_t) component.width_in_blocks * component.height_in_blocks;
        }

        if (handlers.blocksDecoded > handlers.blockBudget)
            jpegFailed ((j_common_ptr) &info);
    }

    void jpegProgress (j_common_ptr info)
    {
        countJpegScan (*reinterpret_cast<j_decompress_ptr> (info), *reinterpret_cast<JpegHandlers*> (info->err));
    }

    bool readJpegHeader (jpeg_decompress_struct& info, JpegHandlers& handlers, Bytes bytes, std::size_t size)
    {
        if (setjmp (handlers.jump) != 0)
            return false;

        jpeg_create_decompress (&info);   // clears all but the error handler

        // The whole-picture buffers of progressive and multi-scan files, which libjpeg would
        // otherwise allocate as large as the header claims; beyond this it gives up.
        info.mem->max_memory_to_use = (long) maxWorkingBytes;
        info.progress = &handlers.progress;
        jpeg_mem_src (&info, bytes, (unsigned long) size);

        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
            return false;

        std::uint64_t blocks = 0;

        for (int c = 0; c < info.num_components; ++c)
            blocks += (std::uint64_t) info.comp_info[c].width_in_blocks * info.comp_info[c].height_in_blocks;

        handlers.blockBudget = blocks * maxPassesOverEachBlock;
        countJpegScan (info, handlers);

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

        // Through to the end marker: data cut short there is found even after the last row.
        jpeg_finish_decompress (&info);

        // A file whose data ends before a component's first scan leaves that component blank.
        return handlers.componentsSeen == (1u << info.num_components) - 1;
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

        /** The next byte of the picture's data blocks; -1 at their end, or at the end of the bytes. */
        int nextDataByte()
        {
            while (blockLeft == 0)
            {
                const auto length = dataEnded ? -1 : next();

                if (length <= 0 || ! has ((std::size_t) length))
                {
                    dataEnded = true;
                    return -1;
                }

                blockLeft = (std::size_t) length;
            }

            --blockLeft;
            return bytes[position++];
        }

        /** Undoes the LZW coding of the picture's data blocks as it reads them, up to the last
            pixel and no further: false when the codes are not a valid stream or give fewer
            colour indices than the picture has pixels. */
        bool readIndices (int minimumCodeSize, std::vector<unsigned char>& indices)
        {
            const int clearCode = 1 << minimumCodeSize, endCode = clearCode + 1;
            std::vector<std::uint16_t> prefix (maxCodes);
            std::vector<unsigned char> suffix (maxCodes), firstOf (maxCodes), string (maxCodes + 1);

            for (int code = 0; code < clearCode; ++code)
                suffix[(size_t) code] = firstOf[(size_t) code] = (unsigned char) code;

            int codeSize = minimumCodeSize + 1, nextCode = endCode + 1, previous = -1;
            std::uint32_t bits = 0;
            int bitCount = 0;
            std::size_t written = 0;

            while (written < indices.size())
            {
                while (bitCount < codeSize)
                {
                    const auto byte = nextDataByte();

                    if (byte < 0)
                        return false;

                    bits |= (std::uint32_t) byte << bitCount;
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
        std::size_t size, position = 0, blockLeft = 0;
        bool dataEnded = false;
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
