// The framework's table of X functions is public once its X headers are asked for; the query is
// counted on its way through that table.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/PointerQueries.h"

#include <atomic>

namespace pointer_queries
{
    namespace
    {
        std::atomic<long> queries { 0 };
        juce::X11Symbols::XQueryPointer framework = nullptr;

        Bool counted (::Display* display, ::Window window, ::Window* root, ::Window* child,
                      int* rootX, int* rootY, int* x, int* y, unsigned int* mask)
        {
            ++queries;
            return framework (display, window, root, child, rootX, rootY, x, y, mask);
        }
    }

    void startCounting()
    {
        auto* symbols = juce::X11Symbols::getInstance();

        if (framework == nullptr)
        {
            framework = symbols->xQueryPointer;
            symbols->xQueryPointer = counted;
        }
    }

    long made()
    {
        return queries;
    }
}
