// The client's transfers against the stand-in service on loopback, each beside curl on the
// same address in the same run: the demo store's catalogue (a small request), a 100 MB sound
// download, and a 500 MiB instrumental upload with the peak memory of the process, beside curl
// sending the same parts, a process for each part and one process for them all.
//
// The stand-in runs in a child process forked before anything else starts, so that its
// buffers do not count in this process's memory.

#include "support/TestSupport.h"
#include "client/LibraryClient.h"

#include <standin/StandIn.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    // A decimal 100 MB, about 95.4 MiB, while uploadSize is 500 x 1,048,576 bytes, exactly 500
    // MiB. Both are compared with whole file sizes or cut into parts, so they stay in bytes until
    // mebibytes() turns them into a counter.
    constexpr std::int64_t soundSize = 100 * 1000 * 1000;
    constexpr std::int64_t uploadSize = 524288000;
    // Both processes use packId and chemin: the child registers the sound under them before it
    // reports ready, and the client and curl ask for it by them. The space in chemin means that it
    // has to be escaped in a query string.
    const char* const packId = "bench";
    const char* const chemin = "Big take.wav";

    // Filled by main after the fork, so only the parent's copies hold values. The benchmarks read
    // them when they run, not when they are registered.
    std::string serviceBase, serviceToken;

    /** Serves until the parent closes its end of `control`. Writes "PORT TOKEN\n" to `ready`. */
    [[noreturn]] void runService (int ready, int control)
    {
        standin::Options options;
        options.log = [] (const std::string&) {};
        options.uploadKeepBytes = 0;       // size and hash only
        options.recordedBodyBudget = 0;

        standin::StandIn service (options);

        if (! service.start())
            std::_Exit (1);

        standin::Pack pack;
        pack.id = packId;
        pack.nom = "Bench";
        service.addPack (pack);

        // The low byte of i * 131 repeats every 256 bytes; the i >> 13 term changes the pattern at
        // each 8 KiB step. At i = 0 the byte is 0, at i = 8192 the product's low byte is 0 again
        // but the XOR with 1 makes it 1.
        std::string bytes ((size_t) soundSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) ((i * 131) ^ (i >> 13));

        standin::Sound sound;
        sound.chemin = chemin;
        sound.nom = chemin;
        service.addSound (packId, sound, std::move (bytes));

        // Token and ownership are settled before the line goes to the parent, so no request can
        // come in ahead of the pack, its sound or the right to it.
        const auto token = service.issueToken ("bench@example.com");
        service.setOwned (token, packId);

        // One short write, which a pipe delivers in one piece, so the parent's single read gets
        // the whole line.
        const auto line = std::to_string (service.port()) + " " + token + "\n";
        if (::write (ready, line.data(), line.size()) != (ssize_t) line.size())
            std::_Exit (1);

        char c;
        // Nothing is ever sent here: read blocks until the last write end of the pipe is closed,
        // then returns 0. This also ends the child if the parent dies. It depends on the child
        // having closed its own copy of that write end, or the end would never come.
        while (::read (control, &c, 1) > 0) {}

        service.stop();
        // _Exit leaves out the static destructors and exit handlers that the child inherited from
        // the parent through fork.
        std::_Exit (0);
    }

    double mebibytes (std::int64_t bytes)     { return (double) bytes / (1024.0 * 1024.0); }

    /** A line of /proc/self/status in MiB, such as "VmHWM" (the peak resident size). */
    double statusMiB (const char* key)
    {
        // The kernel writes these lines as "VmRSS:   204800 kB"; the number is read up to the unit
        // and divided by 1024, here giving 200.0. The colon belongs to the match so that a key
        // cannot match a longer name. A missing line gives 0.0.
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (juce::String (key) + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

        return 0.0;
    }

    /** Starts the peak resident size again from the present one. */
    void resetPeakMemory()
    {
        juce::File ("/proc/self/clear_refs").replaceWithText ("5");
    }

    Pack benchPack()
    {
        Pack p;
        p.id = packId;
        p.nom = "Bench";
        return p;
    }

    Sound benchSound()
    {
        Sound s;
        s.chemin = chemin;
        s.taille = soundSize;
        return s;
    }

    /** Times each iteration by the wall clock, after an untimed `prepare`, and reports the
        median round trip. */
    template <typename Prepare, typename RoundTrip>
    void timeRoundTrips (benchmark::State& state, Prepare&& prepare, RoundTrip&& roundTrip)
    {
        // The times are kept here as well as given to the library, which reports a mean by
        // default; one slow trip moves the median little.
        std::vector<double> milliseconds;

        for (auto _ : state)
        {
            prepare();
            const auto start = std::chrono::steady_clock::now();

            if (! roundTrip())
            {
                state.SkipWithError ("the round trip failed");
                // SkipWithError marks the run as failed but does not leave a range-based loop,
                // hence the break. The failed trip adds no time to the median.
                break;
            }

            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            state.SetIterationTime (elapsed.count());
            milliseconds.push_back (elapsed.count() * 1000.0);
        }

        // Empty when the first trip failed. The index below would then be out of range, and
        // median_ms stays unset, which reportMedianThroughput checks for.
        if (milliseconds.empty())
            return;

        std::sort (milliseconds.begin(), milliseconds.end());
        // With 11 trips this is index 5, the true middle; with 200 it is index 100, the upper of
        // the two middle values.
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    }

    void catalogueRequest (benchmark::State& state)
    {
        LibraryClient client;
        client.token = serviceToken;

        timeRoundTrips (state, [] {}, [&]
        {
            bool done = false, ok = false;
            int packs = 0;
            client.fetchCatalogue ([&] (bool success, juce::Array<StorePack> list, juce::String)
            {
                ok = success;
                packs = list.size();
                done = true;
            });

            // A trip counts only if the callback came in time, reported success and brought at
            // least one pack, so a quick empty reply is not timed as a good one.
            return testing_support::pumpUntil ([&] { return done; }, 20000) && ok && packs > 0;
        });
    }

    // curl asking the same address with the same headers, its reply to memory.
    void curlCatalogue (benchmark::State& state)
    {
        const juce::StringArray arguments { "curl", "-s", "-f", "-o", "/dev/null",
                                            "-H", "Accept: application/json",
                                            "-H", juce::String ("Authorization: Bearer ") + serviceToken.c_str(),
                                            "-H", juce::String ("X-Auth-Token: ") + serviceToken.c_str(),
                                            juce::String (serviceBase) + "?r=catalogue" };

        // Each trip starts a new curl, so its figure includes the start of a process. The -f
        // option turns an HTTP error status into a non-zero exit code, which is how a refused
        // request is noticed here.
        timeRoundTrips (state, [] {}, [&]
        {
            juce::ChildProcess curl;
            return curl.start (arguments) && curl.waitForProcessToFinish (20000) && curl.getExitCode() == 0;
        });
    }

    /** The median round trip of a 100 MB transfer as a throughput in MiB/s as well. */
    void reportMedianThroughput (benchmark::State& state)
    {
        state.SetBytesProcessed (state.iterations() * soundSize);

        // The count comes first because operator[] would add a missing counter as 0 and the
        // division would follow. A median of 50 ms gives 95.37 / 0.05, about 1907 MiB/s.
        if (state.counters.count ("median_ms") > 0)
            state.counters["median_MiB_per_s"] = mebibytes (soundSize) / (state.counters["median_ms"] / 1000.0);
    }

    void downloadSound (benchmark::State& state)
    {
        LibraryClient client;
        client.token = serviceToken;
        const auto file = LibraryClient::soundFile (benchPack(), benchSound());

        // The file is deleted before each trip, untimed, so that the size check afterwards cannot
        // pass on the file of the trip before.
        timeRoundTrips (state, [&] { file.deleteFile(); }, [&]
        {
            bool done = false, ok = false;
            client.downloadSound (benchPack(), benchSound(), [&] (bool success, juce::File, juce::String)
            {
                ok = success;
                done = true;
            });

            return testing_support::pumpUntil ([&] { return done; }, 120000) && ok && file.getSize() == soundSize;
        });

        reportMedianThroughput (state);
    }

    // curl on the same address with the same headers, writing a file the same way.
    void curlSameAddress (benchmark::State& state)
    {
        const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("bench-curl-" + juce::String ((int) ::getpid()) + ".wav");
        const auto address = juce::String (serviceBase) + "?r=son&id=" + LibraryClient::escapeParameter (packId)
                           + "&chemin=" + LibraryClient::escapeParameter (chemin);

        // "Accept:" with nothing after the colon makes curl leave out the Accept header that it
        // sends by default.
        const juce::StringArray arguments { "curl", "-s", "-f", "-o", target.getFullPathName(),
                                            "-H", "Accept:",
                                            "-H", juce::String ("Authorization: Bearer ") + serviceToken.c_str(),
                                            "-H", juce::String ("X-Auth-Token: ") + serviceToken.c_str(),
                                            address };

        timeRoundTrips (state, [&] { target.deleteFile(); }, [&]
        {
            juce::ChildProcess curl;
            return curl.start (arguments) && curl.waitForProcessToFinish (120000) && curl.getExitCode() == 0
                && target.getSize() == soundSize;
        });

        target.deleteFile();
        reportMedianThroughput (state);
    }

    /** Reads a file whole once, untimed, so that the upload finds it in memory: the first read of
        a sparse file has the system fill its pages with zeros, which is no part of sending it. */
    void readOnce (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::HeapBlock<char> buffer (1 << 20);

        while (in.read (buffer, 1 << 20) > 0) {}
    }

    void uploadInstrumental (benchmark::State& state)
    {
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("bench-upload-" + juce::String ((int) ::getpid()) + ".wav");
        file.create();

        if (::truncate (file.getFullPathName().toRawUTF8(), (off_t) uploadSize) != 0)
            state.SkipWithError ("no sparse file");

        readOnce (file);

        LibraryClient client;
        client.token = serviceToken;

        double baseline = 0.0, peak = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            testing_support::pumpFor (50);
            resetPeakMemory();
            baseline = statusMiB ("VmRSS");
            state.ResumeTiming();

            bool done = false, ok = false;
            int posts = 0;
            client.uploadInstrumental (file, [&] (float) { ++posts; }, [&] (bool success, juce::String, juce::String)
            {
                ok = success;
                done = true;
            });

            testing_support::pumpUntil ([&] { return done; }, 280000);
            peak = juce::jmax (peak, statusMiB ("VmHWM"));

            if (! ok || posts != 63)
                state.SkipWithError ("the upload failed");
        }

        file.deleteFile();
        state.SetBytesProcessed (state.iterations() * uploadSize);
        state.counters["rss_before_MiB"] = baseline;
        state.counters["peak_rss_MiB"] = peak;
        state.counters["peak_over_before_MiB"] = peak - baseline;
        state.counters["file_MiB"] = mebibytes (uploadSize);
    }

    constexpr int uploadParts = 63;
    constexpr std::int64_t uploadPartSize = 8388608;

    /** The bodies of one upload's 63 parts in files, as the client sends them to the service:
        the form with a new "envoi", then the part's bytes (zeros, as in the client's file). */
    class UploadParts
    {
    public:
        UploadParts()
        {
            folder.createDirectory();
        }

        ~UploadParts()
        {
            folder.deleteRecursively();
        }

        /** The bodies of a new upload; false when they could not be written. */
        bool renew()
        {
            const auto envoi = juce::Uuid().toString().removeCharacters ("-").toLowerCase();
            files.clearQuick();

            for (int i = 0; i < uploadParts; ++i)
            {
                const auto file = folder.getChildFile ("part-" + juce::String (i) + ".bin");
                const auto length = juce::jmin (uploadPartSize, uploadSize - i * uploadPartSize);
                file.replaceWithText ("r=brief%2Ffichier&envoi=" + envoi + "&partie=" + juce::String (i)
                                      + "&total=" + juce::String (uploadParts) + "&nom=bench.wav");

                if (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (file.getSize() + length)) != 0)
                    return false;

                readOnce (file);
                files.add (file.getFullPathName());
            }

            return true;
        }

        /** curl's arguments for one part, as the client sends it: the body streamed from its file
            (-T, the method made a POST), curl's fastest way, or read whole into memory first
            (--data-binary), as the client holds each part for its retries. */
        juce::StringArray curlArguments (int part, bool streamed) const
        {
            juce::StringArray arguments { "-s", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\n" };

            if (streamed)
                arguments.addArray (juce::StringArray { "-X", "POST", "-T", files[part] });
            else
                arguments.addArray (juce::StringArray { "--data-binary", "@" + files[part] });

            arguments.addArray (juce::StringArray { "-H", "Accept:",
                                                    "-H", juce::String ("Authorization: Bearer ") + serviceToken.c_str(),
                                                    "-H", juce::String ("X-Auth-Token: ") + serviceToken.c_str(),
                                                    "-H", "Content-Type: application/octet-stream",
                                                    juce::String (serviceBase) });
            return arguments;
        }

    private:
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("bench-parts-" + juce::String ((int) ::getpid())) };
        juce::StringArray files;
    };

    /** Runs curl and reads what it wrote for each transfer ("status connections"): true when
        every one answered 200. Adds the connections it opened to `connections`. */
    bool runCurl (const juce::StringArray& arguments, int transfers, double& connections)
    {
        juce::ChildProcess curl;

        if (! curl.start (arguments))
            return false;

        const auto lines = juce::StringArray::fromLines (curl.readAllProcessOutput().trim());

        if (! curl.waitForProcessToFinish (120000) || curl.getExitCode() != 0 || lines.size() != transfers)
            return false;

        for (const auto& line : lines)
        {
            if (! line.startsWith ("200 "))
                return false;

            connections += line.fromFirstOccurrenceOf (" ", false, false).getDoubleValue();
        }

        return true;
    }

    /** curl posting the same 63 parts of a new upload as the client: a process for each part,
        one connection each, or one process for them all (--next), which keeps its connection
        open from one part to the next: curl at its best. */
    void curlUpload (benchmark::State& state, bool oneProcess, bool streamed)
    {
        UploadParts parts;
        double connections = 0.0;
        bool failed = false;

        for (auto _ : state)
        {
            state.PauseTiming();
            failed = ! parts.renew();
            std::vector<juce::StringArray> runs;

            for (int i = 0; i < uploadParts; ++i)
            {
                if (oneProcess && i > 0)
                    runs.back().add ("--next");
                else
                    runs.push_back ({ "curl" });

                runs.back().addArray (parts.curlArguments (i, streamed));
            }

            state.ResumeTiming();

            for (const auto& arguments : runs)
                failed = failed || ! runCurl (arguments, oneProcess ? uploadParts : 1, connections);

            if (failed)
            {
                state.SkipWithError ("curl failed");
                break;
            }
        }

        state.SetBytesProcessed (state.iterations() * uploadSize);
        state.counters["connections"] = connections / (double) state.iterations();
    }

    void curlUploadParts (benchmark::State& state)                        { curlUpload (state, false, true); }
    void curlUploadPartsOneProcess (benchmark::State& state)              { curlUpload (state, true, true); }
    void curlUploadPartsOneProcessFromMemory (benchmark::State& state)    { curlUpload (state, true, false); }
}

