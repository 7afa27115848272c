/*
 * Builds preset columns and rows from hand-made ValueTree records and checks what they lay out,
 * paint and hand to a drag. Records come from recordOf and lists from listOf; a column makes its
 * own rows from a list, while the tag, paint and drag tests construct rows directly on a record.
 * Painting is judged by rendering a row to an image and asking isPlain whether a box holds more
 * than background. A record's parent list matters, since a column takes a new row's place from it
 * and ignores a record without one.
 */
#include <gtest/gtest.h>

#include "browser/PresetColumn.h"
#include "browser/PresetItem.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"

using Column = SearchCols::PresetColumn;
using Row = SearchCols::PresetColumn::PresetItem;

namespace
{
// The record has no parent until a caller appends it to a list. The tests use both states: free
// records for tags and drags, listed ones where order or shading counts.
juce::ValueTree recordOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("preset");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// Names count from 0, so listOf (3, "Other ") ends with "Other 2" and row i is expected to carry
// the number i.
juce::ValueTree listOf (int count, const juce::String& prefix = "Preset ")
{
    juce::ValueTree list ("presets");
    for (int i = 0; i < count; ++i)
        list.appendChild (recordOf ({ { "name", prefix + juce::String (i) } }), nullptr);
    return list;
}

// True when every pixel of the box has the colour of its row's left edge.
bool isPlain (const juce::Image& image, juce::Rectangle<int> box)
{
    // Each pixel is compared with the first one at its own height, so a background that changes
    // only from top to bottom still counts as plain. A box with no width or height is plain too,
    // because nothing is compared.
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (image.getPixelAt (x, y) != image.getPixelAt (box.getX(), y))
                return false;
    return true;
}
} // namespace

// The expected height is one row of 20 more than the rows need: 3 rows give 60 + 20 = 80 and no
// rows give 20. It replaces the 10 set at the start, while the width of 300 is passed on to the
// rows.
TEST (PresetRows, TheColumnShowsOneRowPerNamedRecord)
{
    Column column;
    column.setSize (300, 10);

    column.setPresets (listOf (10));
    EXPECT_EQ (column.getNumRows(), 10);
    // A second list must replace the first, not add to it: 3 rows, not 13.
    column.setPresets (listOf (3, "Other "));
    ASSERT_EQ (column.getNumRows(), 3);
    EXPECT_EQ (column.getHeight(), 80);
    EXPECT_EQ (column.getRow (2)->getLabel(), "Other 2");
    EXPECT_EQ (column.getRow (1)->getBounds(), juce::Rectangle<int> (0, 20, 300, 20));

    // Neither "name" nor "title": an empty column one row high.
    juce::ValueTree nameless ("presets");
    nameless.appendChild (recordOf ({ { "tags", "x" } }), nullptr);
    nameless.appendChild (juce::ValueTree ("preset"), nullptr);
    column.setPresets (nameless);
    EXPECT_EQ (column.getNumRows(), 0);
    EXPECT_EQ (column.getHeight(), 20);

    // A clip shows its title; a record arriving twice gives one row, at its place.
    auto list = listOf (2);
    column.setPresets (list);
    auto late = recordOf ({ { "title", "Snare Hit" }, { "name", "snare_01.wav" } });
    // The record goes into the list before the column is told of it, because its index there
    // decides the row: at 1 it lands between "Preset 0" and "Preset 1".
    list.addChild (late, 1, nullptr);
    column.addPreset (late);
    column.addPreset (late);
    column.addPreset (recordOf ({ { "name", "Orphan" } })); // no parent: nothing
    ASSERT_EQ (column.getNumRows(), 3);
    EXPECT_EQ (column.getRow (1)->getLabel(), "Snare Hit");
    EXPECT_EQ (column.getHeight(), 80);

    // The selection holds a reference of its own to a child of the list, so clear() has to drop it
    // as well as the rows.
    column.selectedRecord = list.getChild (0);
    column.clear();
    EXPECT_EQ (column.getNumRows(), 0);
    EXPECT_FALSE (column.selectedRecord.isValid());
    // Nothing of the cleared list is held: the results it came from are freed elsewhere.
    EXPECT_FALSE (column.getRows().isValid());
    // The local variable is the one handle that should be left on the list, hence a count of 1.
    EXPECT_EQ (list.getReferenceCount(), 1);
    column.setPresets ({});
    EXPECT_EQ (column.getHeight(), 20);
}

