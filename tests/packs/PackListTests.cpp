// The main view's pack lists against the stand-in: filtering, searching and sorting into the
// grid, the selection, the filter bar's refill, and covers through the cache.
#include "PackViewFixture.h"
#include "views/LibraryView.h"
#include "views/CoverLoader.h"

#include <zlib.h>

#include <algorithm>
#include <iostream>

using namespace pack_views;
using testing_support::pumpUntil;
using testing_support::pumpFor;

namespace
{
    // The object made here is reference counted and the returned var holds it, so nothing needs
    // deleting. A field the tests want the view to read from a scripted catalogue has to be set
    // here as well.
    juce::var packJson (const StorePack& p)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", p.id);
        o->setProperty ("nom", p.nom);
        o->setProperty ("bpm", p.bpm);
        o->setProperty ("tonalite", p.tonalite);
        o->setProperty ("langue", p.langue);
        o->setProperty ("genre", p.genre);
        o->setProperty ("image", p.image);
        o->setProperty ("accroche", p.accroche);
        o->setProperty ("prix", p.prix);
        o->setProperty ("prix_actuel", p.prix_actuel);
        o->setProperty ("gratuit", p.gratuit);
        o->setProperty ("possede", p.possede);
        o->setProperty ("nouveau", p.nouveau);
        return juce::var (o);
    }

    // Builds the body {"packs": [...]} on a single line. The rows keep the order given, which is
    // the order the tests expect wherever no sort is chosen.
    std::string catalogueBody (const juce::Array<StorePack>& rows)
    {
        juce::Array<juce::var> list;

        for (const auto& row : rows)
            list.add (packJson (row));

        auto* root = new juce::DynamicObject();
        root->setProperty ("packs", list);
        return juce::JSON::toString (juce::var (root), true).toStdString();
    }

    // A catalogue row with just the fields that the filters and sorts look at. The image is
    // emptied so that these rows ask for no cover, and both prices are the same so that a row has
    // one price to sort by.
    StorePack row (const juce::String& id, const juce::String& genre, const juce::String& key, const juce::String& langue,
                   const juce::String& bpm, double price, const juce::String& nom = {})
    {
        auto p = makePack (id, nom, bpm);
        p.image = {};
        p.genre = genre;
        p.tonalite = key;
        p.langue = langue;
        p.prix = p.prix_actuel = price;
        return p;
    }

    // Keeps the order, so comparing two of these lists checks the sorting as well as which packs
    // passed.
    juce::StringArray idsOf (const juce::Array<StorePack>& rows)
    {
        juce::StringArray ids;

        for (const auto& r : rows)
            ids.add (r.id);

        return ids;
    }

    /** A PNG of exactly `size` bytes: a 1x1 picture padded by a text chunk. */
    std::string pngOfSize (std::size_t size)
    {
        juce::Image pixel (juce::Image::RGB, 1, 1, true);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (pixel, out);
        std::string png ((const char*) out.getData(), out.getDataSize());

        // A PNG ends with its IEND chunk, which has no data and takes 12 bytes: length, type and
        // checksum, four each. The padding has to go in front of it.
        const auto iend = png.size() - 12;
        // The new chunk needs 12 bytes of its own besides its data. If the bare picture took 70
        // bytes and 100 were wanted, the data would be 18 bytes and the whole chunk 30. These are
        // unsigned numbers, so size must exceed the bare picture by at least 14, or the
        // subtractions wrap.
        const auto padding = size - png.size() - 12;
        // A text chunk's data is a keyword, a zero byte and the text. The explicit length 2 keeps
        // the zero byte, which a plain literal would lose, and those two bytes come off the
        // filler.
        std::string chunk = "tEXt" + std::string ("c\0", 2) + std::string (padding - 2, 'x');
        // The checksum of a PNG chunk covers its type and data but not its length, so it is taken
        // before the length is put in front.
        const auto crc = crc32 (0, (const Bytef*) chunk.data(), (uInt) chunk.size());
        // PNG stores its numbers with the highest byte first, whatever the machine's own order.
        const auto be = [] (std::uint32_t v) { return std::string { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; };
        png.insert (iend, be ((std::uint32_t) padding) + chunk + be ((std::uint32_t) crc));
        EXPECT_EQ (png.size(), size);
        return png;
    }

    // The parent folder may not exist yet, and writing would fail without it. Earlier contents of
    // the file are replaced.
    void writeFile (const juce::File& file, const std::string& bytes)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data(), bytes.size());
    }

    class PackListTest : public ServiceTest
    {
    protected:
        // The view is built on the fixture's processor and has requests running against its
        // service, so it goes before the base class takes the fixture down.
        void TearDown() override
        {
            view.reset();
            ServiceTest::TearDown();
        }

        // The token is set before the view is built, because the view starts asking for its lists
        // by itself. The reference returned holds until the view is reset or another one is
        // opened.
        LibraryView& openView (const juce::String& token = {})
        {
            processor->client.token = token;
            // The new view is built before the old one is let go, so a test that opens several
            // resets the view first to keep them from overlapping.
            view = std::make_unique<LibraryView> (*processor, [] {});
            view->setSize (1100, 660);
            return *view;
        }

        /** The view's store with this catalogue in it. */
        LibraryView& storeWith (const juce::Array<StorePack>& rows)
        {
            // Scripted before the view opens, since the view's first request should already get
            // this catalogue.
            service->script ("catalogue", { 200, catalogueBody (rows) });
            auto& v = openView();
            // Waits for the number of rows, not for their contents, so an empty catalogue would
            // pass at once. EXPECT is used because ASSERT cannot stand in a function that returns
            // a value.
            EXPECT_TRUE (pumpUntil ([&] { return v.storePacks.size() == rows.size(); }));
            return v;
        }

        std::unique_ptr<LibraryView> view;
    };

    // One setting of all the filter controls and the ids it should leave, in order. Language 1 is
    // all, 2 French and 3 English; sort 1 keeps the catalogue's order, 2 is by tempo, 3 by price
    // and 4 by name.
    struct FilterCase
    {
        const char* what;
        juce::String genre, key, search;
        int languageId, bpmMin, bpmMax, sortId;
        juce::StringArray expected;
    };
}

