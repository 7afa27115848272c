#include <gtest/gtest.h>

#include "services/RecordCopyStock.h"

#include <vector>

namespace
{
juce::ValueTree recordCopyStockRecord (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("Preset");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

juce::String recordCopyStockUtf8 (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

// Records whose matched keys hold ASCII, accented and other non-ASCII text
// (some of which upper-cases to ASCII or to longer byte sequences), several
// words, runs of spaces, numbers, booleans, or nothing.
juce::ValueTree recordCopyStockCatalogue()
{
    juce::ValueTree presets ("Kova");
    for (auto r : { recordCopyStockRecord ({ { "name", "Glass Pad" }, { "pack", "Ambient Worlds" }, { "tags", "pad,airy" }, { "producer", "Mira Holt" } }),
                    recordCopyStockRecord ({ { "name", "Sub Rumble" }, { "pack", "Bass Station" }, { "tags", "bass, dark" }, { "id", 11 } }),
                    recordCopyStockRecord ({ { "name", recordCopyStockUtf8 ("Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9" "e") }, { "pack", "Dessert" } }),
                    recordCopyStockRecord ({ { "name", recordCopyStockUtf8 ("Stra\xc3\x9f" "e") }, { "producer", recordCopyStockUtf8 ("\xce\xa3\xcf\x83\xcf\x82") } }),
                    recordCopyStockRecord ({ { "name", recordCopyStockUtf8 ("Smile \xf0\x9f\x98\x80 Lead") }, { "tags", recordCopyStockUtf8 ("\xc5\xbf" "oft,\xc4\xb1" "ce") } }),
                    recordCopyStockRecord ({ { "title", "Snare Hit" }, { "pack", "Drums" }, { "producer", "Kit Maker" } }),
                    recordCopyStockRecord ({ { "name", "Two  Spaces" }, { "pack", "Pad Glass" } }),
                    recordCopyStockRecord ({ { "name", 42 }, { "pack", 3.5 }, { "tags", true } }),
                    recordCopyStockRecord ({}),
                    recordCopyStockRecord ({ { "name", "glass pad" }, { "path", "/x/glass.fx" } }),
                    recordCopyStockRecord ({ { "name", "Glass" }, { "pack", "Pad" } }),
                    recordCopyStockRecord ({ { "name", "100% Wet" }, { "producer", "Under_Score" } }) })
        presets.appendChild (r, nullptr);
    return presets;
}

// The positions of [from, to) whose keys match one by one, as matches() says.
std::vector<int> recordCopyStockExpected (const juce::ValueTree& catalogue, const juce::String& upper, int from, int to)
{
    std::vector<int> positions;
    for (int i = from; i < to; ++i)
    {
        bool hit = false;
        for (const auto& key : SearchResults::matchedKeys())
            hit = hit || SearchResults::matches (catalogue.getChild (i)[key], upper);
        if (hit)
            positions.push_back (i);
    }
    return positions;
}

const char* const recordCopyStockQueries[] {
    "", " ", "  ", "   ", "glass", "GLASS", "gLaSs pad", "glass pad", "pad glass", "sspa", "ass", "a",
    "cr\xc3\xa8me", "CR\xc3\x88ME", "creme", "stra\xc3\x9f" "e", "strasse", "\xcf\x83", "\xce\xa3\xce\xa3", "\xf0\x9f\x98\x80",
    "soft", "ice", "airy", "bass station", "mira", "kit maker", "snare", "42", "3.5", "1", "100%", "_", "dessert", "user",
    "zzz", "lead\xf0\x9f\x98\x80", "e",
};
} // namespace

TEST (RecordCopyStockTest, FoundMatchesAgreeWithMatchingEachKeyHoweverTheRecordsWereDescribed)
{
    const auto catalogue = recordCopyStockCatalogue();
    const int count = catalogue.getNumChildren();
    const juce::String prefix ("/downloads/");

    // Described in one go; from the end backwards, a few at a time (the
    // texts then lie out of order); and only the first half.
    RecordCopyStock inOrder, backwards, half;
    inOrder.refill (catalogue, prefix, 0, count, false);
    for (int from = count - 3; from > -3; from -= 3)
        backwards.refill (catalogue, prefix, juce::jmax (0, from), from < 0 ? 3 + from : 3, false);
    half.refill (catalogue, prefix, 0, count / 2, false);

    ASSERT_TRUE (inOrder.isCurrent (catalogue, prefix));
    for (int i = 0; i < count; ++i)
    {
        ASSERT_TRUE (inOrder.isDescribed (i)) << i;
        ASSERT_TRUE (backwards.isDescribed (i)) << i;
        ASSERT_EQ (half.isDescribed (i), i < count / 2) << i;
    }

    int nonEmpty = 0;
    for (const auto* query : recordCopyStockQueries)
    {
        const auto upper = SearchResults::prepareSearchText (recordCopyStockUtf8 (query));
        const auto expected = recordCopyStockExpected (catalogue, upper, 0, count);
        nonEmpty += expected.empty() ? 0 : 1;
        for (auto* stock : { &inOrder, &backwards })
        {
            std::vector<int> found { -7 }; // appended to, not replaced
            stock->findMatches (upper, found);
            ASSERT_FALSE (found.empty());
            EXPECT_EQ (found.front(), -7);
            found.erase (found.begin());
            EXPECT_EQ (found, expected) << "\"" << query << "\" " << (stock == &inOrder ? "in order" : "backwards");
        }
        std::vector<int> found;
        half.findMatches (upper, found);
        EXPECT_EQ (found, recordCopyStockExpected (catalogue, upper, 0, count / 2)) << "\"" << query << "\" half";
    }
    // Most queries find something, and some find nothing.
    EXPECT_GT (nonEmpty, 25);
    EXPECT_LT (nonEmpty, (int) std::size (recordCopyStockQueries));

    // Specific answers, beside the agreement: several words are one text,
    // never spanning two keys; runs of spaces are literal.
    const auto find = [&] (const char* query)
    {
        std::vector<int> found;
        inOrder.findMatches (SearchResults::prepareSearchText (recordCopyStockUtf8 (query)), found);
        return found;
    };
    EXPECT_EQ (find ("glass pad"), (std::vector<int> { 0, 9 }));
    EXPECT_EQ (find ("sspa"), std::vector<int>());
    EXPECT_EQ (find ("  "), (std::vector<int> { 6 }));
    EXPECT_EQ (find ("\xcf\x83"), (std::vector<int> { 3 }));
    EXPECT_EQ (find ("").size(), (size_t) count);
}

TEST (RecordCopyStockTest, AChangedCatalogueIsDescribedAfreshAndItsOldTextsAreNeverFound)
{
    auto catalogue = recordCopyStockCatalogue();
    const juce::String prefix ("/downloads/");
    RecordCopyStock stock;
    stock.refill (catalogue, prefix, 0, catalogue.getNumChildren(), false);

    // A rename, a record removed from the front and one added: the stock
    // is no longer current, and once described again finds only what the
    // catalogue holds now.
    catalogue.getChild (0).setProperty ("name", "Renamed", nullptr);
    catalogue.removeChild (1, nullptr);
    catalogue.appendChild (recordCopyStockRecord ({ { "name", "Glass Late" } }), nullptr);
    EXPECT_FALSE (stock.isCurrent (catalogue, prefix));
    stock.refill (catalogue, prefix, 0, catalogue.getNumChildren(), false);
    ASSERT_TRUE (stock.isCurrent (catalogue, prefix));

    for (const auto* query : { "glass", "sub rumble", "renamed", "", "late" })
    {
        const auto upper = SearchResults::prepareSearchText (query);
        std::vector<int> found;
        stock.findMatches (upper, found);
        EXPECT_EQ (found, recordCopyStockExpected (catalogue, upper, 0, catalogue.getNumChildren())) << query;
    }

    // Another downloads folder is another stock too.
    EXPECT_FALSE (stock.isCurrent (catalogue, "/elsewhere/"));
    stock.clear();
    std::vector<int> found;
    stock.findMatches ("GLASS", found);
    EXPECT_TRUE (found.empty());
}
