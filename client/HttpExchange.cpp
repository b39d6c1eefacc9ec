/*
 * Runs one HTTP exchange over libcurl as blocking calls that another thread can cut short. start()
 * must come first: it sends one request per hop, decides on redirects itself and returns once a
 * head is in. The body is then pulled with read() or readWhole(), or pushed to a sink with
 * receive(), and arrivedWhole() tells a complete reply from a broken one. All of them wait in
 * waitUntil(), whose pump() lets curl call onHeader(), onBody(), onSend() and onSeek(), which
 * update the state being waited on. The remaining functions work out origins, session headers and
 * the proxy for each address.
 */
#include "HttpExchange.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

// Teardown relies on it: a handle removed in mid-lookup leaves curl's resolver thread behind
// instead of waiting for it.
#if ! CURL_AT_LEAST_VERSION (7, 87, 0)
 #error "libcurl 7.87 or later is needed (CURLOPT_QUICK_EXIT)"
#endif

namespace
{
    // curl_global_init is not safe to race with other curl calls: once, before the first handle.
    void initialiseCurl()
    {
        // A function-local static is initialised once even when several threads arrive together;
        // the others wait until curl is ready.
        static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        juce::ignoreUnused (initialised);
    }

    juce::String userAgent()
    {
        static const juce::String agent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
        return agent;
    }

    /** The name of a header line; "Name;" is curl's way of sending a header with no value. */
    juce::String headerName (const juce::String& line)
    {
        const auto end = line.indexOfAnyOf (":;");
        return (end < 0 ? line : line.substring (0, end)).trim();
    }

    bool isSessionHeader (const juce::String& line)
    {
        // These are the two names LibraryClient::requestHeaders() puts the token under. A new
        // header that carries the token must be added here too, or redirects would take it to
        // other origins.
        const auto name = headerName (line);
        return name.equalsIgnoreCase ("Authorization") || name.equalsIgnoreCase ("X-Auth-Token");
    }

    juce::StringArray headerLines (const juce::String& headers)
    {
        auto lines = juce::StringArray::fromLines (headers);
        lines.removeEmptyStrings();
        return lines;
    }

    bool isRedirect (int code)
    {
        return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    }

    // What curl itself does with a redirected POST: 301, 302 and 303 go on as a GET.
    bool keepsItsBody (int code)
    {
        return code == 307 || code == 308;
    }

    juce::String schemeOf (const juce::String& address, const char* otherwise)
    {
        return address.contains ("://") ? address.upToFirstOccurrenceOf ("://", false, false).toLowerCase()
                                        : juce::String (otherwise);
    }

    /** Whether `address` lies in the network `network` of `bits` leading bits (all of them
        when 0), both numeric addresses of the family. */
    bool inNetwork (int family, const juce::String& address, const juce::String& network, int bits)
    {
        // Sixteen bytes hold either family; IPv4 fills the first four.
        unsigned char a[16] = {}, n[16] = {};
        const auto size = family == AF_INET ? 4 : 16;

        if (inet_pton (family, address.toRawUTF8(), a) != 1 || inet_pton (family, network.toRawUTF8(), n) != 1)
            return false;

        if (bits == 0)
            bits = size * 8;

        // The count comes from text in the environment, so a value such as 99 for IPv4 must be
        // refused before it is used as an index.
        if (bits < 0 || bits > size * 8)
            return false;

        const auto whole = bits / 8;

        if (std::memcmp (a, n, (size_t) whole) != 0)
            return false;

        const auto rest = bits % 8;
        const auto mask = (unsigned char) (0xff << (8 - rest));
        // The test for rest == 0 must come first: with all bits compared, whole equals the address
        // size, and for IPv6 a[whole] would lie past the array.
        return rest == 0 || (a[whole] & mask) == (n[whole] & mask);
    }

    // The longest single wait in curl_multi_poll; socket activity, curl's own timers and cancel()
    // end it sooner.
    constexpr int pollSliceMs = 1000;
    constexpr long receiveBufferBytes = 128 * 1024;
    constexpr long sendBufferBytes = 512 * 1024;
}

//==============================================================================
struct HttpExchange::Handle
{
    // One hop's curl objects, owned here. The header list is not copied by curl, so it has to live
    // as long as the easy handle that uses it.
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // True only once curl_multi_add_handle has succeeded, so a half-built Handle can be destroyed
    // at any stage.
    bool added = false;