TEST_F (PackListTest, BeforeTheFirstReplyTheStoreIsEmptyAndSaysSo)
{
    const ScopedLanguage english (false);
    // The reply is held back for 800 ms, so the checks below see the view before its catalogue
    // arrives.
    service->script ("catalogue", { 0, {}, {}, 800 });
    auto& v = openView();

    EXPECT_TRUE (v.packGrid.shownPacks().isEmpty());
    EXPECT_EQ (v.packGrid.getEmptyText(), "No pack matches these filters.");
    EXPECT_TRUE (v.filterSignature.startsWith ("S"));
}

TEST_F (PackListTest, FiltersSearchAndSortNarrowTheGrid)
{
    const ScopedLanguage english (false);
    // Each row covers an edge: c has an empty tempo and d a tempo of 0, and both count as having
    // none; c is in both languages; a, c and e share a price; the names mix capitals with numbers
    // of one and two digits.
    auto& v = storeWith ({ row ("a", "house", "Am", "fr", "90-100", 4.99, "Pack 10"),
                           row ("b", "techno", "C", "en", "128", 0.0, "pack 2"),
                           row ("c", "house", "C", "fr_en", "", 4.99, "Alpha"),
                           row ("d", "afro_house", "Am", "fr", "0", 2.0, "Beta"),
                           row ("e", "house", "Dm", "en", "120", 4.99, "Pack 1") });

    // Every row's tempo 90 to 128: the thumbs sit one beyond each end.
    EXPECT_EQ (v.filterSignature, "Shouse,techno,afro_house|Am,C,Dm|90-128");

    // Tempo 95 to 120 keeps a, whose 90-100 overlaps it, and e at its upper end, but drops b at
    // 128. With 101 to 119 both a and e fall outside, while c and d stay for want of a tempo.
    // Natural order by name gives Alpha, Beta, Pack 1, pack 2, Pack 10.
    for (const auto& c : { FilterCase { "nothing chosen", {}, {}, {}, 1, 89, 129, 1, { "a", "b", "c", "d", "e" } },
                           FilterCase { "genre exact", "house", {}, {}, 1, 89, 129, 1, { "a", "c", "e" } },
                           FilterCase { "key exact", {}, "Am", {}, 1, 89, 129, 1, { "a", "d" } },
                           FilterCase { "language en", {}, {}, {}, 3, 89, 129, 1, { "b", "c", "e" } },
                           FilterCase { "language fr", {}, {}, {}, 2, 89, 129, 1, { "a", "c", "d" } },
                           FilterCase { "tempo overlaps", {}, {}, {}, 1, 95, 120, 1, { "a", "c", "d", "e" } },
                           FilterCase { "tempo misses the range", {}, {}, {}, 1, 101, 119, 1, { "c", "d" } },
                           FilterCase { "search trimmed", {}, {}, "  alpha ", 1, 89, 129, 1, { "c" } },
                           FilterCase { "search the genre label", {}, {}, "AFRO", 1, 89, 129, 1, { "d" } },
                           FilterCase { "search in capitals", {}, {}, "HOUSE", 1, 89, 129, 1, { "a", "c", "d", "e" } },
                           FilterCase { "by tempo, no tempo first", {}, {}, {}, 1, 89, 129, 2, { "c", "d", "a", "e", "b" } },
                           FilterCase { "by price, ties keep order", {}, {}, {}, 1, 89, 129, 3, { "b", "d", "a", "c", "e" } },
                           FilterCase { "by name, natural, any case", {}, {}, {}, 1, 89, 129, 4, { "c", "d", "e", "b", "a" } },
                           FilterCase { "nothing passes", "techno", "Am", {}, 1, 89, 129, 1, {} } })
    {
        // The controls are set without notifications, so the grid is not rebuilt on a half-set
        // combination; the single rebuildGrid() call below applies them together.
        v.filterBar.selectedGenre = c.genre;
        // Item 1 of the box is the choice of all keys and the keys follow from 2 in the
        // signature's order, so Am is 2, C is 3 and Dm is 4.
        v.filterBar.keyBox.setSelectedId (c.key.isEmpty() ? 1 : 2 + juce::StringArray ({ "Am", "C", "Dm" }).indexOf (c.key),
                                          juce::dontSendNotification);
        v.filterBar.languageBox.setSelectedId (c.languageId, juce::dontSendNotification);
        v.filterBar.bpmSlider.setMinAndMaxValues (c.bpmMin, c.bpmMax, juce::dontSendNotification);
        v.filterBar.sortBox.setSelectedId (c.sortId, juce::dontSendNotification);
        v.searchBox.setText (c.search, false);
        v.rebuildGrid();

        EXPECT_EQ (idsOf (v.packGrid.shownPacks()), c.expected) << c.what;
        // All cases share one view, so the selection carries over from the case before. It has to
        // be one of the rows now shown, or empty when there are none.
        EXPECT_TRUE (c.expected.isEmpty() ? v.packGrid.selectedId.isEmpty() : c.expected.contains (v.packGrid.selectedId)) << c.what;
        // The detail pane has to follow the selection, including to an empty pack when nothing
        // passes.
        EXPECT_EQ (v.storeDetail.shownPack().id, v.packGrid.selectedId) << c.what;
    }

    snapshot (v, "view-nothing-passes");
}

