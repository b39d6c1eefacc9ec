/*
 * Follows a brief from the choice of the instrumental to the confirmation, and through the
 * failures on the way. A click on send runs the checks, uploads a chosen file in parts to
 * "brief/fichier", keeps the id it gets in uploadedFileId, posts that id with the form's fields to
 * "brief", then refreshes offers and orders. The test service records the requests and gives
 * scripted answers, which have to be set before the click that needs them. Replies arrive through
 * the message loop, so the tests pump it until a state is reached and settle before they count
 * requests.
 */
#include "OrdersFixture.h"

#include <unistd.h>

using namespace testing_support;

namespace
{
    // 500 * 1024 * 1024 bytes; a file of exactly this size is still accepted.
    constexpr juce::int64 limit = 524288000;
    // 8 * 1024 * 1024 bytes. It has to agree with the part size of the upload code, since the
    // number of parts expected below is worked out from it.
    constexpr juce::int64 partSize = 8388608;

    const juce::String overLimitText ("This file is over 500 MB: send a link instead.");

    /** A file of that size whose bytes are all zero, without writing them. */
    juce::File sparseFile (const juce::File& file, juce::int64 size)
    {
        // Starting from an empty file means that every byte up to the new size reads as zero;
        // truncate on an older file would keep its content at the front.
        file.deleteFile();
        file.create();
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
        return file;
    }

    // The same twelve bytes go under every name, so the tests that use this show that a file is
    // judged by its name and not by its content.
    juce::File smallFile (const juce::File& file)
    {
        file.replaceWithText ("RIFF....WAVE");
        return file;
    }

    /** Bytes that depend on their place, so that parts joined out of order would show. */
    juce::File patternFile (const juce::File& file, juce::int64 size)
    {
        juce::MemoryBlock block ((size_t) size);
        // The term i * 31 alone repeats every 256 bytes, and the part size is a multiple of 256,
        // so full parts would be identical. Adding i / 7919 shifts the pattern: the three parts of
        // a file of 2 * partSize + 1000 bytes start with 0, 35 and 70.
        for (size_t i = 0; i < (size_t) size; ++i)
            ((juce::uint8*) block.getData())[i] = (juce::uint8) ((i * 31 + i / 7919) & 0xff);
        file.replaceWithData (block.getData(), block.getSize());
        return file;
    }
}

TEST_F (OrdersTest, InstrumentalExtensionsIgnoreLetterCase)
{
    // Only the last extension counts, so "beat.wav.txt" is refused, and so is a file named "wav"
    // that has no dot.
    const std::pair<const char*, bool> cases[] = {
        { "/m/beat.wav", true }, { "/m/BEAT.WAV", true }, { "/m/take.Aif", true }, { "/m/take.AIFF", true },
        { "/m/a.mp3", true }, { "/m/a.FLAC", true }, { "/m/a.m4a", true }, { "/m/stems.ZIP", true },
        { "/m/notes.txt", false }, { "/m/beat.wav.txt", false }, { "/m/wav", false }, { "/m/a.mp4", false },
        { "/m/a.", false }, { "", false },
    };

    for (const auto& [path, accepted] : cases)
        EXPECT_EQ (isAcceptedInstrumental (path), accepted) << path;

    // One accepted file anywhere in the drag is enough, even behind a refused one; an empty drag
    // is of no interest.
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ "/m/notes.txt", "/m/BEAT.WAV" }));
    EXPECT_FALSE (panel->isInterestedInFileDrag ({ "/m/notes.txt" }));
    EXPECT_FALSE (panel->isInterestedInFileDrag ({}));
}

