#pragma once

// What the benchmarks of the store's view share: a view at the editor's size whose client talks
// to a closed port, so that nothing answers, and one paint of its grid.
#include "processor/LibraryProcessor.h"
#include "views/LibraryView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace benchmarks
{
    /** Paints the view's grid whole into a picture of its size. */
    inline void paintGrid (LibraryView& view)
    {
        juce::Image image (juce::Image::ARGB, view.packGrid.getWidth(), view.packGrid.getHeight(), true);
        juce::Graphics g (image);
        view.packGrid.paintEntireComponent (g, false);
    }

    struct OfflineView
    {
        OfflineView()
        {
            ::setenv ("PLIMSO_TOVEL_API", "http://127.0.0.1:9/api.php", 1);
            processor = std::make_unique<LibraryProcessor>();
            view = std::make_unique<LibraryView> (*processor, [] {});
            view->setSize (1100, 660);
        }

        ~OfflineView()
        {
            view.reset();
            processor.reset();
            ::unsetenv ("PLIMSO_TOVEL_API");
        }

        std::unique_ptr<LibraryProcessor> processor;
        std::unique_ptr<LibraryView> view;
    };
}