TEST_F (PackListTest, SelectionStaysWhileShownAndFallsBackToTheFirstRow)
{
    auto& v = storeWith ({ row ("a", "house", "Am", "fr", "120", 1), row ("b", "techno", "C", "en", "128", 2),
                           row ("c", "house", "C", "en", "124", 3) });

    // The release is handed straight to the tile component at the centre of the third tile, as a
    // single click without a drag. With no filter chosen, index 2 is row c.
    v.packGrid.tiles().mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                                  v.packGrid.tileBounds (2).getCentre().toFloat(), {}, 0, 0, 0, 0, 0,
                                                  &v.packGrid.tiles(), &v.packGrid.tiles(), {}, {}, {}, 1, false));
    ASSERT_EQ (v.packGrid.selectedId, "c");
    EXPECT_EQ (v.storeDetail.shownPack().id, "c");

    v.filterBar.selectGenre ("house");   // still shown: stays
    EXPECT_EQ (v.packGrid.selectedId, "c");

    v.filterBar.selectGenre ("techno");  // filtered out: the first passing row
    EXPECT_EQ (v.packGrid.selectedId, "b");
    EXPECT_EQ (v.storeDetail.shownPack().id, "b");

    // Absent from a new reply: the first row of the new order.
    settle();
    service->script ("catalogue", { 200, catalogueBody ({ row ("c", "house", "C", "en", "124", 3) }) });
    // The genre is cleared before the new reply comes. With "techno" still chosen, the reply's one
    // house pack would be filtered out and nothing could be selected.
    v.filterBar.selectGenre ({});
    v.refreshCatalogue();
    ASSERT_TRUE (pumpUntil ([&] { return v.storePacks.size() == 1; }));
    EXPECT_EQ (v.packGrid.selectedId, "c");
    EXPECT_EQ (v.storeDetail.shownPack().id, "c");
}

TEST_F (PackListTest, OptionsAreRefilledOnlyWhenTheirSignatureChangesAndStartNoRebuild)
{
    auto& v = storeWith ({ row ("a", "house", "Am", "fr", "120", 1), row ("b", "techno", "C", "en", "", 2) });

    int reports = 0;
    // Replaces the view's own callback with one that counts and still rebuilds, so the bar keeps
    // working while its reports are counted.
    v.filterBar.onChanged = [&] { ++reports; v.rebuildGrid(); };
    // Chip 0 stands for all genres and the genres follow, so this is the chip of the first genre.
    // The pointer is kept to tell whether the bar made new chips.
    const auto* firstChip = v.filterBar.chips[1];

    // Typing refills nothing: the same chips stay.
    for (const auto* text : { "h", "ho", "hou" })
    {
        // The true asks for a change message. The text editor posts it, so the message loop has to
        // run for a moment before the view reacts.
        v.searchBox.setText (text, true);
        testing_support::pumpFor (20);
        EXPECT_EQ (v.filterBar.chips[1], firstChip);
    }

    // A new list of genres refills the bar without reporting a change, and the callback stays.
    settle();
    // Techno and key C go, pop and G come, so the signature differs and the bar has to refill.
    service->script ("catalogue", { 200, catalogueBody ({ row ("a", "house", "Am", "fr", "120", 1), row ("d", "pop", "G", "fr", "", 1) }) });
    v.refreshCatalogue();
    ASSERT_TRUE (pumpUntil ([&] { return v.filterSignature.contains ("pop"); }));
    EXPECT_EQ (reports, 0);
    // The chip for all genres, then house and pop.
    EXPECT_EQ (v.filterBar.chips.size(), 3);
    ASSERT_TRUE (v.filterBar.onChanged != nullptr);

    // A mode switch changes the signature's first letter, so it refills too.
    v.setMode (false);
    EXPECT_TRUE (v.filterSignature.startsWith ("L"));
    // My library holds no packs here, so the genre and key parts are empty and the tempo range
    // falls back to 60-180.
    EXPECT_EQ (v.filterSignature, "L||60-180");
    EXPECT_EQ (reports, 0);

    // No genre was chosen before, so this picks the same value again. It still counts as one
    // report, which also shows that the callback survived both refills.
    v.filterBar.selectGenre ({});
    EXPECT_EQ (reports, 1);
}

TEST_F (PackListTest, LibraryRowsTakeTheHookAndTheNewMarkFromTheStore)
{
    const ScopedLanguage english (false);
    const auto email = std::string ("lists@example.com");
    const auto token = service->issueToken (email);
    ASSERT_TRUE (service->setOwned (email, "echo-park"));
    ASSERT_TRUE (service->setOwned (email, "nuit-blanche"));

    auto& v = openView (token);
    // The two lists come from separate requests and either may arrive first, so both are awaited.
    ASSERT_TRUE (pumpUntil ([&] { return v.ownedPacks.size() == 2 && v.storePacks.size() == 4; }));
    // The library is asked for again now that the store's list is there to take the hook and the
    // new mark from.
    v.refreshLibrary();
    ASSERT_TRUE (pumpUntil ([&] { return v.ownedPacks.getReference (0).accroche.isNotEmpty(); }));

    // The hook and the new mark must equal the store's. The version is filled in, while the
    // extract is empty and the price is 0, as the pack is already owned.
    for (const auto& owned : v.ownedPacks)
    {
        const auto store = find (v.storePacks, owned.id);
        EXPECT_TRUE (owned.possede);
        EXPECT_EQ (owned.accroche, store.accroche);
        EXPECT_EQ (owned.nouveau, store.nouveau);
        EXPECT_TRUE (owned.version.isNotEmpty());
        EXPECT_TRUE (owned.extrait.isEmpty());
        EXPECT_EQ (owned.prix_actuel, 0.0);
    }

    // The text for an empty grid is set by the mode, even while the grid shows packs.
    EXPECT_EQ (v.packGrid.getEmptyText(), "Your packs appear here once you buy or download them. Have a look at the Store.");

    // A catalogue reply while My library shows still replaces the store's list.
    settle();
    service->script ("catalogue", { 200, catalogueBody ({ row ("x", "house", "Am", "fr", "120", 1) }) });
    v.refreshCatalogue();
    ASSERT_TRUE (pumpUntil ([&] { return v.storePacks.size() == 1; }));
    // The store's list has shrunk to one pack, but the grid still shows the two owned ones.
    EXPECT_EQ (v.packGrid.shownPacks().size(), 2);

    // The owned packs' covers must still arrive although the store's list no longer names those
    // packs.
    ASSERT_TRUE (pumpUntil ([&] { return v.coverImages.size() >= 2 && v.coverImages["echo-park"].isValid(); }));
    snapshot (v, "view-library");
}

