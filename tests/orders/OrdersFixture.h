#pragma once

#include "support/StandInSuite.h"
#include "support/TestSupport.h"
#include "orders/CustomPanel.h"
#include "views/look/Look.h"

#include <gtest/gtest.h>

#include <memory>

/** Sets the interface language for as long as it lives. */
struct ScopedLanguage
{
    explicit ScopedLanguage (bool french) : previous (frenchInterface)  { frenchInterface = french; }
    ~ScopedLanguage()                                                    { frenchInterface = previous; }
    bool previous;
};

/** A real processor in a home of its own whose client talks to one stand-in service (shared by
    the binary's tests), signed in, and a made-to-order panel on it. Opened pages are recorded
    instead of reaching a browser. */
class OrdersTest : public testing_support::StandInSuite
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** A new panel (the old one goes first), laid out at that size. */
    void makePanel (int width = 1100, int height = 608);

    /** Asks for the offers and orders and waits until both replies are in. */
    void refreshAndWait();

    /** The offers of the stand-in, or a scripted reply for "offres", loaded into the panel. */
    void loadOffers (const std::string& scriptedBody = {});

    /** The offers loaded and what every brief needs filled in: the first formula (essentiel: no
        exclusive option, no song), an artist name and the terms accepted. */
    CustomPanel& loadOffersAndFillTheForm();

    /** Waits until the client's jobs are done and their completions have run. */
    void settle();

    void signOut()      { processor->client.token = {}; }

    /** Paints the component into an image and keeps it as a PNG under /tmp. */
    static juce::Image snapshot (juce::Component& component, const juce::String& pngName);

    /** How many requests of the route reached the service. */
    static size_t requestCount (const std::string& route)   { return service->requests (route).size(); }

    testing_support::ScopedTemporaryHome home;
    ScopedLanguage english { false };
    std::string token;
    std::unique_ptr<LibraryProcessor> processor;
    std::unique_ptr<CustomPanel> panel;
    int loginRequests = 0;
    juce::StringArray opened;
};
