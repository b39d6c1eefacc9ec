// standin_server: the stand-in web service with its demo data, until it is killed.
//
//     standin_server [--port N] [--host 127.0.0.1] [--latest-version 0.6.0]
//
// Point the program at it with PLIMSO_TOVEL_API set to the address that it prints.

#include "StandIn.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

namespace
{
    // Shared by the signal handler and main's loop: volatile makes the loop read it afresh on each
    // pass, and sig_atomic_t makes the handler's write indivisible.
    volatile std::sig_atomic_t stopRequested = 0;

    // Only sets the flag, because a handler can interrupt other code at any point; stopping and
    // printing stay in main.
    void onSignal (int)
    {
        stopRequested = 1;
    }

    // Returns 2 for main to hand on as the exit code, which tells a wrong command line from a
    // failed start, where it is 1.
    int usage (const char* program)
    {
        std::cerr << "usage: " << program << " [--port N] [--host ADDRESS] [--latest-version X.Y.Z]\n"
                     "  --port            port to listen on (default 8787; 0 picks a free one)\n"
                     "  --host            address to bind (default 127.0.0.1)\n"
                     "  --latest-version  what plugin/version.txt announces (default 0.6.0)\n";
        return 2;
    }
}

int main (int argc, char** argv)
{
    standin::Options options;
    options.port = 8787;
    options.giftPackId = "nuit-blanche";   // a new account finds one pack in its library

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue)
        {
            char* end = nullptr;
            const long port = std::strtol (argv[++i], &end, 10);
            // strtol stops at the first character that is not part of the number, so 80x leaves
            // end on the x and is refused. 65535 is the highest TCP port.
            if (*end != '\0' || port < 0 || port > 65535)
                return usage (argv[0]);
            options.port = (int) port;
        }
        else if (arg == "--host" && hasValue)
            options.host = argv[++i];
        else if (arg == "--latest-version" && hasValue)
            options.latestVersion = argv[++i];
        else
            return usage (argv[0]);
    }

    standin::StandIn service (options);
    if (! service.start())
    {
        std::cerr << "standin_server: cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }

    // Flushed because the process sleeps next: when the output goes to a pipe, the address could
    // otherwise stay in the buffer.
    std::cout << "[standin] serving the demo store at " << service.baseUrl() << "\n"
              << "[standin] run the program with PLIMSO_TOVEL_API=" << service.baseUrl() << "\n"
              << "[standin] sign in with any e-mail address: the code shows up here\n"
              << "[standin] test controls: POST " << service.rootUrl() << "/control/script, /control/fail, "
                 "/control/own; GET /control/requests\n"
              << std::flush;

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    // pause() returns once a handler has run, and the loop then looks at the flag.
    while (! stopRequested)
        pause();

    service.stop();
    std::cout << "[standin] stopped\n";
    return 0;
}