    ~Handle()
    {
        // The order matters: the easy handle leaves the multi handle before either is cleaned up,
        // and the header list is freed only when nothing points to it.
        if (added)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (headers != nullptr)
            curl_slist_free_all (headers);

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }
};

//==============================================================================
struct HttpExchange::Connections::Share
{
    CURLSH* handle = nullptr;
    // One mutex for each kind of data curl may lock, so that locks on different kinds do not block
    // one another.
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static void lock (CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Share*> (user)->locks[data].lock();
    }

    static void unlock (CURL*, curl_lock_data data, void* user)
    {
        static_cast<Share*> (user)->locks[data].unlock();
    }
};

HttpExchange::Connections::Connections()
    : share (std::make_unique<Share>())
{
    initialiseCurl();
    // A null handle is tolerated: openHop() then sets no share, and requests go out without
    // reusing connections.
    share->handle = curl_share_init();

    if (share->handle != nullptr)
    {
        curl_share_setopt (share->handle, CURLSHOPT_LOCKFUNC, Share::lock);
        curl_share_setopt (share->handle, CURLSHOPT_UNLOCKFUNC, Share::unlock);
        // curl keeps this raw pointer for the lock callbacks, so the Share must stay at one
        // address; the unique_ptr sees to that.
        curl_share_setopt (share->handle, CURLSHOPT_USERDATA, share.get());
        curl_share_setopt (share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
}

HttpExchange::Connections::~Connections()
{
    // curl refuses to free a share that an easy handle still uses, so exchanges must let go of it
    // first. Each keeps it alive through its request.
    if (share->handle != nullptr)
        curl_share_cleanup (share->handle);
}

//==============================================================================
HttpExchange::HttpExchange (Request r)
    : request (std::move (r))
{
    initialiseCurl();
}

HttpExchange::~HttpExchange()
{
    // The lock keeps a cancel() under way from waking a multi handle that is being freed.
    // Resetting here, before the members go, also means curl is finished with the request's body
    // and share while they still exist.
    const std::lock_guard<std::mutex> sl (wakeLock);
    handle.reset();
}

void HttpExchange::cancel()
{
    // The flag is set before the wake-up, so the waiting thread sees it when the poll returns. A
    // wake-up sent between two polls is not lost: curl makes the next poll return at once.
    cancelled = true;

    const std::lock_guard<std::mutex> sl (wakeLock);

    if (handle != nullptr && handle->multi != nullptr)
        curl_multi_wakeup (handle->multi);
}

int HttpExchange::statusCode() const
{
    // Cancelling hides even a status that had already arrived, so callers see "no answer".
    return cancelled ? 0 : status;
}

//==============================================================================
void HttpExchange::start()
{
    auto address = request.address;
    auto post = request.body != nullptr;
    auto headers = request.headers;

    // Fixed once as a point in time, so that each redirect gets only what is left and not a fresh
    // allowance.
    if (request.deadlineMs > 0)
        exchangeDeadline = juce::Time::getMillisecondCounterHiRes() + request.deadlineMs;

    // One turn per request. The variable headers keeps the session lines throughout, so a chain
    // that leaves the session's origin and comes back carries them again.
    for (int hop = 0;; ++hop)
    {
        // The request's own address gets its headers as they are; a redirect decides again.
        const auto hopHeaders = hop == 0 ? headers : headersFor (headers, address, request.sessionAddress);

        if (cancelled || ! openHop (address, post, hopHeaders))
            return;

        waitUntil ([this] { return headDone; });

        if (cancelled || ! headDone)
            return;

        status = headStatus;

        // Past the limit the redirect reply itself becomes the answer, with its 3xx status and
        // body.
        if (failed || ! isRedirect (status) || hop >= maxRedirects)
            return;

        // With curl's own following switched off, this gives the absolute address it would have
        // gone to, relative locations resolved. The string belongs to the easy handle, so it is
        // copied before openHop() replaces that handle.
        char* location = nullptr;

        if (curl_easy_getinfo (handle->easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
            return;

        const auto next = juce::String::fromUTF8 (location);

        // A redirect that is not followed is the answer itself.
        if (! mayFollow (address, next))
            return;

        if (post && ! keepsItsBody (status))
        {
            // Stays false for the rest of the chain: a later 307 or 308 repeats the GET, not the
            // original POST.
            post = false;

            // The body's own header lines no longer describe anything.
            juce::StringArray kept;

            for (const auto& line : headerLines (headers))
                if (! headerName (line).equalsIgnoreCase ("Content-Type"))
                    kept.add (line);

            headers = kept.joinIntoString ("\r\n") + (kept.isEmpty() ? "" : "\r\n");
        }

        address = next;
        // Cleared so that a next hop that fails reads as no answer and not as the old redirect
        // status.
        status = 0;
    }
}

// Prepares a fresh handle for one address and queues it; traffic starts with the first pump(). A
// false return leaves status at 0.
bool HttpExchange::openHop (const juce::String& address, bool post, const juce::String& headerText)
{
    auto next = std::make_unique<Handle>();
    next->multi = curl_multi_init();
    next->easy = curl_easy_init();

    if (next->multi == nullptr || next->easy == nullptr)
    {
        failed = true;
        return false;
    }

    {
        // In place before the first wait, so that cancel() can wake it.
        const std::lock_guard<std::mutex> sl (wakeLock);
        // Also destroys the previous hop's handle, under the lock because cancel() may be using
        // it.
        handle = std::move (next);
    }

    // Everything the callbacks write starts afresh for each hop, before the handle is queued. A
    // redirect's leftover body or byte count would otherwise spoil the reply and the length check
    // in arrivedWhole().
    buffer.clear();
    bufferStart = 0;
    sendPosition = 0;
    headStatus = 0;
    headDone = finished = failed = false;
    received = 0;

    auto* easy = handle->easy;
    // curl copies string options, so the temporary strings passed here and below need not outlive
    // their call.
    curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
    // Keeps curl from using signals for time-outs, which are process-wide and unsafe with several
    // threads.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);

    // Names are found by the system's resolver (getaddrinfo) on a thread of curl's. A handle
    // cleaned up while that thread is still in getaddrinfo leaves it to finish on its own rather
    // than waiting for a name server that may never answer; the thread runs only curl's and the
    // C library's code, and the plug-in's module keeps both loaded (linked with "-z nodelete").
    curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent().toRawUTF8());
    // start() follows redirects instead, because mayFollow() and headersFor() must judge each one
    // before anything is sent.
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);

    // Without a share the connection cache belongs to this hop's multi handle and is closed with
    // it.
    if (request.connections != nullptr && request.connections->share->handle != nullptr)
        curl_easy_setopt (easy, CURLOPT_SHARE, request.connections->share->handle);

    auto lines = headerLines (headerText);

    if (post)
    {
        const auto size = (curl_off_t) request.body->getSize();

        // No POSTFIELDS is set, so curl pulls the body through onSend() straight from the
        // request's block, without a second copy of it.
        curl_easy_setopt (easy, CURLOPT_READFUNCTION, onSend);
        curl_easy_setopt (easy, CURLOPT_READDATA, this);
        curl_easy_setopt (easy, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt (easy, CURLOPT_SEEKDATA, this);
        curl_easy_setopt (easy, CURLOPT_UPLOAD_BUFFERSIZE, sendBufferBytes);
        curl_easy_setopt (easy, CURLOPT_POST, 1L);
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, size);

        // The lines the framework's stream added to every POST.
        if (! headerText.containsIgnoreCase ("Content-Type"))
            lines.add ("Content-Type: application/x-www-form-urlencoded");

        lines.add ("Content-length: " + juce::String ((int) size));
    }

    // Whole seconds: a connection time-out that the name lookup is part of, and an abort when
    // under 100 bytes a second arrive.
    if (request.timeoutMs > 0)
    {
        // Rounded up: 1500 ms becomes 2 s, and 1 ms becomes 1 s. Rounding down could give 0, which
        // curl reads as its default or as no limit.
        const auto seconds = ((long) request.timeoutMs + 999) / 1000;
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, seconds * 1000);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, seconds);
    }

    // The whole exchange's time, the name lookup and every redirect included: curl ends the hop
    // when it is up, however steadily the bytes come.
    if (exchangeDeadline > 0.0)
    {
        const auto left = (long) (exchangeDeadline - juce::Time::getMillisecondCounterHiRes());

        // A time-out of 0 would mean "no limit" to curl, so a deadline already reached has to fail
        // here.
        if (left <= 0)
        {
            failed = true;
            return false;
        }

        curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, left);
    }

    // The proxy is chosen here by the rules curl follows, so that they hold whatever curl's
    // version; curl is told the choice and reads nothing more from the environment.
    curl_easy_setopt (easy, CURLOPT_PROXY, proxyFor (address).toRawUTF8());
    // An empty string is not the same as leaving the option unset: for the proxy it forces a
    // direct connection, and here it clears the exception list.
    curl_easy_setopt (easy, CURLOPT_NOPROXY, "");

    for (const auto& line : lines)
        handle->headers = curl_slist_append (handle->headers, line.toRawUTF8());

    if (handle->headers != nullptr)
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, handle->headers);

    if (curl_multi_add_handle (handle->multi, easy) != CURLM_OK)
    {
        failed = true;
        return false;
    }

    handle->added = true;
    return true;
}

