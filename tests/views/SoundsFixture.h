/*
 * Prepares a shared service once per suite, then gives each test a fresh token, processor and
 * panel. The suite step writes a short WAV, keeps its bytes in memory and serves them for each
 * sound of the pack. Tests usually call loadFixturePack first, because soundOf, fileOf and
 * putOnDisk look paths up in the list the panel has loaded. Teardown drops the panel before the
 * processor it refers to.
 */
#pragma once

#include "support/StandInSuite.h"
#include "support/TestSupport.h"
#include "processor/LibraryProcessor.h"
#include "views/SoundsPanel.h"
#include "views/look/Look.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

/** A signed-in processor that talks to one stand-in service (shared by the tests of the
    binary), in a home of its own, and a sounds panel on it. The service holds one pack with
    a known list: two sections, Wet and Dry, an empty variant, two ad-libs and a preview. */
class SoundsFixture : public testing_support::StandInSuite
{
protected:
    static constexpr const char* packId = "p-nuit";
    static constexpr const char* packName = "Nuit blanche";

    static constexpr const char* leadWet = "Couplet/Lead wet.wav";
    static constexpr const char* leadDry = "Couplet/Lead dry.wav";
    static constexpr const char* high    = "Refrain/High.wav";
    static constexpr const char* low     = "Refrain/Low.wav";
    static constexpr const char* yeah    = "Adlibs/Yeah.wav";
    static constexpr const char* hey     = "One-Shots/Hey.wav";
    static constexpr const char* preview = "Preview.wav";

    // One second at 44100 Hz, so a test that plays a quarter of it runs 44100 / 4 / 512 = 21 whole
    // blocks.
    static constexpr int wavSamples = 44100;

    // The duration is only metadata: low announces 65.9 seconds yet serves the same one-second
    // bytes as the others.
    static standin::Sound soundNamed (const char* chemin, const char* nom, const char* categorie,
                                      const char* section, const char* couche, const char* version,
                                      int mesure = 1, int bpm = 124, double duree = 1.0)
    {
        standin::Sound s;
        s.chemin = chemin;
        s.nom = nom;
        s.categorie = categorie;
        s.section = section;
        s.couche = couche;
        s.version = version;
        s.tonalite = "Am";
        s.mesure = mesure;
        s.bpm = bpm;
        s.duree = duree;
        return s;
    }

    // Runs before any fixture object exists, hence the static wavBytes. It hides the base's
    // function of the same name, so it has to call that one itself.
    static void SetUpTestSuite()
    {
        testing_support::ScopedTemporaryHome scratch;
        const auto wav = testing_support::writeConstantWav (scratch.folder().getChildFile ("s.wav"), 44100.0,
                                                            wavSamples, 0.25f, -0.25f);
        juce::MemoryBlock block;
        wav.loadFileAsData (block);
        // An empty block may have a null data pointer, which this branch keeps away from the
        // string constructor.
        wavBytes = block.getSize() == 0 ? std::string() : std::string ((const char*) block.getData(), block.getSize());

        // A fatal assertion only leaves the function it fails in; the wrapper stops here too,
        // before service is used.
        ASSERT_NO_FATAL_FAILURE (StandInSuite::SetUpTestSuite());

        standin::Pack p;
        p.id = packId;
        p.nom = packName;
        p.bpm = "124";
        p.tonalite = "Am";
        service->addPack (p);

        // Tests address rows by index: unfiltered, 0 to 3 are lead wet, lead dry, high and low,
        // and 4 is the group of the two ad-libs. Hey has no section, so filtering on Refrain
        // leaves a group of one.
        for (const auto& s : { soundNamed (leadWet, "Lead", "Vocals", "Couplet", "FullStack", "Wet"),
                               soundNamed (leadDry, "Lead", "Vocals", "Couplet", "FullStack", "Dry"),
                               soundNamed (high, "Refrain", "Vocals", "Refrain", "HarmHigh", "Wet", 8),
                               soundNamed (low, "Refrain", "Vocals", "Refrain", "HarmLow", "", 1, 0, 65.9),
                               soundNamed (yeah, "Adlib yeah", "Vocals", "Refrain", "Adlibs", "Wet"),
                               soundNamed (hey, "Adlib hey", "One-Shots", "", "OneShot Adlib Hey", "Dry"),
                               soundNamed (preview, "Preview", "Preview", "Couplet", "FullStack", "Wet") })
            ASSERT_TRUE (service->addSound (packId, s, wavBytes));
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (StandInSuite::SetUp());

        token = service->issueToken ("singer@example.com");
        ASSERT_TRUE (service->setOwned (token, packId));

        processor = std::make_unique<LibraryProcessor>();
        processor->client.token = token;
        // The callback only counts, so a test can check that a 401 ends the session once and a 404
        // does not.
        ownPanel = std::make_unique<SoundsPanel> (*processor, [this] { ++sessionsEnded; });
        ownPanel->setSize (440, 560);
        panel = ownPanel.get();
    }

    void TearDown() override
    {
        // The service outlives the test, so a leftover script would answer the next test's
        // requests.
        service->clearScripts();
        panel = nullptr;
        ownPanel.reset();
        processor.reset();
        StandInSuite::TearDown();
    }

    StorePack fixturePack() const
    {
        StorePack pack;
        pack.id = packId;
        pack.nom = packName;
        pack.bpm = "124";
        pack.tonalite = "Am";
        pack.possede = true;
        return pack;
    }

    /** Shows the fixture pack and waits for its list. */
    void loadFixturePack()
    {
        panel->loadPackSounds (fixturePack(), {});
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! panel->sounds.isEmpty(); }));
    }

    // A miss records a failure but doesn't stop the test, which goes on with a default Sound. The
    // preview path misses too, since the panel drops previews from its list.
    Sound soundOf (const juce::String& chemin) const
    {
        for (const auto& s : panel->sounds)
            if (s.chemin == chemin)
                return s;

        ADD_FAILURE() << "no sound " << chemin;
        return {};
    }

    // The result depends on the pack now shown; take the file before switching packs if it is
    // needed afterwards.
    juce::File fileOf (const juce::String& chemin) const
    {
        return LibraryClient::soundFile (panel->pack, soundOf (chemin));
    }

    /** Puts a sound's file into the library as a finished download would. */
    void putOnDisk (const juce::String& chemin) const
    {
        const auto file = fileOf (chemin);
        ASSERT_NE (file, juce::File());
        file.getParentDirectory().createDirectory();
        // Using the service's own bytes keeps the size equal to that of a real download, which
        // tests compare.
        const auto bytes = service->soundBytes (packId, chemin.toStdString());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    juce::MouseEvent fakeClick() const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, panel, panel, now, {}, now, 1, false);
    }

    /** Paints a component into /tmp/plimso-views/NAME.png, to be looked at. */
    static void saveSnapshot (juce::Component& component, const juce::String& name)
    {
        const auto folder = juce::File ("/tmp/plimso-views");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        // FileOutputStream appends to an existing file, so an old snapshot has to go first.
        file.deleteFile();

        const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << name;
    }

    static inline std::string wavBytes;

    // Declared before the processor and panel, so it is built before them and destroyed after
    // them.
    testing_support::ScopedTemporaryHome home;
    std::string token;
    std::unique_ptr<LibraryProcessor> processor;
    std::unique_ptr<SoundsPanel> ownPanel;
    SoundsPanel* panel = nullptr;   // the panel under test: this fixture's own, or a view's
    int sessionsEnded = 0;
};
