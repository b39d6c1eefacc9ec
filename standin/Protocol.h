#pragma once

// Reading the program's wire form: form-encoded parameters at the start of a POST body,
// the split between them and the JSON text or an upload part's bytes, and the escaping
// of values in addresses.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin::protocol
{
    using Params = std::vector<std::pair<std::string, std::string>>;

    /** Decodes %XX escapes (and "+" as a space, as forms do), with httplib's decoder. */
    std::string decode (std::string_view text);

    /** Escapes a value for an address: ASCII letters, digits and _ - . ~ ( ) stay, every
        other byte becomes %XX in upper case (the rule the program uses too; httplib's
        encode_query_param keeps ! * ' as they are). */
    std::string escape (std::string_view text);

    /** "a=1&b&c=x%20y" -> (a,1) (b,"") (c,"x y"), in order. */
    Params parseForm (std::string_view text);

    /** The part bytes of one upload request are exactly this long, except in the last part. */
    constexpr std::size_t uploadPartSize = 8388608;

    /** Where the parameters end and the JSON text begins in a POST body: at the first "{",
        or at the end when there is none. */
    std::size_t jsonStart (std::string_view body);

    /** For an upload part ("r=brief%2Ffichier&envoi=...&partie=...&total=...&nom=NAME" + bytes):
        the offset where the raw bytes begin, found from
          1. the body's size, for a part before the last one (its bytes are uploadPartSize long);
          2. else the escaped name seen in an earlier part of the same upload (knownEscapedNom);
          3. else the longest run of characters an escaped name can hold, cut after the last
             audio or archive extension in it (".wav", ".mp3", ...) when there is one.
        Returns std::string_view::npos when the body has no "nom=" parameter. */
    std::size_t uploadBytesStart (std::string_view body, const Params& head, std::string_view knownEscapedNom);

    /** The offset just after "nom=" in an upload body, npos when missing. */
    std::size_t uploadNomStart (std::string_view body);

    /** The session token for the console: its first characters and "…", never all of it. */
    std::string maskToken (std::string_view token);

    std::string base64 (std::string_view bytes);
    /** The bytes of a base64 text; empty when it is not one. */
    std::string fromBase64 (std::string_view text);
    std::string htmlEscape (std::string_view text);
}
