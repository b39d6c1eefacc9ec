// The store's grid with a catalogue of 2000 packs: one keystroke of the search (filter, sort and
// hand to the grid, as the view does it) and one full paint of the grid.
#include "OfflineView.h"
#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
    constexpr int catalogueSize = 2000;

    juce::Array<StorePack> catalogue()
    {
        static const juce::StringArray genres { "house", "techno", "melodic_techno", "afro_house", "progressive_house",
                                                "trance", "pop", "autre" };
        static const juce::StringArray keys { "Am", "C", "F#m", "Gm", "Dm", "E" };
        static const juce::StringArray words { "Nuit", "Golden", "Echo", "Velvet", "Neon", "Silver", "Ocean", "Ember" };

        juce::Array<StorePack> rows;
        juce::Random random (42);

        for (int i = 0; i < catalogueSize; ++i)
        {
            StorePack p;
            p.id = "pack-" + juce::String (i);
            p.nom = words[i % words.size()] + " " + words[(i / 8) % words.size()] + " " + juce::String (i);
            p.genre = genres[i % genres.size()];
            p.tonalite = keys[i % keys.size()];
            p.langue = i % 3 == 0 ? "fr" : i % 3 == 1 ? "en" : "fr_en";
            const auto bpm = 90 + random.nextInt (60);
            p.bpm = i % 5 == 0 ? juce::String (bpm) + "-" + juce::String (bpm + 4) : juce::String (bpm);
            p.accroche = "Voices for the " + words[(i / 3) % words.size()].toLowerCase() + " hour, take " + juce::String (i);
            p.image = "http://127.0.0.1:9/media/" + p.id + "/cover.png";
            p.prix = 20.0 + (i % 7) * 5.0;
            p.prix_actuel = i % 4 == 0 ? p.prix - 5.0 : p.prix;
            p.en_lancement = i % 4 == 0;
            p.gratuit = i % 50 == 0;
            p.nouveau = i % 9 == 0;
            rows.add (p);
        }

        return rows;
    }

    /** A view at the editor's size whose client talks to a closed port, with the catalogue and
        every cover in it. */
    struct Store : benchmarks::OfflineView
    {
        Store()
        {
            view->storePacks = catalogue();

            juce::Image cover (juce::Image::ARGB, 320, 320, true);
            juce::Graphics (cover).fillAll (juce::Colours::teal);

            for (const auto& pack : view->storePacks)
                view->coverImages[pack.id] = cover;

            view->rebuildGrid();
        }
    };

    // Each iteration is one keystroke: the search grows letter by letter, then starts again.
    void searchKeystroke (benchmark::State& state)
    {
        Store store;
        auto& view = *store.view;
        view.filterBar.sortBox.setSelectedId ((int) state.range (0) + 1, juce::dontSendNotification);

        const juce::String word ("velvet");
        int letters = 0;
        double shown = 0;

        for (auto _ : state)
        {
            letters = letters % word.length() + 1;
            view.searchBox.setText (word.substring (0, letters), false);
            view.rebuildGrid();
            shown += view.packGrid.shownPacks().size();

            state.PauseTiming();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
            state.ResumeTiming();
        }

        state.counters["rows shown"] = benchmark::Counter (shown, benchmark::Counter::kAvgIterations);
    }

    // Typing with nothing left to narrow: every row passes and is sorted.
    void wholeCatalogueRebuild (benchmark::State& state)
    {
        Store store;
        auto& view = *store.view;
        view.filterBar.sortBox.setSelectedId ((int) state.range (0) + 1, juce::dontSendNotification);

        for (auto _ : state)
        {
            view.rebuildGrid();
            benchmark::DoNotOptimize (view.packGrid.shownPacks().size());
        }
    }

    // One paint of the grid at its place in the editor; every tile of the list is laid out and drawn.
    void gridPaint (benchmark::State& state)
    {
        Store store;
        auto& grid = store.view->packGrid;
        juce::Image image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            grid.paintEntireComponent (g, false);
        }

        state.counters["tiles"] = grid.shownPacks().size();
    }
}

BENCHMARK (searchKeystroke)->Arg (0)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
BENCHMARK (wholeCatalogueRebuild)->Arg (0)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
BENCHMARK (gridPaint)->Unit (benchmark::kMillisecond);
