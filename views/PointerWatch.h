#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Keeps the framework from asking the display where the pointer is while the pointer is over
    none of the program's windows.

    The framework's desktop asks ten times a second for as long as any global mouse listener is
    registered, and every juce::TextEditor registers one for the whole of its life: an open editor
    would poll the pointer for ever, wherever it is. Away from the program's windows the answer
    concerns nobody, so the poll is stopped whenever the pointer has left them, and when the view
    opens or a panel comes or goes while the pointer may be elsewhere. The next mouse event in any
    of the program's windows starts it again. */
class PointerWatch final : private juce::MouseListener,
                           private juce::ComponentListener
{
public:
    /** Watches the exits of every component, and the panels that come and go on `view`. */
    explicit PointerWatch (juce::Component& view);
    ~PointerWatch() override;

private:
    void mouseExit (const juce::MouseEvent&) override;
    void componentChildrenChanged (juce::Component&) override;

    /** Stops the poll once everything queued has run, when by then nothing of the program is
        under the pointer and no button is held. */
    void stopWhenAway();

    juce::Component& view;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (PointerWatch)
};
