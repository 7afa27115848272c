/*
 * Builds pack columns from hand-made ValueTree records and checks which tiles appear, their sizes,
 * buttons, artwork and file drops. Records go in through addPacks, which makes the tiles and
 * selects one; settle then drives the column's timer by hand until the heights are final. Artwork
 * loads later on the message loop, so those tests wait for it, with pictures written beforehand
 * into the presets or cache folder.
 */
#include <gtest/gtest.h>

#include "browser/PackColumn.h"
#include "browser/PackItem.h"
#include "services/API_Adaptor.h"
#include "services/DownloadCache.h"
#include "services/ImageFileCheck.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

using Column = SearchCols::PackColumn;
using Tile = SearchCols::PackColumn::PackItem;

namespace
{
// A property left out of the list is absent from the record, which is how the tests make packs
// without a name or an id.
juce::ValueTree pack (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("pack");
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// Ids start at 100, so "Pack 24" has id 124 and they do not meet the small ids that tests add by
// hand.
juce::ValueTree packsNamed (int count)
{
    juce::ValueTree packs ("packs");
    for (int i = 0; i < count; ++i)
        packs.appendChild (pack ({ { "name", "Pack " + juce::String (i) }, { "id", 100 + i } }), nullptr);
    return packs;
}

// Steps the size animation without real time or a message loop. The cap of 400 steps ends the loop
// even if the timer never stops, and the caller's checks then fail instead of hanging.
void settle (Column& column)
{
    for (int i = 0; i < 400 && column.isTimerRunning(); ++i)
        column.timerCallback();
}

// A picture with a gradient and a ring, as pack artwork looks.
juce::Image artworkImage (juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 400, 400, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (colour, 0, 0, colour.darker (0.8f), 400, 400, false));
    g.fillAll();
    g.setColour (colour.brighter (0.6f).withAlpha (0.5f));
    // Five rings around the centre at 200, 200: the first starts at 60 and is 280 wide, the last
    // starts at 140 and is 120 wide.
    for (int i = 0; i < 5; ++i)
        g.drawEllipse (60.0f + 20.0f * i, 60.0f + 20.0f * i, 280.0f - 40.0f * i, 280.0f - 40.0f * i, 4.0f);
    return image;
}

juce::File writePng (const juce::File& file, const juce::Image& image)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream continues at the end of an existing file, so an old picture has to go
    // first.
    file.deleteFile();
    // The stream is closed when the function returns, so callers can read the finished file at
    // once.
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return file;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

void writeBytes (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    // For a size of 0 JUCE deletes the file instead of writing an empty one.
    file.replaceWithData (data, size);
}

class PackTiles : public ::testing::Test
{
protected:
    // googletest makes a new fixture for each test, so these folders are set up and released
    // around every one of them.
    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_F (PackTiles, TilesFollowTheLimitAndNamesAndTheFirstIsSelected)
{
    Column column ("Kova");
    column.setSize (150, 10);
    auto packs = packsNamed (25);
    // Placed among the first ten records, so the column has to read an eleventh to fill its limit.
    packs.addChild (pack ({ { "id", 7 } }), 3, nullptr);                 // unnamed: skipped, not counted
    packs.appendChild (pack ({ { "name", "Pack 1" }, { "id", 999 } }), nullptr); // same name: one tile

    column.addPacks (packs);
    EXPECT_EQ (column.getNumTiles(), 10);
    ASSERT_TRUE (column.selectedPack.isValid());
    EXPECT_EQ (column.selectedPack["name"].toString(), "Pack 0");
    EXPECT_TRUE (column.getTile (0)->selected);
    EXPECT_FALSE (column.getTile (1)->selected);

    // The same records are passed again with a higher limit, and tiles that exist are not doubled.
    // The last round allows 30 but gives 25: 27 records less the unnamed one and the repeated
    // name.
    column.tileLimit += 10;
    column.addPacks (packs);
    EXPECT_EQ (column.getNumTiles(), 20);
    column.tileLimit += 10;
    column.addPacks (packs);
    EXPECT_EQ (column.getNumTiles(), 25);
    EXPECT_EQ (column.getTile (24)->getRecord()["name"].toString(), "Pack 24");

    // Clearing also takes back the raised limit and the selection, so the next records start like
    // in a new column.
    column.clear();
    EXPECT_EQ (column.getNumTiles(), 0);
    EXPECT_EQ (column.tileLimit, Column::initialTileLimit);
    EXPECT_FALSE (column.selectedPack.isValid());
}

TEST_F (PackTiles, TileHeightsSettleByWidthAndSelection)
{
    struct Case
    {
        int width, selectedHeight, otherHeight;
    };
    // Heights are capped at 200: the selected tile is as high as the column is wide, the others
    // half that. At 150 this gives 150 and 75; at 500 both 500 and 250 are cut to 200, so the
    // selection no longer changes the height.
    for (const auto& c : { Case { 150, 150, 75 }, Case { 500, 200, 200 }, Case { 60, 60, 30 } })
    {
        Column column ("Kova");
        column.setSize (c.width, 10);
        column.addPacks (packsNamed (3));
        // The first tile is selected on its own after addPacks, so choosing the second makes both
        // heights move.
        column.selectPack (column.getTile (1)->getRecord());
        settle (column);
        EXPECT_FALSE (column.isTimerRunning());
        EXPECT_EQ (column.getTile (1)->getHeight(), c.selectedHeight) << c.width;
        EXPECT_EQ (column.getTile (0)->getHeight(), c.otherHeight) << c.width;
        // Stacked with 10 pixels between, the column 16 pixels taller than its tiles.
        EXPECT_EQ (column.getTile (1)->getY(), c.otherHeight + 10);
        // The 30 is a gap of 10 after each of three tiles. At width 150 the sum is 150 + 2 * 75 +
        // 30 + 16 = 346.
        EXPECT_EQ (column.getHeight(), c.selectedHeight + 2 * c.otherHeight + 30 + 16);
    }
}

TEST_F (PackTiles, ButtonsAndCountsShowOnlyOnRealPacks)
{
    Column column ("Kova");
    column.setSize (180, 10);
    juce::ValueTree packs ("packs");
    // The first two records stand for no real pack, one with id -1 and one with no id at all.
    packs.appendChild (pack ({ { "name", "All" }, { "id", -1 } }), nullptr);
    packs.appendChild (pack ({ { "name", "User" } }), nullptr);
    // The stated count of 0 disagrees with the two presets added below; the tile is expected to
    // report 2.
    auto bass = pack ({ { "name", "Bass Station" }, { "id", 12 }, { "preset_count", 0 } });
    bass.getOrCreateChildWithName ("presets", nullptr).appendChild (juce::ValueTree ("preset"), nullptr);
    // The second call finds the child made by the first, so both presets share one "presets" node.
    bass.getOrCreateChildWithName ("presets", nullptr).appendChild (juce::ValueTree ("preset"), nullptr);
    packs.appendChild (bass, nullptr);
    packs.appendChild (pack ({ { "name", "Keys" }, { "id", 13 }, { "preset_count", "1e999" } }), nullptr);
    column.addPacks (packs);
    ASSERT_EQ (column.getNumTiles(), 4);

    // Each tile is selected in turn and all four are checked every time, so buttons left visible
    // on the tile selected before would be noticed.
    for (int selected = 0; selected < 4; ++selected)
    {
        column.selectPack (column.getTile (selected)->getRecord());
        for (int i = 0; i < 4; ++i)
        {
            auto* tile = column.getTile (i);
            // Called directly so the buttons are brought up to date without waiting for a layout.
            tile->resized();
            const bool buttons = i >= 2 && i == selected;
            EXPECT_EQ (tile->exploreButton.isVisible(), buttons) << i << " " << selected;
            EXPECT_EQ (tile->downloadButton.isVisible(), buttons) << i << " " << selected;
            EXPECT_FALSE (tile->unlockButton.isVisible());
        }
    }
    EXPECT_TRUE (column.getTile (0)->isPseudoPack());
    EXPECT_EQ (column.getTile (2)->getPresetCount(), 2);
    EXPECT_EQ (column.getTile (3)->getPresetCount(), 0); // a hostile count reads as none
    EXPECT_EQ (column.getTile (0)->exploreButton.getTooltip(), "Explore");
}

TEST_F (PackTiles, ImageCompletenessIsReadFromTheFileEnds)
{
    const auto folder = folders.userRoot().getChildFile ("images");
    const auto png = writePng (folder.getChildFile ("full.png"), artworkImage (juce::Colours::teal));
    const auto pngBytes = bytesOf (png);
    const unsigned char jpegHead[] { 0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4 };
    // Differs from the array above only by its last two bytes, which make the file count as
    // complete.
    const unsigned char jpegFull[] { 0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9 };

    struct Case
    {
        const char* what;
        juce::String name;
        juce::MemoryBlock bytes;
        bool complete;
    };
    // The content decides, not the name: PNG bytes pass as .jpg, and text fails as .png. The cut
    // of 12 bytes removes exactly the closing chunk of the PNG. A GIF is outside these checks and
    // counts as complete, whatever follows its header.
    const Case cases[] {
        { "complete PNG", "a.png", pngBytes, true },
        { "PNG cut short", "b.png", juce::MemoryBlock (pngBytes.getData(), pngBytes.getSize() - 12), false },
        { "PNG bytes named .jpg", "c.jpg", pngBytes, true },
        { "complete JPEG", "d.jpeg", juce::MemoryBlock (jpegFull, sizeof (jpegFull)), true },
        { "JPEG cut short", "e.jpg", juce::MemoryBlock (jpegHead, sizeof (jpegHead)), false },
        { "text named .png", "f.png", juce::MemoryBlock ("hello world, not an image", 25), false },
        { "other kind", "g.gif", juce::MemoryBlock ("GIF89a-whatever", 15), true },
        { "three bytes", "h.png", juce::MemoryBlock ("abc", 3), false },
        { "empty", "i.png", juce::MemoryBlock(), false },
        { "PNG header only", "j.png", juce::MemoryBlock (pngBytes.getData(), 8), false },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        writeBytes (file, c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (isImageFileComplete (file), c.complete) << c.what;
    }
    // A path without a file and a folder both read as incomplete.
    EXPECT_FALSE (isImageFileComplete (folder.getChildFile ("missing.png")));
    EXPECT_FALSE (isImageFileComplete (folder));
}

TEST_F (PackTiles, ArtworkComesFromTheCacheOrTheInstalledFolderAndNamesNeverLeaveTheirRoot)
{
    Column column ("Kova");
    column.setSize (180, 10);

    // An installed pack's own picture.
    writePng (userPresetsFolder().getChildFile ("Kova/Bass Station/cover.png"), artworkImage (juce::Colours::orange));
    // A truncated download of another pack's artwork is deleted and asked for again.
    const juce::URL link ("https://media.kova.invalid/art/keys.png");
    // Asks for the cache path of the link, so the test can put a file where the tile will look.
    const auto cached = getLocalFileForURL (link, false);
    // Written whole first to get real PNG bytes; the next line keeps only the first half, a valid
    // start without an end.
    const auto full = bytesOf (writePng (cached, artworkImage (juce::Colours::purple)));
    writeBytes (cached, full.getData(), full.getSize() / 2);
    // Names from answers that try to step out of their folders.
    const auto outside = folders.userRoot().getChildFile ("outside");
    writePng (outside.getChildFile ("evil.png"), artworkImage (juce::Colours::red));

    // Tiles follow this order: 0 is installed, 1 has the damaged cache file, and 2 to 4 try to
    // leave their folder through the name, the plugin and the name next to a producer.
    juce::ValueTree packs ("packs");
    packs.appendChild (pack ({ { "name", "Bass Station" }, { "id", 1 } }), nullptr);
    packs.appendChild (pack ({ { "name", "Keys" }, { "id", 2 }, { "image_link", link.toString (false) } }), nullptr);
    packs.appendChild (pack ({ { "name", "../../../outside" }, { "id", 3 } }), nullptr);
    packs.appendChild (pack ({ { "name", "Evil" }, { "plugin", "../../.." }, { "id", 4 } }), nullptr);
    packs.appendChild (pack ({ { "name", "../outside" }, { "producer", "X" }, { "id", 5 } }), nullptr);
    column.addPacks (packs);
    ASSERT_EQ (column.getNumTiles(), 5);

    // Loading finishes on the message loop, so the picture is not there right after addPacks.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return column.getTile (0)->artwork.isValid(); }));
    EXPECT_EQ (column.getTile (0)->artworkFile.getFileName(), "cover.png");
    EXPECT_TRUE (column.getTile (0)->isAvailableLocally());

    // The damaged file disappearing is the sign that the tile has checked it. The .invalid domain
    // never resolves, so no new picture can arrive and the artwork stays empty below.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! cached.exists(); }));
    EXPECT_TRUE (column.getTile (1)->artworkRequested);
    EXPECT_FALSE (column.getTile (1)->artwork.isValid());

    for (int i = 2; i < 5; ++i)
    {
        // An empty File is the answer for "not installed", even though the folder these names aim
        // at does exist.
        EXPECT_EQ (column.getTile (i)->findInstalledFolder(), juce::File()) << i;
        EXPECT_FALSE (column.getTile (i)->isAvailableLocally()) << i;
        EXPECT_FALSE (column.getTile (i)->artwork.isValid()) << i;
    }
    // The picture outside is still there, so the clean-up of damaged files did not reach it
    // either.
    EXPECT_TRUE (outside.getChildFile ("evil.png").existsAsFile());
}

TEST_F (PackTiles, OnlyStaffMayDropArtwork)
{
    Column column ("Kova");
    column.setSize (180, 10);
    column.addPacks (packsNamed (1));
    auto* tile = column.getTile (0);
    const auto image = writePng (folders.userRoot().getChildFile ("art.png"), artworkImage (juce::Colours::green));

    auto& client = getSharedData()->getLibraryManager().getApi();
    // The queue length before the drop; an upload would make it grow.
    const int queued = client.getNumQueuedRequests();
    EXPECT_FALSE (tile->isInterestedInFileDrag ({ image.getFullPathName() }));
    // Called although the tile declined the drag, so the drop handler has to refuse by itself.
    tile->filesDropped ({ image.getFullPathName() }, 10, 10);
    EXPECT_EQ (client.getNumQueuedRequests(), queued);

    // A staff account, as configured, may drop.
    auto shared = getSharedData();
    shared->userData.setProperty ("email", "ana@quillon.example", nullptr);
    // Both parts are needed: the account's email and a configured identity it matches, here by its
    // domain.
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    EXPECT_TRUE (tile->isInterestedInFileDrag ({ image.getFullPathName() }));
    // Both are removed again because the shared data may live on after this test, and the tile
    // must refuse at once without being rebuilt.
    shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    shared->userData.removeProperty ("email", nullptr);
    EXPECT_FALSE (tile->isInterestedInFileDrag ({ image.getFullPathName() }));
}

TEST_F (PackTiles, SnapshotOfAFewTiles)
{
    Column column ("Kova");
    column.setSize (200, 10);
    writePng (userPresetsFolder().getChildFile ("Kova/Ambient Worlds/cover.png"), artworkImage (juce::Colour (0xff2a6f97)));
    writePng (userPresetsFolder().getChildFile ("Kova/Neon Nights/cover.png"), artworkImage (juce::Colour (0xffb5179e)));

    // Only the two middle packs have a cover on disk, so the picture also shows tiles without
    // artwork, one of them with a long name.
    juce::ValueTree packs ("packs");
    packs.appendChild (pack ({ { "name", "All" }, { "id", -1 } }), nullptr);
    packs.appendChild (pack ({ { "name", "Ambient Worlds" }, { "id", 21 }, { "preset_count", 48 } }), nullptr);
    packs.appendChild (pack ({ { "name", "Neon Nights" }, { "id", 22 }, { "preset_count", 32 } }), nullptr);
    packs.appendChild (pack ({ { "name", "Analog Bass Essentials Volume Two" }, { "id", 23 }, { "preset_count", 64 } }), nullptr);
    column.addPacks (packs);
    column.selectPack (column.getTile (1)->getRecord());
    settle (column);
    // Artwork must be loaded before painting, or the snapshot would depend on timing.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return column.getTile (2)->artwork.isValid(); }));
    column.resized();

    // On the browser's dark panel, as the column sits in the program.
    juce::Image image (juce::Image::ARGB, 220, column.getHeight() + 20, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff16181d));
        g.setOrigin (10, 10);
        // Paints the column with its children straight into the image, so no window is needed.
        column.paintEntireComponent (g, true);
    }
    kova::test::saveSnapshot (image);
    EXPECT_TRUE (kova::test::anyPixelDrawn (image));
    EXPECT_EQ (column.getTile (1)->getHeight(), 200);
    // The selected tile shows its artwork, an unselected one is dimmed.
    const auto selectedPixel = image.getPixelAt (10 + 30, 10 + 110 + 40);
    EXPECT_GT (selectedPixel.getBlue(), selectedPixel.getRed());
}
