// A catalogue of 2000 packs from its reply to the painted grid, one step at a time and whole:
// the reading of the reply as JSON (with the check of its numbers), the records, the view's
// taking of the list (the covers asked for, the grid rebuilt, the first pack shown) and the
// first paint of the grid. The reply is the stand-in's own, about 1.1 MB.
#include "OfflineView.h"
#include "support/TestSupport.h"
#include "client/HttpExchange.h"
#include "client/Transfer.h"

#include <standin/StandIn.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace
{
    constexpr int catalogueSize = 2000;

    /** The stand-in with 2000 packs besides its demo ones, for the whole run. */
    standin::StandIn& service()
    {
        static standin::StandIn* const running = []
        {
            standin::Options options;
            options.log = [] (const std::string&) {};
            auto* s = new standin::StandIn (options);

            if (! s->start())
                std::abort();

            static const char* const genres[] { "house", "techno", "melodic_techno", "afro_house", "pop", "autre" };
            static const char* const keys[] { "Am", "C", "F#m", "Gm", "Dm", "E" };

            for (int i = 0; i < catalogueSize; ++i)
            {
                standin::Pack p;
                p.id = "pack-" + std::to_string (i);
                p.nom = "Velvet Echo " + std::to_string (i);
                p.bpm = std::to_string (90 + i % 60);
                p.tonalite = keys[i % 6];
                p.langue = i % 3 == 0 ? "fr" : "fr_en";
                p.genre = genres[i % 6];
                p.accroche = "Voices for the golden hour, take " + std::to_string (i);
                p.description = "Toplines, hooks and ad-libs sung in French and English, dry and wet, "
                                "cut to the bar and named by key and tempo, ready for the drop.";
                p.contenu = "12 toplines\n24 hooks\n40 ad-libs";
                p.prix = 24.9;
                p.prixActuel = i % 4 == 0 ? 19.9 : 24.9;
                p.enLancement = i % 4 == 0;
                p.nouveau = i % 9 == 0;
                s->addPack (p);
            }

            return s;
        }();

        return *running;
    }

    juce::String catalogueAddress()     { return juce::String (service().baseUrl()) + "?r=catalogue"; }

    /** The catalogue's exchange alone: from the request to the reply's last byte. */
    juce::String fetchReply (double* milliseconds = nullptr)
    {
        const auto started = std::chrono::steady_clock::now();
        HttpExchange::Request request;
        request.address = catalogueAddress();
        request.headers = "Accept: application/json\r\n";
        HttpExchange exchange (request);
        exchange.start();
        juce::MemoryBlock bytes;
        exchange.readWhole (bytes);

        if (milliseconds != nullptr)
            *milliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

        return bytes.toString();
    }

    /** The stand-in's catalogue reply, fetched once. */
    const juce::String& replyText()
    {
        static const juce::String text = fetchReply();
        return text;
    }

    juce::Array<StorePack> records (const juce::var& json)
    {
        juce::Array<StorePack> packs;
        readStorePacks ([&packs] (bool, juce::Array<StorePack> list, juce::String) { packs = std::move (list); }) (true, json, {});
        return packs;
    }

    /** A new view whose client talks to a closed port, its first messages handled. */
    std::unique_ptr<benchmarks::OfflineView> newStore()
    {
        auto store = std::make_unique<benchmarks::OfflineView>();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return store;
    }

    void replyAsJson (benchmark::State& state)
    {
        const auto& text = replyText();

        for (auto _ : state)
            benchmark::DoNotOptimize (transfer::parseReply (text));

        state.counters["reply bytes"] = (double) text.getNumBytesAsUTF8();
    }

    void replyRecords (benchmark::State& state)
    {
        const auto json = transfer::parseReply (replyText());

        for (auto _ : state)
            benchmark::DoNotOptimize (records (json).size());

        state.counters["packs"] = (double) records (json).size();
    }

    // A new view each time: every cover is asked for, and the grid and its filter options filled.
    void viewTakesTheList (benchmark::State& state)
    {
        const auto packs = records (transfer::parseReply (replyText()));

        for (auto _ : state)
        {
            state.PauseTiming();
            auto store = newStore();
            state.ResumeTiming();

            store->view->onCatalogue (true, packs, {});

            state.PauseTiming();
            store.reset();
            state.ResumeTiming();
        }
    }

    // From the reply's text to the grid painted, as one: what follows the reply's last byte.
    void replyToPaintedGrid (benchmark::State& state)
    {
        const auto& text = replyText();
        std::vector<double> milliseconds;

        for (auto _ : state)
        {
            state.PauseTiming();
            auto store = newStore();
            state.ResumeTiming();

            const auto started = std::chrono::steady_clock::now();
            store->view->onCatalogue (true, records (transfer::parseReply (text)), {});
            benchmarks::paintGrid (*store->view);
            milliseconds.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count());

            state.PauseTiming();
            benchmark::DoNotOptimize (store->view->packGrid.shownPacks().size());
            store.reset();
            state.ResumeTiming();
        }

        std::sort (milliseconds.begin(), milliseconds.end());
        state.counters["median ms"] = milliseconds[milliseconds.size() / 2];
    }
}

