#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LibraryProcessor;

/** The "Made to order" page: the offers, the brief form and the user's orders. */
class CustomPanel final : public juce::Component
{
public:
    CustomPanel (LibraryProcessor& processor, std::function<void()> onNeedLogin);
    ~CustomPanel() override;

    /** Asks for the offers and, when signed in, the orders; every time the page is shown. */
    void refreshOffersAndBriefs();

    void paint (juce::Graphics& g) override;
    void resized() override;

    LibraryProcessor& processor;
    std::function<void()> onNeedLogin;

private:
    JUCE_DECLARE_NON_COPYABLE (CustomPanel)
};
