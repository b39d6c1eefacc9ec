// The store detail against the stand-in: what a pack contains, its extract played through the
// processor with the waveform and playhead, and the texts and routes of its two buttons.
#include "PackViewFixture.h"
#include "views/StoreDetail.h"
#include "support/RepaintCounter.h"

using namespace pack_views;
using testing_support::pumpUntil;

namespace
{
    // Sets just the four fields the content rows are built from; the rest of the Sound keeps its
    // defaults.
    Sound sound (const juce::String& section, const juce::String& couche, const juce::String& categorie, int mesure)
    {
        Sound s;
        s.section = section;
        s.couche = couche;
        s.categorie = categorie;
        s.mesure = mesure;
        return s;
    }

    juce::StringArray rowsOf (std::initializer_list<juce::String> texts)
    {
        juce::StringArray result;

        for (const auto& text : texts)
            result.add (text);

        return result;
    }

    // Flattens each row to one line, so that a whole list compares at once: the mark (G group, H
    // header, two spaces for a sound), the text, then " | " and the detail if there is one. The
    // group flag is tested first, so a row with both flags reads as G.
    juce::StringArray describe (const juce::Array<StoreDetail::ContentRow>& rows)
    {
        juce::StringArray lines;

        for (const auto& row : rows)
            lines.add ((row.isGroup ? "G " : row.isHeader ? "H " : "  ") + row.text
                       + (row.detail.isEmpty() ? juce::String() : " | " + row.detail));

        return lines;
    }

    /** Runs the processor's audio until the condition holds; true when some block carried sound. */
    bool playUntil (LibraryProcessor& processor, const std::function<bool()>& condition, int maxBlocks = 4000)
    {
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        bool heard = false;

        // The condition is tested before each block, so one that already holds plays nothing and
        // returns false. Running out of blocks isn't reported either: callers that need the
        // condition must check it afterwards. 4000 blocks of 1024 frames are about 93 seconds at
        // 44100 Hz.
        for (int i = 0; i < maxBlocks && ! condition(); ++i)
        {
            // As an offline host: the preview decodes on its own thread.
            pumpUntil ([&] { return processor.transport.isReadyFor (1024); }, 2000);
            // The buffer is reused: without this, the last block's output would go back in as
            // input and could count as sound.
            buffer.clear();
            processor.processBlock (buffer, midi);
            heard = heard || buffer.getMagnitude (0, 1024) > 0.001f;
        }

        return heard;
    }
}

TEST_F (ServiceTest, StoreDetailContentsGroupsSectionsAndAdlibs)
{
    const ScopedLanguage english (false);
    StoreDetail detail (*processor);

    // The two equal Verse sounds must share one row. The Hook sound goes to the ad-libs group
    // without a header of its own, and Verse, coming back after Chorus, gets a second header
    // instead of joining the first.
    detail.onContentsReady (true, { sound ("Verse", "HarmHigh", "Stacks", 4), sound ("Verse", "HarmHigh", "Stacks", 4),
                                    sound ("Chorus", "FullStack", "Stacks", 1), sound ("Hook", "OneShot Adlib", "One-Shots", 1),
                                    sound ("Verse", "HarmLow", "Stacks", 1) }, {});

    const auto bar = attributeSeparator + "bar 4";
    EXPECT_EQ (describe (detail.rows()), rowsOf ({ "H Verse", "  High harmony | Wet + Dry" + bar,
                                                              "H Chorus", "  Full stack (all layers) | Wet + Dry",
                                                              "H Verse", "  Low harmony | Wet + Dry", "G >  Ad-libs (1)" }));

    // A click on the group row opens it.
    detail.contents().getModel()->listBoxItemClicked (6, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0, 0, 0, 0, 0,
                                                                           &detail, &detail, {}, {}, {}, 1, false));
    // Index 6 is the group row, as three headers and three sounds stand before it. Once open, its
    // arrow turns from > to v and its sounds follow, with their section in the detail, since no
    // header names it.
    EXPECT_EQ (describe (detail.rows()).joinIntoString ("\n"),
               rowsOf ({ "H Verse", "  High harmony | Wet + Dry" + bar, "H Chorus", "  Full stack (all layers) | Wet + Dry",
                                    "H Verse", "  Low harmony | Wet + Dry", "G v  Ad-libs (1)",
                                    "  Ad-lib (one-shot) | Hook" + attributeSeparator + "Wet + Dry" }).joinIntoString ("\n"));

    // Bars are never shown for one-shots, nor for one bar.
    detail.onContentsReady (true, { sound ("A", "X", "One-Shots", 4), sound ("B", "Y", "Stacks", 1), sound ("C", "Adlibs", "Adlibs", 3) }, {});
    // The group stays open across new contents. Its sounds come after the sections whatever the
    // order they arrived in: A is given first but listed below B.
    EXPECT_EQ (describe (detail.rows()), rowsOf ({ "H B", "  Y | Wet + Dry", "G v  Ad-libs (2)",
                                                              "  X (one-shot) | A" + attributeSeparator + "Wet + Dry",
                                                              "  Ad-libs | C" + attributeSeparator + "Wet + Dry" + attributeSeparator + "bar 3" }));
}

