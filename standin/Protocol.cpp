/*
 * Converts between raw bytes and the text forms used on the wire: percent-escaped form fields,
 * base64 and HTML text, plus a shortened form of tokens. The harder part is the upload body, where
 * the file's bytes follow the escaped "nom" value with no separator between them. uploadNomStart
 * finds where that value begins, and uploadBytesStart works out where it ends, from the part size,
 * a name already known or the look of the name itself. That search relies on the same character
 * set that escape leaves unescaped, so the two must change together. The functions keep no state
 * between calls.
 */
#include "Protocol.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace standin::protocol
{
    namespace
    {
        // Gives -1 for a character that is no hex digit, which lets the caller tell a real "%XX"
        // escape from a stray percent sign.
        int hexValue (char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }

        bool keptAsIs (unsigned char c)
        {
            return std::isalnum (c) || c == '_' || c == '-' || c == '.' || c == '~' || c == '(' || c == ')';
        }

        /** A character that an escaped name can hold: the kept ones and the "%XX" escapes. */
        bool inEscapedName (unsigned char c)
        {
            return keptAsIs (c) || c == '%';
        }
    }

    // The true argument turns "+" into a space, as form encoding asks. escape writes a space as
    // "%20" and a plus as "%2B", so its output decodes back to the same text.
    std::string decode (std::string_view text)
    {
        return httplib::detail::decode_url (std::string (text), true);
    }

    // Works byte by byte, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". The loop variable is unsigned
    // so that bytes above 127 index the digit table correctly.
    std::string escape (std::string_view text)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text)
        {
            if (keptAsIs (c))
                out += (char) c;
            else
            {
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
        return out;
    }

    // httplib's own parse_query_text files the fields in a map sorted by name; the record
    // keeps them in the order they came.
    Params parseForm (std::string_view text)
    {
        Params params;
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find ('&', start);
            if (end == std::string_view::npos)
                end = text.size();
            auto item = text.substr (start, end - start);
            // Empty items are skipped, while a name without "=" gets an empty value: "a=1&&b"
            // gives (a, 1) and (b, ""). Only the first "=" splits, and decoding comes after the
            // split, so an escaped "&" or "=" stays inside its value.
            if (! item.empty())
            {
                auto eq = item.find ('=');
                if (eq == std::string_view::npos)
                    params.emplace_back (decode (item), std::string());
                else
                    params.emplace_back (decode (item.substr (0, eq)), decode (item.substr (eq + 1)));
            }
            start = end + 1;
        }
        return params;
    }

    // Without a brace the result is the body's size, so a substr from there is empty rather than
    // out of range.
    std::size_t jsonStart (std::string_view body)
    {
        auto brace = body.find ('{');
        return brace == std::string_view::npos ? body.size() : brace;
    }

    std::size_t uploadNomStart (std::string_view body)
    {
        // The parameters before "nom" hold only escaped text, so "&nom=" cannot appear in them.
        if (body.substr (0, 4) == "nom=")
            return 4;
        auto at = body.find ("&nom=");
        return at == std::string_view::npos ? std::string_view::npos : at + 5;
    }

    // Returns the offset of the first file byte, or npos when the body has no "nom" field. The
    // three ways are tried from the surest to the least sure.
    std::size_t uploadBytesStart (std::string_view body, const Params& head, std::string_view knownEscapedNom)
    {
        const auto nomStart = uploadNomStart (body);
        if (nomStart == std::string_view::npos)
            return std::string_view::npos;

        auto valueOf = [&head] (const char* name) -> std::string
        {
            for (auto& p : head)
                if (p.first == name)
                    return p.second;
            return {};
        };

        auto allInName = [&] (size_t from, size_t to)
        {
            for (size_t i = from; i < to; ++i)
                if (! inEscapedName ((unsigned char) body[i]))
                    return false;
            return true;
        };

        // 1. A part before the last one carries exactly uploadPartSize bytes.
        const long partie = std::strtol (valueOf ("partie").c_str(), nullptr, 10);
        const long total = std::strtol (valueOf ("total").c_str(), nullptr, 10);
        // Parts count from 0: with a total of 3, parts 0 and 1 qualify and part 2, whose size is
        // not fixed, goes on to the next steps. The size test keeps the subtraction below from
        // landing before the name.
        if (partie + 1 < total && body.size() >= nomStart + uploadPartSize)
        {
            const auto start = body.size() - uploadPartSize;
            // Everything between the name's start and the computed offset must look like an
            // escaped name; otherwise the part does not have the expected size and the offset is
            // dropped.
            if (allInName (nomStart, start))
                return start;
        }

        // 2. The same upload's earlier parts told the name.
        if (! knownEscapedNom.empty() && body.substr (nomStart, knownEscapedNom.size()) == knownEscapedNom)
            return nomStart + knownEscapedNom.size();

        // 3. Cut the run of name characters after its last file extension.
        static const char* extensions[] = { ".wav", ".aiff", ".aif", ".mp3", ".flac", ".m4a", ".zip" };
        // File bytes can themselves look like name characters, so the run may go past the name. In
        // "cri.wavRIFF" the run takes in "RIFF", but the cut stays after ".wav".
        size_t cut = std::string_view::npos;
        size_t i = nomStart;
        while (i < body.size() && inEscapedName ((unsigned char) body[i]))
        {
            // Step over whole "%XX" escapes, so that a cut never falls inside one.
            if (body[i] == '%' && i + 2 < body.size() && hexValue (body[i + 1]) >= 0 && hexValue (body[i + 2]) >= 0)
                i += 3;
            else
                i += 1;

            for (auto* ext : extensions)
            {
                const std::string_view e (ext);
                // The extra 1 asks for at least one character before the extension, so a bare
                // ".wav" is no cut.
                if (i - nomStart >= e.size() + 1)
                {
                    auto tail = body.substr (i - e.size(), e.size());
                    if (std::equal (tail.begin(), tail.end(), e.begin(),
                                    [] (char a, char b) { return std::tolower ((unsigned char) a) == b; }))
                        cut = i;
                }
            }
        }
        // With no extension found, the whole run counts as the name.
        return cut != std::string_view::npos ? cut : i;
    }

    std::string maskToken (std::string_view token)
    {
        if (token.empty())
            return "none";
        // Shows at most four characters and never more than half the token: 6 characters show 3,
        // 20 show 4. The bytes appended are a UTF-8 ellipsis.
        return std::string (token.substr (0, std::min<size_t> (4, token.size() / 2))) + "\xe2\x80\xa6";
    }

    std::string base64 (std::string_view bytes)
    {
        // Each started group of 3 bytes takes 4 characters, so 4 bytes give 8. EVP_EncodeBlock
        // also writes a terminating zero, which falls on the string's own.
        std::string out ((bytes.size() + 2) / 3 * 4, '\0');
        EVP_EncodeBlock (reinterpret_cast<unsigned char*> (out.data()),
                         reinterpret_cast<const unsigned char*> (bytes.data()), (int) bytes.size());
        return out;
    }

    std::string fromBase64 (std::string_view text)
    {
        // Malformed text gives an empty string, the same result as empty text.
        if (text.size() % 4 != 0)
            return {};
        std::string out (text.size() / 4 * 3, '\0');
        const auto length = EVP_DecodeBlock (reinterpret_cast<unsigned char*> (out.data()),
                                             reinterpret_cast<const unsigned char*> (text.data()), (int) text.size());
        if (length < 0)
            return {};
        // The decoder counts the padding as bytes.
        const auto padding = (std::size_t) std::count (text.end() - std::min<size_t> (2, text.size()), text.end(), '=');
        // "TWE=" decodes to 3 bytes with one "=", which leaves the 2 bytes "Ma".
        out.resize ((std::size_t) length - padding);
        return out;
    }

    // Each input character is replaced once, so the "&" of an added entity is not escaped again:
    // "<a&b" gives "&lt;a&amp;b". Apostrophes pass unchanged, so attribute values need double
    // quotes.
    std::string htmlEscape (std::string_view text)
    {
        std::string out;
        for (char c : text)
        {
            switch (c)
            {
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                default: out += c;
            }
        }
        return out;
    }
}
