#pragma once

// What the pack view tests share: packs made to measure, pictures of components, and a
// processor whose client talks to one stand-in service for the whole test binary.

#include "support/StandInSuite.h"
#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"
#include "views/look/Look.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace pack_views
{
    inline StorePack makePack (const juce::String& id, const juce::String& nom = {}, const juce::String& bpm = {})
    {
        StorePack pack;
        pack.id = id;
        pack.nom = nom.isEmpty() ? id : nom;
        pack.bpm = bpm;
        pack.image = "http://127.0.0.1:1/" + id + ".png";
        return pack;
    }

    /** Paints the component whole and keeps the picture under /tmp for a look. */
    inline juce::Image snapshot (juce::Component& component, const juce::String& name)
    {
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        juce::File file ("/tmp/packs-" + name + ".png");
        file.deleteFile();

        if (juce::FileOutputStream out (file); out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);

        return image;
    }

    /** Pixels of the area whose colour is within a small distance of `colour`. */
    inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
    {
        int count = 0;
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);

                if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                        + std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                    ++count;
            }

        return count;
    }

    /** Sets the interface language for one test and puts English back after it. */
    struct ScopedLanguage
    {
        explicit ScopedLanguage (bool french)   { frenchInterface = french; }
        ~ScopedLanguage()                       { frenchInterface = false; }
    };

    /** One stand-in for the binary (its demo media take a moment to make), and a processor
        per test whose client talks to it, in a home folder of the test's own. */
    class ServiceTest : public testing_support::StandInSuite
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE (StandInSuite::SetUp());
            processor = std::make_unique<LibraryProcessor>();
        }

        void TearDown() override
        {
            processor.reset();
            StandInSuite::TearDown();
        }

        /** The stand-in's catalogue as the client reads it. */
        juce::Array<StorePack> catalogue()
        {
            juce::Array<StorePack> rows;
            bool done = false;
            processor->client.fetchCatalogue ([&] (bool ok, juce::Array<StorePack> list, juce::String)
            {
                EXPECT_TRUE (ok);
                rows = list;
                done = true;
            });
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return done; }));
            return rows;
        }

        /** Waits until the client has no request left and its completions have run. */
        void settle()
        {
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return processor->client.pool.getNumJobs() == 0; }));
            testing_support::pumpFor (50);
        }

        /** Catalogue refreshes that reached the stand-in (a pack's contents use the same route). */
        size_t catalogueRefreshes() const
        {
            size_t count = 0;

            for (const auto& request : service->requests ("catalogue"))
                count += request.param ("id").empty() ? 1 : 0;

            return count;
        }

        static StorePack find (const juce::Array<StorePack>& rows, const juce::String& id)
        {
            for (const auto& row : rows)
                if (row.id == id)
                    return row;

            ADD_FAILURE() << "no pack " << id;
            return {};
        }

        testing_support::ScopedTemporaryHome home;
        std::unique_ptr<LibraryProcessor> processor;
    };
}