TEST_F (PackListTest, AFailedCoverIsNotRequestedAgainWhileTheViewLives)
{
    const auto route = std::string ("media/echo-park/cover.png");
    // The type is given as HTML too, as a server's error page would be.
    service->script (route, { 404, "<html>Not here</html>", "text/html" });
    auto& v = openView();
    // The count of 4 includes the cover that fails: a pack gets its entry whether or not a picture
    // came. Waiting for another pack's picture shows that loading works at all.
    ASSERT_TRUE (pumpUntil ([&] { return v.coverImages.size() == 4 && v.coverImages["golden-hour"].isValid(); }));
    ASSERT_TRUE (pumpUntil ([&] { return service->requests (route).size() == 1; }));

    // Each new catalogue reply names the same cover addresses again, which gives the view two
    // occasions to repeat the failed request.
    for (int i = 0; i < 2; ++i)
    {
        v.refreshCatalogue();
        settle();
    }

    // Leaves time for a repeated request to reach the service before they are counted.
    pumpFor (200);
    EXPECT_EQ (service->requests (route).size(), 1u);
    EXPECT_FALSE (v.coverImages["echo-park"].isValid());
    EXPECT_EQ (service->requests ("media/golden-hour/cover.png").size(), 1u);
    // The error page must not have been written to the cache either, or a later view would find it
    // there.
    EXPECT_FALSE (CoverLoader::cacheFileFor (find (v.storePacks, "echo-park").image).exists());
}

//==============================================================================
TEST (CoverCache, FileIsNamedByTheAddressHash)
{
    const juce::String address ("http://127.0.0.1/media/a/cover.png");
    // The hash is worked out here on its own, so a change of the file naming shows up; covers
    // already on disk would no longer be found under new names. Each step multiplies by 101 and
    // adds the character: "ab" gives 97 * 101 + 98 = 9895. The sum is unsigned, so it wraps for
    // long addresses.
    juce::uint64 h = 0;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        h = h * 101 + (juce::uint64) *p;

    const auto file = CoverLoader::cacheFileFor (address);
    EXPECT_EQ (file.getFileName(), juce::String::toHexString ((juce::int64) h) + ".img");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "covers");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFileName(), "Caches");
}

