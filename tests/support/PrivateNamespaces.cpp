/*
 * Re-runs the current gtest test in a child of the same binary under `unshare`, and turns the
 * child's exit status and output into the parent's result. An environment variable holding a
 * scratch folder's path tells the two processes apart: enter() finds it set in the child, sets the
 * namespace up once and lets the test go on, while in the parent it makes the folder, spawns the
 * child and waits. Replaced system files are bind mounts of files written in that folder, so
 * replaceFile() depends on enter() having run in the child first.
 */
#include "PrivateNamespaces.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

extern char** environ;

namespace testing_support::private_namespaces
{
    namespace
    {
        const char* const markerVariable = "PLIMSO_PRIVATE_NAMESPACES_FOLDER";

        /** Starts a program with its output on a pipe; the pid, or -1. */
        pid_t start (const std::vector<std::string>& arguments, int& outputPipe, const char* folderForChild = nullptr)
        {
            int fds[2];

            // Close-on-exec keeps both pipe ends out of any other program spawned meanwhile; a
            // stray copy of the write end would hold back the end of output that finish() reads
            // for. The copies made on 1 and 2 below do survive the exec.
            if (::pipe2 (fds, O_CLOEXEC) != 0)
                return -1;

            std::vector<char*> argv, envp;

            for (const auto& a : arguments)
                argv.push_back (const_cast<char*> (a.c_str()));

            argv.push_back (nullptr);

            for (auto** e = environ; *e != nullptr; ++e)
                envp.push_back (*e);

            // envp holds a bare pointer into this string, so it has to stay alive and unchanged
            // until the spawn call returns.
            const auto marker = folderForChild != nullptr ? std::string (markerVariable) + "=" + folderForChild : std::string();

            if (! marker.empty())
                envp.push_back (const_cast<char*> (marker.c_str()));

            envp.push_back (nullptr);

            // Spawned, not forked: other threads of the test may hold locks that a forked child
            // would wait on for ever.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
            posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);

            pid_t pid = -1;
            const auto failed = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0;
            posix_spawn_file_actions_destroy (&actions);
            ::close (fds[1]);

            if (failed)
            {
                ::close (fds[0]);
                return -1;
            }

            outputPipe = fds[0];
            return pid;
        }

        /** Reads the program's output to its end (killing it after `timeoutMs`) and waits for it. */
        int finish (pid_t pid, int outputPipe, std::string& output, int timeoutMs)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

            for (;;)
            {
                // Worked out afresh each round, so a program that keeps printing can't extend its
                // limit: with 60000 ms allowed and 59 s gone, poll waits at most 1000 ms.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

                if (left <= 0)
                {
                    output += "\n(killed after " + std::to_string (timeoutMs / 1000) + " s)\n";
                    ::kill (pid, SIGKILL);
                    break;
                }

                pollfd p { outputPipe, POLLIN, 0 };

                // A timeout or an interrupted poll goes round again, and the deadline check above
                // ends the loop.
                if (::poll (&p, 1, (int) left) <= 0)
                    continue;

                char chunk[4096];
                const auto n = ::read (outputPipe, chunk, sizeof (chunk));

                if (n <= 0)
                    break;

                output.append (chunk, (size_t) n);
            }

