#include "PointerWatch.h"

namespace
{
    // The desktop's poll is its timer, a private base class of it: only a cast reaches it.
    juce::Timer& desktopTimer()
    {
        return (juce::Timer&) juce::Desktop::getInstance();
    }

    /** Nothing of the program under any pointer, and no drag under way: what the framework
        already knows, without asking the display. */
    bool awayFromEveryWindow()
    {
        for (auto& source : juce::Desktop::getInstance().getMouseSources())
            if (source.getComponentUnderMouse() != nullptr || source.isDragging())
                return false;

        return ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    }
}

PointerWatch::PointerWatch (juce::Component& v)
    : view (v)
{
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    view.addComponentListener (this);

    // A view that opens with the pointer elsewhere sees no exit.
    stopWhenAway();
}

PointerWatch::~PointerWatch()
{
    *alive = false;
    view.removeComponentListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void PointerWatch::mouseExit (const juce::MouseEvent&)
{
    // By now the framework has moved on to what the pointer entered, if anything.
    if (awayFromEveryWindow())
        stopWhenAway();
}

void PointerWatch::componentChildrenChanged (juce::Component&)
{
    // A panel's text fields register their listeners as they come and go.
    stopWhenAway();
}

void PointerWatch::stopWhenAway()
{
    // The framework starts the poll again after the listeners have had the event.
    juce::MessageManager::callAsync ([alive = alive]
    {
        if (*alive && awayFromEveryWindow())
            desktopTimer().stopTimer();
    });
}
