#pragma once

// What the client's transfer jobs share: the header lines that curl needs spelled its own
// way, the posting of results, and an HTTP exchange that the pool can cut short.

#include "Callbacks.h"

#include <juce_events/juce_events.h>

namespace transfer
{
    // curl adds "Accept: */*" to every request unless told "Accept:", which removes it.
    extern const char* const noAcceptHeader;

    /** Both session headers, even with no session. curl takes "Name:" with nothing after it as
        "remove this header", but sends "Name;" as the header with an empty value. */
    juce::String sessionHeaders (const juce::String& token);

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

    /** One HTTP exchange of a pool job, opened as URL::createInputStream would open it: a GET of
        the address, or a POST of the URL's post data. The constructor waits for the reply's head.

        When the pool asks the job to exit (the client is being destroyed), the exchange is cut
        short at once from the asking thread, so the pool never has to kill a worker in the middle
        of a transfer. Whatever the job would post then is dropped anyway. */
    class Exchange final : private juce::Thread::Listener
    {
    public:
        Exchange (juce::ThreadPoolJob& owner, const juce::URL& url, bool post,
                  const juce::String& headers, int timeoutMs);
        ~Exchange() override;

        /** 0 when nothing answered. */
        int statusCode() const              { return status; }

        /** The reply's body, or null when nothing answered. A body that broke off, even before
            its first byte was read, is still given, so that the reader finds out and says so. */
        juce::WebInputStream* reply()       { return status > 0 ? &stream : nullptr; }

    private:
        void exitSignalSent() override;

        juce::ThreadPoolJob& job;
        juce::WebInputStream stream;
        int status = 0;

        JUCE_DECLARE_NON_COPYABLE (Exchange)
    };
}
