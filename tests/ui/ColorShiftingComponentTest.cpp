/*
 * Checks when a colour-shifting component counts as active on screen, how it derives its colours
 * from its parent, and that its visibility test agrees with JUCE's own. The activity tests hold
 * the shared editor-painting switch through a guard that puts the old value back. The colour tests
 * use a three-level tree in which only the root has the style sheet, so a seed set there reaches
 * the grandchild through two updates, parent first. The last test runs one window through a series
 * of visible and hidden states.
 */
#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/StyleSheet.h"

namespace
{
// Restores the shared editor-painting switch whatever a test leaves in it.
struct EditorPainting
{
    explicit EditorPainting (bool on) : shared (getSharedData()), before (shared->editorPainting.load())
    {
        shared->editorPainting = on;
    }
    ~EditorPainting() { shared->editorPainting = before; }
    void set (bool on) { shared->editorPainting = on; }

    // Must stay declared ahead of the saved value, whose initialiser reads the switch through this
    // pointer.
    std::shared_ptr<MySharedData> shared;
    bool before;
};

bool colorShiftingComponentHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

TEST (ColorShiftingComponent, IsNeverActiveWithoutAWindow)
{
    // Painting is switched on so that the missing window is the one thing left to make the
    // component inactive.
    EditorPainting painting (true);
    ColorShiftingComponent component;
    component.setSize (100, 100);
    EXPECT_FALSE (component.isActiveOnScreen());

    // A parent alone is not enough, since this one is not on the desktop either.
    juce::Component parent;
    parent.setSize (200, 200);
    parent.addAndMakeVisible (component);
    EXPECT_FALSE (component.isActiveOnScreen());
}

TEST (ColorShiftingComponent, OnAWindowNeedsAnEditorPaintingAndASize)
{
    if (! colorShiftingComponentHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    EditorPainting painting (true);
    juce::Component window;
    window.setSize (200, 200);
    window.addToDesktop (0);
    ColorShiftingComponent component;
    component.setSize (100, 80);
    window.addAndMakeVisible (component);

    EXPECT_TRUE (component.isActiveOnScreen());

    painting.set (false);
    EXPECT_FALSE (component.isActiveOnScreen());
    // Switched back on so that the size checks below fail for the size alone.
    painting.set (true);

    // One side is zero at a time, so each dimension is shown to matter by itself.
    for (auto size : { juce::Point<int> (0, 80), juce::Point<int> (100, 0) })
    {
        component.setSize (size.x, size.y);
        EXPECT_FALSE (component.isActiveOnScreen()) << size.toString();
    }

    // The size is made valid again first; otherwise the last check would pass without the window
    // being removed.
    component.setSize (100, 80);
    window.removeFromDesktop();
    EXPECT_FALSE (component.isActiveOnScreen());
}

// A look-and-feel-coloured root with a child and a grandchild that derive
// their colours from it.
struct ColourTree : ::testing::Test
{
    ColourTree()
    {
        sheet.setSeedColour (juce::Colour (0xff3366cc));
        root.setLookAndFeel (&sheet);
        root.addAndMakeVisible (child);
        child.addAndMakeVisible (grandchild);
    }
    ~ColourTree() override { root.setLookAndFeel (nullptr); }

    // Works from the top down: the grandchild derives from the child's colours, so in the other
    // order it would lag one update behind.
    void update()
    {
        child.updateColours();
        grandchild.updateColours();
    }

    StyleSheet sheet;
    juce::Component root;
    ColorShiftingComponent child, grandchild;
};

// These 8 ids and the 25 below make up the 33 that the test counts.
constexpr int ownIds[] = { 10021, 10001, 10020, 10000, 10002, 10034, 10031, 10032 };
constexpr int widgetIds[] = {
    10006, 10007, 0x1000c00, 0x1000a00, 0x1002800, 0x1002810, 0x1002820, 0x1001200, 0x1001300,
    0x1001310, 0x1001311, 0x1001312, 0x1001400, 0x1001500, 0x1001600, 0x1001700, 0x1000200,
    0x1000201, 0x1000202, 0x1000203, 0x1000206, 0x1000205, 0x1000280, 0x1000281, 0x1000282,
};

TEST_F (ColourTree, AChildOfAChildDerivesAllItsIdsByTwoShifts)
{
    EXPECT_FALSE (grandchild.isColourSpecified (10021)) << "no colours before the first update";
    update();

    // isColourSpecified() looks only at colours set on the component itself, so an id that merely
    // falls back to the style sheet is not counted.
    int derived = 0;
    for (const int id : ownIds)
        derived += grandchild.isColourSpecified (id) ? 1 : 0;
    for (const int id : widgetIds)
        derived += grandchild.isColourSpecified (id) ? 1 : 0;
    EXPECT_EQ (derived, 33);

    // Hue + 0.02 per generation, saturation × 1.01, brightness × 0.95.
    const auto seed = sheet.findColour (10021);
    const auto seedHere = grandchild.findColour (10021);
    // For the seed 0xff3366cc the hue goes from about 0.611 to 0.651, the saturation from 0.75 to
    // 0.765 and the brightness from 0.8 to 0.722, so neither wrapping nor the cap comes into play.
    // The tolerance takes up the rounding to 8-bit channels at each shift.
    EXPECT_NEAR (seedHere.getHue(), seed.getHue() + 0.04f, 0.01f);
    EXPECT_NEAR (seedHere.getSaturation(), seed.getSaturation() * 1.01f * 1.01f, 0.01f);
    EXPECT_NEAR (seedHere.getBrightness(), seed.getBrightness() * 0.95f * 0.95f, 0.01f);

    const auto text = grandchild.findColour (10006);
    EXPECT_EQ (grandchild.findColour (juce::Label::textColourId), text);
    EXPECT_EQ (grandchild.findColour (juce::TextEditor::highlightColourId), text.withAlpha (0.4f));
    // The child's colour already carries the first shift, so one more with the grandchild's own
    // settings must give exactly the stored colour.
    EXPECT_EQ (grandchild.findColour (juce::TextEditor::backgroundColourId), grandchild.shiftColour (child.findColour (10000)));
    EXPECT_EQ (grandchild.findColour (juce::TextEditor::outlineColourId), grandchild.shiftColour (child.findColour (10020)));
    EXPECT_EQ (grandchild.findColour (juce::Label::outlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (grandchild.findColour (juce::Slider::thumbColourId),
               grandchild.shiftColour (child.findColour (juce::Slider::thumbColourId)));
}

TEST_F (ColourTree, OnlyASeedOrShiftChangeReachesTheChild)
{
    update();
    const auto background = grandchild.findColour (10000);

    // The parent's background changes but its seed does not: one compare, no update.
    child.setColour (10000, juce::Colours::red);
    grandchild.updateColours();
    EXPECT_EQ (grandchild.findColour (10000), background);

    // A new shift re-derives everything at the next update.
    grandchild.setColourShift (0.5f, 1.4f);
    grandchild.updateColours();
    // The red set on the child earlier is picked up only now, which shows that the skipped update
    // had left it unread.
    EXPECT_EQ (grandchild.findColour (10000), grandchild.shiftColour (juce::Colours::red));
    // The hue wraps round: the child's is about 0.631, and adding 0.5 gives 1.131, which becomes
    // 0.131.
    EXPECT_NEAR (grandchild.findColour (10021).getHue(), std::fmod (child.findColour (10021).getHue() + 0.5f, 1.0f), 0.01f);

    // A new seed reaches the whole tree.
    sheet.setSeedColour (juce::Colour (0xffe0b060));
    update();
    // Only the grandchild's shift was altered above, so the child still applies its original one
    // to the new seed.
    EXPECT_EQ (child.findColour (10021), child.shiftColour (juce::Colour (0xffe0b060)));
}

TEST (ColorShiftingComponentShift, BlackStaysBlackAndSaturationIsCapped)
{
    ColorShiftingComponent component;
    component.updateColours(); // no parent: sets the working shift, nothing else
    EXPECT_FALSE (component.isColourSpecified (10000));

    EXPECT_EQ (component.shiftColour (juce::Colours::black).getBrightness(), 0.0f);
    // Full saturation times 1.01 would be 1.01 and is held at 1. Brightness becomes 0.95 and hue
    // 0.32, while the alpha of 0.5 passes through unshifted.
    const auto vivid = component.shiftColour (juce::Colour::fromHSV (0.3f, 1.0f, 1.0f, 0.5f));
    EXPECT_NEAR (vivid.getSaturation(), 1.0f, 0.005f);
    EXPECT_NEAR (vivid.getBrightness(), 0.95f, 0.01f);
    EXPECT_NEAR (vivid.getHue(), 0.32f, 0.01f);
    EXPECT_NEAR (vivid.getFloatAlpha(), 0.5f, 0.01f);
}

TEST (ColorShiftingComponentShift, UnbackedImagesAreCleared)
{
    const auto image = createUnbackedImage (juce::Image::ARGB, 64, 32, true);
    EXPECT_EQ (image.getWidth(), 64);
    EXPECT_EQ (image.getHeight(), 32);
    // A pixel with zero alpha shows that the image starts out transparent; one is sampled for the
    // whole.
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0);
}
} // namespace

namespace
{
TEST (ColorShiftingComponent, VisibleOnWindowAgreesWithShowing)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    juce::Component window, panel, view;
    window.setBounds (30, 30, 120, 80);
    window.addAndMakeVisible (panel);
    panel.addAndMakeVisible (view);

    struct Case { const char* what; bool desktop, windowShown, panelShown, viewShown, expected; };
    // The rows run in order on the same three components. The sixth takes the window off the
    // desktop and the seventh puts it back, so the last row also covers a window created for the
    // second time.
    const Case cases[] = {
        { "all visible, no window", false, true, true, true, false },
        { "all visible on a window", true, true, true, true, true },
        { "view hidden", true, true, true, false, false },
        { "panel hidden", true, true, false, true, false },
        { "window hidden", true, false, true, true, false },
        { "hidden and off the desktop", false, false, false, false, false },
        { "shown again", true, true, true, true, true },
    };
    for (const auto& c : cases)
    {
        if (c.desktop && ! window.isOnDesktop())
            window.addToDesktop (0);
        if (! c.desktop && window.isOnDesktop())
            window.removeFromDesktop();
        window.setVisible (c.windowShown);
        panel.setVisible (c.panelShown);
        view.setVisible (c.viewShown);
        EXPECT_EQ (ColorShiftingComponent::isVisibleOnWindow (view), c.expected) << c.what;
        // Comparing with isShowing() checks the table as well as the function. The window is
        // tested too, as the case of a component that has no parent.
        EXPECT_EQ (ColorShiftingComponent::isVisibleOnWindow (view), view.isShowing()) << c.what;
        EXPECT_EQ (ColorShiftingComponent::isVisibleOnWindow (window), window.isShowing()) << c.what;
    }
}
} // namespace