TEST_F (OrdersTest, DropsTakeTheFirstAcceptedFileUpTo500MB)
{
    const auto folder = home.folder();
    const auto text = smallFile (folder.getChildFile ("notes.txt"));
    const auto first = smallFile (folder.getChildFile ("Beat.WAV"));
    const auto second = smallFile (folder.getChildFile ("other.flac"));

    panel->fileDragEnter ({ first.getFullPathName() }, 0, 0);
    EXPECT_TRUE (panel->dragHover);
    // The text file in front is skipped, and the second accepted file is ignored because the panel
    // holds one instrumental.
    panel->filesDropped ({ text.getFullPathName(), first.getFullPathName(), second.getFullPathName() }, 10, 10);
    EXPECT_FALSE (panel->dragHover);
    EXPECT_EQ (panel->instrumentalFile, first);

    panel->fileDragEnter ({}, 0, 0);
    // A drag can also end by leaving the panel, and the highlight has to go then too, not just
    // after a drop.
    panel->fileDragExit ({});
    EXPECT_FALSE (panel->dragHover);

    // Exactly the limit is taken; one byte more is refused and the earlier file stays.
    const auto atLimit = sparseFile (folder.getChildFile ("at limit.wav"), limit);
    const auto overLimit = sparseFile (folder.getChildFile ("over limit.wav"), limit + 1);

    // An id is planted as if an earlier file had been uploaded. If it outlived the new choice, the
    // next brief would name the wrong file.
    panel->uploadedFileId = "earlier";
    panel->filesDropped ({ atLimit.getFullPathName() }, 0, 0);
    EXPECT_EQ (panel->instrumentalFile, atLimit);
    EXPECT_EQ (panel->uploadedFileId, "") << "a new file is uploaded anew";
    EXPECT_EQ (panel->statusLabel.getText(), "");

    panel->filesDropped ({ overLimit.getFullPathName() }, 0, 0);
    EXPECT_EQ (panel->instrumentalFile, atLimit);
    EXPECT_EQ (panel->statusLabel.getText(), overLimitText);

    {
        ScopedLanguage french (true);
        // The size check also holds without a drop, and its text follows the language at the
        // moment of the refusal, although this panel was made before the switch.
        panel->setInstrumentalFile (overLimit);
        EXPECT_EQ (panel->statusLabel.getText(),
                   juce::String::fromUTF8 ("Ce fichier d\xc3\xa9passe 500 Mo : envoie plut\xc3\xb4t un lien."));
    }

    // While a brief is under way every drop is ignored, without a word.
    panel->statusLabel.setText ({}, juce::dontSendNotification);
    panel->sending = true;
    panel->filesDropped ({ second.getFullPathName() }, 0, 0);
    // This file would normally bring up the refusal text. The label was emptied just before, so
    // finding it still empty shows that the drop was not even examined.
    panel->filesDropped ({ overLimit.getFullPathName() }, 0, 0);
    EXPECT_EQ (panel->instrumentalFile, atLimit);
    EXPECT_EQ (panel->statusLabel.getText(), "");
}

TEST_F (OrdersTest, ChooserIsTheFrameworksOwnAndTakesUpperCaseNames)
{
    const auto wav = smallFile (home.folder().getChildFile ("Take 2.WAV"));

    panel->chooseInstrumentalFile();
    // The dialog opens through the message loop, so it may not exist yet when
    // chooseInstrumentalFile returns.
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));

    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr) << "no desktop helper program is needed for the chooser";
    EXPECT_EQ (dialog->getName(), "Your instrumental");

    juce::FileBrowserComponent* browser = nullptr;
    // The browser sits somewhere among the dialog's nested children, so the search goes down
    // recursively. It is a std::function because a lambda held by auto could not call itself by
    // name.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (child))
                browser = b;
            else
                find (*child);
        }
    };
    find (*dialog);
    ASSERT_NE (browser, nullptr);

    // File names are case sensitive on Linux, so the chooser's filter has to cover other spellings
    // itself. Only the names are tested here; the files need not exist.
    for (const auto* name : { "a.wav", "A.WAV", "b.Flac", "c.AIFF", "d.Zip" })
        EXPECT_TRUE (browser->isFileSuitable (home.folder().getChildFile (name))) << name;
    EXPECT_FALSE (browser->isFileSuitable (home.folder().getChildFile ("e.txt")));

    // The root goes first because the typed name is looked up in it. Leaving the modal state with
    // 1 is what the dialog's own confirm button does; 0 would mean cancelled.
    browser->setRoot (home.folder());
    browser->setFileName (wav.getFileName());
    dialog->exitModalState (1);

    EXPECT_TRUE (pumpUntil ([&] { return panel->instrumentalFile == wav; }));
}

