/*
 * Resolves host names on the caller's thread and turns the answers into lines for curl's resolve
 * list. `find` adds an entry and starts its query; the caller then repeats socketsToWaitOn,
 * nextWakeMs, a wait of its own and `process` until isDone, and takes resolveEntries. Answers come
 * through onAnswer, which c-ares calls from inside its own functions and which fills the entry in
 * `pending`. Apart from the one-time library set-up, instances share just the test server list,
 * which a mutex guards.
 */
#include "NameLookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <mutex>

namespace
{
    // ares_library_init is not safe to race with other c-ares calls: once, before the first channel.
    void initialiseAres()
    {
        // A local static is initialised once even when several threads arrive together; the others
        // wait for it.
        static const bool initialised = ares_library_init (ARES_LIB_INIT_ALL) == ARES_SUCCESS;
        juce::ignoreUnused (initialised);
    }

    std::mutex testServersLock;
    juce::String testServers;

    juce::String nameServersForTesting()
    {
        const std::lock_guard<std::mutex> sl (testServersLock);
        return testServers;
    }

    // IPv6 addresses get square brackets, so that their colons can't be taken for the separators
    // of a resolve line: ::1 becomes [::1]. Another family or a failed conversion gives an empty
    // text, which onAnswer drops.
    juce::String addressText (const ares_addrinfo_node& node)
    {
        char text[INET6_ADDRSTRLEN] = {};

        if (node.ai_family == AF_INET)
        {
            const auto* a = reinterpret_cast<const sockaddr_in*> (node.ai_addr);
            return inet_ntop (AF_INET, &a->sin_addr, text, sizeof (text)) != nullptr ? juce::String (text) : juce::String();
        }

        if (node.ai_family == AF_INET6)
        {
            const auto* a = reinterpret_cast<const sockaddr_in6*> (node.ai_addr);
            return inet_ntop (AF_INET6, &a->sin6_addr, text, sizeof (text)) != nullptr ? "[" + juce::String (text) + "]" : juce::String();
        }

        return {};
    }
}

//==============================================================================
struct NameLookup::Pending
{
    juce::String host;
    int port = 0;
    // Set by onAnswer, or by `find` when there is no usable channel. Done without addresses means
    // not found.
    bool done = false;
    juce::StringArray addresses;
};

NameLookup::NameLookup() = default;

bool NameLookup::openChannel()
{
    // A failure is remembered: once `broken` is set, later lookups fail at once instead of trying
    // again.
    if (channel != nullptr || broken)
        return ! broken;

    initialiseAres();

    // The system's configuration: resolv.conf (its servers, search list, time-out and
    // attempts) and the hosts file.
    if (ares_init (&channel) != ARES_SUCCESS)
    {
        // The destructor and the wait functions take a null channel to mean there is nothing to
        // do.
        channel = nullptr;
        broken = true;
        return false;
    }

    const auto servers = nameServersForTesting();
    // A test list that c-ares refuses makes the lookups fail rather than go to the system's
    // servers. The channel exists all the same, and the destructor closes it.
    broken = servers.isNotEmpty() && ares_set_servers_ports_csv (channel, servers.toRawUTF8()) != ARES_SUCCESS;
    return ! broken;
}

// The members outlive this body, so the entries that onAnswer writes to during ares_destroy still
// exist.
NameLookup::~NameLookup()
{
    // Ends every lookup still going (their answers come as ARES_EDESTRUCTION) and closes
    // their sockets.
    if (channel != nullptr)
        ares_destroy (channel);
}

void NameLookup::find (const juce::String& host, int port)
{
    // c-ares holds the entry's address until the answer comes. With each entry on the heap, growth
    // of the vector moves the pointers but not the entries.
    pending.push_back (std::make_unique<Pending>());
    auto& entry = *pending.back();
    entry.host = host;
    entry.port = port;

    if (! openChannel())
    {
        // Counts as answered, so that a loop waiting for isDone ends; succeeded stays false for
        // want of addresses.
        entry.done = true;
        return;
    }

    ares_addrinfo_hints hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The answer can come before this call returns, so the entry is filled in beforehand.
    ares_getaddrinfo (channel, host.toRawUTF8(), nullptr, &hints, onAnswer, &entry);
}