namespace
{
    // The whole road against the stand-in: a new view asks for the catalogue and paints its grid
    // once the list is in. The exchange alone, timed on its own in the same iteration, is taken
    // off to leave what follows the reply's last byte.
    void openToPaintedGrid (benchmark::State& state)
    {
        std::vector<double> total, exchange;
        ::setenv ("PLIMSO_TOVEL_API", service().baseUrl().c_str(), 1);

        for (auto _ : state)
        {
            double alone = 0;
            fetchReply (&alone);
            exchange.push_back (alone);

            auto processor = std::make_unique<LibraryProcessor>();
            const auto started = std::chrono::steady_clock::now();
            auto view = std::make_unique<LibraryView> (*processor, [] {});
            view->setSize (1100, 660);

            while (view->packGrid.shownPacks().size() < catalogueSize)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            benchmarks::paintGrid (*view);
            total.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count());

            state.PauseTiming();
            view.reset();
            processor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            state.ResumeTiming();
        }

        ::unsetenv ("PLIMSO_TOVEL_API");
        std::sort (total.begin(), total.end());
        std::sort (exchange.begin(), exchange.end());
        state.counters["open to grid ms"] = total[total.size() / 2];
        state.counters["exchange ms"] = exchange[exchange.size() / 2];
        state.counters["after last byte ms"] = total[total.size() / 2] - exchange[exchange.size() / 2];
    }
}

namespace
{
    double residentMiB()
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

        return 0.0;
    }

    // The resident size once every cover of a catalogue of N packs is in: each is kept at
    // 320 x 320 while the view lives. The stand-in runs in this process with its own list.
    void residentWithEveryCover (benchmark::State& state)
    {
        const auto packs = (int) state.range (0);
        standin::Options options;
        options.log = [] (const std::string&) {};
        standin::StandIn local (options);

        if (! local.start())
            return state.SkipWithError ("the stand-in did not start");

        for (int i = (int) local.packs().size(); i < packs; ++i)
        {
            standin::Pack p;
            p.id = "resident-" + std::to_string (i);
            p.nom = "Pack " + std::to_string (i);
            local.addPack (p);
        }

        ::setenv ("PLIMSO_TOVEL_API", local.baseUrl().c_str(), 1);

        for (auto _ : state)
        {
            auto processor = std::make_unique<LibraryProcessor>();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            const auto before = residentMiB();

            auto view = std::make_unique<LibraryView> (*processor, [] {});
            view->setSize (1100, 660);

            const auto loaded = [&]
            {
                int valid = 0;

                for (const auto& [id, image] : view->coverImages)
                    valid += image.isValid() ? 1 : 0;

                return valid == packs;
            };

            if (! testing_support::pumpUntil (loaded, 600000))
                return state.SkipWithError ("the covers did not all arrive");

            state.counters["resident MiB"] = residentMiB();
            state.counters["view's MiB"] = residentMiB() - before;
            state.counters["KiB a pack"] = (residentMiB() - before) * 1024.0 / packs;

            view.reset();
            processor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }

        ::unsetenv ("PLIMSO_TOVEL_API");
    }
}

BENCHMARK (residentWithEveryCover)->Arg (100)->Arg (2000)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (openToPaintedGrid)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (replyAsJson)->Unit (benchmark::kMillisecond);
BENCHMARK (replyRecords)->Unit (benchmark::kMillisecond);
BENCHMARK (viewTakesTheList)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (replyToPaintedGrid)->Unit (benchmark::kMillisecond)->Iterations (10);