// The upload first, so that its peak memory is measured before anything else ran.
BENCHMARK (uploadInstrumental)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (curlUploadParts)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (curlUploadPartsOneProcess)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (curlUploadPartsOneProcessFromMemory)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (catalogueRequest)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (200);
BENCHMARK (curlCatalogue)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (200);
BENCHMARK (downloadSound)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (11);
BENCHMARK (curlSameAddress)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (11);

int main (int argc, char** argv)
{
    // `ready` carries one line from child to parent; `control` carries no data, and its closing
    // tells the child to stop. Each side closes the ends it does not use, which lets the other see
    // the end of the pipe.
    int ready[2], control[2];

    if (::pipe (ready) != 0 || ::pipe (control) != 0)
        return 1;

    const auto server = ::fork();

    if (server == 0)
    {
        ::close (ready[0]);
        ::close (control[1]);
        // Does not return, so the child never reaches the parent's code below.
        runService (ready[1], control[0]);
    }

    ::close (ready[1]);
    ::close (control[0]);

    // Reading one byte less than the size leaves a terminating zero for sscanf.
    char buffer[256] = {};
    const auto got = ::read (ready[0], buffer, sizeof (buffer) - 1);
    ::close (ready[0]);

    int port = 0;
    char token[200] = {};

    // If the fork failed or the child left early, no write end of `ready` remains open, so read
    // returns 0 instead of waiting. The width 199 leaves room in `token` for the terminator.
    if (got <= 0 || std::sscanf (buffer, "%d %199s", &port, token) != 2)
    {
        std::fprintf (stderr, "the stand-in service did not start\n");
        return 1;
    }

    serviceBase = "http://127.0.0.1:" + std::to_string (port) + "/api.php";
    serviceToken = token;
    ::setenv ("PLIMSO_TOVEL_API", serviceBase.c_str(), 1);

    int result = 0;

    {
        // The block ends before `control` is closed, so the service still answers while the
        // framework shuts down. `home` is declared first and therefore outlives the framework.
        testing_support::ScopedTemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;

        benchmark::Initialize (&argc, argv);

        // True when arguments remain that Initialize did not take; nothing is run then, but the
        // service is still stopped below.
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();

        benchmark::Shutdown();
    }

    ::close (control[1]);
    ::waitpid (server, nullptr, 0);
    // Only unrecognised arguments make this 1; a benchmark that ended in SkipWithError does not
    // change it.
    return result;
}
