/*
 * Builds the processor, session token and panel for each test and gives the tests a way to wait
 * for replies. A refresh is followed in two stages: refreshAndWait() pumps messages until the
 * service has seen the requests, then settle() waits for the client's pool to empty and the
 * completions to run. The loading helpers rest on that pair, so the panel can be read as soon as
 * they return.
 */
#include "OrdersFixture.h"

using namespace testing_support;

void OrdersTest::SetUp()
{
    // A fatal failure only leaves the function it occurs in; the wrapper stops this one as well.
    ASSERT_NO_FATAL_FAILURE (StandInSuite::SetUp());

    browserOpener() = [this] (const juce::String& address) { opened.add (address); return true; };

    processor = std::make_unique<LibraryProcessor>();
    // An account per test, so that the briefs one test sends are not in another's orders.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    token = service->issueToken (juce::String (test->name()).toLowerCase().toStdString() + "@example.com");
    processor->client.token = token;
    makePanel();
}

void OrdersTest::TearDown()
{
    // The panel was built on a reference to the processor, so it goes first.
    panel.reset();
    processor.reset();
    browserOpener() = nullptr;
    StandInSuite::TearDown();
}

void OrdersTest::makePanel (int width, int height)
{
    panel.reset();
    panel = std::make_unique<CustomPanel> (*processor, [this] { ++loginRequests; });
    panel->setSize (width, height);
}

void OrdersTest::refreshAndWait()
{
    // The service also counts earlier requests, so only a rise above these numbers shows that this
    // refresh arrived.
    const auto offersBefore = requestCount ("offres");
    const auto ordersBefore = requestCount ("mes-briefs");
    const bool signedIn = processor->client.token.isNotEmpty();

    panel->refreshOffersAndBriefs();

    ASSERT_TRUE (pumpUntil ([&] { return requestCount ("offres") > offersBefore
                                      && (! signedIn || requestCount ("mes-briefs") > ordersBefore); }));
    settle();
}

void OrdersTest::settle()
{
    // A job posts its completion before it ends: once the pool is idle, one more turn of the
    // message loop runs what was posted.
    ASSERT_TRUE (pumpUntil ([&] { return processor->client.pool.getNumJobs() == 0; }, 60000));
    pumpFor (20);
}

void OrdersTest::loadOffers (const std::string& scriptedBody)
{
    if (! scriptedBody.empty())
        service->script ("offres", { 200, scriptedBody });

    refreshAndWait();
}

CustomPanel& OrdersTest::loadOffersAndFillTheForm()
{
    loadOffers();
    panel->selectFormula (0);
    panel->artistNameEditor.setText ("Mira");
    panel->termsToggle.setToggleState (true, juce::dontSendNotification);
    return *panel;
}

juce::Image OrdersTest::snapshot (juce::Component& component, const juce::String& pngName)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
    }

    juce::File file ("/tmp/" + pngName);
    // FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}
