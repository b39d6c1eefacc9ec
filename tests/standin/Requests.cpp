/*
 * Sends the tests' HTTP requests and gathers each answer into one Exchange. The helpers for GET,
 * POST, upload parts and plain addresses differ only in the address, body and headers they build;
 * all of them end in open, which does the transfer and blocks until the body is read. Failures are
 * not thrown but left in the Exchange for the test to check. Routes and queries are joined as
 * given, so callers escape their own values.
 */
#include "Requests.h"

namespace requests
{
    namespace
    {
        juce::String utf8 (const std::string& s)
        {
            return juce::String::fromUTF8 (s.data(), (int) s.size());
        }
    }

    juce::String jsonHeaders (const std::string& token)
    {
        juce::String h = "Accept: application/json\r\n";
        if (! token.empty())
            h << "Authorization: Bearer " << utf8 (token) << "\r\n"
              << "X-Auth-Token: " << utf8 (token) << "\r\n";
        return h;
    }

    // Unlike jsonHeaders, an empty token still sends both headers, with empty values.
    juce::String sessionHeaders (const std::string& token)
    {
        return "Authorization: Bearer " + utf8 (token) + "\r\nX-Auth-Token: " + utf8 (token) + "\r\n";
    }

    Exchange open (const juce::URL& url, juce::URL::ParameterHandling handling,
                   const juce::String& headers, int timeoutMs)
    {
        // The options below hold pointers to this object's status and headers, which are filled in
        // while the stream is created, so it has to exist first. Without a stream the body stays
        // empty and totalLength stays -1.
        Exchange e;
        auto options = juce::URL::InputStreamOptions (handling)
                           .withExtraHeaders (headers)
                           .withConnectionTimeoutMs (timeoutMs)
                           .withStatusCode (&e.status)
                           .withResponseHeaders (&e.responseHeaders);
        if (auto stream = url.createInputStream (options))
        {
            e.stream = true;
            e.totalLength = stream->getTotalLength();
            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock (bytes);
            e.body.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
        return e;
    }

    Exchange get (const std::string& base, const std::string& routeAndQuery, const std::string& token, int timeoutMs)
    {
        return open (juce::URL (utf8 (base + "?r=" + routeAndQuery)),
                     juce::URL::ParameterHandling::inAddress, jsonHeaders (token), timeoutMs);
    }

    Exchange post (const std::string& base, const std::string& route, const std::string& jsonText,
                   const std::string& token, int timeoutMs, const juce::String& extraHeaders)
    {
        auto url = juce::URL (utf8 (base + "?r=" + route)).withPOSTData (utf8 (jsonText));
        return open (url, juce::URL::ParameterHandling::inPostData,
                     jsonHeaders (token) + "Content-Type: application/json\r\n" + extraHeaders, timeoutMs);
    }

    Exchange postPart (const std::string& base, const std::string& envoi, int partie, int total,
                       const juce::String& fileName, const std::string& bytes, const std::string& token)
    {
        // Only the file name is escaped, as it may hold spaces or an ampersand. Parts count from
        // 0, so a single-part upload is partie=0 with total=1.
        const auto address = utf8 (base) + "?r=brief/fichier&envoi=" + utf8 (envoi)
                           + "&partie=" + juce::String (partie) + "&total=" + juce::String (total)
                           + "&nom=" + juce::URL::addEscapeChars (fileName, true);
        // A MemoryBlock keeps binary data intact, zero bytes included, where the text form used by
        // post would not.
        auto url = juce::URL (address).withPOSTData (juce::MemoryBlock (bytes.data(), bytes.size()));
        return open (url, juce::URL::ParameterHandling::inPostData,
                     sessionHeaders (token) + "Content-Type: application/octet-stream\r\n", 60000);
    }

    Exchange fetch (const std::string& address, int timeoutMs)
    {
        return open (juce::URL (utf8 (address)), juce::URL::ParameterHandling::inAddress, {}, timeoutMs);
    }

    juce::StringArray keysOf (const juce::var& object)
    {
        // Keys keep the order in which the object holds them; a var that is not an object gives an
        // empty list.
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }
}
