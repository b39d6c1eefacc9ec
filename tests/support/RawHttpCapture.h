#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support
{
    /** A bare HTTP listener on 127.0.0.1 that keeps the exact bytes of every request it gets
        (request line, header lines in wire order, body) and answers each with one canned reply.

        The stand-in service parses requests through its HTTP library, which loses the order of
        the header lines and drops empty ones; this is for the tests that check those bytes. */
    class RawHttpCapture
    {
    public:
        struct Request
        {
            std::string head;                  // request line and header lines, each ending CR LF, without the blank line
            std::vector<std::string> headerLines;
            std::string requestLine;
            std::string body;

            /** Header lines in wire order as "Name: value" (value as sent, possibly empty). */
            std::vector<std::string> headersNamed (const std::string& name) const;
            bool hasHeader (const std::string& name) const;
        };

        /** How one request is answered. */
        struct Reply
        {
            int status = 200;
            std::string body;
            std::string contentType = "application/json";
            std::string extraHeaders;          // more header lines, each ending CR LF ("Location: ...\r\n")
            int delayMs = 0;                   // before anything is sent; 0 for none
            int trickleMs = 0;                 // the body one byte at a time, this far apart
            std::optional<size_t> cutAfter;    // the whole length announced, this many bytes sent, then closed
        };

        /** Listens on an ephemeral port; each request gets `status` with `body`. A request
            with "Expect: 100-continue" is told to go on first. */
        explicit RawHttpCapture (int status = 200, std::string body = "{}", std::string contentType = "application/json");
        ~RawHttpCapture();

        int port() const                { return listenPort; }

        /** Holds each reply back for this long after its request has arrived. */
        void setReplyDelay (int milliseconds)   { replyDelayMs = milliseconds; }

        /** Answers every request from now on with what `responder` gives for it. */
        void setResponder (std::function<Reply (const Request&)> responder);

        /** Answers every request from now on with this reply. */
        void setReply (Reply reply)     { setResponder ([reply] (const Request&) { return reply; }); }
        std::string url (const std::string& path = "/api.php") const;

        std::vector<Request> requests() const;
        /** Waits until at least `count` requests have arrived; false after the timeout. */
        bool waitForRequests (size_t count, int timeoutMs = 10000) const;

    private:
        void serve();
        void handle (int connection);
        void answer (int connection, const Reply& reply);

        /** Sleeps, but no longer than the listener lives. */
        void pause (int milliseconds) const;

        int listenSocket = -1;
        int listenPort = 0;
        int status;
        std::string replyBody, replyType;
        std::atomic<bool> running { true };
        std::atomic<int> replyDelayMs { 0 };
        mutable std::mutex lock;
        std::vector<Request> received;
        std::function<Reply (const Request&)> responder;
        std::thread server;
    };
}
