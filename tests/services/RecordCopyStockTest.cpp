/*
 * Checks a RecordCopyStock by setting its answers against ones worked out from the catalogue
 * itself. Fixture catalogues are built here, a stock is filled from them through refill,
 * describeRange or makeReady, and the positions from findMatches are compared with a plain pass
 * that asks SearchResults::matches key by key. Several tests edit the catalogue in between: the
 * stock is then stale until the next refill, which takes in the changes and keeps descriptions
 * that still hold. A position is an index among the catalogue's children at that moment, so a
 * stock must be current before its positions mean anything.
 */
#include <gtest/gtest.h>

#include "services/RecordCopyStock.h"
#include "services/WorkCrew.h"

#include <atomic>
#include <functional>
#include <vector>

namespace
{
juce::ValueTree recordCopyStockRecord (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // An empty list gives a valid record without properties, which is a case of its own below.
    juce::ValueTree tree ("Preset");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

juce::String recordCopyStockUtf8 (const char* bytes)
{
    // The plain const char* constructor of juce::String is for ASCII, so bytes of 0x80 and above
    // have to come in through a UTF-8 pointer to be read as characters.
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

// Records whose matched keys hold ASCII, accented and other non-ASCII text
// (some of which upper-cases to ASCII or to longer byte sequences), several
// words, runs of spaces, numbers, booleans, or nothing.
juce::ValueTree recordCopyStockCatalogue()
{
    juce::ValueTree presets ("Kova");
    // The order counts: the tests below name records by position, such as 0 and 9 for "glass pad",
    // 6 for two spaces and 3 for sigma. A record put in before these shifts those expectations;
    // one added at the end shifts none, but may add matches.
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
        // One flag for the whole record, so a text found in two keys still gives its position
        // once. Positions come out in ascending order, and findMatches is held to that order too,
        // since the vectors are compared element by element.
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
    // Three stocks are filled differently from one catalogue and must answer alike where they have
    // descriptions. The reference is worked out from the catalogue and never from another stock,
    // so a mistake they share still shows.
    const auto catalogue = recordCopyStockCatalogue();
    const int count = catalogue.getNumChildren();
    const juce::String prefix ("/downloads/");

    // Described in one go; from the end backwards, a few at a time (the
    // texts then lie out of order); and only the first half.
    RecordCopyStock inOrder, backwards, half;
    inOrder.refill (catalogue, prefix, 0, count, false);
    // With 12 records the starts are 9, 6, 3 and 0, three records each. A count that is no
    // multiple of 3 ends on a negative start: 13 gives 10, 7, 4, 1 and -2, and the last is cut to
    // start 0 and length 3 - 2 = 1, so no record is described twice.
    for (int from = count - 3; from > -3; from -= 3)
        backwards.refill (catalogue, prefix, juce::jmax (0, from), from < 0 ? 3 + from : 3, false);
    half.refill (catalogue, prefix, 0, count / 2, false);

    ASSERT_TRUE (inOrder.isCurrent (catalogue, prefix));
    for (int i = 0; i < count; ++i)
    {
        ASSERT_TRUE (inOrder.isDescribed (i)) << i;
        ASSERT_TRUE (backwards.isDescribed (i)) << i;
        // Half covers positions 0 to 5 of 12. The rest must be reported as undescribed, as the
        // searches below expect no answer from them.
        ASSERT_EQ (half.isDescribed (i), i < count / 2) << i;
    }

    // Counts the queries that have an answer. Two empty results also compare equal, so without
    // this count the agreement below could hold while nothing was ever found.
    int nonEmpty = 0;
    for (const auto* query : recordCopyStockQueries)
    {
        // Both sides take the text already upper-cased: neither findMatches nor matches is handed
        // the query as typed.
        const auto upper = SearchResults::prepareSearchText (recordCopyStockUtf8 (query));
        const auto expected = recordCopyStockExpected (catalogue, upper, 0, count);
        nonEmpty += expected.empty() ? 0 : 1;
        for (auto* stock : { &inOrder, &backwards })
        {
            std::vector<int> found { -7 }; // appended to, not replaced
            stock->findMatches (upper, found);
            // Has to stop the test here: front() and erase() on an empty vector are undefined.
            ASSERT_FALSE (found.empty());
            EXPECT_EQ (found.front(), -7);
            found.erase (found.begin());
            EXPECT_EQ (found, expected) << "\"" << query << "\" " << (stock == &inOrder ? "in order" : "backwards");
        }
        std::vector<int> found;
        half.findMatches (upper, found);
        // The reference is cut to the same half, so a match at position 6 or later from this stock
        // is a failure, even where the record would match.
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
    // Record 10 has "Glass" as its name and "Pad" as its pack, so it would turn up here if two
    // keys were read as one running text.
    EXPECT_EQ (find ("glass pad"), (std::vector<int> { 0, 9 }));
    // The space in "Glass Pad" is part of the text and is not skipped.
    EXPECT_EQ (find ("sspa"), std::vector<int>());
    EXPECT_EQ (find ("  "), (std::vector<int> { 6 }));
    // The producer of record 3 holds capital, small and final sigma, and each upper-cases to the
    // capital. Three hits within one record still give one position.
    EXPECT_EQ (find ("\xcf\x83"), (std::vector<int> { 3 }));
    // The empty text matches even record 8, which has no properties at all.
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
    // The records behind position 1 move down by one, and the record added next brings the count
    // back to 12. The number of children therefore says nothing about whether the stock is stale.
    catalogue.removeChild (1, nullptr);
    catalogue.appendChild (recordCopyStockRecord ({ { "name", "Glass Late" } }), nullptr);
    EXPECT_FALSE (stock.isCurrent (catalogue, prefix));
    // Until this refill the stock still holds the old texts under the old positions.
    stock.refill (catalogue, prefix, 0, catalogue.getNumChildren(), false);
    ASSERT_TRUE (stock.isCurrent (catalogue, prefix));

    // By now "renamed" belongs to position 0 and "late" to position 11, while "sub rumble" must
    // find nothing, because its record has gone.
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
    // Handed over in upper case directly, the form findMatches expects. The catalogue still holds
    // matching names, so an empty answer can come only from the cleared stock.
    stock.findMatches ("GLASS", found);
    EXPECT_TRUE (found.empty());
}

namespace
{
// A few hundred records made from the catalogue above, each named apart, one
// in seven with a child (a change below a record is the record's change).
juce::ValueTree recordCopyStockLargeCatalogue()
{
    const auto base = recordCopyStockCatalogue();
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < 600; ++i)
    {
        // A copy is needed because a tree node can have only one parent, and each base record is
        // used 50 times (600 / 12).
        auto record = base.getChild (i % base.getNumChildren()).createCopy();
        // Base records 5 and 8 have no name and stay that way, so 100 of the 600 remain nameless.
        // The number 42 becomes a text here: record 7 is named "42 7".
        if (record.hasProperty ("name"))
            record.setProperty ("name", record["name"].toString() + " " + juce::String (i), nullptr);
        // The changes below rely on this: record 7 has a child to edit, and record 8 has none
        // until one is added.
        if (i % 7 == 0)
            record.appendChild (juce::ValueTree ("asset").setProperty ("kind", "wav", nullptr), nullptr);
        presets.appendChild (record, nullptr);
    }
    return presets;
}

int recordCopyStockUndescribed (const RecordCopyStock& stock, const juce::ValueTree& catalogue)
{
    // Walks the catalogue's present positions, so the result means something only once the stock
    // has taken in the latest changes.
    int count = 0;
    for (int i = 0; i < catalogue.getNumChildren(); ++i)
        count += stock.isDescribed (i) ? 0 : 1;
    return count;
}
} // namespace

TEST (RecordCopyStockTest, ChangesReDescribeOnlyTheRecordsTheyTouchAndNeverLeaveAStaleDescription)
{
    const juce::String prefix ("/downloads/");
    struct Change
    {
        const char* what;
        std::function<void (juce::ValueTree&)> make;
        // An upper bound on the records left undescribed once the change is taken in: 0 where
        // records merely move or go, 1 where one is new or edited.
        int mostDescribedAgain; // -1: the whole catalogue
    };
    const auto renameMany = [] (juce::ValueTree& c, int count)
    {
        // Touches positions 0, 2, 4 and so on, so the renamed records never lie side by side. With
        // 600 records the count may go up to 300; beyond that getChild returns an invalid tree.
        for (int i = 0; i < count; ++i)
            c.getChild (i * 2).setProperty ("name", "Glass Many " + juce::String (i), nullptr);
    };
    const std::vector<Change> changes {
        { "saved", [] (juce::ValueTree& c) { c.appendChild (recordCopyStockRecord ({ { "name", "Glass Saved" } }), nullptr); }, 1 },
        { "saved at the front", [] (juce::ValueTree& c) { c.addChild (recordCopyStockRecord ({ { "name", "Glass First" } }), 0, nullptr); }, 1 },
        { "renamed", [] (juce::ValueTree& c) { c.getChild (300).setProperty ("name", "Glass Renamed", nullptr); }, 1 },
        { "a name's kind changed", [] (juce::ValueTree& c) { c.getChild (301).setProperty ("name", 301, nullptr); }, 1 },
        { "a key removed", [] (juce::ValueTree& c) { c.getChild (0).removeProperty ("pack", nullptr); }, 1 },
        { "deleted", [] (juce::ValueTree& c) { c.removeChild (250, nullptr); }, 0 },
        { "deleted first and last", [] (juce::ValueTree& c) { c.removeChild (0, nullptr); c.removeChild (c.getNumChildren() - 1, nullptr); }, 0 },
        { "moved back", [] (juce::ValueTree& c) { c.moveChild (500, 3, nullptr); }, 0 },
        { "moved on", [] (juce::ValueTree& c) { c.moveChild (3, 500, nullptr); }, 0 },
        { "moved to the end", [] (juce::ValueTree& c) { c.moveChild (10, -1, nullptr); }, 0 },
        { "a child below edited", [] (juce::ValueTree& c) { c.getChild (7).getChild (0).setProperty ("kind", "aif", nullptr); }, 1 },
        { "a child below added", [] (juce::ValueTree& c) { c.getChild (8).appendChild (juce::ValueTree ("asset"), nullptr); }, 1 },
        { "removed, edited outside, added back",
          [] (juce::ValueTree& c)
          {
              // The handle keeps the record alive while it has no parent, and the very same node
              // is put back. Recognising the node is thus not enough to reuse its old description,
              // which still has the former name.
              auto record = c.getChild (40);
              c.removeChild (40, nullptr);
              record.setProperty ("name", "Glass Came Back", nullptr); // not heard: it is out
              c.addChild (record, 100, nullptr);
          },
          1 },
        { "several at once",
          [] (juce::ValueTree& c)
          {
              c.getChild (20).setProperty ("tags", "glass,new", nullptr);
              c.removeChild (21, nullptr);
              c.addChild (recordCopyStockRecord ({ { "name", "Glass Between" } }), 30, nullptr);
              c.moveChild (100, 50, nullptr);
              // The same record as in the first edit, since the steps between all happen behind
              // position 20. Two edits to it count once, and with the added record that makes 2;
              // the deletion and the move cost nothing.
              c.getChild (20).setProperty ("producer", "Again", nullptr);
          },
          2 },
        { "the catalogue's own value", [] (juce::ValueTree& c) { c.setProperty ("version", 2, nullptr); }, 0 },
        { "renamed beyond what is noted", [renameMany] (juce::ValueTree& c) { renameMany (c, RecordCopyStock::maxNotedRecords + 5); }, -1 },
        { "renamed just within what is noted", [renameMany] (juce::ValueTree& c) { renameMany (c, RecordCopyStock::maxNotedRecords / 2); }, RecordCopyStock::maxNotedRecords / 2 },
        { "sorted", [] (juce::ValueTree& c)
          {
              struct ByName
              {
                  static int compareElements (const juce::ValueTree& a, const juce::ValueTree& b)
                  {
                      // Natural order puts "Glass 2" before "Glass 10". Nameless records compare
                      // as equal.
                      return a["name"].toString().compareNatural (b["name"].toString());
                  }
              } byName;
              // The last argument asks for a stable sort, so records that compare equal keep their
              // relative order and the result is the same on each run.
              c.sort (byName, nullptr, true);
          },
          -1 },
    };

    WorkCrew crew (2);
    for (const auto& change : changes)
    {
        for (const bool withCrew : { false, true })
        {
            // Built anew for each run, so no change is made on top of an earlier one and the
            // positions named in the changes hold.
            auto catalogue = recordCopyStockLargeCatalogue();
            RecordCopyStock stock;
            // Copies made for some: a record kept keeps its copy.
            stock.describeRange (catalogue, prefix, 0, catalogue.getNumChildren(), withCrew ? &crew : nullptr);
            // Copies exist for the first 200 positions and not for the others, so changes strike
            // both sorts: record 20 has a copy, record 300 has none.
            stock.refill (catalogue, prefix, 0, 200, true);
            ASSERT_EQ (recordCopyStockUndescribed (stock, catalogue), 0);
            const int generation = stock.getGeneration();

            change.make (catalogue);
            EXPECT_FALSE (stock.isCurrent (catalogue, prefix)) << change.what;
            // A refill of no records takes in the changes and describes nothing. What is
            // undescribed afterwards is therefore exactly what the change cost; a longer refill
            // would hide it.
            stock.refill (catalogue, prefix, 0, 0, false);
            ASSERT_TRUE (stock.isCurrent (catalogue, prefix)) << change.what;
            EXPECT_GT (stock.getGeneration(), generation) << change.what;
            // Read after the change, as it may differ from 600: 601 after a save, 598 after the
            // first and last are deleted.
            const int count = catalogue.getNumChildren();
            const int again = recordCopyStockUndescribed (stock, catalogue);
            // The bound is one-sided because keeping more is no fault as long as what is kept is
            // right, which the loop below checks. For -1 the count must be exact: nothing may be
            // kept.
            if (change.mostDescribedAgain >= 0)
                EXPECT_LE (again, change.mostDescribedAgain) << change.what;
            else
                EXPECT_EQ (again, count) << change.what;
            // Every description kept is its position's record's, with its copy
            // (when it had one) equal to the record.
            for (int i = 0; i < count; ++i)
                if (const auto* entry = stock.findDescribed (i))
                {
                    // Comparing trees with == asks whether they are the same node, not whether
                    // their contents are equal. This catches a description that slid onto a
                    // neighbouring record, even one with the same texts.
                    ASSERT_EQ (entry->source, catalogue.getChild (i)) << change.what << " " << i;
                    // Here contents are compared, because the copy is a node of its own. A null
                    // from find means that the record is described but has no copy.
                    if (const auto* ready = stock.find (i))
                        EXPECT_TRUE (ready->frozen.isEquivalentTo (catalogue.getChild (i))) << change.what << " " << i;
                }

            // What is described finds what reading it finds, before and
            // after the rest is described again.
            for (int round = 0; round < 2; ++round)
            {
                for (const auto* query : { "glass", "glass renamed", "came back", "between", "new", "pad", "", "301", "again", "many 1" })
                {
                    const auto upper = SearchResults::prepareSearchText (recordCopyStockUtf8 (query));
                    std::vector<int> found, expected;
                    stock.findMatches (upper, found);
                    // In round 0 the records still waiting for a description are left out of the
                    // expectation; in round 1 everything is described and this filter removes
                    // nothing.
                    for (const int position : recordCopyStockExpected (catalogue, upper, 0, count))
                        if (stock.isDescribed (position))
                            expected.push_back (position);
                    EXPECT_EQ (found, expected) << change.what << " \"" << query << "\" round " << round;
                }
                // Starts behind the unbroken run of described records: if just record 300 was
                // lost, at 300. In round 1 the start equals count, and an empty range must still
                // report success.
                EXPECT_TRUE (stock.describeRange (catalogue, prefix, stock.getNumDescribedFromStart(), count, withCrew ? &crew : nullptr));
                EXPECT_EQ (stock.getNumDescribedFromStart(), count);
            }
        }
    }
}

TEST (RecordCopyStockTest, ChangesAreToldAsTheyHappenAndNotAfterTheStockLetGo)
{
    auto catalogue = recordCopyStockLargeCatalogue();
    juce::ValueTree library ("Presets");
    library.appendChild (catalogue, nullptr);
    RecordCopyStock stock;
    std::atomic<int> told { 0 };
    // Set before the refill, which is the stock's first contact with the catalogue, so no change
    // goes by without a listener for it.
    stock.onChange = [&told] { ++told; };
    stock.refill (catalogue, "/d/", 0, 10, false);

    catalogue.getChild (3).setProperty ("name", "x", nullptr);
    // Lower bounds are used while the stock is listening, since one edit may be told more than
    // once.
    EXPECT_GE (told.load(), 1);
    // Taken out of the library (as one loading again replaces it): told,
    // though nothing in it changed.
    const int before = told;
    library.removeChild (catalogue, nullptr);
    EXPECT_GT (told.load(), before);

    stock.clear();
    // Read after clear, so a call made by clearing itself would not count against the edits that
    // follow. The local handle keeps the catalogue alive for them, although the library has
    // dropped it.
    const int cleared = told;
    catalogue.getChild (4).setProperty ("name", "y", nullptr);
    catalogue.removeChild (5, nullptr);
    EXPECT_EQ (told.load(), cleared);
}

TEST (RecordCopyStockTest, MovesAcrossTheLastPositionCoveredKeepEveryDescriptionOnItsRecord)
{
    // Beyond maxRecords the stock covers nothing: a record moved out of
    // the covered positions lets in one it never described, and one moved
    // in was never described.
    const int count = RecordCopyStock::maxRecords + 10;
    const juce::String prefix ("/downloads/");
    juce::ValueTree catalogue ("Kova");
    for (int i = 0; i < count; ++i)
        catalogue.appendChild (recordCopyStockRecord ({ { "name", "Glass " + juce::String (i) } }), nullptr);
    // The last covered position. The moves cross this edge outwards and inwards, from far away and
    // right beside it, and -1 stands for the end of the list.
    const auto last = RecordCopyStock::maxRecords - 1;
    const std::vector<std::pair<int, int>> moves { { 5, count - 2 }, { count - 1, 3 }, { 7, -1 }, { last, last + 4 }, { last + 2, last } };
    for (const auto& [from, to] : moves)
    {
        RecordCopyStock stock;
        // The range reaches past the covered positions, yet descriptions are looked for below
        // maxRecords alone.
        stock.describeRange (catalogue, prefix, 0, count, nullptr);
        catalogue.moveChild (from, to, nullptr);
        // Adds a second kind of change to the move, so both have to be taken in together. The case
        // that starts at the last covered position goes without it and shows the move alone.
        if (from != last)
            catalogue.getChild (100).setProperty ("name", "Glass Renamed " + juce::String (from), nullptr);
        stock.refill (catalogue, prefix, 0, 0, false);
        int described = 0;
        for (int i = 0; i < RecordCopyStock::maxRecords; ++i)
            if (const auto* entry = stock.findDescribed (i))
            {
                ++described;
                ASSERT_EQ (entry->source, catalogue.getChild (i)) << from << " to " << to << " at " << i;
            }
        // Moving record 5 out shifts the later ones down and lets one newcomer in at the edge.
        // With the renamed record that makes two undescribed, within the three allowed. Dropping
        // the whole stock would fail here.
        EXPECT_GE (described, RecordCopyStock::maxRecords - 3) << from << " to " << to;
        stock.describeRange (catalogue, prefix, 0, count, nullptr);
        for (const auto* query : { "glass 50003", "glass 5", "renamed", "glass 49999" })
        {
            const auto upper = SearchResults::prepareSearchText (query);
            std::vector<int> found;
            stock.findMatches (upper, found);
            // Records past maxRecords may match as well, but the stock cannot know them, so the
            // reference stops at the same edge.
            EXPECT_EQ (found, recordCopyStockExpected (catalogue, upper, 0, RecordCopyStock::maxRecords)) << from << " to " << to << " " << query;
        }
    }
}

TEST (RecordCopyStockTest, MatchTextsAreEachKeyUpperCasedWhateverItHolds)
{
    // What a record's match text must be, key by key: nothing for a missing
    // key, an ASCII text with 'a' to 'z' upper-cased byte by byte, anything
    // else upper-cased as the search text is; each followed by a zero byte.
    const auto expectedText = [] (const juce::ValueTree& record)
    {
        std::string text;
        for (const auto& key : SearchResults::matchedKeys())
        {
            const auto& value = record[key];
            if (! value.isVoid())
            {
                const auto raw = value.toString();
                // A value that is not a text goes the general way, even if it prints as plain
                // ASCII.
                bool ascii = value.isString();
                // The cast matters where char is signed: a byte such as 0xc3 would be negative
                // there and pass as less than 0x80.
                for (const auto* b = raw.toRawUTF8(); ascii && *b != 0; ++b)
                    ascii = (unsigned char) *b < 0x80;
                // Turns 'g' (103) into 'G' (71) and leaves the neighbours of the range, '`' (96)
                // and '{' (123), as they are.
                if (ascii)
                    for (const auto* b = raw.toRawUTF8(); *b != 0; ++b)
                        text += (char) (*b >= 'a' && *b <= 'z' ? *b - ('a' - 'A') : *b);
                else
                    text += SearchResults::prepareSearchText (raw).toRawUTF8();
            }
            // Added for a missing key too, so the number of zero bytes is the same for all
            // records. This byte is what keeps a search from running out of one key into the next.
            text += '\0';
        }
        return text;
    };
    // 0xff never occurs in UTF-8, 0xc3 is followed by a space instead of its second byte, and 0xe2
    // 0x82 lacks its third. Of these 13 bytes, 12 are passed on below, without the closing zero.
    const char invalid[] { 'G', 'l', (char) 0xff, 'a', 's', 's', (char) 0xc3, ' ', (char) 0xe2, (char) 0x82, 'x', 'y', 0 };
    // Starts at 1 because a zero would end the text.
    std::string everyAscii;
    for (int c = 1; c < 128; ++c)
        everyAscii += (char) c;
    // 11 bytes a turn, 121000 in all. With an accented letter added it becomes a text that looks
    // like ASCII until its last two bytes.
    juce::String huge;
    for (int i = 0; i < 11000; ++i)
        huge << "Glass pad " << (i % 10);
    // Some lengths lie on both sides of 8 and 16 bytes ("glass pa" has 8, "glass pad" 9, the next
    // two 16 and 17), where code that reads text in blocks would change its step.
    const std::vector<juce::var> values {
        juce::var(), "", "a", "Glass", "glass pa", "glass pad", "GLASS PAD 123456", "glass pad 1234567", "MiXeD cAsE @[`{ zZ aA",
        juce::String (everyAscii), recordCopyStockUtf8 ("Caf\xc3\xa9 Cr\xc3\xa8me \xc3\xa0 la \xc3\xb1" "and\xc3\xba"),
        recordCopyStockUtf8 ("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"),
        recordCopyStockUtf8 ("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac \xcf\x83\xcf\x82"),
        recordCopyStockUtf8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e pad"), recordCopyStockUtf8 ("Pad \xf0\x9f\x98\x80 lead"),
        recordCopyStockUtf8 ("stra\xc3\x9f" "e \xc5\xbf \xc4\xb1"), juce::String::fromUTF8 (invalid, (int) sizeof (invalid) - 1),
        huge, huge + recordCopyStockUtf8 ("\xc3\xa9"), 42, -7.25, true, juce::var (juce::Array<juce::var> { 1, "b" }),
    };
    // Each value in each key, beside ASCII, non-ASCII, numbers and nothing
    // in the others; through makeMatchText, and appended after other texts.
    const auto& keys = SearchResults::matchedKeys();
    const std::vector<juce::var> others { juce::var(), "Sub Bass", recordCopyStockUtf8 ("\xc3\xa9t\xc3\xa9"), 7 };
    for (size_t v = 0; v < values.size(); ++v)
        for (size_t k = 0; k < keys.size(); ++k)
            for (size_t o = 0; o < others.size(); ++o)
            {
                // The key under test is set last, so the order of the properties often differs
                // from the order of the matched keys. The text has to follow the keys.
                juce::ValueTree record ("Preset");
                for (size_t other = 0; other < keys.size(); ++other)
                    if (other != k && ! others[(other + o) % others.size()].isVoid())
                        record.setProperty (keys[other], others[(other + o) % others.size()], nullptr);
                // A void value is left off rather than set, so the key is really missing from the
                // record.
                if (! values[v].isVoid())
                    record.setProperty (keys[k], values[v], nullptr);
                const auto expected = expectedText (record);
                ASSERT_EQ (SearchResults::makeMatchText (record), expected) << "value " << v << " key " << k << " others " << o;
                std::string appended ("before");
                appended += '\0';
                SearchResults::appendMatchText (record, appended);
                // The length 7 takes in the six letters and the literal's own closing zero,
                // matching the text built above. What stood there before must be left untouched.
                ASSERT_EQ (appended, std::string ("before", 7) + expected) << "value " << v << " key " << k << " others " << o;
            }
}

TEST (RecordCopyStockTest, DetailsMadeAfterDescribingAreWhatDescribingGives)
{
    // A catalogue described by a crew has its records' pack, path and keys
    // made only when they are filed or copied: they must be what describing
    // each record on its own gives, whichever road made them.
    const juce::String prefix ("/downloads/");
    juce::ValueTree catalogue ("Kova");
    // The patterns repeat every 3, 4 and 5 records, so any 60 in a row hold every combination of
    // pack, path and id. Record 1 has "Pack 0", a path under the prefix and the number 1 as id;
    // record 2 has an empty pack, a path elsewhere and the text "2.5".
    for (int i = 0; i < 600; ++i)
    {
        auto record = recordCopyStockRecord ({ { "name", "Glass " + juce::String (i) } });
        if (i % 3 != 0)
            record.setProperty ("pack", i % 3 == 1 ? juce::var ("Pack " + juce::String (i / 10)) : juce::var (""), nullptr);
        if (i % 4 == 1)
            record.setProperty ("path", prefix + "Media/Pack/" + juce::String (i) + ".fx", nullptr);
        else if (i % 4 == 2)
            record.setProperty ("path", "/elsewhere/" + juce::String (i) + ".fx", nullptr);
        if (i % 5 != 0)
            record.setProperty ("id", i % 5 == 1 ? juce::var (i) : juce::var (juce::String (i) + ".5"), nullptr);
        catalogue.appendChild (record, nullptr);
    }
    WorkCrew crew (2);
    RecordCopyStock stock;
    ASSERT_TRUE (stock.describeRange (catalogue, prefix, 0, catalogue.getNumChildren(), &crew));
    // Positions 0, 7, up to 595, which is 86 records made ready together. The loop after it takes
    // 1, 8, up to 295, another 43, and the two sets never meet.
    std::vector<int> some;
    for (int i = 0; i < 600; i += 7)
        some.push_back (i);
    stock.makeReady (some, &crew);
    // The rest: one at a time, and by refilling with copies.
    for (int i = 1; i < 300; i += 7)
        ASSERT_NE (stock.makeReady (i), nullptr) << i;
    // Covers the 471 records neither way has touched and passes again over the 129 already made
    // ready, which must come out no different.
    stock.refill (catalogue, prefix, 0, catalogue.getNumChildren(), true);
    ASSERT_EQ (stock.getNumStocked(), catalogue.getNumChildren());
    for (int i = 0; i < catalogue.getNumChildren(); ++i)
    {
        const auto* entry = stock.find (i);
        ASSERT_NE (entry, nullptr) << i;
        const auto record = catalogue.getChild (i);
        juce::String pack, path;
        // Worked out from the record alone, without the stock, so the loop compares each way of
        // making the details with the same independent answer.
        RecordCopyStock::describe (record, prefix, pack, path);
        const SearchResults::RecordKeys keys (record);
        EXPECT_EQ (entry->pack, pack) << i;
        EXPECT_EQ (entry->downloadedPath, path) << i;
        EXPECT_EQ (entry->keys.hasId, keys.hasId) << i;
        EXPECT_TRUE (entry->keys.id == keys.id) << i;
        EXPECT_TRUE (entry->keys.name == keys.name) << i;
        EXPECT_TRUE (entry->frozen.isEquivalentTo (record)) << i;
    }
}
