/*
 * Takes the instrumental from a drop or the file dialog, checks the form and sends the brief. A
 * click runs onSendBriefClicked, then the upload if a file still needs one, then postBrief, and
 * ends in onBriefSent; a failed upload ends it earlier, in onUploadDone. The sending flag and the
 * disabled button hold from the click to either end. uploadedFileId links the steps and outlives a
 * refused brief, so a new try does not upload the same file again.
 */
#include "CustomPanel.h"

#include "views/look/Look.h"

#include <iterator>

namespace
{
    constexpr juce::int64 largestInstrumental = 524288000;   // 500 MiB

    // Two spellings of one set: a drop is checked against the first, and the dialog filters by the
    // second. They must change together, since setInstrumentalFile does not look at the extension.
    const char* const acceptedExtensions = "wav;aif;aiff;mp3;flac;m4a;zip";
    const char* const chooserPatterns = "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.m4a;*.zip";

    juce::String genreKey (int id)
    {
        // The order must follow the ids that the panel's constructor gives the genre box, counting
        // from 1: id 8 gives index 7, drum_and_bass. Id 100 (Other) and 0 (nothing selected) fall
        // outside and give autre.
        const char* keys[] = { "melodic_techno", "afro_house", "progressive_house", "house", "techno", "trance",
                               "future_bass", "drum_and_bass", "dubstep", "electro_pop", "pop" };
        return juce::isPositiveAndBelow (id - 1, (int) std::size (keys)) ? keys[id - 1] : "autre";
    }

    juce::String vocalLanguageKey (int id)
    {
        return id == 2 ? "fr" : id == 3 ? "fr_en" : "en";
    }

    // An error that starts with this mark makes the callbacks ask for a sign-in; it is cut out
    // before the text is shown.
    juce::String withoutSessionMark (const juce::String& error)
    {
        return error.replace ("session:", "");
    }
}

bool isAcceptedInstrumental (const juce::String& path)
{
    // hasFileExtension ignores the letter case, so "BEAT.WAV" passes too.
    return juce::File::createFileWithoutCheckingPath (path).hasFileExtension (acceptedExtensions);
}

//==============================================================================
bool CustomPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One fitting file is enough, whatever else is dragged along; filesDropped then takes the
    // first that fits.
    for (const auto& path : files)
        if (isAcceptedInstrumental (path))
            return true;

    return false;
}

void CustomPanel::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;

    for (const auto& path : files)
    {
        if (isAcceptedInstrumental (path))
        {
            setInstrumentalFile (juce::File::createFileWithoutCheckingPath (path));
            break;
        }
    }

    repaint();
}

// Replaces the file and forgets the id of the one uploaded before, so that the next send uploads
// the new one. Nothing changes while a brief is being sent: the id of the running upload would
// otherwise be kept for the wrong file.
void CustomPanel::setInstrumentalFile (const juce::File& file)
{
    if (sending)
        return;

    // Exactly 500 MiB still passes. A larger file leaves the earlier choice in place.
    if (file.getSize() > largestInstrumental)
    {
        statusLabel.setText (localised ("This file is over 500 MB: send a link instead.",
                                        "Ce fichier d\xc3\xa9passe 500 Mo : envoie plut\xc3\xb4t un lien."),
                             juce::dontSendNotification);
        return;
    }

    instrumentalFile = file;
    uploadedFileId = {};
    uploadProgress = -1.0f;
    statusLabel.setText ({}, juce::dontSendNotification);
    form.repaint();
}

void CustomPanel::chooseInstrumentalFile()
{
    // The framework's own dialog: it needs no desktop helper program, and its pattern
    // matching ignores the letter case, which a native Linux dialog's does not.
    fileChooser = std::make_unique<juce::FileChooser> (localised ("Your instrumental", "Ton instru"),
                                                       juce::File(), chooserPatterns, false);

    // The call returns at once and the dialog stays open, which is why the chooser is kept in a
    // member.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) { onInstrumentalChosen (chooser); });
}

void CustomPanel::onInstrumentalChosen (const juce::FileChooser& chooser)
{
    const auto result = chooser.getResult();

    if (result.getFullPathName().isNotEmpty() && result.existsAsFile())
        setInstrumentalFile (result);
}

//==============================================================================
void CustomPanel::onSendBriefClicked()
{
    // Taken once, at the click, and handed through the upload to postBrief, because another card
    // can be selected while the upload runs.
    const auto formula = formulaAt (selectedFormula);
    const bool cover = formula["cle"].toString() == "cover";

    if (processor.client.token.isEmpty())
    {
        if (onNeedLogin != nullptr)
            onNeedLogin();
        return;
    }

    juce::String problem;

    // Only the first problem found is shown. A cover needs a song title and no instrumental; other
    // formulas need a file that exists or a link.
    if (artistNameEditor.getText().trim().isEmpty())
        problem = localised ("Add your artist name.", "Ajoute ton nom d'artiste.");
    else if (! termsToggle.getToggleState())
        problem = localised ("Tick the box to accept the terms.", "Coche la case pour accepter les conditions.");
    else if (cover && songEditor.getText().trim().isEmpty())
        problem = localised ("Which song should I cover?", "Quelle chanson dois-je reprendre ?");
    else if (! cover && ! instrumentalFile.existsAsFile() && linkEditor.getText().trim().isEmpty())
        problem = localised ("Add your instrumental (drop the file, or paste a link).",
                             "Ajoute ton instru (glisse le fichier, ou colle un lien).");

    if (problem.isNotEmpty())
    {
        statusLabel.setText (problem, juce::dontSendNotification);
        return;
    }

    sending = true;
    sendButton.setEnabled (false);
    processor.client.setSetting ("artist_name", artistNameEditor.getText().trim());

    // An id left from an earlier try means that the file has been uploaded already, so the brief
    // goes out at once.
    if (instrumentalFile.existsAsFile() && uploadedFileId.isEmpty())
    {
        uploadProgress = 0.0f;
        statusLabel.setText (localised ("Sending your instrumental...", "Envoi de ton instru..."), juce::dontSendNotification);
        form.repaint();

        // The callbacks hold their own copy of the flag's handle and test it before touching the
        // panel, which can be gone when they run.
        auto alive = aliveFlag;
        processor.client.uploadInstrumental (instrumentalFile,
            [this, alive] (float fraction)
            {
                if (*alive)
                    onUploadProgress (fraction);
            },
            [this, alive, formula] (bool ok, juce::String fichier, juce::String error)
            {
                if (*alive)
                    onUploadDone (ok, fichier, error, formula);
            });
        return;
    }

    postBrief (formula);
}

