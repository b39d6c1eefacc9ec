#include "Transfer.h"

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
        constexpr int longestSafeInteger = 18;   // digits the parser can add up in 64 bits

        /** Walks the text as the framework's parser tokenises it (strings in double or single
            quotes, with backslash escapes) and finds how deep the brackets go, and whether an
            integer has more digits than the parser can add up without overflowing. */
        struct Shape
        {
            int depth = 0;
            bool longIntegers = false;
        };

        Shape shapeOf (const char* text, size_t length)
        {
            Shape shape;
            int depth = 0;

            for (size_t i = 0; i < length; ++i)
            {
                const auto c = text[i];

                if (c == '"' || c == '\'')
                {
                    for (++i; i < length && text[i] != c; ++i)
                        if (text[i] == '\\')
                            ++i;
                }
                else if (c == '[' || c == '{')
                {
                    shape.depth = juce::jmax (shape.depth, ++depth);

                    if (depth > maxJsonDepth)
                        return shape;
                }
                else if (c == ']' || c == '}')
                {
                    --depth;
                }
                else if (c >= '0' && c <= '9')
                {
                    size_t digits = 0;

                    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
                        ++digits;

                    --i;
                    shape.longIntegers = shape.longIntegers || digits > (size_t) longestSafeInteger;
                }
            }

            return shape;
        }

        /** The same text with every number whose integer part is too long for the parser written
            in exponent form, which the parser reads as a double. */
        std::string withShortIntegers (const char* text, size_t length)
        {
            std::string out;
            out.reserve (length);

            for (size_t i = 0; i < length; ++i)
            {
                const auto c = text[i];

                if (c == '"' || c == '\'')
                {
                    const auto start = i;

                    for (++i; i < length && text[i] != c; ++i)
                        if (text[i] == '\\')
                            ++i;

                    out.append (text + start, juce::jmin (i + 1, length) - start);
                }
                else if (c >= '0' && c <= '9')
                {
                    auto end = i;

                    while (end < length && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'
                                            || text[end] == 'e' || text[end] == 'E'
                                            || ((text[end] == '+' || text[end] == '-') && (text[end - 1] == 'e' || text[end - 1] == 'E'))))
                        ++end;

                    const std::string number (text + i, end - i);
                    const auto digits = number.find_first_not_of ("0123456789");

                    if ((digits == std::string::npos ? number.size() : digits) > (size_t) longestSafeInteger)
                    {
                        // Beyond the largest double, the largest double: it saturates the same way.
                        const auto value = juce::jmin (std::strtod (number.c_str(), nullptr), std::numeric_limits<double>::max());
                        char shortForm[40];
                        std::snprintf (shortForm, sizeof (shortForm), "%.17e", value);
                        out += shortForm;
                    }
                    else
                    {
                        out += number;
                    }

                    i = end - 1;
                }
                else
                {
                    out += c;
                }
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

        if (shape.longIntegers)
            return juce::JSON::parse (juce::String::fromUTF8 (withShortIntegers (bytes, length).c_str()));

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

    bool Exchange::readBytes (juce::MemoryBlock& bytes)
    {
        if (http.statusCode() > 0 && http.readWhole (bytes))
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
