/*
 * Checks the reverb's editor against a live processor, first its knob bindings and fixed layout,
 * then how its two graphs follow the filter's on/off parameter. Each test builds its own processor
 * and gets the editor from it; the second also hosts the editor in a desktop window and paints the
 * graphs repeatedly before taking a snapshot.
 */
#include <gtest/gtest.h>

#include "effects/time/ReverbProcessor.h"
#include "effects/time/Reverb_Editor.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

TEST (Reverb_EditorTest, KnobsReadTheirHostNamesAndLayOutAt400By200)
{
    kova::test::ScopedDataFolders folders;
    ReverbProcessor reverb;
    // Declared after the processor, so the editor is destroyed first.
    std::unique_ptr<juce::Component> made (reverb.createInternalEditor());
    auto& ui = dynamic_cast<Reverb_Editor&> (*made);
    ASSERT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 400, 200));

    // Stops one short: the last parameter is not compared with a slider.
    for (int i = 0; i < reverb.getNumParams() - 1; ++i)
    {
        EXPECT_EQ (ui.getSlider (i).getParameter(), reverb.getExistingParam (i)) << i;
        EXPECT_EQ (ui.getSlider (i).getName(), reverb.getExistingParam (i)->getHostName()) << i;
    }

    struct Case { int slider; juce::Rectangle<int> bounds; };
    // The second row starts at y = 59, so it overlaps the 66 px high first row by 7 px. The bottom
    // row ends at 4 x 50 = 200, 2 px short of the graphs.
    const Case cases[] = {
        { 0, { 33, 0, 66, 66 } },  { 2, { 99, 0, 66, 66 } },   { 4, { 0, 59, 66, 66 } },
        { 3, { 66, 59, 66, 66 } }, { 1, { 132, 59, 66, 66 } }, { 8, { 0, 150, 50, 50 } },
        { 9, { 50, 150, 50, 50 } }, { 11, { 100, 150, 50, 50 } }, { 12, { 150, 150, 50, 50 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui.getSlider (c.slider).getBounds(), c.bounds) << c.slider;
    EXPECT_TRUE (ui.getSlider (5).getBounds().isEmpty());
    EXPECT_EQ (ui.getFilterGraph().getBounds(), juce::Rectangle<int> (202, 0, 198, 150));
    ASSERT_NE (ui.getLfoGraph(), nullptr);
    EXPECT_EQ (ui.getLfoGraph()->getBounds(), juce::Rectangle<int> (202, 150, 198, 50));
    EXPECT_EQ (ui.getFilterPowerButton().getBounds(), juce::Rectangle<int> (0, 135, 15, 15));
}

TEST (Reverb_EditorTest, TheGraphsFollowTheFilterSwitchOnScreen)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "run under xvfb-run";
    kova::test::ScopedDataFolders folders;
    ReverbProcessor reverb;
    std::unique_ptr<juce::Component> made (reverb.createInternalEditor());
    auto& ui = dynamic_cast<Reverb_Editor&> (*made);
    auto shared = getSharedData();
    // The flag is shared state, so its old value is put back at the end.
    const bool paintingBefore = shared->editorPainting.load();
    shared->editorPainting = true;
    juce::Component window;
    window.setSize (400, 200);
    window.setVisible (true);
    window.addToDesktop (0);
    window.addAndMakeVisible (ui);

    reverb.filter.enabledShare.setPlainValue (0.0f);
    // Called after each parameter change, before the graphs' state is read.
    ui.refreshFilterEnablement();
    EXPECT_FALSE (ui.getFilterGraph().isEnabled());
    EXPECT_FALSE (ui.getLfoGraph()->isEnabled());
    reverb.filter.enabledShare.setPlainValue (1.0f);
    ui.refreshFilterEnablement();
    EXPECT_TRUE (ui.getFilterGraph().isEnabled());
    EXPECT_TRUE (ui.getLfoGraph()->isEnabled());

    juce::Image scratch (juce::Image::ARGB, 198, 150, true);
    for (int frame = 0; frame < 30; ++frame)
    {
        juce::Graphics g (scratch);
        ui.getFilterGraph().getCanvas().paintEntireComponent (g, true);
        ui.getLfoGraph()->getCanvas().paintEntireComponent (g, true);
    }
    const auto image = kova::test::snapshot (ui);
    // Detaches the editor without deleting it, since `made` owns it.
    window.removeAllChildren();
    shared->editorPainting = paintingBefore;
    // The "Filter" strip left of the graph is painted.
    EXPECT_GT (image.getPixelAt (100, 142).getAlpha(), 0);
}
