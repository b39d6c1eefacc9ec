#pragma once

// The demo store: four packs (paid, discounted at launch, new, free) with their sounds,
// covers and preview extracts, the made-to-order offers and a list of orders in every
// state. All media is made by code the first time it is asked for in a process.

#include "JsonForm.h"
#include "StandIn.h"

#include <memory>
#include <string>
#include <vector>

namespace standin::demo
{
    using Bytes = std::shared_ptr<const std::string>;

    struct DemoSound
    {
        Sound sound;
        Bytes bytes;
    };

    struct DemoPack
    {
        Pack pack;
        std::vector<DemoSound> sounds;
        Bytes cover;     // PNG
        Bytes extract;   // MP3; null when it could not be encoded
    };

    struct Store
    {
        std::vector<DemoPack> packs;
        std::vector<std::string> warnings;
    };

    /** The demo store, made once per process for each MP3 encoder name ("lame": libmp3lame). */
    const Store& store (const std::string& mp3Encoder);

    /** The "offres" reply; `root` is the stand-in's "http://host:port". */
    json::Json offers (const std::string& root);

    /** Orders in every state that the orders list knows, newest first. */
    std::vector<json::Json> sampleOrders (const std::string& root);
}
