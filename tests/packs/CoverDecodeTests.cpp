// Covers from damaged or oversized files: the decoder's answers, and the main view living
// through them, served by the stand-in and found in the cover cache.
#include "PackViewFixture.h"
#include "support/CoverPictures.h"
#include "views/CoverImage.h"
#include "views/CoverLoader.h"
#include "views/LibraryView.h"

#include <sys/resource.h>

#include <ctime>

using namespace pack_views;
using testing_support::pumpUntil;
using testing_support::pumpFor;

namespace
{
    // No picture; a picture or none, within the bound; the picture that the file holds.
    enum class Expect { none, either, picture };

    struct DamagedCover
    {
        std::string name, bytes;
        Expect expect;
        juce::Image shows = {};   // with Expect::picture
    };

    /** The picture inside the files that hold one beside what would cost the decoder dearly. */
    juce::Image bombPicture()
    {
        static const auto picture = cover_pictures::sample (200, 200, false);
        return picture;
    }

    /** The bytes with every `every`th byte inverted, from `from` on, `count` of them at most. */
    std::string flipped (std::string bytes, std::size_t from, std::size_t every, std::size_t count = std::string::npos)
    {
        for (auto i = from; i < bytes.size() && count > 0; i += every, --count)
            bytes[i] = (char) ~bytes[i];

        return bytes;
    }

    std::string withByte (std::string bytes, std::size_t at, char value)
    {
        bytes[at] = value;
        return bytes;
    }

    /** Offset of a JPEG's frame header (the SOF0 marker) in the framework's baseline files. */
    std::size_t frameHeader (const std::string& jpeg)
    {
        return jpeg.find ("\xff\xc0");
    }

