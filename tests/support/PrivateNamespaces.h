#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

/** Tests that set up how this machine finds names (resolv.conf, the hosts file, name services,
    gai.conf, network links) do it in a private mount and network namespace, so that nothing
    of the machine's own set-up changes and nothing of it gets in.

    A test that starts with PLIMSO_IN_PRIVATE_NAMESPACES() runs again, alone, in a child process
    of this binary made by `unshare -m -n` (which needs root); the rest of the test runs there,
    and the test here takes the child's result. Where namespaces can't be made, it is skipped,
    saying why. In the child, only the loopback link is up, and resolv.conf, the hosts file,
    nsswitch.conf and gai.conf are plain ones until the test replaces them. */
#define PLIMSO_IN_PRIVATE_NAMESPACES()                                                          \
    do                                                                                          \
    {                                                                                           \
        const auto where_ = testing_support::private_namespaces::enter();                       \
                                                                                                \
        if (where_.outcome == testing_support::private_namespaces::Outcome::ranElsewhere)       \
            return;                                                                             \
                                                                                                \
        if (where_.outcome == testing_support::private_namespaces::Outcome::impossible)         \
            GTEST_SKIP() << where_.report;                                                      \
    }                                                                                           \
    while (false)

namespace testing_support::private_namespaces
{
    enum class Outcome
    {
        here,           // in the child: the test goes on
        ranElsewhere,   // the child ran the test; its failures are reported as this test's
        impossible      // no namespaces here
    };

    struct Where
    {
        Outcome outcome;
        std::string report;
    };

    Where enter();

    /** In the child: `path` (e.g. "/etc/resolv.conf") reads as `text` from now on; false when
        it could not be done (the file must exist). */
    bool replaceFile (const std::string& path, const std::string& text);

    /** Runs a program with its arguments and waits for it; true when it exited with 0.
        What it printed goes into `output` when given. */
    bool run (const std::vector<std::string>& arguments, std::string* output = nullptr);
}