// Pins the order sign-in, artist name, terms, song of a cover, instrumental: each click reports
// the first check that fails and stops there.
TEST_F (OrdersTest, ChecksRunInTheirFixedOrder)
{
    loadOffers();
    signOut();

    struct Step
    {
        const char* what;
        std::function<void()> change;    // what the user does before clicking
        // A running total, not a count per step: the first click asks for the sign-in and the
        // later ones add nothing.
        int loginRequests;
        const char* status;
    };

    const auto folder = home.folder();
    // The steps build on each other, so their order matters. The cover step shows that the song is
    // asked for before the instrumental, which is still missing. In the last step the offers are
    // gone, so formula 2 is not known to be a cover and the question about the song is skipped.
    const Step steps[] = {
        { "signed out", [] {}, 1, "" },
        { "signed in", [&] { processor->client.token = token; }, 1, "Add your artist name." },
        { "spaces only", [&] { panel->artistNameEditor.setText ("   "); }, 1, "Add your artist name." },
        { "artist name", [&] { panel->artistNameEditor.setText ("  Mira  "); }, 1, "Tick the box to accept the terms." },
        { "terms ticked", [&] { panel->termsToggle.setToggleState (true, juce::dontSendNotification); },
          1, "Add your instrumental (drop the file, or paste a link)." },
        { "a folder named like a file", [&] { auto d = folder.getChildFile ("beat.wav"); d.createDirectory();
                                               panel->filesDropped ({ d.getFullPathName() }, 0, 0); },
          1, "Add your instrumental (drop the file, or paste a link)." },
        { "cover formula", [&] { panel->selectFormula (2); }, 1, "Which song should I cover?" },
        { "sent before the offers", [&] { panel->offers = juce::var(); panel->selectFormula (2); },
          1, "Add your instrumental (drop the file, or paste a link)." },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Emptied each time so that the text checked below comes from this click and not from the
        // step before.
        panel->statusLabel.setText ({}, juce::dontSendNotification);
        step.change();
        panel->onSendBriefClicked();

        EXPECT_EQ (loginRequests, step.loginRequests);
        EXPECT_EQ (panel->statusLabel.getText(), step.status);
        EXPECT_FALSE (panel->sending);
        EXPECT_TRUE (panel->sendButton.isEnabled());
    }

    // Gives a request sent by mistake the time to reach the service, without which a count of zero
    // would prove little.
    settle();
    EXPECT_EQ (requestCount ("brief"), 0u);
    EXPECT_EQ (processor->client.settings->getValue ("artist_name"), "") << "saved only once the checks pass";
}