    /** The files that crash, hang or exhaust the framework's loaders, or that decode wrongly. */
    std::vector<DamagedCover> damagedCovers()
    {
        const auto picture = cover_pictures::sample (64, 48, false);
        const auto png = cover_pictures::png (cover_pictures::sample (64, 48, true));
        const auto jpeg = cover_pictures::jpeg (picture);
        // Flat, so that each scan is a few bytes long.
        const auto progressive = cover_pictures::jpegThroughLibjpeg (juce::Image (juce::Image::RGB, 1200, 1200, true), true, true);
        const auto gif = cover_pictures::gif (picture, false);
        const auto gifCodeSize = gif.find (',') + 10;   // the byte after the image descriptor
        const auto sof = frameHeader (jpeg);

        auto jpegClaiming = [&] (int side)
        {
            auto bytes = jpeg;
            bytes[sof + 5] = (char) (side >> 8);
            bytes[sof + 6] = (char) side;
            bytes[sof + 7] = (char) (side >> 8);
            bytes[sof + 8] = (char) side;
            return bytes;
        };

        auto progressiveClaiming = [&] (int side)
        {
            auto bytes = cover_pictures::jpegThroughLibjpeg (picture, true, false);
            const auto frame = bytes.find ("\xff\xc2");
            bytes[frame + 5] = (char) (side >> 8);
            bytes[frame + 6] = (char) side;
            bytes[frame + 7] = (char) (side >> 8);
            bytes[frame + 8] = (char) side;
            return bytes;
        };

        auto gifOnScreen = [&] (int width, int height)
        {
            auto bytes = gif;
            bytes[6] = (char) width;
            bytes[7] = (char) (width >> 8);
            bytes[8] = (char) height;
            bytes[9] = (char) (height >> 8);
            return bytes;
        };

        auto gifClaiming = [&] (int width, int height)
        {
            auto bytes = gif;
            const auto descriptor = gif.find (',');
            bytes[descriptor + 5] = (char) width;
            bytes[descriptor + 6] = (char) (width >> 8);
            bytes[descriptor + 7] = (char) height;
            bytes[descriptor + 8] = (char) (height >> 8);
            return bytes;
        };

        // After the header, a text chunk that claims 1.7 GB in a file of a few hundred bytes.
        const auto pngClaimingText = png.substr (0, 33) + std::string ("\x6b\x00\x00\x1dtEXtComment", 15) + png.substr (33);

        EXPECT_GT (png.size(), 300u);
        EXPECT_NE (sof, std::string::npos);
        EXPECT_EQ (gif[gifCodeSize], 8);

        return {
            { "the 8-byte PNG signature alone", png.substr (0, 8), Expect::none },
            { "6 bytes of the PNG signature", png.substr (0, 6), Expect::none },
            { "the first 50 bytes of a PNG", png.substr (0, 50), Expect::none },
            { "the first 300 bytes of a PNG", png.substr (0, 300), Expect::none },
            { "a PNG with every 40th byte flipped", flipped (png, 8, 40), Expect::none },
            { "a PNG whose text chunk runs beyond its end", pngClaimingText, Expect::none },
            { "a PNG of 12000 x 12000 pixels", cover_pictures::hugePng (12000), Expect::none },
            { "a PNG of 30000 x 30000 pixels", cover_pictures::hugePng (30000), Expect::none },
            { "the first half of a JPEG", jpeg.substr (0, jpeg.size() / 2), Expect::none },
            { "a JPEG without its last 2 bytes", jpeg.substr (0, jpeg.size() - 2), Expect::none },
            { "a JPEG with every 25th byte flipped", flipped (jpeg, 2, 25), Expect::either },
            { "a JPEG whose frame header is flipped", flipped (jpeg, sof + 2, 1, 8), Expect::none },
            { "a JPEG of 30000 x 30000 pixels", jpegClaiming (30000), Expect::none },
            { "a progressive JPEG of 3000 scans", cover_pictures::withRepeatedLastScan (progressive, 3000), Expect::none },
            { "the first half of a GIF", gif.substr (0, gif.size() / 2), Expect::none },
            { "a GIF with every 30th byte flipped", flipped (gif, 13 + 768, 30), Expect::either },
            { "a GIF with an LZW code size of 15", withByte (gif, gifCodeSize, 15), Expect::none },
            { "a GIF with an LZW code size of 0", withByte (gif, gifCodeSize, 0), Expect::none },
            { "a GIF of 65535 x 65535 pixels", gifClaiming (65535, 65535), Expect::none },
            { "a GIF of 0 x 48 pixels", gifClaiming (0, 48), Expect::none },
            { "a GIF on a logical screen of 65535 x 65535 pixels", gifOnScreen (65535, 65535), Expect::picture,
              covers::decodeCover (gif.data(), gif.size()) },
            { "a PNG followed by 16 GB of deflated zeros", cover_pictures::idatBomb (bombPicture(), 15900000), Expect::picture, bombPicture() },
            { "a PNG after 40 zTXt chunks of 7.9 MB each", cover_pictures::textBomb (bombPicture(), 40), Expect::picture, bombPicture() },
            { "a PNG after 40 colour profiles of 7.9 MB each", cover_pictures::profileBomb (bombPicture(), 40), Expect::picture, bombPicture() },
            { "a JPEG of 3600 x 3600 pixels ending at its end marker", jpegClaiming (3600), Expect::none },
            { "a progressive JPEG of 3600 x 3600 pixels ending at its end marker", progressiveClaiming (3600), Expect::none },
        };
    }

    /** The largest difference of one channel between two pictures of one size, and its mean. */
    std::pair<int, double> colourDistance (const juce::Image& a, const juce::Image& b)
    {
        int worst = 0;
        double sum = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

                for (const auto d : { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) })
                {
                    worst = std::max (worst, d);
                    sum += d;
                }
            }

        return { worst, sum / std::max (1, 4 * a.getWidth() * a.getHeight()) };
    }

    juce::Image decode (const std::string& bytes)
    {
        return covers::decodeCover (bytes.data(), bytes.size());
    }

    std::size_t peakResidentBytes()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (std::size_t) usage.ru_maxrss * 1024;
    }

    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    struct DecodeCost
    {
        juce::Image image;
        double cpuMs;
        std::size_t peakAboveStart;   // resident bytes at the peak, less those before
    };

    /** Decodes the bytes, with the CPU time that took and the resident size it peaked at. */
    DecodeCost decodeMeasured (const std::string& bytes)
    {
        const testing_support::ResidentPeak peak;
        const auto started = threadCpuMs();
        auto image = covers::decodeCover (bytes.data(), bytes.size());
        const auto cpu = threadCpuMs() - started;
        return { image, cpu, peak.bytesAbove() };
    }
}