void CustomPanel::onUploadProgress (float fraction)
{
    uploadProgress = fraction;
    form.repaint();
}

void CustomPanel::onUploadDone (bool ok, juce::String fichier, juce::String error, juce::var formula)
{
    // Both values take the progress bar away. After a success sending stays set, since postBrief
    // follows; after a failure the form is released below.
    uploadProgress = ok ? 1.0f : -1.0f;
    form.repaint();

    if (ok)
    {
        uploadedFileId = fichier;
        postBrief (formula);
        return;
    }

    sending = false;
    sendButton.setEnabled (true);

    if (error.startsWith ("session:") && onNeedLogin != nullptr)
        onNeedLogin();

    statusLabel.setText (withoutSessionMark (error), juce::dontSendNotification);
}

void CustomPanel::postBrief (juce::var formula)
{
    // The formula is the one of the click: the options and song fields it has decide what is
    // sent, even when another formula's toggles are on screen by now.
    const bool cover = formula["cle"].toString() == "cover";
    const bool canBeExclusive = formula["exclusif"].getDynamicObject() != nullptr;
    const auto trimmed = [] (const juce::TextEditor& editor) { return editor.getText().trim(); };

    // The var shares ownership by reference count, so the object lives as long as body does and
    // needs no delete.
    auto* brief = new juce::DynamicObject();
    juce::var body (brief);

    brief->setProperty ("formule", formula["cle"].toString());
    // The toggle keeps its tick while it is hidden, so the formula has to offer exclusivity as
    // well.
    brief->setProperty ("exclusif", canBeExclusive && exclusiveToggle.getToggleState());
    brief->setProperty ("express", expressToggle.getToggleState());
    brief->setProperty ("conditions", true);
    brief->setProperty ("nom", trimmed (artistNameEditor));
    // The hidden song fields can still hold text typed for a cover; it is not sent with another
    // formula.
    brief->setProperty ("titre_reprise", cover ? trimmed (songEditor) : juce::String());
    brief->setProperty ("artiste_reprise", cover ? trimmed (originalArtistEditor) : juce::String());
    brief->setProperty ("genre", genreKey (genreBox.getSelectedId()));
    brief->setProperty ("langue_voix", vocalLanguageKey (vocalLanguageBox.getSelectedId()));
    brief->setProperty ("bpm", trimmed (bpmEditor));
    brief->setProperty ("tonalite", trimmed (keyEditor));
    brief->setProperty ("echeance", trimmed (deadlineEditor));
    brief->setProperty ("lien_prod", trimmed (linkEditor));
    brief->setProperty ("message", trimmed (messageEditor));
    brief->setProperty ("a_eviter", trimmed (toAvoidEditor));
    brief->setProperty ("fichier_instru", uploadedFileId);

    statusLabel.setText (localised ("Sending your brief...", "Envoi de ton brief..."), juce::dontSendNotification);

    auto alive = aliveFlag;
    processor.client.submitBrief (body, [this, alive] (bool ok, const juce::var& json, const juce::String& error)
    {
        if (*alive)
            onBriefSent (ok, json, error);
    });
}

void CustomPanel::onBriefSent (bool ok, juce::var json, juce::String error)
{
    sending = false;
    sendButton.setEnabled (true);

    // On failure the fields, the file and its upload id stay as they are for another try.
    if (! ok)
    {
        if (error.startsWith ("session:") && onNeedLogin != nullptr)
            onNeedLogin();

        statusLabel.setText (withoutSessionMark (error), juce::dontSendNotification);
        return;
    }

    const auto reference = json["reference"].toString();
    statusLabel.setText (frenchInterface
                             ? juce::String::fromUTF8 ("Brief envoy\xc3\xa9 ! R\xc3\xa9" "f\xc3\xa9rence ") + reference
                                   + juce::String::fromUTF8 (".\nTu re\xc3\xa7ois un email d\xc3\xa8s que je l'accepte. Suis-le \xc3\xa0 gauche.")
                             : "Brief sent! Reference " + reference
                                   + ".\nYou'll get an email as soon as I accept it. Follow it on the left.",
                         juce::dontSendNotification);

    // The artist name and the choices in the boxes stay for the next brief, but the terms have to
    // be ticked again.
    for (auto* editor : { &songEditor, &originalArtistEditor, &bpmEditor, &keyEditor, &deadlineEditor,
                          &linkEditor, &messageEditor, &toAvoidEditor })
        editor->clear();

    termsToggle.setToggleState (false, juce::dontSendNotification);

    // Set directly, because setInstrumentalFile would empty the status label and wipe the
    // confirmation.
    instrumentalFile = juce::File();
    uploadedFileId = {};
    uploadProgress = -1.0f;
    form.repaint();

    // The confirmation stays even when this refresh of the offers fails.
    requestOffersAndBriefs (false);
}