            ::close (outputPipe);
            int status = 0;
            // Reached after a kill too, so the child is always reaped; the status then shows a
            // signal, which callers count as failure.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            return status;
        }

        // Takes the raw wait status, not an exit code: 256 gives "exit status 1", while 9 is
        // reported as a signal.
        std::string describe (int status)
        {
            if (WIFSIGNALED (status))
                return std::string ("ended by signal ") + ::strsignal (WTERMSIG (status));

            return "exit status " + std::to_string (WEXITSTATUS (status));
        }

        // The link is resolved here because "/proc/self/exe" handed to `unshare` would name
        // `unshare` itself. readlink adds no terminator, hence the explicit length.
        std::string thisProgram()
        {
            char path[4096] = {};
            const auto n = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
            return n > 0 ? std::string (path, (size_t) n) : std::string();
        }

        /** Why namespaces can't be made here; empty when they can. */
        std::string whyImpossible()
        {
            // Worked out once per process, by a trial run of `unshare`; later tests reuse the
            // answer.
            static const std::string reason = []() -> std::string
            {
                if (::geteuid() != 0)
                    return "needs root, for private mount and network namespaces (unshare -m -n)";

                std::string output;

                if (! run ({ "unshare", "-m", "-n", "true" }, &output))
                    return "unshare -m -n failed here: " + output;

                return {};
            }();

            return reason;
        }

        void bringLoopbackUp()
        {
            const auto sock = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request {};
            std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);

            if (::ioctl (sock, SIOCGIFFLAGS, &request) == 0)
            {
                request.ifr_flags |= IFF_UP;
                ::ioctl (sock, SIOCSIFFLAGS, &request);
            }

            ::close (sock);
        }

        // Empty until setUpChild() has run, which enter() uses as its sign that set-up is still to
        // do.
        std::string& scratchFolder()
        {
            static std::string folder;
            return folder;
        }

        /** The child's first moments: its scratch files on a file system that goes with the
            namespace, the loopback link up, and plain files for everything that finds names. */
        void setUpChild (const char* folder)
        {
            scratchFolder() = folder;

            // Mounted inside the child's namespace only, so the parent sees the folder as empty
            // and can remove it with rmdir.
            if (::mount ("plimso-test", folder, "tmpfs", 0, "size=1m,mode=0700") != 0)
                ADD_FAILURE() << "no scratch file system in " << folder << ": " << std::strerror (errno);

            bringLoopbackUp();

            // A file that is not there (gai.conf may not be) reads as its defaults already.
            const std::pair<const char*, const char*> plainFiles[] = {
                { "/etc/nsswitch.conf", "hosts: files dns\n" },
                { "/etc/hosts",         "127.0.0.1 localhost\n::1 localhost\n" },
                { "/etc/gai.conf",      "" },
                { "/etc/resolv.conf",   "nameserver 127.0.0.1\n" },
            };

            // Files that don't exist are passed over, since a bind mount needs an existing target.
            for (const auto& [path, text] : plainFiles)
                if (::access (path, F_OK) == 0 && ! replaceFile (path, text))
                    ADD_FAILURE() << "could not put a plain " << path << " in place: " << std::strerror (errno);
        }
    }

    bool run (const std::vector<std::string>& arguments, std::string* output)
    {
        int pipe = -1;
        const auto pid = start (arguments, pipe);

        if (pid < 0)
            return false;

        std::string text;
        const auto status = finish (pid, pipe, text, 60000);

        if (output != nullptr)
            *output = text;

        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    Where enter()
    {
        // Has to come before anything is spawned: the child would otherwise start a child of its
        // own, and so on.
        if (const auto* folder = std::getenv (markerVariable))
        {
            // A second call in the same child leaves the files the test has already replaced as
            // they are.
            if (scratchFolder().empty())
                setUpChild (folder);

            return { Outcome::here, {} };
        }

        if (const auto reason = whyImpossible(); ! reason.empty())
            return { Outcome::impossible, reason };

        // The full "Suite.Test" name as filter makes the child run this one test.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto name = std::string (test->test_suite_name()) + "." + test->name();

        char folder[] = "/tmp/plimso-namespaces-XXXXXX";

        if (::mkdtemp (folder) == nullptr)
            return { Outcome::impossible, "no temporary folder" };

        int pipe = -1;
        const auto pid = start ({ "unshare", "-m", "-n", "--propagation", "private", thisProgram(),
                                  "--gtest_filter=" + name, "--gtest_color=no" }, pipe, folder);
        std::string output;
        const auto status = pid < 0 ? -1 : finish (pid, pipe, output, 300000);
        ::rmdir (folder);

        std::cout << "---- in private namespaces ----\n" << output << "---- end ----" << std::endl;

        // A skipped test still exits with 0, so a skip in the child shows only in its output.
        if (pid < 0 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            ADD_FAILURE() << "the test in private namespaces failed (" << describe (status) << ")";
        else if (output.find ("[  SKIPPED ]") != std::string::npos)
            return { Outcome::impossible, "skipped in private namespaces (see its output above)" };

        return { Outcome::ranElsewhere, {} };
    }

    bool replaceFile (const std::string& path, const std::string& text)
    {
        // Numbers the source files, so a new text never overwrites one that is still mounted. It
        // also serves as modification time in seconds: after four files at set-up, the test's
        // first replacement is file 5, stamped 5 s after the epoch.
        static int count = 0;
        const auto source = scratchFolder() + "/" + std::to_string (++count);
        // The temporary stream is flushed and closed at the end of this statement, before the time
        // is set; a later write would change it again.
        std::ofstream (source) << text;

        // Each file its own modification time: the C library reads gai.conf again only when
        // that changes, and two files written within a clock tick would share it.
        const timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) count, 0 } };
        ::utimensat (AT_FDCWD, source.c_str(), times, 0);

        // Covers the path without altering the file beneath; a further replacement is mounted on
        // top of this one. On failure errno is left for the caller's message.
        return ::mount (source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
}