TEST_F (OrdersTest, BriefBodyHoldsEveryFieldInOrder)
{
    loadOffers();
    auto& p = *panel;
    p.selectFormula (1);   // signature: exclusive option, no song fields

    p.artistNameEditor.setText ("  Mira Sol ");
    p.songEditor.setText ("hidden song");   // hidden: not sent
    p.genreBox.setSelectedId (100);
    p.vocalLanguageBox.setSelectedId (3);
    p.bpmEditor.setText (" 124 ");
    p.keyEditor.setText ("Am ");
    p.deadlineEditor.setText (" fin novembre");
    p.linkEditor.setText (" https://drive.example/beat ");
    // A hex escape takes in every hex digit that follows it. These end properly because "l" and
    // "g" are not hex digits; a letter from a to f there would have to start a new string literal.
    p.messageEditor.setText (juce::String::fromUTF8 ("  Sombre, \"nocturne\"\net \xc3\xa9l\xc3\xa9gant  "));
    p.toAvoidEditor.setText ("");
    p.exclusiveToggle.setToggleState (true, juce::dontSendNotification);
    p.termsToggle.setToggleState (true, juce::dontSendNotification);

    p.onSendBriefClicked();
    // All of this holds as soon as the click returns, before any reply: the disabled button stops
    // a second brief, and the artist name is already saved in its trimmed form.
    EXPECT_TRUE (p.sending);
    EXPECT_FALSE (p.sendButton.isEnabled());
    EXPECT_EQ (p.statusLabel.getText(), "Sending your brief...");
    EXPECT_EQ (processor->client.settings->getValue ("artist_name"), "Mira Sol");

    ASSERT_TRUE (pumpUntil ([&] { return p.statusLabel.getText().startsWith ("Brief sent!"); }));
    settle();

    const auto briefs = service->requests ("brief");
    ASSERT_EQ (briefs.size(), 1u);
    EXPECT_EQ (briefs[0].method, "POST");
    EXPECT_EQ (briefs[0].payload(),
               "{\"formule\": \"signature\", \"exclusif\": true, \"express\": false, \"conditions\": true, "
               "\"nom\": \"Mira Sol\", \"titre_reprise\": \"\", \"artiste_reprise\": \"\", \"genre\": \"autre\", "
               "\"langue_voix\": \"fr_en\", \"bpm\": \"124\", \"tonalite\": \"Am\", \"echeance\": \"fin novembre\", "
               "\"lien_prod\": \"https://drive.example/beat\", "
               "\"message\": \"Sombre, \\\"nocturne\\\"\\net \\u00e9l\\u00e9gant\", \"a_eviter\": \"\", "
               "\"fichier_instru\": \"\"}");
    EXPECT_EQ (requestCount ("brief/fichier"), 0u) << "a link alone needs no upload";

    // The artist name is on disk for the next session.
    juce::PropertiesFile saved (LibraryClient::settingsFileLocation(), LibraryClient::settingsOptions());
    // A second PropertiesFile loads the file itself, so a value that was set only in memory would
    // not be found.
    EXPECT_EQ (saved.getValue ("artist_name"), "Mira Sol");

    // Sent: the reference shows, the brief's fields are cleared, the choices stay, the orders refresh.
    const auto reference = p.orders[0]["reference"].toString();
    // The new order is expected at the top of the refreshed list, and its reference must be the
    // one in the confirmation.
    EXPECT_EQ (p.statusLabel.getText(), "Brief sent! Reference " + reference
                                          + ".\nYou'll get an email as soon as I accept it. Follow it on the left.");
    EXPECT_TRUE (reference.startsWith ("B-"));
    for (auto* editor : { &p.songEditor, &p.originalArtistEditor, &p.bpmEditor, &p.keyEditor, &p.deadlineEditor,
                          &p.linkEditor, &p.messageEditor, &p.toAvoidEditor })
        EXPECT_TRUE (editor->isEmpty());
    // The editor keeps the text as typed, spaces included; the trimmed name shows once a new panel
    // reads the setting.
    EXPECT_EQ (p.artistNameEditor.getText(), "  Mira Sol ");
    // The terms have to be accepted again for each brief, unlike the other choices, which stay.
    EXPECT_FALSE (p.termsToggle.getToggleState());
    EXPECT_TRUE (p.exclusiveToggle.getToggleState());
    EXPECT_EQ (p.genreBox.getSelectedId(), 100);
    EXPECT_EQ (p.selectedFormula, 1);
    EXPECT_FALSE (p.sending);
    EXPECT_TRUE (p.sendButton.isEnabled());
    EXPECT_EQ (requestCount ("mes-briefs"), 2u);
    EXPECT_EQ (p.orders[0]["formule"].toString(), "Signature");

    // A new panel reads the saved artist name.
    makePanel();
    EXPECT_EQ (panel->artistNameEditor.getText(), "Mira Sol");
}