TEST_F (ServiceTest, StoreDetailButtonTextsAndWhereTheyLead)
{
    const auto rows = catalogue();
    auto paid = find (rows, "nuit-blanche");
    paid.prix_actuel = 12.5;
    auto free = find (rows, "premiers-pas");
    auto ownedFree = free;
    ownedFree.possede = true;

    // `ticks` tells whether the licence and newsletter boxes show; `route` is the first word of
    // the call that a click must record.
    struct Case { StorePack pack; bool french; juce::String action; bool ticks; const char* route; };

    // Paid, free and owned, each in both languages. The owned pack is a copy of the free one with
    // `possede` set, so its rows also prove that owning a pack wins over its being free. The price
    // keeps its point and two decimals in French too: 12.5 gives 12.50.
    for (const auto& c : { Case { paid, false, juce::String::fromUTF8 ("Buy  12.50 €"), false, "action" },
                           Case { paid, true, juce::String::fromUTF8 ("Acheter  12.50 €"), false, "action" },
                           Case { free, false, "Get it free", true, "action" },
                           Case { free, true, "Obtenir gratuitement", true, "action" },
                           Case { ownedFree, false, "Open in My library", false, "library" },
                           Case { ownedFree, true, juce::String::fromUTF8 ("Ouvrir dans ma bibliothèque"), false, "library" } })
    {
        // Declared before the view, so the language holds from the view's construction to its
        // destruction.
        const ScopedLanguage language (c.french);
        StoreDetail detail (*processor);
        detail.setSize (440, 560);

        juce::StringArray calls;
        detail.onAction = [&] (const StorePack& p) { calls.add ("action " + p.id); };
        detail.onOpenInLibrary = [&] (const StorePack& p) { calls.add ("library " + p.id); };

        detail.showStorePack (c.pack, {});
        EXPECT_EQ (detail.actionButton.getButtonText(), c.action);
        EXPECT_TRUE (detail.actionButton.isEnabled() && detail.actionButton.isVisible());
        EXPECT_EQ (detail.preview().getButtonText(), c.french ? juce::String::fromUTF8 ("Écouter") : juce::String ("Preview"));
        EXPECT_EQ (detail.licenceTick.isVisible(), c.ticks);
        EXPECT_EQ (detail.newsletterTick.isVisible(), c.ticks);
        // Both boxes start unticked, and the free pack's click below must still reach onAction
        // that way: the view doesn't hold the action back for them.
        EXPECT_FALSE (detail.licenceTick.getToggleState() || detail.newsletterTick.getToggleState());

        detail.actionButton.triggerClick();
        // triggerClick only posts the click, so the message loop has to run before a callback can
        // come.
        EXPECT_TRUE (pumpUntil ([&] { return ! calls.isEmpty(); }, 2000));
        // The whole list is compared: a second call, the other callback or another pack's id would
        // fail here.
        EXPECT_EQ (calls, juce::StringArray (juce::String (c.route) + " " + c.pack.id));

        // Let the requests of this pack come back before the next processor of the table.
        EXPECT_TRUE (pumpUntil ([&] { return ! detail.rows().isEmpty(); }));
    }
}

