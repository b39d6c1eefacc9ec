#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace testing_support
{
    /** A name server on a UDP socket of its own. It answers the A queries for the names it
        knows, says that any other name does not exist, or, as told, never answers at all or
        never answers AAAA queries. */
    class TestNameServer
    {
    public:
        enum class Manner { answers, silent, dropsAaaa };

        /** Names (in lower case, without a final dot) and their IPv4 addresses. The socket is
            bound to `address` (a numeric IPv4 or IPv6 address, "fe80::1%eth0" for a link-local
            one) and `port`, 0 for any free port. */
        explicit TestNameServer (std::map<std::string, std::string> knownNames = {}, Manner manner = Manner::answers,
                                 const std::string& address = "127.0.0.1", int port = 0);
        ~TestNameServer();

        /** False when the socket could not be bound. */
        bool isListening() const        { return sock >= 0; }
        int port() const                { return serverPort; }

        /** The names asked for so far, in lower case. */
        std::set<std::string> asked() const;

        /** Waits until `name` (any name, when empty) has been asked for; false after the timeout. */
        bool waitForQuestion (const std::string& name = {}, int timeoutMs = 10000) const;

    private:
        void serve();

        const std::map<std::string, std::string> names;
        const Manner manner;
        int sock = -1;
        int serverPort = 0;
        std::atomic<bool> running { true };
        mutable std::mutex lock;
        std::set<std::string> questions;
        std::thread server;
    };
}