TEST_F (ServiceTest, CoverCacheKeepsOnlyPicturesServedWholeAndRefetchesBadFiles)
{
    // What lies in the cache file before, what the service answers, and what should follow:
    // whether a request goes out, whether a picture comes back and what the file holds at the end.
    struct Case
    {
        const char* what;
        std::string cached;       // the cache file before; empty: none
        int status;
        std::string served;
        bool fetched, decoded;
        std::string storedAfter;  // empty: no file
    };

    // These sizes sit on either side of two limits that differ by one byte: a cached file is used
    // from 100 bytes, but a served picture is stored only above 100. The 150-byte picture differs
    // from the cached ones, so the stored bytes tell which of the two was kept.
    const auto png99 = pngOfSize (99), png100 = pngOfSize (100), png101 = pngOfSize (101), png150 = pngOfSize (150);
    const std::string errorPage = "<html><body><h1>404 Not Found</h1><p>The requested cover was not found on this server.</p></body></html>";
    // The page has to be longer than 100 bytes, so that the size limits cannot be what turns it
    // away and the status or the decoding has to.
    ASSERT_GT (errorPage.size(), 100u);

    // The last two cases start from a file that is long enough but no picture. It has to be
    // replaced by a good reply, and removed when the reply is no better.
    for (const auto& c : { Case { "100 bytes: decoded, not stored", {}, 200, png100, true, true, {} },
                           Case { "101 bytes: stored", {}, 200, png101, true, true, png101 },
                           Case { "cached 99 bytes: fetched again", png99, 200, png150, true, true, png150 },
                           Case { "cached 100 bytes: used", png100, 200, png150, false, true, png100 },
                           Case { "an error page", {}, 404, errorPage, true, false, {} },
                           Case { "a picture under an error status", {}, 500, png150, true, false, {} },
                           Case { "a 200 that is no picture", {}, 200, errorPage, true, false, {} },
                           Case { "a cached file that is no picture", errorPage, 200, png101, true, true, png101 },
                           Case { "a cached file that is no picture, and none served", errorPage, 404, errorPage, true, false, {} } })
    {
        // The requests are counted per case, so those of the case before are dropped.
        service->clearRequests();
        const auto route = std::string ("media/golden-hour/cover.png");
        service->script (route, { c.status, c.served, "image/png" });

        const juce::URL address (juce::String (service->rootUrl()) + "/" + route);
        // Each case gets its own file, named by the lower-case letters of its description. The
        // digits are dropped, so two descriptions that differ only in numbers would share a file.
        const auto file = home.folder().getChildFile ("cover-" + juce::String (c.what).retainCharacters ("abcdefghijklmnopqrstuvwxyz") + ".img");

        if (! c.cached.empty())
            writeFile (file, c.cached);

        CoverLoader loader { processor->client };
        juce::Image image;
        bool done = false;
        loader.load (address.toString (false), file, [&] (juce::Image loaded) { image = loaded; done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << c.what;

        EXPECT_EQ (service->requests (route).size(), c.fetched ? 1u : 0u) << c.what;
        EXPECT_EQ (image.isValid(), c.decoded) << c.what;

        juce::MemoryBlock stored;
        // A missing file leaves the block empty, which is what an empty storedAfter is compared
        // with.
        file.loadFileAsData (stored);
        EXPECT_EQ (std::string ((const char*) stored.getData(), stored.getSize()), c.storedAfter) << c.what;
        service->clearScripts();
    }

    // A body cut short, and one far larger than any cover: neither is a cover, neither is kept.
    for (const auto& reply : { standin::Reply { 200, png150, "image/png", 0, false, std::size_t (60) },
                               standin::Reply { 200, std::string ((size_t) 17 << 20, 'x'), "image/png" } })
    {
        const auto route = std::string ("media/golden-hour/cover.png");
        // The first reply is the 150-byte picture cut off after 60 bytes. The second is 17 << 20 =
        // 17,825,792 bytes of filler under a picture's content type.
        service->script (route, reply);
        const auto file = home.folder().getChildFile ("hostile.img");

        CoverLoader loader { processor->client };
        // Starts as true, so that only the callback can turn it into the expected false.
        bool done = false, decoded = true;
        loader.load (juce::String (service->rootUrl()) + "/" + route, file, [&] (juce::Image image) { decoded = image.isValid(); done = true; });
        // The wait is longer than elsewhere to leave time for the large body.
        ASSERT_TRUE (pumpUntil ([&] { return done; }, 20000));
        EXPECT_FALSE (decoded);
        EXPECT_FALSE (file.exists());
        service->clearScripts();
    }
}

TEST_F (ServiceTest, SlowCoversGiveUpAtTheirDeadlineAndTheOthersStillArrive)
{
    // Three covers trickle in at 150 bytes a second, above the low-speed cut-off, so only the
    // fetch's own deadline (shortened here) ends them. They take every fetch slot first; seven
    // good covers wait behind them, the last three of them in the cache.
    constexpr int deadlineMs = 3000;
    // Set before the first load, so that it applies to all the fetches below.
    processor->client.coverDeadlineMs = deadlineMs;
    // At 150 bytes a second, 2000 bytes would take over 13 seconds, far beyond the 3-second
    // deadline.
    const auto picture = pngOfSize (2000);
    const auto root = juce::String (service->rootUrl());

    struct Cover
    {
        bool slow, cached, done = false, decoded = false;
        double arrivedMs = 0;
        juce::File file;
    };

    // Declared before the loader, so it outlives it; the callbacks write into its elements.
    std::vector<Cover> covers;
    CoverLoader loader { processor->client };
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // The vector is filled completely before the first load. The callbacks keep references to its
    // elements, and a later push_back could move them. Covers 0 to 2 are slow, 3 to 6 are good but
    // must be fetched, and 7 to 9 are in the cache.
    for (int i = 0; i < 10; ++i)
        covers.push_back ({ i < 3, i >= 7 });

    for (int i = 0; i < 10; ++i)
    {
        const auto route = "media/cover-" + std::to_string (i) + "/cover.png";
        standin::Reply reply { 200, picture, "image/png" };
        reply.bytesPerSecond = covers[(size_t) i].slow ? 150 : 0;
        service->script (route, reply);

        auto& cover = covers[(size_t) i];
        cover.file = home.folder().getChildFile ("slow-" + juce::String (i) + ".img");

        if (cover.cached)
            writeFile (cover.file, picture);
        // The cover is captured by reference, so the result lands in its own element, and the
        // start time by value.
        loader.load (root + "/" + juce::String (route), cover.file, [&cover, started] (juce::Image image)
        {
            cover.done = true;
            cover.decoded = image.isValid();
            cover.arrivedMs = juce::Time::getMillisecondCounterHiRes() - started;
        });
    }

    ASSERT_TRUE (pumpUntil ([&] { return std::all_of (covers.begin(), covers.end(), [] (const Cover& c) { return c.done; }); },
                            deadlineMs + 10000));

    for (size_t i = 0; i < covers.size(); ++i)
    {
        const auto& cover = covers[i];
        std::cout << "cover " << i << (cover.slow ? " (slow)" : "") << ": " << (int) cover.arrivedMs << " ms\n";
        EXPECT_EQ (cover.decoded, ! cover.slow) << i;
        // For a slow cover this also shows that the bytes received before the deadline were not
        // kept as a file.
        EXPECT_EQ (cover.file.existsAsFile(), ! cover.slow) << i;

        // The slow ones end at their deadline, not before; the good ones come as soon as they
        // free their slots, and those in the cache do not wait for them at all.
        if (cover.slow)
            EXPECT_GE (cover.arrivedMs, deadlineMs - 100) << i;

        // Cached covers get one second, the rest 6 seconds: the deadline plus 3 for the good ones
        // to follow. A slow cover that ran to its end at over 13 seconds would fail this.
        EXPECT_LT (cover.arrivedMs, cover.cached ? 1000 : deadlineMs + 3000) << i;
    }
}

TEST_F (ServiceTest, ALoaderThatGoesGivesItsFetchSlotsToTheNext)
{
    // A view's loader goes while its three slow covers hold every fetch slot, as at a language
    // switch; the next loader's covers need not wait for their deadline.
    const auto picture = pngOfSize (2000);
    const auto root = juce::String (service->rootUrl());
    // Held by pointer so that it can go in the middle of the test, while its fetches are running.
    auto first = std::make_unique<CoverLoader> (processor->client);

    for (int i = 0; i < 3; ++i)
    {
        const auto route = "media/slow-" + std::to_string (i) + "/cover.png";
        standin::Reply reply { 200, picture, "image/png" };
        reply.bytesPerSecond = 150;
        service->script (route, reply);
        // The callback is itself a check: the loader goes before a result is due, so any call is a
        // failure.
        first->load (root + "/" + juce::String (route), home.folder().getChildFile ("gone-" + juce::String (i) + ".img"),
                     [] (juce::Image) { ADD_FAILURE() << "a result of a loader that went"; });
    }

    // Once the third request has reached the service, the slow covers hold the slots and the
    // loader can go.
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("media/slow-2/cover.png").size() == 1; }));
    first.reset();

    CoverLoader next { processor->client };
    int arrived = 0;
    // The clock starts after the first loader has gone, so only the next one's wait is measured.
    const auto started = juce::Time::getMillisecondCounter();

    for (int i = 0; i < 3; ++i)
    {
        const auto route = "media/next-" + std::to_string (i) + "/cover.png";
        service->script (route, { 200, picture, "image/png" });
        next.load (root + "/" + juce::String (route), home.folder().getChildFile ("next-" + juce::String (i) + ".img"),
                   [&] (juce::Image image) { arrived += image.isValid() ? 1 : 0; });
    }

    // The wait is much longer than the limit checked below, so covers that come late are reported
    // by their time and not just as missing.
    ASSERT_TRUE (pumpUntil ([&] { return arrived == 3; }, 15000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    // Gives a late result of the first loader the chance to arrive and fail the test.
    pumpFor (300);
}

TEST_F (ServiceTest, CoversComeOnlyFromWebAddresses)
{
    CoverLoader loader { processor->client };

    // A local file, a scheme other than the web's, a bare path, an empty address and a web address
    // without a host.
    for (const auto* address : { "file:///etc/hostname", "ftp://127.0.0.1/cover.png", "/etc/hostname", "", "http://" })
    {
        bool done = false;
        // Starts at -1, so the 0 checked below must have come from the callback.
        int status = -1;
        juce::MemoryBlock bytes;
        processor->client.fetchCover (address, [&] (int s, juce::MemoryBlock b) { status = s; bytes = b; done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; })) << address;
        EXPECT_EQ (status, 0) << address;
        EXPECT_TRUE (bytes.isEmpty()) << address;

        // Loading from such an address gives no picture.
        bool loaded = false;
        // The flag turns true only for an invalid image. A picture would leave it false, and the
        // wait would run out.
        loader.load (address, home.folder().getChildFile ("none.img"), [&] (juce::Image image) { loaded = ! image.isValid(); });
        ASSERT_TRUE (pumpUntil ([&] { return loaded; })) << address;
    }

    // The service must not have seen a request for any of these addresses, neither from the client
    // nor from the loader.
    EXPECT_TRUE (service->requests().empty());
}