TEST_F (OrdersTest, UploadInThreePartsThenTheBriefOfTheFormulaClicked)
{
    auto& p = loadOffersAndFillTheForm();

    // 16778216 bytes make three parts: two full ones and a last one of 1000 bytes.
    const auto beat = patternFile (home.folder().getChildFile ("Night Drive (v3).wav"), 2 * partSize + 1000);
    p.filesDropped ({ beat.getFullPathName() }, 0, 0);

    // Each part answers a little later, so that every step of the progress gets a turn on screen.
    service->script ("brief/fichier", { 0, {}, {}, 150, false, std::nullopt, -1 });

    p.onSendBriefClicked();
    EXPECT_TRUE (p.sending);
    EXPECT_EQ (p.uploadProgress, 0.0f);
    EXPECT_EQ (p.statusLabel.getText(), "Sending your instrumental...");

    // While the parts go out the user switches to the cover formula, fills its song and ticks
    // its exclusive option: the brief still describes the formula of the click.
    p.selectFormula (2);
    p.songEditor.setText ("Toujours");
    p.exclusiveToggle.setToggleState (true, juce::dontSendNotification);

    // Files dropped meanwhile are ignored.
    const auto other = smallFile (home.folder().getChildFile ("other.wav"));
    p.filesDropped ({ other.getFullPathName() }, 0, 0);

    std::vector<float> seen;
    bool paintedProgress = false;
    // The condition runs again and again while messages are handled, so it also serves to note
    // each new progress value and to take one picture midway.
    ASSERT_TRUE (pumpUntil ([&]
    {
        if (seen.empty() || seen.back() != p.uploadProgress)
            seen.push_back (p.uploadProgress);

        if (! paintedProgress && p.uploadProgress > 0.0f && p.uploadProgress < 1.0f)
        {
            snapshot (p.form, "orders-form-uploading-en.png");
            paintedProgress = true;
        }

        return ! p.sending;
    }, 60000));
    settle();

    EXPECT_EQ (seen.front(), 0.0f);
    EXPECT_EQ (p.instrumentalFile, juce::File()) << "cleared once the brief went through";
    // Progress counts finished parts and not bytes: after the first part it is 1/3, although that
    // part holds about half of the file.
    for (auto fraction : { 1.0f / 3.0f, 2.0f / 3.0f })
        EXPECT_NE (std::find (seen.begin(), seen.end(), fraction), seen.end()) << fraction;

    std::vector<standin::Upload> uploads;
    // Picked out by name so that other uploads known to the service do not disturb the count.
    for (const auto& u : service->uploads())
        if (u.nom == "Night Drive (v3).wav")
            uploads.push_back (u);
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].total, 3);
    EXPECT_EQ (uploads[0].partsReceived, 3);
    EXPECT_EQ (uploads[0].nom, "Night Drive (v3).wav") << "the file's own name, not its path";
    EXPECT_EQ (uploads[0].size, (std::uint64_t) beat.getSize());
    EXPECT_TRUE (uploads[0].complete);

    const auto briefs = service->requests ("brief");
    ASSERT_EQ (briefs.size(), 1u);
    const auto body = juce::JSON::parse (juce::String (briefs[0].payload()));
    // The id given by the upload is what ties the file to the brief.
    EXPECT_EQ (body["fichier_instru"].toString(), juce::String (uploads[0].fichier));
    // The click was made on formula 0. The switch to the cover, its song and its exclusive option
    // came later and must leave no trace in the brief.
    EXPECT_EQ (body["formule"].toString(), "essentiel");
    EXPECT_EQ (body["exclusif"], juce::var (false));
    EXPECT_EQ (body["titre_reprise"].toString(), "");
    EXPECT_TRUE (p.statusLabel.getText().startsWith ("Brief sent! Reference B-"));
}

TEST_F (OrdersTest, FailedBriefKeepsTheUploadForTheNextClick)
{
    auto& p = loadOffersAndFillTheForm();
    p.setInstrumentalFile (patternFile (home.folder().getChildFile ("beat.aif"), 5000));

    const auto uploadsBefore = service->uploads().size();
    // The upload succeeds and the brief alone fails, for one request; the second click gets the
    // service's normal answer.
    service->script ("brief", { 503, R"({"message": "Busy, try again."})" });
    p.onSendBriefClicked();
    ASSERT_TRUE (pumpUntil ([&] { return ! p.sending; }, 30000));
    EXPECT_EQ (p.statusLabel.getText(), "Busy, try again.");
    // The file is fully uploaded, so the progress stays at its end, and the id kept beside it lets
    // the next click go straight to the brief.
    EXPECT_EQ (p.uploadProgress, 1.0f);
    const auto fichier = p.uploadedFileId;
    EXPECT_TRUE (fichier.isNotEmpty());

    p.onSendBriefClicked();
    ASSERT_TRUE (pumpUntil ([&] { return ! p.sending; }, 30000));
    settle();
    EXPECT_EQ (service->uploads().size(), uploadsBefore + 1) << "no second upload";
    const auto briefs = service->requests ("brief");
    ASSERT_EQ (briefs.size(), 2u);
    EXPECT_EQ (juce::JSON::parse (juce::String (briefs[1].payload()))["fichier_instru"].toString(), fichier);
    // A busy service is no reason to ask for a sign-in; that is kept for a 401.
    EXPECT_EQ (loginRequests, 0);
}