// One non-blocking step: curl moves what data it can, running the callbacks on this thread, and
// then its message queue tells whether the transfer has ended.
void HttpExchange::pump()
{
    int running = 0;
    curl_multi_perform (handle->multi, &running);

    int queued = 0;

    while (auto* message = curl_multi_info_read (handle->multi, &queued))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle->easy)
        {
            // Set for success and failure alike, so that waits end either way; failed tells them
            // apart.
            finished = true;
            failed = message->data.result != CURLE_OK;

            // A reply with no head at all (the connection dropped at once) is no answer.
            if (! headDone)
            {
                long code = 0;
                curl_easy_getinfo (handle->easy, CURLINFO_RESPONSE_CODE, &code);
                headStatus = (int) code;
                headDone = ! failed && code > 0;
            }
        }
    }
}

bool HttpExchange::waitUntil (const std::function<bool()>& done)
{
    while (! cancelled)
    {
        pump();

        // The last pump can both deliver data and finish the transfer, so the condition is asked
        // again instead of reporting failure.
        if (done() || finished)
            return done();

        curl_multi_poll (handle->multi, nullptr, 0, pollSliceMs, nullptr);
    }

    return false;
}

//==============================================================================
int HttpExchange::read (void* destination, int maxBytes)
{
    // Returns 0 at the end of the body, on failure and on cancellation alike; arrivedWhole() tells
    // these apart.
    if (maxBytes <= 0 || handle == nullptr || statusCode() <= 0)
        return 0;

    // The network is touched only when the buffer is used up. One pump may bring more than
    // maxBytes, and later calls serve the rest from memory.
    if (bufferStart == buffer.size())
    {
        buffer.clear();
        bufferStart = 0;
        waitUntil ([this] { return bufferStart < buffer.size(); });
    }

    const auto count = juce::jmin ((size_t) maxBytes, buffer.size() - bufferStart);

    if (cancelled || count == 0)
        return 0;

    std::memcpy (destination, buffer.data() + bufferStart, count);
    bufferStart += count;
    return (int) count;
}