void NameLookup::onAnswer (void* user, int status, int, ares_addrinfo* result)
{
    auto& entry = *static_cast<Pending*> (user);
    entry.done = true;

    if (status == ARES_SUCCESS && result != nullptr)
        for (auto* node = result->nodes; node != nullptr; node = node->ai_next)
            entry.addresses.addIfNotAlreadyThere (addressText (*node));

    entry.addresses.removeEmptyStrings();

    // The result belongs to this callback, which frees it whatever the status.
    if (result != nullptr)
        ares_freeaddrinfo (result);
}

bool NameLookup::isDone() const
{
    // With no lookup started the loop has nothing to check and the answer is true; succeeded
    // behaves alike.
    for (const auto& entry : pending)
        if (! entry->done)
            return false;

    return true;
}

bool NameLookup::succeeded() const
{
    for (const auto& entry : pending)
        if (! entry->done || entry->addresses.isEmpty())
            return false;

    return true;
}

juce::StringArray NameLookup::resolveEntries() const
{
    juce::StringArray entries;

    for (const auto& entry : pending)
    {
        if (entry->addresses.isEmpty())
            continue;

        const auto rest = ":" + juce::String (entry->port) + ":" + entry->addresses.joinIntoString (",");
        entries.add (entry->host + rest);

        // A name written with its final dot: under either spelling, whichever curl looks for.
        if (entry->host.endsWithChar ('.'))
            entries.add (entry->host.dropLastCharacters (1) + rest);
    }

    return entries;
}

//==============================================================================
int NameLookup::socketsToWaitOn (curl_waitfd* sockets, int capacity) const
{
    if (channel == nullptr)
        return 0;

    ares_socket_t found[ARES_GETSOCK_MAXNUM];
    const auto bits = ares_getsock (channel, found, ARES_GETSOCK_MAXNUM);
    int count = 0;

    for (int i = 0; i < ARES_GETSOCK_MAXNUM && count < capacity; ++i)
    {
        const short events = (ARES_GETSOCK_READABLE (bits, i) ? CURL_WAIT_POLLIN : 0)
                           | (ARES_GETSOCK_WRITABLE (bits, i) ? CURL_WAIT_POLLOUT : 0);

        // An idle slot is skipped without using up a place, so the filled entries stay packed at
        // the front.
        if (events == 0)
            continue;

        sockets[count].fd = found[i];
        sockets[count].events = events;
        // `process` reads this field, and a stale value would pass for a ready socket.
        sockets[count].revents = 0;
        ++count;
    }

    return count;
}

int NameLookup::nextWakeMs (int longest) const
{
    if (channel == nullptr)
        return longest;

    timeval limit { longest / 1000, (longest % 1000) * 1000 };
    timeval left {};
    const auto* next = ares_timeout (channel, &limit, &left);
    // Rounds up to whole milliseconds: 1500 µs gives 2. Rounded down, the wait would end just
    // before the time-out is due and the caller would spin on waits of 0 ms.
    const auto ms = (int) (next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    return juce::jlimit (0, longest, ms);
}

void NameLookup::process (const curl_waitfd* sockets, int count)
{
    if (channel == nullptr)
        return;

    bool any = false;

    for (int i = 0; i < count; ++i)
    {
        const auto& s = sockets[i];
        const auto readable = (s.revents & (CURL_WAIT_POLLIN | CURL_WAIT_POLLPRI)) != 0;
        const auto writable = (s.revents & CURL_WAIT_POLLOUT) != 0;

        if (readable || writable)
        {
            // ARES_SOCKET_BAD stands for the direction that isn't ready, so c-ares leaves it
            // alone.
            ares_process_fd (channel, readable ? s.fd : ARES_SOCKET_BAD, writable ? s.fd : ARES_SOCKET_BAD);
            any = true;
        }
    }

    // Nothing to read or write: the time-outs and retries still have to be looked at.
    if (! any)
        ares_process_fd (channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

//==============================================================================
bool NameLookup::needsNoLookup (const juce::String& host)
{
    in_addr v4 {};

    if (host.startsWithChar ('[') || host.containsChar (':') || inet_pton (AF_INET, host.toRawUTF8(), &v4) == 1)
        return true;

    // Case and final dots don't count: "LocalHost." matches. The dot in ".localhost" keeps
    // "mylocalhost" from matching.
    const auto name = host.toLowerCase().trimCharactersAtEnd (".");
    return name == "localhost" || name.endsWith (".localhost");
}

void NameLookup::useNameServersForTesting (const juce::String& servers)
{
    // The list is read when a channel is opened, so a NameLookup that already has its channel
    // keeps the servers it started with.
    const std::lock_guard<std::mutex> sl (testServersLock);
    testServers = servers;
}
