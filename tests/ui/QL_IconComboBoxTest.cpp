/*
 * Tests QL_IconComboBox and the CustomMenuItem rows of its menu by state, by notification counts
 * and by rendered pixels. A choice runs from createMenu through a row number to handleMenuResult,
 * which selects the item and notifies. onChange is counted by a callback and change messages by a
 * listener; the latter arrive through the message loop, so tests run it before they read or reset
 * that count. A plain red icon makes it easy to see where an icon is drawn.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/CustomMenuItem.h"
#include "ui/QL_IconComboBox.h"
#include "ui/StyleSheet.h"

using kova::test::render;

namespace
{
juce::DrawablePath redSquare()
{
    juce::DrawablePath icon;
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    icon.setPath (p);
    icon.setFill (juce::Colours::red);
    icon.setStrokeFill (juce::Colours::red);
    return icon;
}

// Leaves room for smoothing at the edges but asks for near-full opacity, so a translucent red does
// not count.
bool isRed (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60; }

// Pixels in the area that differ from the reference colour.
int pixelsDifferingFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour reference)
{
    // The comparison is exact. getRight() and getBottom() are exclusive, so an area at x 4 of
    // width 22 covers columns 4 to 25.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != reference)
                ++count;
    return count;
}

struct IconComboBoxChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// A box in a parent coloured by the look and feel, as in an editor.
struct IconBox : ::testing::Test
{
    IconBox()
    {
        // The box inherits the sheet from its parent, as it is given none of its own. sheet is
        // declared before both, so it is destroyed after them.
        parent.setLookAndFeel (&sheet);
        parent.setSize (300, 100);
        parent.addAndMakeVisible (box);
        box.addChangeListener (&changes);
        box.onChange = [this] { ++callbacks; };
    }
    ~IconBox() override { parent.setLookAndFeel (nullptr); }

    void addThree()
    {
        box.addItem (redSquare(), 7, "Sine");
        box.addItem (sheet.noiseIcon, 9, "Noise");
        box.addItem (sheet.sineIcon, -1, "Third");
    }

    StyleSheet sheet;
    juce::Component parent;
    QL_IconComboBox box { "wave" };
    IconComboBoxChangeCounter changes;
    int callbacks = 0;
};

TEST_F (IconBox, ItemsKeepTheirIdsAndAMinusOneIdIsThePosition)
{
    addThree();
    ASSERT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemId (0), 7);
    // The id -1 of the third item became 3: positions count from 1 here.
    EXPECT_EQ (box.getItemId (2), 3);
    EXPECT_EQ (box.getItemText (1), "Noise");
    EXPECT_EQ (box.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    box.clear();
    EXPECT_EQ (box.getNumItems(), 0);
}

TEST_F (IconBox, SelectingByIndexNotifiesButByIdStaysQuiet)
{
    addThree();
    box.setSelectedIndex (0); // already selected
    box.setSelectedIndex (2);
    kova::test::runMessageLoop (30);
    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (box.getSelectedIndex(), 2);

    box.setSelectedId (9);
    box.setSelectedId (12345); // no item has it
    kova::test::runMessageLoop (30);
    EXPECT_EQ (box.getSelectedIndex(), 1);
    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (changes.count, 1);
}

TEST_F (IconBox, TheMenuListsRowsByPositionAndAChoiceSelectsOnce)
{
    addThree();
    box.setSelectedIndex (1);
    callbacks = 0;
    // Delivers the change message still pending from the selection above, so that the count reset
    // next does not pick it up later.
    kova::test::runMessageLoop (30);
    changes.count = 0;

    const auto menu = box.createMenu();
    int row = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++row)
    {
        const auto& item = it.getItem();
        auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
        ASSERT_NE (custom, nullptr);
        EXPECT_EQ (item.itemID, row + 1) << "rows are numbered by position, not by id";
        EXPECT_EQ (item.text, "title");
        EXPECT_EQ (custom->getText(), box.getItemText (row));
        EXPECT_EQ (custom->isTicked(), row == 1);
        EXPECT_EQ (custom->getIcon().getPath().getBounds(), box.getItemIcon (row)->getPath().getBounds());
    }
    EXPECT_EQ (row, 3);

    // PopupMenu reports 0 for a dismissed menu, which is why rows are numbered from 1: result 2 is
    // index 1, already selected, and result 3 below is index 2.
    box.handleMenuResult (0); // dismissed
    box.handleMenuResult (2); // the selected row again
    kova::test::runMessageLoop (30);
    EXPECT_EQ (callbacks, 0);
    EXPECT_EQ (changes.count, 0);

    box.handleMenuResult (3);
    kova::test::runMessageLoop (30);
    EXPECT_EQ (box.getSelectedIndex(), 2);
    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (changes.count, 1);
}

TEST_F (IconBox, DrawsTheSelectedIconAndText)
{
    box.addItem (redSquare(), 1, "Saw");
    box.setBounds (0, 0, 120, 30);
    const auto image = kova::test::snapshot (box);

    // The icon sits square in (4, 4, 22, 22); the text starts at the height.
    EXPECT_TRUE (isRed (image.getPixelAt (15, 15)));
    EXPECT_FALSE (isRed (image.getPixelAt (60, 15)));
    // Sampled near the right end, beyond the short text, so it holds the plain background to
    // compare with.
    const auto background = image.getPixelAt (115, 15);
    EXPECT_GT (pixelsDifferingFrom (image, { 30, 5, 30, 20 }, background), 10) << "the text is drawn";
    // With a height of 30 and a margin of 4 the icon is 30 - 8 = 22 wide, and the text begins at x
    // 30. The area is trimmed by a pixel at top and bottom and must be one solid colour.
    EXPECT_EQ (pixelsDifferingFrom (image, { 4, 5, 22, 20 }, image.getPixelAt (15, 15)), 0);
}

TEST_F (IconBox, WithoutTextTheIconFillsTheBox)
{
    box.addItem (redSquare(), 1, {});
    box.setBounds (0, 0, 120, 30);
    auto image = render (box);
    EXPECT_TRUE (isRed (image.getPixelAt (100, 15)));
    EXPECT_TRUE (isRed (image.getPixelAt (6, 6)));

    // Too small to draw anything, or a selection outside the items.
    box.setBounds (0, 0, 9, 30);
    image = render (box);
    EXPECT_EQ (pixelsDifferingFrom (image, image.getBounds(), juce::Colours::transparentBlack), 0);

    box.setBounds (0, 0, 120, 30);
    box.setSelectedIndex (5);
    image = render (box);
    EXPECT_FALSE (isRed (image.getPixelAt (60, 15)));
}

//==============================================================================
struct MenuRow : ::testing::Test
{
    juce::Image draw (CustomMenuItem& row)
    {
        row.setLookAndFeel (&sheet);
        row.setSize (100, 25);
        auto image = render (row);
        row.setLookAndFeel (nullptr);
        return image;
    }

    StyleSheet sheet;
};

TEST_F (MenuRow, IdealSizeAndCopiedIcon)
{
    auto icon = redSquare();
    // A stroke of 4 goes in and 1 comes out: the row keeps its own copy of the icon, with a
    // thinner outline and the same fill.
    icon.setStrokeThickness (4.0f);
    CustomMenuItem row (icon, "Lead", true);
    int w = 0, h = 0;
    row.getIdealSize (w, h);
    EXPECT_EQ (w, 100);
    EXPECT_EQ (h, 25);
    EXPECT_EQ (row.getIcon().getStrokeType().getStrokeThickness(), 1.0f);
    EXPECT_EQ (row.getIcon().getFill().colour, juce::Colours::red);
}

TEST_F (MenuRow, TickIconAndTextAreDrawnWhereTheyBelong)
{
    CustomMenuItem ticked (redSquare(), "Lead", true);
    CustomMenuItem plain (redSquare(), "Lead", false);
    const auto tickedImage = draw (ticked);
    const auto plainImage = draw (plain);

    const auto tick = sheet.findColour (10002).withRotatedHue (0.15f);
    // Near the top right corner, past the short text, so that just the fill of a ticked row can
    // colour this pixel.
    const auto drawnTick = tickedImage.getPixelAt (95, 3);
    EXPECT_GT (drawnTick.getAlpha(), 100);
    // Hue alone is compared because the fill may be translucent: the check above asks for an alpha
    // over 100, not for 255.
    EXPECT_NEAR (drawnTick.getHue(), tick.getHue(), 0.02f);
    EXPECT_EQ (plainImage.getPixelAt (95, 3).getAlpha(), 0) << "an unticked row has no fill";

    // The icon keeps its proportions within (2, 4, 21, 17); the text follows it.
    EXPECT_TRUE (isRed (plainImage.getPixelAt (12, 12)));
    EXPECT_FALSE (isRed (plainImage.getPixelAt (40, 12)));
    EXPECT_GT (pixelsDifferingFrom (plainImage, { 29, 2, 40, 21 }, {}), 10);
}

TEST_F (MenuRow, TextWithoutIconStartsAtTheLeftAndIconWithoutTextStretches)
{
    CustomMenuItem textOnly (juce::DrawablePath(), "Lead", false);
    const auto textImage = draw (textOnly);
    EXPECT_GT (pixelsDifferingFrom (textImage, { 4, 4, 20, 17 }, {}), 10);

    CustomMenuItem iconOnly (redSquare(), {}, false);
    const auto iconImage = draw (iconOnly);
    EXPECT_TRUE (isRed (iconImage.getPixelAt (85, 12)));
    EXPECT_TRUE (isRed (iconImage.getPixelAt (12, 5)));
    EXPECT_EQ (iconImage.getPixelAt (5, 12).getAlpha(), 0);
}

TEST_F (MenuRow, AnOpenMenuShowsEveryRowWithTheSelectionTicked)
{
    juce::Component parent;
    parent.setLookAndFeel (&sheet);
    QL_IconComboBox box ("filter");
    parent.addAndMakeVisible (box);
    box.addItem (sheet.lowPassIcon, -1, "Low Pass");
    box.addItem (sheet.highPassIcon, -1, "High Pass");
    box.addItem (sheet.bandPassIcon, -1, "Band Pass");
    box.addItem (sheet.notchIcon, -1, "Notch");
    box.setSelectedIndex (1);

    // The rows as the open popup stacks them, on the menu's background.
    constexpr int width = 150, rowHeight = 25;
    const auto menu = box.createMenu();
    juce::Image image (juce::Image::ARGB, width, rowHeight * menu.getNumItems(), true);
    juce::Graphics g (image);
    sheet.drawPopupMenuBackground (g, image.getWidth(), image.getHeight());
    int row = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++row)
    {
        auto* custom = it.getItem().customComponent.get();
        // These rows have no parent to inherit from, so the sheet is set by hand and taken off
        // after painting.
        custom->setLookAndFeel (&sheet);
        custom->setSize (width, rowHeight);
        // setOrigin moves relative to the current origin. Without restoring the state in each pass
        // the third row would start at 25 + 50 = 75 instead of 50.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (0, row * rowHeight);
        custom->paintEntireComponent (g, true);
        custom->setLookAndFeel (nullptr);
    }
    kova::test::saveSnapshot (image, "menu");
    parent.setLookAndFeel (nullptr);

    // The second row carries the tick's fill, the others only the background.
    auto distance = [&] (int rowA, int rowB)
    {
        // Both pixels sit at the same place within their row, 3 below its top: for row 1 that is y
        // 28. Sampling alike leaves the tick's fill as the main difference.
        const auto a = image.getPixelAt (width - 5, rowA * rowHeight + 3);
        const auto b = image.getPixelAt (width - 5, rowB * rowHeight + 3);
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    EXPECT_GT (distance (1, 0), 30);
    EXPECT_LT (distance (2, 0), 10);
}
} // namespace