TEST_F (OrdersTest, RefusedSessionShowsSignInWithoutSigningOut)
{
    auto& p = loadOffersAndFillTheForm();
    p.linkEditor.setText ("https://drive.example/beat");

    struct Case { const char* route; std::string body; const char* status; };
    // With no message in the answer, the status text is made from the code, as in "Error 401".
    const Case cases[] = {
        { "brief", R"({"message": "Session expired."})", "Session expired." },
        { "brief", "", "Error 401" },
        { "brief/fichier", R"({"message": "Session expired."})", "Session expired." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.route) + " " + c.body);
        loginRequests = 0;

        // The file stays chosen afterwards, so this case comes last: any case behind it would
        // start with an upload too.
        if (std::string (c.route) == "brief/fichier")
            p.setInstrumentalFile (smallFile (home.folder().getChildFile ("beat.wav")));

        service->script (c.route, { 401, c.body });
        p.onSendBriefClicked();
        ASSERT_TRUE (pumpUntil ([&] { return ! p.sending; }, 30000));

        EXPECT_EQ (loginRequests, 1);
        EXPECT_EQ (p.statusLabel.getText(), c.status);
        // The token is kept although the service refused it; the panel asks for a sign-in but does
        // not sign the user out itself.
        EXPECT_EQ (processor->client.token, juce::String (token));
        EXPECT_TRUE (p.sendButton.isEnabled());
        EXPECT_EQ (p.uploadedFileId, "");
        EXPECT_EQ (p.linkEditor.getText(), "https://drive.example/beat") << "the form keeps everything";
    }

    // A value of -1 stands for no upload. The last case failed in the upload itself, unlike a
    // brief refused after a complete upload, which leaves 1.
    EXPECT_EQ (p.uploadProgress, -1.0f) << "a failed upload shows no progress";
    settle();
}

TEST_F (OrdersTest, FailedRefreshAfterASentBriefKeepsTheConfirmation)
{
    auto& p = loadOffersAndFillTheForm();
    p.linkEditor.setText ("https://drive.example/beat");

    // Set before the click because the refresh that follows a sent brief asks for the offers by
    // itself.
    service->failNext ("offres", 1, 500);
    const auto offersBefore = requestCount ("offres");
    p.onSendBriefClicked();

    // Waits for the refresh request and not for the confirmation, which can show before the
    // failing answer has had a chance to replace it.
    ASSERT_TRUE (pumpUntil ([&] { return requestCount ("offres") > offersBefore; }, 30000));
    settle();

    EXPECT_TRUE (p.statusLabel.getText().startsWith ("Brief sent! Reference B-")) << p.statusLabel.getText();
    EXPECT_EQ (p.formulaAt (0)["cle"].toString(), "essentiel") << "the earlier offers stay";

    // A refresh the user asks for still reports its failure.
    service->failNext ("offres", 1, 500);
    refreshAndWait();
    EXPECT_FALSE (p.statusLabel.getText().startsWith ("Brief sent!"));
}

TEST_F (OrdersTest, PanelGoneBeforeTheRepliesDoesNothing)
{
    loadOffersAndFillTheForm();
    panel->setInstrumentalFile (patternFile (home.folder().getChildFile ("beat.wav"), 3000));

    const auto uploadsBefore = service->uploads().size();
    // The answer is held back so that it arrives after the panel has been destroyed, with the
    // refresh under way as well.
    service->script ("brief/fichier", { 0, {}, {}, 300 });
    panel->onSendBriefClicked();
    panel->refreshOffersAndBriefs();
    panel.reset();

    settle();   // the completions find the panel gone; nothing crashes
    // The upload still reached the service, which shows that the request was really under way when
    // the panel went.
    EXPECT_EQ (service->uploads().size(), uploadsBefore + 1);
}