bool HttpExchange::readWhole (juce::MemoryBlock& out, size_t limit)
{
    constexpr int chunk = 1 << 16;
    char bytes[chunk];

    for (;;)
    {
        const auto count = read (bytes, chunk);

        if (count <= 0)
            break;

        // Checked before appending, so out never grows past limit; exactly limit bytes are
        // accepted. Bytes already in out when the call begins count too.
        if (out.getSize() + (size_t) count > limit)
            return false;

        out.append (bytes, (size_t) count);
    }

    return arrivedWhole();
}

bool HttpExchange::receive (const Sink& target)
{
    if (handle == nullptr || statusCode() <= 0)
        return false;

    // Body bytes can arrive together with the head, before a sink is set. They go first to keep
    // the order.
    if (bufferStart < buffer.size() && ! target (buffer.data() + bufferStart, buffer.size() - bufferStart))
        return false;

    buffer.clear();
    bufferStart = 0;
    // Points to the caller's function, so it is set only for the length of the wait and cleared
    // before returning.
    sink = &target;
    sinkFailed = false;
    // The condition is never true, so the wait lasts until the transfer finishes or is cancelled.
    waitUntil ([] { return false; });
    sink = nullptr;

    // True means only that the sink took everything it was given. A dropped connection also ends
    // up here, so ask arrivedWhole() as well.
    return ! sinkFailed && ! cancelled;
}