//==============================================================================
TEST (CoverDecoding, ReadsEveryKindOfCoverPixelForPixel)
{
    const auto opaque = cover_pictures::sample (37, 29, false), seeThrough = cover_pictures::sample (33, 41, true);

    struct Case
    {
        const char* what;
        std::string bytes;
        juce::Image expected;
        int tolerance;        // on each pixel, or for JPEG, whose sharp edges blur, on the mean
    };

    auto greyOf = [] (const juce::Image& source)
    {
        juce::Image grey (juce::Image::RGB, source.getWidth(), source.getHeight(), true);

        for (int y = 0; y < source.getHeight(); ++y)
            for (int x = 0; x < source.getWidth(); ++x)
            {
                const auto red = source.getPixelAt (x, y).getRed();
                grey.setPixelAt (x, y, juce::Colour (red, red, red));
            }

        return grey;
    };

    auto gifPicture = [] (const juce::Image& source, bool transparency)
    {
        juce::Image expected (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);

        for (int y = 0; y < source.getHeight(); ++y)
            for (int x = 0; x < source.getWidth(); ++x)
                expected.setPixelAt (x, y, cover_pictures::gifExpected (source, x, y, transparency));

        return expected;
    };

    for (const auto& c : { Case { "RGB PNG", cover_pictures::png (opaque), opaque, 0 },
                           Case { "PNG with alpha", cover_pictures::png (seeThrough), seeThrough, 1 },
                           Case { "JPEG", cover_pictures::jpeg (opaque), opaque, -20 },
                           Case { "progressive JPEG", cover_pictures::jpegThroughLibjpeg (opaque, true, false), opaque, -20 },
                           Case { "grey JPEG", cover_pictures::jpegThroughLibjpeg (opaque, false, true), greyOf (opaque), -20 },
                           Case { "GIF", cover_pictures::gif (opaque, false), gifPicture (opaque, false), 0 },
                           Case { "interlaced GIF", cover_pictures::gif (opaque, true), gifPicture (opaque, false), 0 },
                           Case { "GIF with a transparent colour", cover_pictures::gif (seeThrough, false, 7), gifPicture (seeThrough, true), 0 } })
    {
        const auto image = decode (c.bytes);
        ASSERT_TRUE (image.isValid()) << c.what;
        EXPECT_EQ (image.getBounds(), c.expected.getBounds()) << c.what;
        const auto [worst, mean] = colourDistance (image, c.expected);

        if (c.tolerance >= 0)
            EXPECT_LE (worst, c.tolerance) << c.what;
        else
            EXPECT_LE (mean, -c.tolerance) << c.what;

        // Whole PNG and JPEG files read the same as through the framework's loaders (its GIF
        // loader reads before its own buffer even on whole files).
        if (c.bytes.rfind ("GIF", 0) != 0)
        {
            const auto framework = juce::ImageFileFormat::loadFrom (c.bytes.data(), c.bytes.size());
            EXPECT_EQ (image.hasAlphaChannel(), framework.hasAlphaChannel()) << c.what;
            EXPECT_LE (colourDistance (image, framework).first, 1) << c.what;
        }
    }

    // Interlaced pictures of every small size: each row is whole only after the last pass.
    for (const int width : { 1, 2, 3, 4, 5, 7, 8, 9 })
        for (const int height : { 1, 2, 3, 4, 5, 6, 8, 9, 17 })
        {
            const auto source = cover_pictures::sample (width, height, true);
            const auto image = decode (cover_pictures::interlacedPng (source));
            ASSERT_TRUE (image.isValid()) << width << " x " << height;
            EXPECT_LE (colourDistance (image, source).first, 1) << width << " x " << height;
        }

    // A picture as big as a cover may be is read; one pixel more is not.
    EXPECT_EQ (decode (cover_pictures::hugePng ((std::uint32_t) covers::maxCoverSide)).getWidth(), covers::maxCoverSide);
    EXPECT_FALSE (decode (cover_pictures::hugePng ((std::uint32_t) covers::maxCoverSide + 1)).isValid());

    for (const auto* other : { "", "<html>404</html>", "BM\x36\0\0\0", "GIF8", "\xff\xd8\xff" })
        EXPECT_FALSE (decode (other).isValid()) << other;

    EXPECT_FALSE (covers::decodeCover (nullptr, 10).isValid());
}

