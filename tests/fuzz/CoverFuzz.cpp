// libFuzzer target: any bytes given to the cover decoder give a picture within the bound or
// none, and never a crash, a leak or a read outside the bytes.
#include "views/CoverImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto image = covers::decodeCover (data, size);

    if (image.isValid() && (image.getWidth() > covers::maxCoverSide || image.getHeight() > covers::maxCoverSide))
        std::abort();

    return 0;
}
