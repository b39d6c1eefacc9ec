#pragma once

// What the client's jobs share: the header lines that curl needs spelled its own way, the
// posting of results, the reading of a reply as JSON, and an HTTP exchange that the pool can
// cut short.

#include "Callbacks.h"
#include "HttpExchange.h"

#include <juce_events/juce_events.h>

namespace transfer
{
    // curl adds "Accept: */*" to every request unless told "Accept:", which removes it.
    extern const char* const noAcceptHeader;

    /** Both session headers, even with no session. curl takes "Name:" with nothing after it as
        "remove this header", but sends "Name;" as the header with an empty value. */
    juce::String sessionHeaders (const juce::String& token);

    /** Deeper than this, a reply is not read as JSON at all: the framework's parser recurses
        once per level and would run out of stack. */
    constexpr int maxJsonDepth = 256;

    /** A reply's text as JSON: a void var when it is not JSON, or is nested too deeply to parse. */
    juce::var parseReply (const juce::String& text);

    /** Whether a service address may be fetched: only http and https, never a local file. */
    bool isWebAddress (const juce::String& address);

    /** Runs on the message thread unless the client has started to go away by then. */
    template <typename Call>
    void postIfAlive (const AliveFlag& alive, Call&& call)
    {
        juce::MessageManager::callAsync ([alive, call = std::forward<Call> (call)]() mutable
        {
            if (*alive)
                call();
        });
    }

    /** One HTTP exchange of a pool job. The constructor sends the request and waits for the
        reply's head.

        When the pool asks the job to exit (the client is being destroyed), the exchange is cut
        short at once from the asking thread, so the pool never has to kill a worker in the middle
        of a transfer. Whatever the job would post then is dropped anyway. */
    class Exchange final : private juce::Thread::Listener
    {
    public:
        Exchange (juce::ThreadPoolJob& owner, HttpExchange::Request request);
        ~Exchange() override;

        /** 0 when nothing answered, or the exchange was cut short. */
        int statusCode() const                          { return http.statusCode(); }

        int read (void* destination, int maxBytes)      { return http.read (destination, maxBytes); }
        bool arrivedWhole() const                       { return http.arrivedWhole(); }
        bool receive (const HttpExchange::Sink& sink)   { return http.receive (sink); }

        /** The whole body as text; false, with no text, when it did not arrive whole. */
        bool readText (juce::String& text);

        /** The whole body; false, with no bytes, when it did not arrive whole or held more
            than `limit` bytes. */
        bool readBytes (juce::MemoryBlock& bytes, size_t limit = std::numeric_limits<size_t>::max());

    private:
        void exitSignalSent() override;

        juce::ThreadPoolJob& job;
        HttpExchange http;

        JUCE_DECLARE_NON_COPYABLE (Exchange)
    };
}
