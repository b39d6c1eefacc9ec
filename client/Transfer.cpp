#include "Transfer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace transfer
{
    const char* const noAcceptHeader = "Accept:\r\n";

    juce::String sessionHeaders (const juce::String& token)
    {
        return "Authorization: Bearer " + token + "\r\n"
             + (token.isEmpty() ? juce::String ("X-Auth-Token;\r\n") : "X-Auth-Token: " + token + "\r\n");
    }

    bool isWebAddress (const juce::String& address)
    {
        return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
    }

    //==============================================================================
    namespace
    {
        // The framework's parser adds up the digits of an integer in 64 bits, and those of an
        // exponent in an int, without looking at overflow.
        constexpr size_t longestSafeInteger = 18;
        constexpr size_t longestSafeExponent = 6;

        size_t endOfString (const char* text, size_t length, size_t start)
        {
            const auto quote = text[start];
            auto i = start + 1;

            for (; i < length && text[i] != quote; ++i)
                if (text[i] == '\\')
                    ++i;

            return juce::jmin (i + 1, length);
        }

        bool isDigit (char c)   { return c >= '0' && c <= '9'; }

        size_t endOfNumber (const char* text, size_t length, size_t start)
        {
            auto i = start;

            while (i < length && (isDigit (text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E'
                                  || ((text[i] == '+' || text[i] == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
                ++i;

            return i;
        }

        bool isUnsafeNumber (const char* number, size_t length)
        {
            size_t integerDigits = 0;

            while (integerDigits < length && isDigit (number[integerDigits]))
                ++integerDigits;

            size_t exponentDigits = 0;

            for (size_t i = 0; i < length; ++i)
            {
                if (number[i] == 'e' || number[i] == 'E')
                {
                    for (++i; i < length && ! isDigit (number[i]); ++i) {}
                    for (; i < length && isDigit (number[i]); ++i)
                        ++exponentDigits;
                }
            }

            return integerDigits > longestSafeInteger || exponentDigits > longestSafeExponent;
        }

        /** Walks the text as the framework's parser tokenises it (strings in double or single
            quotes, with backslash escapes): how deep the brackets go, and whether a number is
            too long for the parser to read safely. */
        struct Shape
        {
            int depth = 0;
            bool unsafeNumbers = false;
        };

        Shape shapeOf (const char* text, size_t length)
        {
            Shape shape;
            int depth = 0;

            for (size_t i = 0; i < length;)
            {
                const auto c = text[i];

                if (c == '"' || c == '\'')
                {
                    i = endOfString (text, length, i);
                }
                else if (isDigit (c))
                {
                    const auto end = endOfNumber (text, length, i);
                    shape.unsafeNumbers = shape.unsafeNumbers || isUnsafeNumber (text + i, end - i);
                    i = end;
                }
                else
                {
                    if (c == '[' || c == '{')
                        shape.depth = juce::jmax (shape.depth, ++depth);
                    else if (c == ']' || c == '}')
                        --depth;

                    if (shape.depth > maxJsonDepth)
                        return shape;

                    ++i;
                }
            }

            return shape;
        }

        /** The same text with every number too long for the parser written out again in a short
            exponent form of the same value (beyond a double's range, one the parser reads as
            infinite). */
        std::string withSafeNumbers (const char* text, size_t length)
        {
            std::string out;
            out.reserve (length);

            for (size_t i = 0; i < length;)
            {
                const auto c = text[i];
                auto end = i + 1;

                if (c == '"' || c == '\'')
                    end = endOfString (text, length, i);
                else if (isDigit (c))
                    end = endOfNumber (text, length, i);

                if (isDigit (c) && isUnsafeNumber (text + i, end - i))
                {
                    const auto value = std::strtod (std::string (text + i, end - i).c_str(), nullptr);
                    char shortForm[40];

                    if (std::isfinite (value))
                        std::snprintf (shortForm, sizeof (shortForm), "%.17e", value);
                    else
                        std::snprintf (shortForm, sizeof (shortForm), "1e999");

                    out += shortForm;
                }
                else
                {
                    out.append (text + i, end - i);
                }

                i = end;
            }

            return out;
        }
    }

    juce::var parseReply (const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        const auto length = text.getNumBytesAsUTF8();
        const auto shape = shapeOf (bytes, length);

        if (shape.depth > maxJsonDepth)
            return {};

        if (shape.unsafeNumbers)
            return juce::JSON::parse (juce::String::fromUTF8 (withSafeNumbers (bytes, length).c_str()));

        return juce::JSON::parse (text);
    }

    //==============================================================================
    Exchange::Exchange (juce::ThreadPoolJob& owner, HttpExchange::Request request)
        : job (owner), http (std::move (request))
    {
        job.addListener (this);

        // A request to exit that came before the listener was in place.
        if (job.shouldExit())
        {
            http.cancel();
            return;
        }

        http.start();
    }

    Exchange::~Exchange()
    {
        // Once this returns, no exit signal can reach the exchange any more.
        job.removeListener (this);
    }

    void Exchange::exitSignalSent()
    {
        http.cancel();
    }

    bool Exchange::readBytes (juce::MemoryBlock& bytes, size_t limit)
    {
        if (http.statusCode() > 0 && http.readWhole (bytes, limit))
            return true;

        bytes.reset();
        return false;
    }

    bool Exchange::readText (juce::String& text)
    {
        juce::MemoryBlock bytes;
        const auto whole = readBytes (bytes);

        // As the framework reads a stream as text: UTF-8, or UTF-16 with its byte-order mark.
        text = whole ? juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()) : juce::String();
        return whole;
    }
}