TEST_F (ServiceTest, StoreDetailWithoutAPackOffersNothing)
{
    const ScopedLanguage english (false);
    StoreDetail detail (*processor);
    detail.setSize (440, 560);

    int calls = 0;
    // Both callbacks share one counter, so either of them firing is seen.
    detail.onAction = detail.onOpenInLibrary = [&] (const StorePack&) { ++calls; };

    EXPECT_FALSE (detail.actionButton.isVisible());
    EXPECT_FALSE (detail.preview().isVisible());

    detail.showStorePack ({}, {});
    EXPECT_FALSE (detail.actionButton.isVisible() || detail.actionButton.isEnabled());
    EXPECT_FALSE (detail.preview().isVisible() || detail.preview().isEnabled());
    // Calls the handler directly, past the disabled button: the handler itself must ignore a
    // missing pack.
    detail.onActionClicked();
    EXPECT_EQ (calls, 0);

    const auto picture = snapshot (detail, "detail-empty");
    EXPECT_GT (countPixels (picture, { 20, 270, 400, 20 }, palette::textDim, 40), 30);
    // A request that must not be sent can only be ruled out after giving it time to leave.
    testing_support::pumpFor (300);
    EXPECT_TRUE (service->requests().empty());
}

TEST_F (ServiceTest, StoreDetailPlaysTheExtractWithWaveformAndPlayhead)
{
    const ScopedLanguage english (false);
    const auto pack = find (catalogue(), "golden-hour");
    processor->prepareToPlay (44100.0, 1024);

    StoreDetail detail (*processor);
    detail.setSize (440, 560);
    detail.showStorePack (pack, {});
    snapshot (detail, "detail-loading");

    // The extract, the contents and the waveform become ready separately, so all are awaited. The
    // length is tested as well because a thumbnail with no sound in it also reports itself fully
    // loaded.
    ASSERT_TRUE (pumpUntil ([&] { return detail.preview().isEnabled() && ! detail.rows().isEmpty()
                                         && detail.waveform().isFullyLoaded() && detail.waveform().getTotalLength() > 0; }));

    // The stand-in's demo pack: three sections and the ad-libs group.
    const auto lines = describe (detail.rows());
    EXPECT_EQ (lines[0], "H Verse");
    EXPECT_TRUE (lines.contains ("H Chorus"));
    EXPECT_TRUE (lines[lines.size() - 1].startsWith ("G >  Ad-libs ("));

    detail.preview().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return detail.preview().getButtonText() == "Stop"; }, 2000));
    ASSERT_TRUE (processor->transport.isPlaying());

    // Half way through, the playhead stands where the progress says.
    ASSERT_TRUE (playUntil (*processor, [&] { return processor->previewProgress() > 0.5; }));
    // Makes the view take up the current progress now. No audio block runs between here and the
    // reading of previewProgress below, so the drawn playhead and the computed one agree.
    detail.timerCallback();
    const auto picture = snapshot (detail, "detail-playing");
    // The wave box is 408 px wide, 16 px in from each side: a progress of 0.5 puts the playhead at
    // 16 + 204 = 220.
    const auto playheadX = 16 + (int) (processor->previewProgress() * (440 - 32));
    const juce::Rectangle<int> waveBox (16, 16 + 88 + 54, 440 - 32, 44);
    // A column one pixel wide and 40 high, 2 px clear of the box's top and bottom: all 40 pixels
    // must have the playhead's colour.
    EXPECT_EQ (countPixels (picture, { playheadX, waveBox.getY() + 2, 1, 40 }, palette::text, 12), 40);
    // What accentLight gives when laid over the panel at alpha 140 of 255, about 55 %.
    const auto waveColour = palette::panel.interpolatedWith (palette::accentLight, 140.0f / 255.0f);
    EXPECT_GT (countPixels (picture, waveBox.reduced (4), waveColour, 12), 400);

    // Played to its end by itself: the button offers the preview again, and the playhead goes.
    playUntil (*processor, [&] { return ! processor->transport.isPlaying(); });
    // playUntil also returns when its blocks run out, so the end of the sound is checked here.
    ASSERT_FALSE (processor->transport.isPlaying());
    detail.timerCallback();
    EXPECT_EQ (detail.preview().getButtonText(), "Preview");
    const auto stopped = snapshot (detail, "detail-stopped");
    EXPECT_LT (countPixels (stopped, { playheadX, waveBox.getY() + 2, 1, 40 }, palette::text, 12), 40);

    // Play, then stop by a click.
    detail.preview().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return processor->transport.isPlaying(); }, 2000));
    detail.preview().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! processor->transport.isPlaying(); }, 2000));
    EXPECT_EQ (detail.preview().getButtonText(), "Preview");

    processor->releaseResources();
}

