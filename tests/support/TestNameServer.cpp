/*
 * Runs a small DNS responder on one UDP socket and one thread. The constructor binds the socket,
 * learns its port and starts serve(), which parses each query, records the name asked for and
 * replies according to the manner. The test's thread reads the recorded names through asked() and
 * waitForQuestion(), so that set is guarded by the mutex; the known names and the manner are const
 * and need no lock. The destructor stops the thread before it closes the socket.
 */
#include "TestNameServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace testing_support
{
    TestNameServer::TestNameServer (std::map<std::string, std::string> knownNames, Manner howItAnswers,
                                    const std::string& address, int port)
        : names (std::move (knownNames)), manner (howItAnswers)
    {
        addrinfo hints {};
        // Numeric only: the address is parsed without any name lookup.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;

        if (::getaddrinfo (address.c_str(), std::to_string (port).c_str(), &hints, &found) != 0 || found == nullptr)
            return;

        sock = ::socket (found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);

        if (sock >= 0 && ::bind (sock, found->ai_addr, found->ai_addrlen) != 0)
        {
            ::close (sock);
            // Back to -1, which is what isListening() tests and what keeps the thread from
            // starting.
            sock = -1;
        }

        ::freeaddrinfo (found);

        if (sock < 0)
            return;

        // With port 0 the system chooses the port, so the real one is read back from the bound
        // socket. The field's place depends on the address family.
        sockaddr_storage bound {};
        socklen_t length = sizeof (bound);
        ::getsockname (sock, reinterpret_cast<sockaddr*> (&bound), &length);
        serverPort = ntohs (bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*> (&bound)->sin6_port
                                                        : reinterpret_cast<sockaddr_in*> (&bound)->sin_port);
        // Started last, once the socket and port that it and its callers rely on are set.
        server = std::thread ([this] { serve(); });
    }

    TestNameServer::~TestNameServer()
    {
        // The thread sees this within one poll, about 50 ms when idle. It must be joined before
        // the close, as it still uses the socket. After a failed bind there is no thread to join.
        running = false;

        if (server.joinable())
            server.join();

        if (sock >= 0)
            ::close (sock);
    }

    std::set<std::string> TestNameServer::asked() const
    {
        // Returns a copy, so the caller can look through it without holding the lock.
        const std::lock_guard<std::mutex> sl (lock);
        return questions;
    }

    bool TestNameServer::waitForQuestion (const std::string& name, int timeoutMs) const
    {
        // Looks every 10 ms, so 10000 ms allows 1000 looks. Names are never removed from the set,
        // so one asked for before this call counts at once.
        for (auto waited = 0; waited < timeoutMs; waited += 10)
        {
            const auto names = asked();

            if (name.empty() ? ! names.empty() : names.count (name) > 0)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return false;
    }

    void TestNameServer::serve()
    {
        while (running)
        {
            pollfd p { sock, POLLIN, 0 };

            if (::poll (&p, 1, 50) <= 0)
                continue;

            unsigned char query[512];
            sockaddr_storage from {};
            socklen_t fromLength = sizeof (from);
            const auto size = ::recvfrom (sock, query, sizeof (query), 0, reinterpret_cast<sockaddr*> (&from), &fromLength);

            // Shorter than a DNS header.
            if (size < 12)
                continue;

            // The question: labels from byte 12 to an empty one, then its type and class.
            std::string name;
            auto at = (size_t) 12;

            while (at < (size_t) size && query[at] != 0)
            {
                const auto label = query[at];
                name += (name.empty() ? "" : ".") + std::string (reinterpret_cast<const char*> (query) + at + 1, label);
                at += 1 + label;
            }

            // Past the empty label, two bytes of type and two of class. For "a.test" the labels
            // start at 12 and 14, the empty one is at 19, and the question ends at 24.
            const auto questionEnd = at + 5;

            if (questionEnd > (size_t) size)
                continue;

            // The known names are in lower case, and DNS names compare without regard to case.
            for (auto& c : name)
                c = (char) std::tolower ((unsigned char) c);

            {
                // Recorded before the manner is looked at, so a question that gets no reply still
                // shows up in asked().
                const std::lock_guard<std::mutex> sl (lock);
                questions.insert (name);
            }

            const auto type = (query[at + 1] << 8) | query[at + 2];

            if (manner == Manner::silent || (manner == Manner::dropsAaaa && type == 28))
                continue;

            const auto known = names.find (name);
            // A known name asked for with another type, such as AAAA (28), gets a reply without an
            // error and with no answers.
            const auto answers = known != names.end() && type == 1;

            // High byte first, as DNS wants it: 60 becomes 00 3c.
            const auto sixteen = [] (int value) { return std::string { (char) (value >> 8), (char) (value & 0xff) }; };

            // The header: the query's id, a reply (no such name, or found) to a recursive
            // query, the one question and at most one answer.
            auto reply = std::string (reinterpret_cast<const char*> (query), 2)
                       + sixteen (known == names.end() ? 0x8183 : 0x8180)
                       + sixteen (1) + sixteen (answers ? 1 : 0) + sixteen (0) + sixteen (0)
                       + std::string (reinterpret_cast<const char*> (query) + 12, questionEnd - 12);

            if (answers)
            {
                // inet_pton stores the address in network order, so its four bytes go into the
                // reply as they are.
                in_addr address {};
                ::inet_pton (AF_INET, known->second.c_str(), &address);

                // The question's name (a pointer to it), type A, class IN, a minute to live.
                reply += sixteen (0xc00c) + sixteen (1) + sixteen (1) + sixteen (0) + sixteen (60) + sixteen (4)
                       + std::string (reinterpret_cast<const char*> (&address), 4);
            }

            ::sendto (sock, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*> (&from), fromLength);
        }
    }
}