TEST (CoverDecoding, APngThatStatesItsGammaIsShownAsLibpngsSimplifiedReaderShowsIt)
{
    // libpng's own reader of whole pictures converts to sRGB; covers are drawn the same way.
    const auto reference = [] (const std::string& bytes)
    {
        png_image png {};
        png.version = PNG_IMAGE_VERSION;
        EXPECT_NE (png_image_begin_read_from_memory (&png, bytes.data(), bytes.size()), 0);
        png.format = PNG_FORMAT_BGR;
        juce::Image image (juce::Image::RGB, (int) png.width, (int) png.height, true);
        {
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
            EXPECT_NE (png_image_finish_read (&png, nullptr, data.data, data.lineStride, nullptr), 0);
        }
        png_image_free (&png);
        return image;
    };

    const auto picture = cover_pictures::sample (40, 30, false);
    const auto plain = cover_pictures::png (picture);
    const auto withChunks = [&] (const std::string& chunks) { return plain.substr (0, 33) + chunks + plain.substr (33); };
    const auto gamma = [] (std::uint32_t value)
    {
        std::string body;
        cover_pictures::putBigEndian32 (body, value);
        return cover_pictures::pngChunk ("gAMA", body);
    };

    struct Case { const char* what; std::string bytes; bool converted; };

    for (const auto& c : { Case { "linear (gamma 1.0)", withChunks (gamma (100000)), true },
                           Case { "gamma 1/1.5", withChunks (gamma (66667)), true },
                           Case { "gamma 1/2.2, as sRGB", withChunks (gamma (45455)), false },
                           Case { "an sRGB chunk before a gamma it overrides", withChunks (cover_pictures::pngChunk ("sRGB", std::string (1, '\0')) + gamma (100000)), false } })
    {
        const auto image = decode (c.bytes);
        ASSERT_TRUE (image.isValid()) << c.what;
        EXPECT_LE (colourDistance (image, reference (c.bytes)).first, 1) << c.what;
        EXPECT_EQ (colourDistance (image, picture).first > 8, c.converted) << c.what;
    }
}

TEST (CoverDecoding, DamagedAndOversizedFilesGiveNoPicture)
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr double slowerBy = 25;   // the sanitizers' own cost
   #else
    constexpr double slowerBy = 1;
   #endif

    for (const auto& c : damagedCovers())
    {
        const auto [image, cpuMs, peakAboveStart] = decodeMeasured (c.bytes);
        std::cout << c.name << ": " << juce::String (cpuMs, 1) << " ms, " << peakAboveStart / 1024 << " KiB above the start\n";

        if (c.expect == Expect::none)
            EXPECT_FALSE (image.isValid()) << c.name;

        if (c.expect == Expect::picture)
        {
            ASSERT_TRUE (image.isValid()) << c.name;
            ASSERT_EQ (image.getBounds(), c.shows.getBounds()) << c.name;
            EXPECT_EQ (colourDistance (image, c.shows).first, 0) << c.name;
        }

        EXPECT_LE (image.getWidth(), covers::maxCoverSide) << c.name;
        EXPECT_LE (image.getHeight(), covers::maxCoverSide) << c.name;

        // Decoded or refused within about 100 ms of one core, and with no more memory than the
        // picture and the decoder's bound.
        EXPECT_LT (cpuMs, 100.0 * slowerBy) << c.name;
       #if ! defined (__SANITIZE_ADDRESS__)
        const auto pictureBytes = (std::size_t) image.getWidth() * (std::size_t) image.getHeight() * 4;
        EXPECT_LT (peakAboveStart, covers::maxWorkingBytes + pictureBytes) << c.name;
       #endif
    }

    // Nothing was allocated for what the headers claim.
   #if ! defined (__SANITIZE_ADDRESS__)
    EXPECT_LT (peakResidentBytes(), (std::size_t) 300 << 20);
   #endif
}

