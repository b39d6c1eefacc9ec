// Writes small valid covers of every kind that the decoder reads into a folder, as seeds, and
// the shapes of the files that cost a decoder dearly, each within the fuzzer's input limit.
#include "support/CoverPictures.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_cover_seeds FOLDER\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    const auto opaque = cover_pictures::sample (24, 17, false), seeThrough = cover_pictures::sample (19, 23, true);

    // A JPEG whose frame header claims side x side pixels, its data ending long before.
    const auto claiming = [] (std::string jpeg, const char* frameMarker, int side)
    {
        const auto frame = jpeg.find (frameMarker);
        jpeg[frame + 5] = jpeg[frame + 7] = (char) (side >> 8);
        jpeg[frame + 6] = jpeg[frame + 8] = (char) side;
        return jpeg;
    };

    const auto onScreen = [] (std::string gif, int side)
    {
        gif[6] = gif[8] = (char) side;
        gif[7] = gif[9] = (char) (side >> 8);
        return gif;
    };
    const std::pair<const char*, std::string> seeds[] = {
        { "rgb.png", cover_pictures::png (opaque) },
        { "argb.png", cover_pictures::png (seeThrough) },
        { "rgb.jpg", cover_pictures::jpeg (opaque) },
        { "progressive.jpg", cover_pictures::jpegThroughLibjpeg (opaque, true, false) },
        { "grey.jpg", cover_pictures::jpegThroughLibjpeg (opaque, false, true) },
        { "plain.gif", cover_pictures::gif (opaque, false) },
        { "interlaced.gif", cover_pictures::gif (opaque, true) },
        { "transparent.gif", cover_pictures::gif (seeThrough, false, 3) },
        { "interlaced.png", cover_pictures::interlacedPng (seeThrough) },
        { "idat-bomb.png", cover_pictures::idatBomb (opaque, 1000000) },
        { "ztxt-bomb.png", cover_pictures::textBomb (opaque, 2) },
        { "iccp-bomb.png", cover_pictures::profileBomb (opaque, 2) },
        { "ending-at-marker.jpg", claiming (cover_pictures::jpeg (opaque), "\xff\xc0", 3600) },
        { "progressive-ending-at-marker.jpg", claiming (cover_pictures::jpegThroughLibjpeg (opaque, true, false), "\xff\xc2", 3600) },
        { "huge-screen.gif", onScreen (cover_pictures::gif (opaque, false), 65535) },
    };

    for (const auto& [name, bytes] : seeds)
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());

    return 0;
}
