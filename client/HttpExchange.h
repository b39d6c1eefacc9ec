#pragma once

#include <limits>

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** One HTTP exchange on libcurl. Every request, download, extract, cover, update check and
    upload part of the client goes through it.

    It puts on the wire what the framework's curl stream did (request line, the caller's header
    lines, "Content-length", user agent, time-outs), but:
    - it waits on curl's own sockets and timers, with no fixed sleep before curl has a socket;
    - cancel() from any thread cuts it short at once, and nothing is delivered after that;
    - it follows at most 5 redirects, only to http or https, never from https to http, and sends
      the session headers only to the service's own scheme, host and port;
    - it tells a body that arrived whole from one that broke off;
    - host names are found by the system's resolver, and an exchange waiting on a name server
      that never answers is cut short like any other: nothing waits for the lookup. */
class HttpExchange
{
public:
    /** Connections kept open from one exchange to the next while the server keeps them: the
        exchanges given the same object reuse them instead of connecting again. Those exchanges
        follow one another, never two at once. The connections close when the object goes. */
    class Connections
    {
    public:
        Connections();
        ~Connections();

    private:
        friend class HttpExchange;
        struct Share;
        std::unique_ptr<Share> share;

        JUCE_DECLARE_NON_COPYABLE (Connections)
    };

    struct Request
    {
        juce::String address;                             // exactly as it goes on the request line
        juce::String headers;                             // header lines, each ending CR LF
        std::shared_ptr<const juce::MemoryBlock> body;    // null: a GET; else a POST of exactly these bytes
        int timeoutMs = 0;                                // connection time-out; 0: none
        int deadlineMs = 0;                               // the whole exchange, redirects included; 0: none

        /** The service's address: "Authorization" and "X-Auth-Token" go only to its origin. */
        juce::String sessionAddress;

        /** Null: the exchange's connection closes with it. */
        std::shared_ptr<Connections> connections;
    };

    static constexpr int maxRedirects = 5;

    explicit HttpExchange (Request request);
    ~HttpExchange();

    /** Sends the request and waits for the head of the final reply. */
    void start();

    /** From any thread: ends the exchange as soon as possible. Afterwards it reads as no answer. */
    void cancel();

    /** The final reply's status; 0 when nothing answered or the exchange was cancelled. */
    int statusCode() const;

    /** Up to `maxBytes` more bytes of the body; 0 at its end (or when it broke off). */
    int read (void* destination, int maxBytes);

    /** Reads the rest of the body into `out`; true only when the whole body arrived, and it
        held no more than `limit` bytes (reading stops once it passes that). */
    bool readWhole (juce::MemoryBlock& out, size_t limit = std::numeric_limits<size_t>::max());

    /** Hands the rest of the body to `sink` piece by piece as it arrives, with no copy in
        between; a sink that returns false ends the exchange. True when the sink took it all. */
    using Sink = std::function<bool (const char* bytes, size_t count)>;
    bool receive (const Sink& sink);

    /** True once the body has been read to its end and it arrived whole: no transfer error, and
        as many bytes as the reply announced, when it announced a length. */
    bool arrivedWhole() const;

    //==============================================================================
    // The redirect rules, on their own so that they can be checked without a network.

    /** "scheme://host:port" in lower case, with the scheme's default port filled in; empty for an
        address that does not parse. */
    static juce::String originOf (const juce::String& address);

    /** Whether a redirect from one address to another is followed. */
    static bool mayFollow (const juce::String& from, const juce::String& to);

    /** The header lines that go to `address`: without the session headers unless it has the
        session's origin. */
    static juce::String headersFor (const juce::String& headers, const juce::String& address,
                                    const juce::String& sessionAddress);

    //==============================================================================
    // The proxy, chosen from the environment as curl chooses it.

    /** The proxy that `address` goes through: "<scheme>_proxy" (for https also "HTTPS_PROXY"),
        else "all_proxy" or "ALL_PROXY"; empty for none, or when "no_proxy" ("NO_PROXY") names
        the host. */
    static juce::String proxyFor (const juce::String& address);

    /** Whether a no-proxy list (names and their sub-domains, numeric addresses with an optional
        "/bits", or "*" alone) takes `host` out of the proxy's way. */
    static bool bypassesProxy (const juce::String& host, const juce::String& noProxy);

private:
    struct Handle;

    /** The address's host in lower case, as curl goes by it; empty when it does not parse. */
    static juce::String hostOf (const juce::String& address);

    bool openHop (const juce::String& address, bool post, const juce::String& headerText);
    void pump();
    bool waitUntil (const std::function<bool()>& done);

    static size_t onBody (char*, size_t, size_t, void*);
    static size_t onHeader (char*, size_t, size_t, void*);
    static size_t onSend (char*, size_t, size_t, void*);
    static int onSeek (void*, long long, int);

    Request request;
    std::unique_ptr<Handle> handle;
    std::atomic<bool> cancelled { false };
    std::mutex wakeLock;

    // State of the hop in progress.
    std::vector<char> buffer;
    size_t bufferStart = 0;
    const Sink* sink = nullptr;
    bool sinkFailed = false;
    size_t sendPosition = 0;
    int headStatus = 0;
    bool headDone = false, finished = false, failed = false;
    juce::int64 received = 0;
    int status = 0;
    double exchangeDeadline = 0.0;   // on the millisecond counter; 0: none

    JUCE_DECLARE_NON_COPYABLE (HttpExchange)
};
