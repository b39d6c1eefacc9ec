#pragma once

#include "processor/LibraryProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** A caption of the brief form and where it is drawn, in form coordinates. The text
    "__price__" marks the place of the price line and is never drawn itself. */
struct FormCaption
{
    juce::String text;
    juce::Rectangle<int> bounds;
};

/** The English interface reads `key` + "_en" when that is not empty, else `key`; the French
    interface reads `key`. Anything but an object gives "". */
juce::String localisedField (const juce::var& object, const juce::String& key);

/** True when the path ends in an extension an instrumental may have, in any letter case. */
bool isAcceptedInstrumental (const juce::String& path);

/** 34 when the text, in the plain 12.5 font, needs two lines in `width` (behind its 14-px
    bullet indent), 19 when one line is enough. */
int textLineHeight (const juce::String& text, int width);

/** The label of an order's "etape", in the interface's language. */
juce::String orderStatusLabel (const juce::String& etape);

//==============================================================================
/** The "Made to order" page: the formula cards and the user's orders on the left, the brief
    form on the right. Everything runs on the message thread; request completions hold a copy
    of `aliveFlag` and do nothing once the panel is going away. */
class CustomPanel : public juce::Component,
                    public juce::FileDragAndDropTarget,
                    public juce::ListBoxModel
{
public:
    /** The brief form: the panel's widgets live on it, the panel lays them out. */
    struct Form : public juce::Component
    {
        explicit Form (CustomPanel& owner) : panel (owner) {}
        void paint (juce::Graphics& g) override;

        CustomPanel& panel;
    };

    CustomPanel (LibraryProcessor& processor, std::function<void()> onNeedLogin);
    ~CustomPanel() override;

    //==============================================================================
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& event) override;

    //==============================================================================
    /** Asks for the offers and, when signed in, the user's orders. */
    void refreshOffersAndBriefs();

    void selectFormula (int index);

    /** The chosen formula's price with the ticked options; "" while no formula is chosen. */
    juce::String priceForSelection() const;

    /** That element of the offers' "formules"; void outside it. */
    juce::var formulaAt (int index) const;

    void openFormulaLicence();
    void openTermsOfSale();
    void openCallBooking();

    /** Places the form's widgets for the chosen formula and records captions, summary and drop zone. */
    void layoutForm();

    //==============================================================================
    void setInstrumentalFile (const juce::File& file);
    void chooseInstrumentalFile();
    void onInstrumentalChosen (const juce::FileChooser& chooser);
    void onSendBriefClicked();

    /** Posts the brief for the formula that was chosen at the click. */
    void postBrief (juce::var formula);

    void onUploadProgress (float fraction);
    void onUploadDone (bool ok, juce::String fichier, juce::String error, juce::var formula);
    void onBriefSent (bool ok, juce::var json, juce::String error);

    //==============================================================================
    LibraryProcessor& processor;
    std::function<void()> onNeedLogin;
    juce::var offers;
    juce::Array<juce::var> orders;
    int selectedFormula = 1;
    juce::File instrumentalFile;
    juce::String uploadedFileId;
    float uploadProgress = -1.0f;
    bool dragHover = false;
    bool sending = false;
    Form form { *this };
    juce::Viewport formViewport;
    juce::TextEditor artistNameEditor, songEditor, originalArtistEditor, bpmEditor, keyEditor,
                     deadlineEditor, linkEditor, messageEditor, toAvoidEditor;
    juce::ComboBox genreBox, vocalLanguageBox;
    juce::ToggleButton exclusiveToggle, expressToggle, termsToggle;
    juce::TextButton licenceButton, termsOfSaleButton, callButton, chooseFileButton, sendButton;
    std::vector<FormCaption> captions;
    juce::Rectangle<int> summaryBox;
    juce::Rectangle<int> dropZone;
    juce::Label statusLabel;
    juce::ListBox ordersList { "orders", this };
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);

private:
    /** The offers request; after a sent brief its failure must not hide the confirmation. */
    void requestOffersAndBriefs (bool reportOffersFailure);
    void onOffers (bool ok, const juce::var& json, const juce::String& error, bool reportFailure);
    void onOrders (bool ok, const juce::var& json);

    /** The formula's content lines in the interface's language ("contenu_en" has no fallback). */
    static juce::StringArray contentLines (const juce::var& formula);

    void placeField (int& y, int W, const juce::String& caption, juce::Component& component, int height);
    void placeFieldPair (int& y, int W, const juce::String& captionL, juce::Component& componentL,
                         const juce::String& captionR, juce::Component& componentR);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPanel)
};