TEST (PresetRows, TagsArePillsFromTheRightEdgeAndNeverLeftOf120)
{
    struct Case
    {
        const char* what;
        juce::String tags;
        int width;
        juce::StringArray drawn; // right to left
    };
    // Pills fit between minTagX and 4 pixels short of the row's width. With the 120 of the test's
    // name, a row of 250 leaves 246 - 120 = 126 pixels, room for three of the eight Greek letters;
    // a row of 125 leaves a single pixel, so not even "pad" fits.
    const Case cases[] {
        { "two tags", "pad, airy", 250, { "airy", "pad" } },
        { "quoted comma", "\"lo-fi, warm\",dark", 250, { "dark", "lo-fi, warm" } },
        { "empty tokens", " , ,,bass,, ", 250, { "bass" } },
        { "none", "", 250, {} },
        { "too many: the first ones go", "alpha,beta,gamma,delta,epsilon,zeta,eta,theta", 250, { "theta", "eta", "zeta" } },
        { "narrow row", "pad", 125, {} },
        { "a hostile tag", juce::String::repeatedString ("x", 100000), 250, {} },
    };
    for (const auto& c : cases)
    {
        Row row (recordOf ({ { "name", "Glass Pad" }, { "tags", c.tags } }));
        const auto pills = row.layOutTags (c.width, 20);
        juce::StringArray drawn;
        for (const auto& pill : pills)
        {
            drawn.add (pill.text);
            EXPECT_GE (pill.bounds.getX(), Row::minTagX) << c.what;
            EXPECT_LE (pill.bounds.getRight(), c.width - 4) << c.what;
            // In a row 20 high, a top at 2 and a height of 16 leave 2 pixels free above and below.
            EXPECT_EQ (pill.bounds.getY(), 2) << c.what;
            EXPECT_EQ (pill.bounds.getHeight(), 16) << c.what;
        }
        EXPECT_EQ (drawn, c.drawn) << c.what;
        // Pills do not touch: 4 pixels between neighbours.
        for (int i = 1; i < pills.size(); ++i)
            EXPECT_EQ (pills[i].bounds.getRight() + 4, pills[i - 1].bounds.getX()) << c.what;
    }
}

TEST (PresetRows, RowsPaintNameTagsAndSelectionWithinTheirBoxes)
{
    juce::ValueTree list ("presets");
    const auto longName = juce::String::repeatedString ("Very Long Preset Name ", 20);
    list.appendChild (recordOf ({ { "name", "first" } }), nullptr);
    list.appendChild (recordOf ({ { "name", longName }, { "path", "/x/y.fx" } }), nullptr);
    list.appendChild (recordOf ({ { "name", "Tagged" }, { "tags", "pad,airy,warm" } }), nullptr);

    Row plain (list.getChild (1));
    plain.setSize (300, 20);
    const auto image = kova::test::render (plain);
    // The long name is elided inside its box: nothing right of it.
    EXPECT_FALSE (isPlain (image, { 4, 0, 160, 20 }));
    // 172 + 128 = 300, so the box reaches the row's right edge. This record has no tags, so any
    // difference in it would be spilled name text.
    EXPECT_TRUE (isPlain (image, { 172, 0, 128, 20 }));

    Row tagged (list.getChild (2));
    tagged.setSize (300, 20);
    const auto withTags = kova::test::render (tagged);
    const auto pills = tagged.layOutTags (300, 20);
    ASSERT_EQ (pills.size(), 3);
    // Taking one pixel off each side keeps the pill's outermost pixels out of the check: something
    // must be drawn inside it.
    for (const auto& pill : pills)
        EXPECT_FALSE (isPlain (withTags, pill.bounds.reduced (1))) << pill.text;
    // The last pill is the leftmost one, as layout runs from the right. The box starts at 60, past
    // the short name, and ends one pixel before that pill: 60 + (x - 61) = x - 1.
    EXPECT_TRUE (isPlain (withTags, { 60, 0, pills.getLast().bounds.getX() - 61, 20 }));

    // A long name with tags ends before the first tag.
    Row both (recordOf ({ { "name", longName }, { "tags", "arp,synthwave,retro" } }));
    both.setSize (300, 20);
    const auto bothImage = kova::test::render (both);
    const auto firstPill = both.layOutTags (300, 20).getLast().bounds;
    EXPECT_FALSE (isPlain (bothImage, { 4, 0, 60, 20 }));
    EXPECT_TRUE (isPlain (bothImage, { firstPill.getX() - 5, 0, 4, 20 }));

    // Selected rows are brighter; rows at even places darker than odd ones.
    Row odd (list.getChild (1)), even (list.getChild (2));
    // At 40 wide a pill's right edge could be at most 36, which is left of minTagX, so no pill
    // covers the pixel sampled at x 35. The rows' places, 1 and 2, come from their records'
    // indexes in the list.
    for (auto* row : { &odd, &even })
        row->setSize (40, 20);
    const float oddLevel = kova::test::render (odd).getPixelAt (35, 1).getBrightness();
    const float evenLevel = kova::test::render (even).getPixelAt (35, 1).getBrightness();
    EXPECT_LT (evenLevel, oddLevel);
    odd.selected = true;
    EXPECT_GT (kova::test::render (odd).getPixelAt (35, 1).getBrightness(), oddLevel * 1.5f);

    // Too small to paint: nothing drawn.
    Row tiny (list.getChild (0));
    tiny.setSize (29, 20);
    EXPECT_FALSE (kova::test::anyPixelDrawn (kova::test::render (tiny)));
}