TEST_F (ServiceTest, ViewGoesAtOnceWhileCoversHang)
{
    // Every cover of the catalogue hangs for far longer than the view lives.
    for (const auto* id : { "nuit-blanche", "golden-hour", "echo-park", "premiers-pas" })
        service->script (std::string ("media/") + id + "/cover.png", { 0, {}, {}, 8000 });

    auto view = std::make_unique<LibraryView> (*processor, [] {});
    // Entries exist for all four packs while their covers still hang, so an entry does not mean
    // that a picture is there.
    ASSERT_TRUE (pumpUntil ([&] { return view->coverImages.size() == 4; }));
    // Makes sure that work is really under way before the view goes: either a request has reached
    // the service or all four jobs are pending.
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("media/golden-hour/cover.png").empty() == false
                                         || view->coverLoader.pendingJobs() == 4; }, 3000));

    const auto started = juce::Time::getMillisecondCounter();
    view.reset();
    // The covers hang for 8 seconds, so a destructor that waited for them would break this limit.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
    // Runs the messages still queued, so that one reaching for the view that has gone would show
    // up here.
    testing_support::pumpFor (100);
}

TEST_F (PackListTest, HostileTemposLeaveTheTempoFilterSaneAndEveryPackShown)
{
    // Numbers at the edge of int, beyond it and beyond 64 bits, alone and at either end of a
    // range, and one negative. The filter's thumbs sit one beyond the packs' tempos, so even
    // 2147483647, which fits an int, has no room for that step.
    for (const auto* tempo : { "2147483647", "99999999999-1", "1-99999999999", "99999999999999999999999",
                               "-2147483648", "2147483646-2147483647" })
    {
        auto& v = storeWith ({ row ("hostile", "house", "Am", "fr", tempo, 5),
                               row ("plain", "house", "C", "en", "120", 5),
                               row ("none", "pop", "C", "en", "", 5) });
        settle();

        const auto& slider = v.filterBar.bpmSlider;
        EXPECT_LE (slider.getMinimum(), slider.getMaximum()) << tempo;
        // Both thumbs have to rest at the ends, which is the setting that filters nothing out.
        EXPECT_EQ (slider.getMinValue(), slider.getMinimum()) << tempo;
        EXPECT_EQ (slider.getMaxValue(), slider.getMaximum()) << tempo;
        EXPECT_EQ (v.filterBar.bpmLabel.getText(),
                   "BPM " + juce::String ((int) slider.getMinimum()) + "-" + juce::String ((int) slider.getMaximum())) << tempo;
        // A double dash would mean that the upper number is negative, as after an overflow.
        EXPECT_FALSE (v.filterBar.bpmLabel.getText().contains ("--")) << tempo;

        const auto selection = v.filterBar.getSelection();
        EXPECT_LE (selection.bpmMin, selection.bpmMax) << tempo;
        EXPECT_EQ (idsOf (v.packGrid.shownPacks()), juce::StringArray ("hostile", "plain", "none")) << tempo;

        // The view goes before its script is cleared, and the next round opens a fresh one with
        // its own tempo range.
        view.reset();
        service->clearScripts();
    }
}

