/*
 * Holds the user's orders, draws them as rows of the list box and opens an order's page on a
 * click. A successful answer replaces `orders` in onOrders; the list box then calls back for the
 * number of rows, the drawing of a row and the handling of a click, each of which reads that same
 * array. The elements stay raw JSON objects, so fields are looked up by name at the moment of
 * drawing or clicking.
 */
#include "CustomPanel.h"

#include "views/look/Look.h"

namespace
{
    /** The order's page, when the service gives one that a browser may open. */
    juce::String orderPage (const juce::var& order)
    {
        const auto& link = order["lien"];
        return link.isString() && isOpenableWebAddress (link.toString()) ? link.toString() : juce::String();
    }
}

juce::String orderStatusLabel (const juce::String& etape)
{
    struct Label { const char* etape; const char* english; const char* french; };

    // A hex escape swallows every hex digit after it, so a literal is split where the next letter
    // is one: "\xa9" must end before the "c" of "criture".
    static const Label labels[] = {
        { "attente_express", "Waiting for the express fee", "En attente du suppl\xc3\xa9ment express" },
        { "appel",           "Call booked",                 "Appel pr\xc3\xa9vu" },
        { "ecriture",        "Being written",               "En cours d'\xc3\xa9" "criture" },
        { "validation",      "Preview ready: your turn",    "Pr\xc3\xa9-\xc3\xa9" "coute pr\xc3\xaate : \xc3\xa0 toi" },
        { "retours",         "Your feedback is in",         "Ta r\xc3\xa9ponse est re\xc3\xa7ue" },
        { "livre",           "Delivered",                   "Livr\xc3\xa9" },
        { "annule",          "Cancelled",                   "Annul\xc3\xa9" },
        { "refuse",          "Not taken",                   "Non retenu" },
    };

    for (const auto& label : labels)
        if (etape == label.etape)
            return localised (label.english, label.french);

    // Reached for every stage outside the table, an empty one included, so a row always has a
    // status to show.
    return localised ("Brief received", "Brief re\xc3\xa7u");
}

//==============================================================================
void CustomPanel::onOrders (bool ok, const juce::var& json)
{
    // A failed request, a refused session included, leaves the list as it was.
    if (! ok)
        return;

    // Cleared before the lookup: a successful answer without a "briefs" array empties the list.
    orders.clear();

    if (auto* briefs = json["briefs"].getArray())
        orders.addArray (*briefs);

    // The list box learns of the new row count only through this call.
    ordersList.updateContent();
    repaint();
}

int CustomPanel::getNumRows()
{
    return orders.size();
}

void CustomPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE may ask for rows past the end of the list, and getReference needs a valid index.
    if (! juce::isPositiveAndBelow (row, orders.size()))
        return;

    const auto& o = orders.getReference (row);

    // The line runs from 4 to width - 4, so a row of 8 pixels or less has none.
    if (width - 4 > 4)
    {
        g.setColour (palette::border);
        g.drawHorizontalLine (height - 1, 4.0f, (float) (width - 4));
    }

    g.setColour (palette::text);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText (localisedField (o, "formule"), 6, 4, width - 12, 18, juce::Justification::centredLeft, true);

    // The title comes first, else genre and tempo: "Trap" and 140 give "Trap 140". The trim drops
    // the stray space when one of the two is missing.
    auto subtitle = o["titre"].toString();
    if (subtitle.isEmpty())
        subtitle = (o["genre"].toString() + " " + o["bpm"].toString()).trim();

    auto second = o["date"].toString();
    if (subtitle.isNotEmpty())
        second += attributeSeparator + subtitle;

    const juce::Font small (11.5f, juce::Font::plain);
    g.setColour (palette::textDim);
    g.setFont (small);
    g.drawText (second, 6, 24, width / 2, 16, juce::Justification::centredLeft, true);

    // This one stage waits for the user, hence the bold, brighter status.
    const auto etape = o["etape"].toString();
    const bool yourTurn = etape == "validation";
    auto status = orderStatusLabel (etape);

    // Any text link is marked, even one that the opener refuses (an empty one, say).
    if (o["lien"].isString())
        status += "  >";

    g.setColour (yourTurn ? palette::accentLight : palette::textDim);
    g.setFont (yourTurn ? juce::Font (11.5f, juce::Font::bold) : small);
    // Right-aligned to end 6 pixels before the edge: in a row 300 wide it covers 150 to 294.
    g.drawText (status, width / 2, 24, width / 2 - 6, 16, juce::Justification::centredRight, true);
}

void CustomPanel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, orders.size()))
        return;

    const auto page = orderPage (orders.getReference (row));

    // An order without an openable page ignores the click.
    if (page.isNotEmpty())
        openInBrowser (page);
}
