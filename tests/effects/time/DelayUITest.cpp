/*
 * Builds a delay effect together with its editor panel and checks the panel from several sides:
 * which parameter and name a knob has, the pixel layout, the renaming of knobs after a filter type
 * change, and a rendered picture after noise has run through the effect. Each test makes its own
 * DelayPanel, so no processor state passes from one to the next. Knobs are reached by parameter
 * index or through DelayUI::knobIndex (tap, knob), both counted from 0.
 */
#include <gtest/gtest.h>

#include "effects/time/DelayProcessor.h"
#include "effects/time/DelayUI.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "services/MySharedData.h"

#include <set>

namespace
{
// Member order matters: the folders are set up before the processor and outlive it, and the editor
// goes before the processor that made it. The panel is only a reference into the editor that
// `made` owns.
struct DelayPanel
{
    // A cast to a reference throws std::bad_cast if the editor is of another type, so `panel`
    // can't be left null.
    DelayPanel() : made (delay.createInternalEditor()), panel (dynamic_cast<DelayUI&> (*made)) {}

    kova::test::ScopedDataFolders folders;
    DelayProcessor delay;
    std::unique_ptr<juce::Component> made;
    DelayUI& panel;
};

// How many different colours the area shows: a drawn knob or graph has many,
// an empty area one.
int coloursIn (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> seen;
    // Steps of 2 both ways read a quarter of the pixels: a 20 by 320 fader takes 10 x 160 = 1600
    // lookups. An area without pixels gives 0.
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}
} // namespace

TEST (DelayUITest, OneKnobPerParameterNamedWithoutItsTapNumber)
{
    DelayPanel p;
    for (int i = 0; i < p.delay.getNumParams(); ++i)
        EXPECT_EQ (p.panel.getSlider (i).getParameter(), p.delay.getExistingParam (i)) << i;
    // A name's place in this list is its knob number, so 2 is Time and 5 is Sweep; the layout test
    // relies on the same numbers.
    const char* names[] = { "Gain", "Feedback", "Time", "Offset", "Pan", "Sweep", "Res", "Filter Gain", "Filter Shape" };
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ (p.panel.getSlider (DelayUI::knobIndex (t, k)).getName(), names[k]) << t << " " << k;
    // Addresses are compared, so a graph bound to the other tap's filter fails even when both have
    // equal settings.
    EXPECT_EQ (p.panel.getGraph (0).getFilterProcessor(), &p.delay.getTap (0).filter);
    EXPECT_EQ (p.panel.getGraph (1).getFilterProcessor(), &p.delay.getTap (1).filter);
}

TEST (DelayUITest, LaysOutTwoTapColumnsAndTheLevelFaders)
{
    DelayPanel p;
    auto& ui = p.panel;
    // The numbers below hold only at this size. Across: 2 x 207 = 414 for a tap, a gap of 5, the
    // second tap from 419 to 833, another 5, then two faders of 20 from 838. Down: 40 of knobs,
    // 320 of graph, 40 of knobs.
    ASSERT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 880, 400));
    auto bounds = [&] (int tap, int knob) { return ui.getSlider (DelayUI::knobIndex (tap, knob)).getBounds(); };

    EXPECT_EQ (bounds (0, 0), juce::Rectangle<int> (0, 0, 207, 20));     // Mix
    EXPECT_EQ (bounds (0, 1), juce::Rectangle<int> (207, 0, 207, 20));   // Feedback
    EXPECT_EQ (bounds (0, 4), juce::Rectangle<int> (0, 20, 207, 20));    // Pan
    EXPECT_EQ (bounds (0, 2), juce::Rectangle<int> (207, 20, 207, 20));  // Time
    EXPECT_EQ (bounds (1, 0), juce::Rectangle<int> (419, 0, 207, 20));
    EXPECT_EQ (bounds (1, 2), juce::Rectangle<int> (626, 20, 207, 20));
    EXPECT_EQ (ui.getGraph (0).getBounds(), juce::Rectangle<int> (0, 40, 414, 320));
    EXPECT_EQ (ui.getGraph (1).getBounds(), juce::Rectangle<int> (419, 40, 414, 320));
    EXPECT_EQ (bounds (0, 5), juce::Rectangle<int> (0, 360, 207, 20));   // Sweep
    EXPECT_EQ (bounds (0, 6), juce::Rectangle<int> (207, 360, 207, 20)); // Res
    EXPECT_EQ (bounds (1, 7), juce::Rectangle<int> (419, 380, 207, 20)); // Filter Gain
    EXPECT_EQ (bounds (1, 8), juce::Rectangle<int> (626, 380, 207, 20)); // Filter Shape
    EXPECT_EQ (ui.getSlider (2).getBounds(), juce::Rectangle<int> (838, 40, 20, 320)); // Dry
    EXPECT_EQ (ui.getSlider (1).getBounds(), juce::Rectangle<int> (858, 40, 20, 320)); // Wet
    // The Offsets and the switch exist but are not laid out.
    EXPECT_TRUE (bounds (0, 3).isEmpty());
    EXPECT_TRUE (bounds (1, 3).isEmpty());
    EXPECT_TRUE (ui.getSlider (0).getBounds().isEmpty());

    // Too small a window keeps the layout it had.
    ui.setSize (99, 400);
    EXPECT_EQ (ui.getGraph (0).getBounds(), juce::Rectangle<int> (0, 40, 414, 320));
    // This brings the width back and shrinks only the height, so each side's minimum is tried on
    // its own.
    ui.setSize (880, 199);
    EXPECT_EQ (ui.getGraph (0).getBounds(), juce::Rectangle<int> (0, 40, 414, 320));
}

