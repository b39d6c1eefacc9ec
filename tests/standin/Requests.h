#pragma once

// Requests sent with juce::URL the way the program's client sends them: a GET carries
// "?r=..." in the address, a POST gives the same address text to juce::URL with POST data
// and lets the framework move the parameters into the body.

#include <juce_core/juce_core.h>

#include <standin/StandIn.h>

#include <gtest/gtest.h>

#include <string>

namespace requests
{
    struct Exchange
    {
        int status = 0;            // 0: nothing answered
        bool stream = false;       // juce::URL gave a stream
        std::string body;          // every byte that arrived
        juce::int64 totalLength = -1;   // what the reply announced (Content-Length), -1 unknown
        juce::StringPairArray responseHeaders;

        juce::var json() const     { return juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size())); }
    };

    /** "Accept: application/json" and, with a token, both session headers; each line ends in CR LF. */
    juce::String jsonHeaders (const std::string& token = {});
    /** Both session headers always, as the sound download and the upload parts send them. */
    juce::String sessionHeaders (const std::string& token);

    Exchange open (const juce::URL& url, juce::URL::ParameterHandling handling,
                   const juce::String& headers, int timeoutMs = 15000);

    /** GET base + "?r=" + routeAndQuery, e.g. "catalogue&id=x". */
    Exchange get (const std::string& base, const std::string& routeAndQuery,
                  const std::string& token = {}, int timeoutMs = 15000);

    /** POST of a JSON text to a route. */
    Exchange post (const std::string& base, const std::string& route, const std::string& jsonText,
                   const std::string& token = {}, int timeoutMs = 15000,
                   const juce::String& extraHeaders = {});

    /** One part of an upload, built as the client builds it. */
    Exchange postPart (const std::string& base, const std::string& envoi, int partie, int total,
                       const juce::String& fileName, const std::string& bytes, const std::string& token);

    /** A plain GET of a whole address without extra headers (covers, extracts, pages). */
    Exchange fetch (const std::string& address, int timeoutMs = 15000);

    /** juce::var's view of a JSON object's keys, for comparisons. */
    juce::StringArray keysOf (const juce::var& object);
}
