// The main view and the sign-in panel painted into images: the palette and the layout, and a
// PNG of each under /tmp to look at.
#include "ViewFixture.h"
#include "views/LoginPanel.h"

using namespace testing_support;

namespace
{
    class Painting : public ViewTest
    {
    protected:
        // The framework's button look fills a button that has no focus a little less saturated.
        const juce::Colour accentFill = palette::accent.withMultipliedSaturation (0.9f);
        const juce::Colour panelFill = palette::panel.withMultipliedSaturation (0.9f);

        juce::Image snapshot (juce::Component& c, const juce::String& name)
        {
            auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
            auto folder = juce::File ("/tmp/plimso-view-images");
            folder.createDirectory();
            auto file = folder.getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
            return image;
        }

        static bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
        {
            return std::abs (a.getRed() - b.getRed()) <= tolerance
                && std::abs (a.getGreen() - b.getGreen()) <= tolerance
                && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
        }

        /** True when some pixel of the area has this colour. */
        static bool holds (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
        {
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (near (image.getPixelAt (x, y), colour, tolerance))
                        return true;
            return false;
        }
    };
}

TEST_F (Painting, MainViewHeaderLineLogoAndTabs)
{
    for (bool french : { false, true })
    {
        view.reset();
        frenchInterface = french;
        makeProcessor ("painter@example.com");
        auto& v = makeView();
        v.setMode (true);   // a click would paint the tab pressed for a moment
        waitForCatalogue (v);
        const auto image = snapshot (v, french ? "main-view-fr" : "main-view-en");

        EXPECT_TRUE (near (image.getPixelAt (5, 5), palette::background));
        EXPECT_TRUE (near (image.getPixelAt (5, 51), palette::border));
        EXPECT_TRUE (near (image.getPixelAt (1099, 51), palette::border));
        EXPECT_TRUE (near (image.getPixelAt (5, 50), palette::background));

        // The logo: bright "plimso.", the accent-light "tovél", a dim " library".
        EXPECT_TRUE (holds (image, { 16, 14, 70, 24 }, palette::text));
        EXPECT_TRUE (holds (image, { 80, 14, 60, 24 }, palette::accentLight));
        EXPECT_TRUE (holds (image, { 130, 14, 70, 24 }, palette::textDim));

        // The selected tab is filled with the accent, the others with the panel colour.
        const auto fillAt = [&] (juce::Component& c) { return image.getPixelAt (c.getX() + 5, c.getBounds().getCentreY()); };
        EXPECT_TRUE (near (fillAt (v.storeTab), accentFill)) << fillAt (v.storeTab).toDisplayString (false);
        EXPECT_TRUE (near (fillAt (v.libraryTab), panelFill)) << fillAt (v.libraryTab).toDisplayString (false);
        EXPECT_TRUE (near (fillAt (v.signOutButton), panelFill)) << fillAt (v.signOutButton).toDisplayString (false);
    }
}

TEST_F (Painting, SignInOverlayAndCard)
{
    for (bool french : { false, true })
    {
        view.reset();
        frenchInterface = french;
        makeProcessor();
        auto& v = makeView();
        v.setMode (false);
        ASSERT_NE (v.loginPanel, nullptr);
        const auto image = snapshot (v, french ? "sign-in-fr" : "sign-in-en");

        const auto panel = v.loginPanel->getBounds();
        const int cx = panel.getX() + (panel.getWidth() - 380) / 2;
        const int cy = panel.getY() + (panel.getHeight() - 340) / 2;

        // The card, its outline, and the darkened body around it.
        EXPECT_TRUE (near (image.getPixelAt (cx + 10, cy + 120), palette::panel));
        EXPECT_GT (image.getPixelAt (cx, cy + 150).getBrightness(), palette::panel.getBrightness());
        EXPECT_GT (image.getPixelAt (cx, cy + 150).getBrightness(), image.getPixelAt (cx - 3, cy + 150).getBrightness());
        EXPECT_TRUE (near (image.getPixelAt (panel.getX() + 5, panel.getY() + 5), palette::background, 6));
        // The title in the main text colour, the explanation dimmer, on the card.
        EXPECT_TRUE (holds (image, { cx + 60, cy + 34, 260, 26 }, palette::text));
        EXPECT_TRUE (holds (image, { cx + 20, cy + 76, 340, 32 }, palette::textDim, 20));
        // The e-mail field and the send button.
        const auto email = v.loginPanel->emailEditor.getBounds() + panel.getPosition();
        EXPECT_TRUE (near (image.getPixelAt (email.getRight() - 5, email.getCentreY()), palette::background));
        const auto send = v.loginPanel->sendCodeButton.getBounds() + panel.getPosition();
        EXPECT_TRUE (near (image.getPixelAt (send.getX() + 5, send.getCentreY()), accentFill));
        // The header stays as it was above the overlay.
        EXPECT_TRUE (near (image.getPixelAt (5, 51), palette::border));
    }
}

TEST_F (Painting, SignInPanelSmallerThanItsCard)
{
    auto& p = makeProcessor();
    LoginPanel panel (p.client, [] {});
    panel.setBounds (0, 0, 200, 150);
    const auto image = snapshot (panel, "sign-in-small");

    // Nothing is clamped: the card is cut at the edges, the field starts left of the panel.
    EXPECT_EQ (panel.emailEditor.getBounds(), juce::Rectangle<int> (-60, 29, 320, 40));
    EXPECT_TRUE (near (image.getPixelAt (195, 121), palette::panel));
}

TEST_F (Painting, TextsStayInTheLanguageTheViewWasBuiltIn)
{
    // Another instance of the host switched the shared flag after these were built.
    for (bool french : { false, true })
    {
        view.reset();
        frenchInterface = french;
        makeProcessor ("header@example.com");
        auto& v = makeView();
        LoginPanel panel (processor->client, [] {});
        panel.setBounds (0, 0, 500, 420);
        const auto before = snapshot (panel, french ? "sign-in-card-built-fr" : "sign-in-card-built-en");
        v.updateButton.setVisible (true);
        v.resized();
        const auto library = v.libraryTab.getBounds(), custom = v.customTab.getBounds();
        const auto account = v.accountButton.getBounds(), update = v.updateButton.getBounds();

        frenchInterface = ! french;
        const auto after = snapshot (panel, french ? "sign-in-card-later-fr" : "sign-in-card-later-en");
        v.resized();

        int differing = 0;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                differing += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0) << french;
        EXPECT_EQ (v.libraryTab.getBounds(), library) << french;
        EXPECT_EQ (v.customTab.getBounds(), custom) << french;
        EXPECT_EQ (v.accountButton.getBounds(), account) << french;
        EXPECT_EQ (v.updateButton.getBounds(), update) << french;
        EXPECT_EQ (library.getWidth(), french ? 130 : 100);
        view.reset();
    }
}

