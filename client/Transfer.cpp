#include "Transfer.h"

namespace transfer
{
    const char* const noAcceptHeader = "Accept:\r\n";

    juce::String sessionHeaders (const juce::String& token)
    {
        return "Authorization: Bearer " + token + "\r\n"
             + (token.isEmpty() ? juce::String ("X-Auth-Token;\r\n") : "X-Auth-Token: " + token + "\r\n");
    }

    //==============================================================================
    Exchange::Exchange (juce::ThreadPoolJob& owner, const juce::URL& url, bool post,
                        const juce::String& headers, int timeoutMs)
        : job (owner), stream (url, post)
    {
        stream.withExtraHeaders (headers);
        stream.withConnectionTimeout (timeoutMs);

        job.addListener (this);

        // A request to exit that came before the listener was in place.
        if (job.shouldExit())
            return;

        stream.connect (nullptr);

        // curl gives -1 when it could not even be set up: that is no answer too.
        status = juce::jmax (0, stream.getStatusCode());
    }

    Exchange::~Exchange()
    {
        // Once this returns, no exit signal can reach the stream any more.
        job.removeListener (this);
    }

    void Exchange::exitSignalSent()
    {
        stream.cancel();
    }
}
