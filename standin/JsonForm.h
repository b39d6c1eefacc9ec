#pragma once

// The JSON form of the service: values are nlohmann's ordered_json (keys stay in the order
// they were set); the text is written on one line with ", " and ": " like the program's own
// writer, and the bodies the program posts are read leniently, member by member.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin::json
{
    using Json = nlohmann::ordered_json;

    /** One line, ", " between items and ": " after names; whole numbers without a ".0". */
    std::string dump (const Json& value);

    /** The JSON object of a whole text; nothing when the text is not one. */
    std::optional<Json> parseObject (std::string_view text);

    // A member of an object read the way the service reads posted fields; a missing member
    // (or a value that is not an object) reads as "", 0 or false.

    /** A string's text, a number's written form, "true"/"false", else "". */
    std::string text (const Json& object, const char* key);
    /** A number (cut to a whole one), the digits of a string, 1/0 for true/false. */
    std::int64_t integer (const Json& object, const char* key);
    /** true, a non-zero number or the text "true"/"1". */
    bool flag (const Json& object, const char* key);
    bool has (const Json& object, const char* key);

    bool isValidUtf8 (const std::string& bytes);
}