// What a drag carries is chosen in the order path, download_link, preview_link: the second record
// has a path and a download link and gives the path, the third has both links and gives the
// download. With none of them the drag still starts, but its description is empty.
TEST (PresetRows, ADragPastNinePixelsCarriesThePresetFile)
{
    struct Case
    {
        const char* what;
        juce::ValueTree record;
        float distance;
        bool starts;
        juce::String carried;
    };
    const Case cases[] {
        { "9 pixels", recordOf ({ { "name", "A" }, { "path", "/p/A.fx" } }), 9.0f, false, {} },
        { "10 pixels: the file", recordOf ({ { "name", "A" }, { "path", "/p/A.fx" }, { "download_link", "https://d/A" } }), 10.0f, true, "/p/A.fx" },
        { "download link", recordOf ({ { "name", "B" }, { "download_link", "https://d/B" }, { "preview_link", "https://p/B" } }), 30.0f, true, "https://d/B" },
        { "preview link", recordOf ({ { "title", "C" }, { "preview_link", "https://p/C" } }), 30.0f, true, "https://p/C" },
        { "nothing to carry", recordOf ({ { "name", "D" } }), 30.0f, true, "" },
    };
    for (const auto& c : cases)
    {
        Row row (c.record);
        row.setSize (300, 20);
        kova::test::dragOn (row, { 20.0f, 10.0f }, { 20.0f + c.distance, 10.0f });
        EXPECT_EQ (row.dragStarted, c.starts) << c.what;
        EXPECT_EQ (row.lastDragDescription.toString(), c.carried) << c.what;
    }
}

TEST (PresetRows, SnapshotOfAColumn)
{
    juce::ValueTree list ("presets");
    const std::pair<const char*, const char*> presets[] {
        { "Glass Pad", "pad,airy,evolving" }, { "Sub Rumble", "bass,dark" }, { "Neon Pluck", "pluck,bright" },
        { "Midnight Drive Arpeggio With A Name Far Too Long To Fit", "arp,synthwave,retro,night" },
        { "Velvet Keys", "keys,soft" }, { "Broken Radio", "fx,lo-fi" }, { "Choir of Glass", "pad,vocal" },
        { "Tape Flutter Lead", "lead,\"lo-fi, warm\"" },
    };
    for (const auto& [name, tags] : presets)
        list.appendChild (recordOf ({ { "name", name }, { "tags", tags }, { "path", juce::String ("/presets/") + name + ".fx" } }), nullptr);

    Column column;
    column.setSize (420, 10);
    column.setPresets (list);
    column.getRow (2)->selected = true;
    // Eight records: 8 * 20 + 20 = 180.
    ASSERT_EQ (column.getHeight(), 180);
    const auto image = kova::test::snapshot (column);
    EXPECT_TRUE (kova::test::anyPixelDrawn (image));
}