//==============================================================================
namespace
{
    /** Packs whose covers are the stand-in's own addresses, which nothing answers unless scripted. */
    juce::Array<StorePack> packsWithCovers (int count, const std::string& root)
    {
        // Pack number i has the id "p" plus i and its cover under the same name, so a test can
        // script "media/p3/cover.png" and recognise the pack in the request.
        juce::Array<StorePack> rows;

        for (int i = 0; i < count; ++i)
        {
            auto p = makePack ("p" + juce::String (i));
            p.image = juce::String (root) + "/media/p" + juce::String (i) + "/cover.png";
            p.prix = p.prix_actuel = 9.9;
            rows.add (p);
        }

        return rows;
    }

    // The pack ids of the requests under media/, in the order in which the service lists them.
    // "media/" is 6 characters, so in "media/p12/cover.png" the next slash is at 9 and the 3
    // characters from 6 on give "p12". An extract under media/ would be counted too.
    std::vector<std::string> coverRequests (const standin::StandIn& service)
    {
        std::vector<std::string> ids;

        for (const auto& request : service.requests())
            if (request.route.rfind ("media/", 0) == 0)
                ids.push_back (request.route.substr (6, request.route.find ('/', 6) - 6));

        return ids;
    }

    // Hands the release straight to the tile component. The press has the same place and time, so
    // it is a plain click and not a drag. The index counts the tiles as shown, after filtering and
    // sorting.
    void clickTile (PackGrid& grid, int index)
    {
        auto& tiles = grid.tiles();
        const auto at = grid.tileBounds (index).getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        tiles.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {},
                                         juce::MouseInputSource::defaultPressure, 0, 0, 0, 0,
                                         &tiles, &tiles, now, at, now, 1, false));
    }
}

TEST_F (PackListTest, ClicksAndPurchasesLeaveAtOnceWhileCoversHang)
{
    // Eight covers that answer only long after the user has acted.
    const auto rows = packsWithCovers (8, service->rootUrl());

    // Held for 6 seconds, longer than the 4-second waits below, so a request that queued behind a
    // cover would miss them.
    for (const auto& p : rows)
        service->script ("media/" + p.id.toStdString() + "/cover.png", { 0, {}, {}, 6000 });

    service->script ("catalogue", { 200, catalogueBody (rows) });
    auto& v = openView (service->issueToken ("hang@example.com"));
    // With a token the view can open on My library, so the store is chosen explicitly.
    v.setMode (true);
    ASSERT_TRUE (pumpUntil ([&] { return v.storePacks.size() == rows.size(); }));
    // The click must come while every fetch slot is taken, otherwise the test would show nothing.
    ASSERT_TRUE (pumpUntil ([&] { return coverRequests (*service).size() >= (size_t) LibraryClient::coverFetchesAtOnce; }));
    pumpFor (100);

    // The list and a pack's contents are asked for on the same route; a request for contents is
    // told apart by its id parameter.
    const auto contentsOf = [&] (const juce::String& id)
    {
        for (const auto& request : service->requests ("catalogue"))
            if (request.param ("id") == id.toStdString())
                return true;

        return false;
    };

    // A click on a tile asks for its pack's contents.
    const auto clicked = juce::Time::getMillisecondCounterHiRes();
    // Not the first tile, because the first pack is selected without a click and its contents may
    // have been asked for already.
    clickTile (v.packGrid, 5);
    ASSERT_TRUE (pumpUntil ([&] { return contentsOf ("p5"); }, 4000)) << "the contents waited for the covers";
    const auto contentsMs = juce::Time::getMillisecondCounterHiRes() - clicked;

    // Buy: the purchase goes out as well.
    const auto bought = juce::Time::getMillisecondCounterHiRes();
    // The button posts its click, so the time measured includes one pass through the message loop.
    v.storeDetail.actionButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return service->requests ("acheter").size() == 1; }, 4000)) << "the purchase waited for the covers";
    const auto buyMs = juce::Time::getMillisecondCounterHiRes() - bought;

    std::cout << "with 8 covers hanging: contents asked " << contentsMs << " ms after the click, purchase "
              << buyMs << " ms after Buy" << std::endl;

    // Bounded for a loaded machine; the goal is 100 ms.
    EXPECT_LT (contentsMs, 1000.0);
    EXPECT_LT (buyMs, 1000.0);
    // Still no more cover requests than slots, so the contents and the purchase went out beside
    // the hanging covers and not because these had ended.
    EXPECT_LE (coverRequests (*service).size(), (size_t) LibraryClient::coverFetchesAtOnce);
}

