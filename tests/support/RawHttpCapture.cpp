/*
 * Runs a small HTTP server on one thread of its own. The constructor opens the socket and starts
 * serve, which takes one connection at a time through handle: read the head, read the body, record
 * the request, choose a reply, send it with answer. The lock guards the recorded requests and the
 * responder, which test threads use too. The running flag lets the destructor break off waits and
 * slow replies.
 */
#include "RawHttpCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace testing_support
{
    namespace
    {
        std::string lower (std::string s)
        {
            // Taken as unsigned char because std::tolower is undefined for negative values.
            std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            return s;
        }

        std::string headerName (const std::string& line)
        {
            // A line without a colon comes back whole, in lower case.
            return lower (line.substr (0, line.find (':')));
        }

        bool sendAll (int fd, const std::string& data)
        {
            size_t sent = 0;

            while (sent < data.size())
            {
                // One call may take just part of the data, hence the loop. MSG_NOSIGNAL turns a
                // closed peer into an error result; without it SIGPIPE could end the test process.
                const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

                if (n <= 0)
                    return false;

                sent += (size_t) n;
            }

            return true;
        }

        // Reads more bytes into `buffer`, waiting at most a few seconds; false at the end.
        bool readMore (int fd, std::string& buffer)
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 5000) <= 0)
                return false;

            char chunk[65536];
            const auto n = ::recv (fd, chunk, sizeof (chunk), 0);

            if (n <= 0)
                return false;

            buffer.append (chunk, (size_t) n);
            return true;
        }
    }

    std::vector<std::string> RawHttpCapture::Request::headersNamed (const std::string& name) const
    {
        std::vector<std::string> found;

        for (const auto& line : headerLines)
            if (headerName (line) == lower (name))
                found.push_back (line);

        return found;
    }

    bool RawHttpCapture::Request::hasHeader (const std::string& name) const
    {
        return ! headersNamed (name).empty();
    }

    RawHttpCapture::RawHttpCapture (int replyStatus, std::string body, std::string contentType)
        : status (replyStatus), replyBody (std::move (body)), replyType (std::move (contentType))
    {
        listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system pick a free one, which getsockname reads back below.
        address.sin_port = 0;

        ::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (listenSocket, 16);

        socklen_t length = sizeof (address);
        ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &length);
        listenPort = ntohs (address.sin_port);

        // Started last, when the socket, the port and the reply are set, since serve may use them
        // at once.
        server = std::thread ([this] { serve(); });
    }

    RawHttpCapture::~RawHttpCapture()
    {
        // Cleared first, so the loop in serve and the waits in pause end. The join must follow
        // before the members that thread uses are destroyed; it can still wait out a readMore of
        // up to 5 seconds.
        running = false;
        ::shutdown (listenSocket, SHUT_RDWR);
        ::close (listenSocket);
        server.join();
    }

    std::string RawHttpCapture::url (const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string (listenPort) + path;
    }

    std::vector<RawHttpCapture::Request> RawHttpCapture::requests() const
    {
        const std::lock_guard<std::mutex> sl (lock);
        return received;
    }

    bool RawHttpCapture::waitForRequests (size_t count, int timeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (std::chrono::steady_clock::now() < deadline)
        {
            {
                const std::lock_guard<std::mutex> sl (lock);

                if (received.size() >= count)
                    return true;
            }

            // Sleeps outside the lock, so the server thread can add a request meanwhile.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return false;
    }

    void RawHttpCapture::serve()
    {
        while (running)
        {
            pollfd p { listenSocket, POLLIN, 0 };

            // Wakes every 100 ms to look at running again, even if no client connects.
            if (::poll (&p, 1, 100) <= 0)
                continue;

            const auto connection = ::accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);

            if (connection < 0)
                continue;

            handle (connection);
            ::close (connection);
        }
    }

    void RawHttpCapture::handle (int connection)
    {
        // One request per connection: the reply says "Connection: close".
        std::string buffer;
        size_t headEnd = std::string::npos;

        while ((headEnd = buffer.find ("\r\n\r\n")) == std::string::npos)
            if (! readMore (connection, buffer))
                return;

        Request request;
        // Keeps the CR LF of the last header line, so the loop below finds an end for each line.
        // For "GET / HTTP/1.1", then "A: b", headEnd is 20 and the head is 22 bytes long.
        request.head = buffer.substr (0, headEnd + 2);

        for (size_t start = 0; start < request.head.size();)
        {
            const auto end = request.head.find ("\r\n", start);
            const auto line = request.head.substr (start, end - start);

            if (request.requestLine.empty())
                request.requestLine = line;
            else
                request.headerLines.push_back (line);

            start = end + 2;
        }

        size_t contentLength = 0;

        // Without this header the length stays 0 and no more of the body is waited for.
        for (const auto& line : request.headersNamed ("content-length"))
            contentLength = (size_t) std::stoull (line.substr (line.find (':') + 1));

        // Goes out before the body is read, because such a client may hold the body back until it
        // gets this.
        if (request.hasHeader ("expect"))
            sendAll (connection, "HTTP/1.1 100 Continue\r\n\r\n");

        std::string body = buffer.substr (headEnd + 4);

        // The read that found the end of the head may have brought some of the body already. If
        // the client stops early, the shorter body is still recorded and answered.
        while (body.size() < contentLength)
            if (! readMore (connection, body))
                break;

        request.body = std::move (body);

        {
            const std::lock_guard<std::mutex> sl (lock);
            // Recorded before the reply goes out, so waitForRequests can return while the client
            // is still waiting for its answer.
            received.push_back (request);
        }

        Reply reply;
        reply.status = status;
        reply.body = replyBody;
        reply.contentType = replyType;
        reply.delayMs = replyDelayMs;

        {
            const std::lock_guard<std::mutex> sl (lock);

            // Replaces the whole reply, including the delay from setReplyDelay. It runs under the
            // lock, which isn't recursive, so a responder must not call requests, waitForRequests
            // or setResponder on this object.
            if (responder)
                reply = responder (request);
        }

        answer (connection, reply);
    }

    void RawHttpCapture::answer (int connection, const Reply& reply)
    {
        pause (reply.delayMs);

        if (! running)
            return;

        const auto head = "HTTP/1.1 " + std::to_string (reply.status) + " Reply\r\n"
                          "Content-Type: " + reply.contentType + "\r\n"
                          "Content-Length: " + std::to_string (reply.body.size()) + "\r\n"
                          + reply.extraHeaders
                          + "Connection: close\r\n\r\n";

        // Content-Length above still gives the full size, so the client sees the connection close
        // too soon. A cutAfter of 0 sends the head alone.
        const auto body = reply.cutAfter ? reply.body.substr (0, *reply.cutAfter) : reply.body;

        if (reply.trickleMs <= 0)
        {
            sendAll (connection, head + body);
            return;
        }

        if (! sendAll (connection, head))
            return;

        for (const auto c : body)
        {
            pause (reply.trickleMs);

            if (! running || ! sendAll (connection, std::string (1, c)))
                return;
        }
    }

    void RawHttpCapture::setResponder (std::function<Reply (const Request&)> r)
    {
        const std::lock_guard<std::mutex> sl (lock);
        // An empty function brings back the reply given to the constructor.
        responder = std::move (r);
    }

    void RawHttpCapture::pause (int milliseconds) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        // Sleeps in 5 ms slices to notice soon when running is cleared; 0 returns at once.
        while (running && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