// With no audio callbacks (the standalone without an audio device, a host whose engine is
// stopped) a preview stays playing while its playhead stands still.
TEST_F (ServiceTest, StoreDetailRepaintsThePlayheadOnlyWhenItMovesByAPixel)
{
    constexpr double rate = 44100.0;
    // Ten seconds, 441000 frames, make a pixel of the 408 px box about 1081 frames. A block of
    // 1024 moves the playhead by 0.95 px and two by 1.9, so the wait for one pixel below ends
    // before a second is reached.
    const auto file = testing_support::writeConstantWav (
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("playhead.wav"), rate, (int) rate * 10, 0.5f, 0.5f);

    StoreDetail detail (*processor);
    detail.setSize (440, 560);
    // A component that isn't visible drops its repaints before they reach the cached image, and
    // nothing would be counted.
    detail.setVisible (true);
    // The view owns the counter from setCachedComponentImage on; the raw pointer is only for
    // reading the count.
    auto* repaints = new testing_support::RepaintCounter();
    detail.setCachedComponentImage (repaints);

    processor->prepareToPlay (rate, 1024);
    ASSERT_TRUE (processor->startPreview (file));
    detail.timerCallback();   // the playhead appears
    const auto first = repaints->count;

    // No block is played during these ticks, so the progress can't change and none of them may
    // repaint.
    for (int i = 0; i < 20; ++i)
        detail.timerCallback();

    EXPECT_EQ (repaints->count, first);

    // A pixel of the 408 px box is a 408th of the sound.
    ASSERT_TRUE (playUntil (*processor, [&] { return processor->previewProgress() * 408.0 >= 1.0; }));
    detail.timerCallback();
    EXPECT_EQ (repaints->count, first + 1);

    processor->stopPreview();
    detail.timerCallback();
    EXPECT_GT (repaints->count, first + 1);   // and once more to remove it

    // This deletes the counter, so `repaints` must not be read after it.
    detail.setCachedComponentImage (nullptr);
    processor->releaseResources();
}

TEST_F (ServiceTest, StoreDetailDropsLateRepliesAndShowsNoPreviewWithoutExtract)
{
    const ScopedLanguage english (false);
    const auto rows = catalogue();
    auto noExtract = find (rows, "echo-park");
    noExtract.extrait = {};
    // The request counts below start from zero here, whatever was asked before.
    service->clearRequests();

    // The last argument holds this reply back by 600; the 900 pumped further down outlast it, so
    // the late contents have arrived by the time the rows are checked.
    service->script ("catalogue", { 200, R"({"sons":[{"chemin":"late.wav","section":"LATE","couche":"X","categorie":"Stacks"}]})",
                                    "application/json", 600 });
    StoreDetail detail (*processor);
    detail.setSize (440, 560);

    // The first pack's slow contents arrive after the second pack is shown.
    detail.showStorePack (find (rows, "nuit-blanche"), {});
    // The first pack's request must have reached the service, and taken the slow reply, before the
    // second pack sends its own.
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("catalogue").size() == 1; }));
    detail.showStorePack (noExtract, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! detail.rows().isEmpty(); }));
    testing_support::pumpFor (900);
    // One request for each pack: the dropped reply doesn't make the view ask again.
    EXPECT_EQ (service->requests ("catalogue").size(), 2u);

    EXPECT_EQ (detail.shownPack().id, "echo-park");
    ASSERT_FALSE (detail.rows().isEmpty());
    EXPECT_FALSE (describe (detail.rows()).contains ("H LATE"));
    EXPECT_FALSE (detail.preview().isEnabled());
    EXPECT_TRUE (service->requests ("media/echo-park/extrait.mp3").empty());
    const auto picture = snapshot (detail, "detail-no-preview");
    // This area is centred on the wave box, at x 220 and y 180: a dim text must stand where the
    // waveform would be.
    EXPECT_GT (countPixels (picture, { 180, 16 + 88 + 54 + 10, 80, 24 }, palette::textDim, 40), 10);
}
