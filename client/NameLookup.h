#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <memory>
#include <vector>

/** Host-name lookups on c-ares, driven by the transport's own wait loop: the lookup's sockets
    are waited on beside curl's, and nothing runs on a thread of its own. So a lookup can be
    abandoned at any moment by destroying it, whatever the name server does, and curl's own
    resolver (a thread that its cleanup waits for) is never started: curl is handed the
    addresses found. */
class NameLookup
{
public:
    NameLookup();
    ~NameLookup();

    /** Starts finding the addresses of `host`, for a connection to `port`. */
    void find (const juce::String& host, int port);

    /** Every lookup has its answer (found or not). */
    bool isDone() const;

    /** Every host was found. */
    bool succeeded() const;

    /** One line of curl's resolve list per host found: "host:port:address,address". */
    juce::StringArray resolveEntries() const;

    /** The sockets to wait on now (at most `capacity`), and how long to wait at most before
        `process` is due anyway. */
    int socketsToWaitOn (curl_waitfd* sockets, int capacity) const;
    int nextWakeMs (int longest) const;

    /** Goes on with the lookups after a wait on the sockets given by `socketsToWaitOn`. */
    void process (const curl_waitfd* sockets, int count);

    static constexpr int maxSockets = 16;

    /** Names that curl turns into addresses without any lookup: numeric addresses and
        "localhost" with its sub-domains. */
    static bool needsNoLookup (const juce::String& host);

    /** Tests only: lookups made from now on ask these name servers ("address:port", comma
        separated) instead of the system's; empty to go back to the system's. */
    static void useNameServersForTesting (const juce::String& servers);

private:
    struct Pending;

    /** The channel is made with the first lookup: an exchange with nothing to look up costs nothing. */
    bool openChannel();
    static void onAnswer (void*, int, int, struct ares_addrinfo*);

    struct ares_channeldata* channel = nullptr;
    bool broken = false;
    std::vector<std::unique_ptr<Pending>> pending;

    JUCE_DECLARE_NON_COPYABLE (NameLookup)
};