//==============================================================================
TEST_F (ServiceTest, ViewLivesThroughDamagedCoversServedAndCachedInTwoStarts)
{
    // One pack per damaged file, served so and already in the cache so; and one pack whose
    // cached file is damaged while the service serves its cover whole.
    const auto damaged = damagedCovers();
    const auto root = juce::String (service->rootUrl());
    const auto whole = cover_pictures::png (cover_pictures::sample (80, 80, false));
    juce::Array<juce::var> list;
    juce::StringArray ids;

    for (size_t i = 0; i <= damaged.size(); ++i)
    {
        const auto id = "cover-" + juce::String ((int) i);
        const auto route = ("media/" + id + "/cover.png").toStdString();
        const auto image = root + "/" + juce::String (route);
        const bool last = i == damaged.size();

        service->script (route, { 200, last ? whole : damaged[i].bytes, "image/png", 0, false, {}, -1 });
        const auto cached = last ? damaged.front().bytes + std::string (200, '\0') : damaged[i].bytes;
        const auto file = CoverLoader::cacheFileFor (image);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (cached.data(), cached.size());

        auto* pack = new juce::DynamicObject();
        pack->setProperty ("id", id);
        pack->setProperty ("nom", last ? juce::String ("whole") : juce::String (damaged[i].name));
        pack->setProperty ("image", image);
        list.add (juce::var (pack));
        ids.add (id);
    }

    auto* body = new juce::DynamicObject();
    body->setProperty ("packs", list);
    service->script ("catalogue", { 200, juce::JSON::toString (juce::var (body)).toStdString(), "application/json", 0, false, {}, -1 });

    const auto wholeId = ids[ids.size() - 1];
    const auto wholeFile = CoverLoader::cacheFileFor (root + "/media/" + wholeId + "/cover.png");

    for (int start = 1; start <= 2; ++start)
    {
        auto view = std::make_unique<LibraryView> (*processor, [] {});
        view->setSize (1100, 660);

        ASSERT_TRUE (pumpUntil ([&]
        {
            return view->coverImages.size() == (size_t) ids.size() && view->coverImages[wholeId].isValid()
                && view->coverLoader.pendingJobs() == 0 && processor->client.pool.getNumJobs() == 0;
        }, 30000)) << "start " << start;
        pumpFor (100);

        // A failed cover is not asked for again while the view lives; the next start asks again.
        view->refreshCatalogue();
        ASSERT_TRUE (pumpUntil ([&] { return processor->client.pool.getNumJobs() == 0 && view->coverLoader.pendingJobs() == 0; }));
        pumpFor (200);

        for (size_t i = 0; i < damaged.size(); ++i)
        {
            const auto requests = service->requests ("media/" + ids[(int) i].toStdString() + "/cover.png").size();
            const auto cached = CoverLoader::cacheFileFor (root + "/media/" + ids[(int) i] + "/cover.png");

            // A cover that gives no picture is fetched again, and kept neither from the cache nor
            // from the service; one that does is read from the cache at every start.
            if (damaged[i].expect == Expect::none)
            {
                EXPECT_FALSE (view->coverImages[ids[(int) i]].isValid()) << damaged[i].name << ", start " << start;
                EXPECT_EQ (requests, (size_t) start) << damaged[i].name;
                EXPECT_FALSE (cached.exists()) << damaged[i].name << ", start " << start;
            }

            if (damaged[i].expect == Expect::picture)
            {
                EXPECT_TRUE (view->coverImages[ids[(int) i]].isValid()) << damaged[i].name << ", start " << start;
                EXPECT_EQ (requests, 0u) << damaged[i].name;
                EXPECT_TRUE (cached.existsAsFile()) << damaged[i].name << ", start " << start;
            }
        }

        // The damaged cache file was fetched again, the first time only: the whole cover replaced it.
        EXPECT_EQ (service->requests ("media/" + wholeId.toStdString() + "/cover.png").size(), 1u) << "start " << start;
        juce::MemoryBlock stored;
        wholeFile.loadFileAsData (stored);
        EXPECT_EQ (std::string ((const char*) stored.getData(), stored.getSize()), whole);

        // A damaged cover is drawn as the empty-cover fill.
        snapshot (*view, "damaged-covers-" + juce::String (start));
        const auto grid = snapshot (view->packGrid, "damaged-covers-grid-" + juce::String (start));
        const auto tile = view->packGrid.tileBounds (0).reduced (8);
        const auto cover = tile.withHeight (tile.getWidth()).reduced (8);
        EXPECT_GT (countPixels (grid, cover, palette::coverPlaceholder, 6), cover.getWidth() * cover.getHeight() * 9 / 10) << "start " << start;
    }

    // The view never held a picture the size that the oversized files claim (the sanitizers'
    // shadow of the 16 MB files, as served, fetched and cached, is far larger than that).
    const auto peak = peakResidentBytes();
    std::cout << "peak resident size: " << peak / (1024 * 1024) << " MiB\n";
   #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    EXPECT_LT (peak, (std::size_t) 300 << 20);
   #endif
}