TEST (DelayUITest, TheFilterKnobsTakeTheNamesOfTheFiltersMode)
{
    DelayPanel p;
    auto& filter = p.delay.getTap (0).filter;
    filter.setFilterType (FilterModes::lowpass);
    const auto info = filter.getFilter().getParameterInfo (0);
    ASSERT_TRUE (info.name.isNotEmpty());
    auto& sweep = p.panel.getSlider (DelayUI::knobIndex (0, 5));
    // The knob's new name may arrive through the message loop, so the test waits for it instead of
    // reading it at once.
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return sweep.getName() == info.name; }));
    if (info.tooltip.isNotEmpty())
    {
        EXPECT_EQ (sweep.getTooltip(), info.tooltip);
    }
    // The parameter itself carries the tap number.
    EXPECT_EQ (p.delay.getTap (0).sweep.getDisplayName(), info.name + " 1");
    // Tap 1 kept its own filter type, so its name is built from its own filter; the suffix is the
    // tap index plus one.
    EXPECT_EQ (p.delay.getTap (1).sweep.getDisplayName(),
               p.delay.getTap (1).filter.getFilter().getParameterInfo (0).name + " 2");
}

TEST (DelayUITest, ASnapshotWithASignalRunning)
{
    // The graphs draw only on a real window, while an editor paints.
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "run under xvfb-run";
    kova::test::SharedTiming timing (48000.0f);
    DelayPanel p;
    auto shared = getSharedData();
    // The flag is shared state, so its old value is kept and put back before the size checks: a
    // failing ASSERT returns at once and would skip a later restore.
    const bool paintingBefore = shared->editorPainting.load();
    shared->editorPainting = true;
    juce::Component window;
    window.setSize (880, 400);
    window.addToDesktop (0);
    window.addAndMakeVisible (p.panel);

    p.delay.prepareToPlay (48000.0, 512);
    // The fixed seed gives the same noise each run, from -0.5 up to just below 0.5.
    juce::Random random (2);
    kova::test::timefx::runEffect (p.delay, 48000, 512, [&] (int) { return random.nextFloat() - 0.5f; });
    kova::test::runMessageLoop (100);
    // The graphs show the frame before last; their axes settle over frames.
    juce::Image scratch (juce::Image::ARGB, 414, 320, true);
    for (int frame = 0; frame < 60; ++frame)
        for (int t = 0; t < 2; ++t)
        {
            juce::Graphics g (scratch);
            p.panel.getGraph (t).getCanvas().paintEntireComponent (g, true);
        }

    const auto image = kova::test::snapshot (p.panel);
    // The window doesn't own the panel; detaching it leaves DelayPanel to destroy it.
    window.removeAllChildren();
    shared->editorPainting = paintingBefore;
    ASSERT_EQ (image.getWidth(), 880);
    ASSERT_EQ (image.getHeight(), 400);
    EXPECT_GT (coloursIn (image, p.panel.getSlider (1).getBounds()), 2);
    for (int t = 0; t < 2; ++t)
        EXPECT_GT (coloursIn (image, p.panel.getGraph (t).getBounds()), 8) << "graph " << t;
}