TEST_F (PackListTest, CoversOfTheTilesInViewComeFirst)
{
    // The first covers asked for take a while, so that the rest wait behind them.
    const auto rows = packsWithCovers (60, service->rootUrl());

    // Holds every fetch slot for 1.5 seconds, which is the time the test has to scroll before the
    // next cover is chosen.
    for (int i = 0; i < LibraryClient::coverFetchesAtOnce; ++i)
        service->script ("media/p" + std::to_string (i) + "/cover.png", { 0, {}, {}, 1500 });

    auto& v = storeWith (rows);
    v.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return coverRequests (*service).size() >= (size_t) LibraryClient::coverFetchesAtOnce; }));

    // The user scrolls to the end of the list meanwhile.
    auto* viewport = dynamic_cast<juce::Viewport*> (v.packGrid.getChildComponent (0));
    ASSERT_NE (viewport, nullptr);
    // The position lies beyond the end and the viewport limits it, which leaves the last row of
    // tiles in view.
    viewport->setViewPosition (0, v.packGrid.tiles().getHeight());
    const auto inView = v.packGrid.idsInView();
    // The loop below leaves out two of the tiles in view, so with at least four it checks two or
    // more.
    ASSERT_GE (inView.size(), 4);
    ASSERT_TRUE (inView.contains ("p59"));

    ASSERT_TRUE (pumpUntil ([&] { return coverRequests (*service).size() == rows.size(); }, 20000));
    // With 8 tiles in view and three slots, requests 3 to 8 are checked. The last two places are
    // left out, since fetches running side by side need not reach the service in strict order.
    const auto order = coverRequests (*service);

    // Three at a time: the ones in view follow the first three, before any other.
    for (int i = 0; i < inView.size() - 2; ++i)
        EXPECT_TRUE (inView.contains (order[(size_t) (LibraryClient::coverFetchesAtOnce + i)]))
            << "request " << LibraryClient::coverFetchesAtOnce + i << " was " << order[(size_t) (LibraryClient::coverFetchesAtOnce + i)];
}

TEST_F (PackListTest, ACoverArrivingRedrawsOnlyThePicture)
{
    // The preview plays through the processor's transport, which has to be prepared before it can
    // run.
    processor->prepareToPlay (44100.0, 1024);

    // The demo store's first pack, and the first of an account that owns two packs.
    for (const auto* first : { "nuit-blanche", "golden-hour" })
    {
        const bool library = juce::String (first) == "golden-hour";
        SCOPED_TRACE (library ? "My library" : "store");
        // The old view goes first, so that its loader is no longer at work when the requests and
        // the cache are cleared.
        view.reset();
        processor->stopPreview();
        service->clearRequests();
        // Any address leads to the covers folder. It is emptied because a cached cover would
        // appear at once and leave no time in which it is awaited.
        CoverLoader::cacheFileFor ("any").getParentDirectory().deleteRecursively();

        juce::String token;

        if (library)
        {
            token = service->issueToken ("cover@example.com");
            service->setOwned (token.toStdString(), "golden-hour");
            service->setOwned (token.toStdString(), "echo-park");
        }

        // The first pack's cover comes well after its contents and its extract.
        const auto coverRoute = "media/" + std::string (first) + "/cover.png";
        service->script (coverRoute, { 0, {}, {}, 1500 });
        auto& v = openView (token);
        // Without a token the view opens on the store, with this account on My library.
        ASSERT_EQ (v.storeMode, ! library);

        juce::Component& pane = library ? (juce::Component&) v.soundsPanel : (juce::Component&) v.storeDetail;
        const juce::Rectangle<int> coverArea (16, 16, library ? 64 : 88, library ? 64 : 88);

        // Everything but the cover has to be in place first. In the store that includes an enabled
        // preview button, as it is pressed below.
        ASSERT_TRUE (pumpUntil ([&]
        {
            return library ? v.soundsPanel.pack.id == first && ! v.soundsPanel.sounds.isEmpty()
                           : v.storeDetail.shownPack().id == first && ! v.storeDetail.rows().isEmpty()
                                 && v.storeDetail.preview().isEnabled();
        }));
        // If the cover had come already, the comparison of before and after would mean nothing.
        ASSERT_FALSE (v.coverImages[first].isValid());
        // More than half of the area must show the placeholder: over 3872 of the store's 88 x 88
        // pixels, or over 2048 of the library's 64 x 64.
        EXPECT_GT (countPixels (snapshot (pane, juce::String ("cover-awaited-") + first), coverArea, palette::coverPlaceholder, 8),
                   coverArea.getWidth() * coverArea.getHeight() / 2);

        // What the user started before the cover came.
        if (library)
            v.soundsPanel.table.selectRow (1);
        else
            v.storeDetail.preview().triggerClick();

        ASSERT_TRUE (pumpUntil ([&] { return library || processor->transport.isPlaying(); }, 2000));
        // Taken after the user's action and before the cover comes, to compare with the pane
        // afterwards.
        const auto rowsBefore = library ? v.soundsPanel.rows.size() : v.storeDetail.rows().size();

        ASSERT_TRUE (pumpUntil ([&] { return v.coverImages[first].isValid(); }, 5000));
        // Time for a reload set off by the cover to send its request and change the rows.
        pumpFor (300);

        // The picture is there, and nothing else was started again.
        EXPECT_LT (countPixels (snapshot (pane, juce::String ("cover-arrived-") + first), coverArea, palette::coverPlaceholder, 8),
                   coverArea.getWidth() * coverArea.getHeight() / 10);

        size_t contents = 0;

        // My library asks for contents on "pack" and the store on "catalogue" with an id. Exactly
        // one such request may exist for this pack, the one made before its cover came.
        for (const auto& request : service->requests (library ? "pack" : "catalogue"))
            contents += request.param ("id") == first ? 1 : 0;

        EXPECT_EQ (contents, 1u);

        // A pane filled again could have the same number of rows, so the row chosen by the user
        // must still be selected as well.
        if (library)
        {
            EXPECT_EQ (v.soundsPanel.rows.size(), rowsBefore);
            EXPECT_TRUE (v.soundsPanel.table.isRowSelected (1));
        }
        else
        {
            // The preview must still be playing, and its extract must have been fetched once, so
            // it was not stopped and started again.
            EXPECT_EQ (v.storeDetail.rows().size(), rowsBefore);
            EXPECT_TRUE (processor->transport.isPlaying());
            EXPECT_EQ (service->requests ("media/" + std::string (first) + "/extrait.mp3").size(), 1u);
        }

        // The processor outlives the view, so the preview is stopped before the next round or the
        // end of the test.
        processor->stopPreview();
    }
}