TEST_F (Painting, PaymentTextIsWholeInBothLanguagesAtTheSmallestAndLargestSizes)
{
    struct Size { int w, h; };

    for (bool french : { false, true })
        for (const auto size : { Size { 900, 520 }, Size { 1800, 1300 } })
        {
            const auto name = juce::String ("payment-") + (french ? "fr-" : "en-") + juce::String (size.w);
            view.reset();
            frenchInterface = french;
            makeProcessor ("payer@example.com");
            auto& v = makeView (size.w, size.h);
            v.setMode (true);
            waitForCatalogue (v);
            v.packGrid.setSelectedId ("nuit-blanche");
            v.showPack ("nuit-blanche");
            waitUntilQuiet();

            auto* reply = new juce::DynamicObject();
            reply->setProperty ("url", juce::String (service->rootUrl()) + "/payer.php?achat=a1");
            v.onCheckoutReply (true, juce::var (reply), {});
            ASSERT_TRUE (v.storeDetail.statusLabel.getText().contains (french ? "PayPal ou carte" : "PayPal or card")) << name;
            snapshot (v, name);

            // Drawn again with room to spare, no line of it may lie below the box it has.
            auto& label = v.storeDetail.statusLabel;
            const auto box = label.getBounds();
            label.setSize (box.getWidth(), box.getHeight() + 200);
            const auto roomy = label.createComponentSnapshot (label.getLocalBounds(), true, 1.0f);
            label.setBounds (box);

            int lowest = -1;
            for (int y = 0; y < roomy.getHeight(); ++y)
                for (int x = 0; x < roomy.getWidth(); ++x)
                    if (roomy.getPixelAt (x, y).getAlpha() > 40)
                        lowest = y;

            EXPECT_GT (lowest, 0) << name;
            EXPECT_LT (lowest, box.getHeight()) << name << ": the text reaches row " << lowest << " of a box " << box.getHeight() << " high";
            EXPECT_LE (box.getBottom(), v.storeDetail.getHeight()) << name;
            EXPECT_LE (v.storeDetail.contents().getBottom(), box.getY()) << name;
        }
}
