// Writes small valid covers of every kind that the decoder reads into a folder, as seeds.
#include "support/CoverPictures.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_cover_seeds FOLDER\n";
        return 2;
    }

    // An absolute argument is taken as it stands and a relative one is resolved against the
    // working directory, because juce::File itself needs an absolute path.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    // The see-through sample feeds the two kinds that carry transparency, argb.png and
    // transparent.gif; the opaque one feeds the rest.
    const auto opaque = cover_pictures::sample (24, 17, false), seeThrough = cover_pictures::sample (19, 23, true);
    const std::pair<const char*, std::string> seeds[] = {
        { "rgb.png", cover_pictures::png (opaque) },
        { "argb.png", cover_pictures::png (seeThrough) },
        { "rgb.jpg", cover_pictures::jpeg (opaque) },
        { "progressive.jpg", cover_pictures::jpegThroughLibjpeg (opaque, true, false) },
        { "grey.jpg", cover_pictures::jpegThroughLibjpeg (opaque, false, true) },
        { "plain.gif", cover_pictures::gif (opaque, false) },
        { "interlaced.gif", cover_pictures::gif (opaque, true) },
        { "transparent.gif", cover_pictures::gif (seeThrough, false, 3) },
    };

    // Existing files of these names are replaced, so a second run into the same folder adds
    // nothing.
    for (const auto& [name, bytes] : seeds)
        folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());

    return 0;
}