bool HttpExchange::arrivedWhole() const
{
    // Unread bytes in the buffer count as not whole, so the body must be read to its end before
    // asking.
    if (cancelled || handle == nullptr || ! finished || failed || status <= 0 || bufferStart < buffer.size())
        return false;

    curl_off_t announced = -1;
    curl_easy_getinfo (handle->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // curl gives -1 when no length was announced, and its own result then decides. With 500
    // announced and 320 received, the reply is not whole.
    return announced < 0 || announced == received;
}

//==============================================================================
size_t HttpExchange::onBody (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<HttpExchange*> (user);
    const auto length = size * count;

    // Returning fewer bytes than were offered makes curl abort the transfer with a write error; a
    // refusing sink ends it the same way.
    if (self.cancelled)
        return 0;

    if (self.sink != nullptr)
    {
        if (! (*self.sink) (data, length))
        {
            self.sinkFailed = true;
            return 0;
        }
    }
    else
    {
        // A redirect's body is dropped with its hop when the redirect is followed.
        self.buffer.insert (self.buffer.end(), data, data + length);
    }

    self.received += (juce::int64) length;
    return length;
}

size_t HttpExchange::onHeader (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<HttpExchange*> (user);
    const auto length = size * count;

    if (self.cancelled)
        return 0;

    // curl passes one complete header line, but without a terminating zero, so it is copied before
    // being searched.
    const std::string line (data, length);

    if (line.rfind ("HTTP/", 0) == 0)
    {
        const auto space = line.find (' ');
        // For "HTTP/1.1 404 Not Found" the space is at index 8 and atoi stops after 404. Each new
        // status line replaces the previous one.
        self.headStatus = space == std::string::npos ? 0 : std::atoi (line.c_str() + space + 1);
    }
    else if (line == "\r\n" || line == "\n")
    {
        // An interim reply (100 Continue) has a head of its own; only a final one counts.
        if (self.headStatus >= 200 || self.headStatus == 0)
            self.headDone = true;
    }

    return length;
}

size_t HttpExchange::onSend (char* destination, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<HttpExchange*> (user);

    if (self.cancelled)
        return CURL_READFUNC_ABORT;

    const auto& body = *self.request.body;
    // sendPosition never exceeds the body size, because this minimum and the check in onSeek()
    // both hold it there; the unsigned subtraction cannot wrap.
    const auto length = juce::jmin (size * count, body.getSize() - self.sendPosition);

    // Returning 0 tells curl that the body is complete.
    if (length == 0)
        return 0;

    std::memcpy (destination, static_cast<const char*> (body.getData()) + self.sendPosition, length);
    self.sendPosition += length;
    return length;
}

// curl rewinds the body when it has to send it again, for instance after a reused connection
// turned out to be closed.
int HttpExchange::onSeek (void* user, long long offset, int origin)
{
    auto& self = *static_cast<HttpExchange*> (user);

    if (origin != SEEK_SET || offset < 0 || (size_t) offset > self.request.body->getSize())
        return CURL_SEEKFUNC_CANTSEEK;

    self.sendPosition = (size_t) offset;
    return CURL_SEEKFUNC_OK;
}

//==============================================================================
juce::String HttpExchange::originOf (const juce::String& address)
{
    juce::String origin;
    auto* url = curl_url();

    if (url == nullptr)
        return {};

    if (curl_url_set (url, CURLUPART_URL, address.toRawUTF8(), 0) == CURLUE_OK)
    {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;

        if (curl_url_get (url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
            && curl_url_get (url, CURLUPART_HOST, &host, 0) == CURLUE_OK
            && curl_url_get (url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            origin = (juce::String (scheme) + "://" + juce::String (host) + ":" + juce::String (port)).toLowerCase();

        // curl_free accepts null, so this also covers a lookup that stopped at the first or second
        // part.
        curl_free (scheme);
        curl_free (host);
        curl_free (port);
    }

    curl_url_cleanup (url);
    return origin;
}

bool HttpExchange::mayFollow (const juce::String& from, const juce::String& to)
{
    // Anything but http and https is refused, which includes an address that gave no origin.
    // Moving up from http to https is allowed.
    const auto target = originOf (to);

    if (! (target.startsWith ("http://") || target.startsWith ("https://")))
        return false;

    // Never from a secure channel down to a plain one.
    return ! (originOf (from).startsWith ("https://") && target.startsWith ("http://"));
}

juce::String HttpExchange::headersFor (const juce::String& headers, const juce::String& address,
                                       const juce::String& sessionAddress)
{
    const auto origin = originOf (address);

    // Scheme, host and port must all agree for the session lines to stay. The check for an empty
    // origin matters because two unparsable addresses would otherwise compare as equal.
    if (origin.isNotEmpty() && origin == originOf (sessionAddress))
        return headers;

    juce::String kept;

    for (const auto& line : headerLines (headers))
        if (! isSessionHeader (line))
            kept << line << "\r\n";

    return kept;
}

//==============================================================================
juce::String HttpExchange::hostOf (const juce::String& address)
{
    juce::String name;
    auto* url = curl_url();

    if (url == nullptr)
        return {};

   #ifdef CURLU_PUNYCODE
    const unsigned int hostFlags = CURLU_PUNYCODE;   // the name curl itself goes by
   #else
    const unsigned int hostFlags = 0;
   #endif

    char* host = nullptr;

    if (curl_url_set (url, CURLUPART_URL, address.toRawUTF8(), 0) == CURLUE_OK
        && curl_url_get (url, CURLUPART_HOST, &host, hostFlags) == CURLUE_OK)
        name = juce::String::fromUTF8 (host).toLowerCase();

    curl_free (host);
    curl_url_cleanup (url);
    return name;
}

juce::String HttpExchange::proxyFor (const juce::String& address)
{
    const auto scheme = schemeOf (address, "");

    if (scheme != "http" && scheme != "https")
        return {};

    // Only the lower-case "http_proxy": the upper-case one can be set by a web server's CGI
    // environment, so curl ignores it.
    const char* proxy = std::getenv ((scheme + "_proxy").toRawUTF8());

    if (proxy == nullptr && scheme != "http")
        proxy = std::getenv ((scheme.toUpperCase() + "_PROXY").toRawUTF8());

    for (const auto* name : { "all_proxy", "ALL_PROXY" })
        if (proxy == nullptr)
            proxy = std::getenv (name);

    // A variable that is set but empty ends the search above, so an empty "https_proxy" means a
    // direct connection even when "all_proxy" names a proxy.
    if (proxy == nullptr || *proxy == 0)
        return {};

    const char* noProxy = std::getenv ("no_proxy");

    // The upper-case list is read only when the lower-case one is not set at all; an empty
    // "no_proxy" still hides it.
    if (noProxy == nullptr)
        noProxy = std::getenv ("NO_PROXY");

    if (noProxy != nullptr && bypassesProxy (hostOf (address), juce::String::fromUTF8 (noProxy)))
        return {};

    return juce::String::fromUTF8 (proxy);
}

bool HttpExchange::bypassesProxy (const juce::String& host, const juce::String& noProxy)
{
    if (noProxy == "*")
        return true;

    auto name = host;
    int family = 0;
    unsigned char numeric[16];

    // curl's URL functions return an IPv6 host in its brackets, which inet_pton does not accept.
    if (name.startsWithChar ('[') && name.endsWithChar (']'))
    {
        name = name.substring (1, name.length() - 1);
        family = AF_INET6;
    }
    else if (inet_pton (AF_INET, name.toRawUTF8(), numeric) == 1)
    {
        family = AF_INET;
    }
    else if (inet_pton (AF_INET6, name.toRawUTF8(), numeric) == 1)
    {
        family = AF_INET6;
    }

    name = name.trimCharactersAtEnd (".");

    for (auto token : juce::StringArray::fromTokens (noProxy, ", \t", ""))
    {
        if (token.isEmpty())
            continue;

        if (family != 0)
        {
            const auto network = token.upToFirstOccurrenceOf ("/", false, false);
            // Without a slash the count is 0, which inNetwork() takes as every bit, so a plain
            // address must match exactly.
            const auto bits = token.containsChar ('/') ? token.fromFirstOccurrenceOf ("/", false, false).getIntValue() : 0;

            if (inNetwork (family, name, network, bits))
                return true;

            continue;
        }

        // "example.com" and ".example.com" both take example.com and its sub-domains.
        token = token.trimCharactersAtEnd (".");

        if (token.startsWithChar ('.'))
            token = token.substring (1);

        // The character before the suffix must be a dot. For "api.example.com" and "example.com"
        // that is index 15 - 11 - 1 = 3, a dot, so it matches; for "notexample.com" index 2 is a
        // "t", so it does not.
        if (name.equalsIgnoreCase (token)
            || (name.length() > token.length() && name.endsWithIgnoreCase (token)
                && name[name.length() - token.length() - 1] == '.'))
            return true;
    }

    return false;
}
