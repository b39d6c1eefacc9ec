// The editor open on the desktop with nothing to do: the store shown with its covers, nothing
// playing, nothing downloading, no polling, the pointer outside the window. Measures the CPU
// time of the whole process over 30 s of the message loop running and names the threads that
// took it; counts the wake-ups of its threads and the queries of the X pointer meanwhile.
#include "support/PointerQueries.h"
#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"
#include "views/LibraryEditor.h"
#include "views/LibraryView.h"

#include <standin/StandIn.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace juce
{
    // The framework's own step of its message loop (juce_linux_Messaging.cpp): waits for the
    // next event and dispatches it.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr int measuredSeconds = 30;

    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    /** CPU seconds of each thread of the process, by the thread's name. */
    std::map<juce::String, double> threadCpuSeconds()
    {
        std::map<juce::String, double> seconds;
        const auto ticks = (double) sysconf (_SC_CLK_TCK);

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();
            const auto stat = task.getChildFile ("stat").loadFileAsString();

            // The fields after the name in brackets: state is the first, utime the 12th, stime the 13th.
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

            if (fields.size() > 13)
                seconds[name] += (fields[12].getDoubleValue() + fields[13].getDoubleValue()) / ticks;
        }

        return seconds;
    }

    /** How many times each thread of the process went to sleep so far (its voluntary context
        switches), by the thread's name: each is one wake-up when it ends. */
    std::map<juce::String, double> threadSleeps()
    {
        std::map<juce::String, double> sleeps;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            juce::StringArray lines;
            lines.addLines (task.getChildFile ("status").loadFileAsString());
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();

            for (const auto& line : lines)
                if (line.startsWith ("voluntary_ctxt_switches:"))
                    sleeps[name] += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
        }

        return sleeps;
    }

    double total (const std::map<juce::String, double>& byThread)
    {
        double sum = 0.0;

        for (const auto& [name, value] : byThread)
            sum += value;

        return sum;
    }

    /** Runs the message loop as the program does, waiting for events, for 30 s, and reports the
        CPU that the process and each of its threads took meanwhile, the wake-ups of its threads
        and the queries of the X pointer, per second. Pumping in slices instead
        (runDispatchLoopUntil) would wake the loop every millisecond. */
    void measureIdle (benchmark::State& state)
    {
        pointer_queries::startCounting();

        for (auto _ : state)
        {
            const auto threadsBefore = threadCpuSeconds();
            const auto sleepsBefore = threadSleeps();
            const auto queriesBefore = pointer_queries::made();
            const auto before = processCpuSeconds();
            const auto started = std::chrono::steady_clock::now();

            bool done = false;
            std::thread stopper ([&done]
            {
                std::this_thread::sleep_for (std::chrono::seconds (measuredSeconds));
                juce::MessageManager::callAsync ([&done] { done = true; });
            });

            while (! done)
                juce::dispatchNextMessageOnSystemQueue (false);

            stopper.join();

            const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            const auto used = processCpuSeconds() - before;
            const auto sleepsAfter = threadSleeps();
            state.counters["process % of a core"] = 100.0 * used / wall;
            state.counters["X pointer queries/s"] = (double) (pointer_queries::made() - queriesBefore) / wall;

            // The thread that ends the measurement has ended by now: it is not counted.
            state.counters["wake-ups/s"] = (total (sleepsAfter) - total (sleepsBefore)) / wall;

            for (const auto& [name, count] : sleepsAfter)
            {
                const auto earlier = sleepsBefore.count (name) > 0 ? sleepsBefore.at (name) : 0.0;

                if (const auto rate = (count - earlier) / wall; rate >= 0.1)
                    state.counters[("wake-ups/s " + name).toStdString()] = rate;
            }

            for (const auto& [name, seconds] : threadCpuSeconds())
            {
                const auto earlier = threadsBefore.count (name) > 0 ? threadsBefore.at (name) : 0.0;

                if (const auto share = 100.0 * (seconds - earlier) / wall; share >= 0.01)
                    state.counters[("% " + name).toStdString()] = share;
            }
        }

    }

    void idleEditor (benchmark::State& state)
    {
        standin::Options options;
        options.log = [] (const std::string&) {};
        standin::StandIn service (options);

        if (! service.start())
        {
            state.SkipWithError ("the stand-in did not start");
            return;
        }

        ::setenv ("PLIMSO_TOVEL_API", service.baseUrl().c_str(), 1);
        auto processor = std::make_unique<LibraryProcessor>();
        auto editor = std::make_unique<LibraryEditor> (*processor);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setTopLeftPosition (100, 100);
        editor->setVisible (true);

        // The pointer rests outside the editor, as while the user works in the host.
        juce::Desktop::setMousePosition ({ 10, 10 });

        // The store, its covers and the first pack's detail come in; then nothing more happens.
        testing_support::pumpUntil ([&] { return editor->view->coverImages.size() >= 4
                                                 && editor->view->coverLoader.pendingJobs() == 0
                                                 && processor->client.pool.getNumJobs() == 0; });
        testing_support::pumpFor (2000);

        measureIdle (state);

        editor.reset();
        processor.reset();
        ::unsetenv ("PLIMSO_TOVEL_API");
    }
}

namespace
{
    // The floor that the framework sets: an empty window of the same size. Its peer repaints
    // on a timer at the display's refresh rate (100 Hz when the display gives none, as Xvfb).
    void idleEmptyWindow (benchmark::State& state)
    {
        juce::Component window;
        window.setSize (1100, 660);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setTopLeftPosition (100, 100);
        window.setVisible (true);
        juce::Desktop::setMousePosition ({ 10, 10 });
        testing_support::pumpFor (2000);

        measureIdle (state);
    }
}

BENCHMARK (idleEmptyWindow)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (idleEditor)->Iterations (1)->Unit (benchmark::kSecond);
