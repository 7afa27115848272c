#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/AP_Editor.h"
#include "ui/CaptionRecorder.h"
#include "ui/FilterGraphTestSupport.h"
#include "ui/FlowFilterUI.h"
#include "ui/StyleSheet.h"

using kova::test::dragOn;
using kova::test::runMessageLoopUntil;

namespace
{
struct FlowFilterUITest : kova::test::FilterOnScreen
{
    void SetUp() override
    {
        FilterOnScreen::SetUp();
        if (IsSkipped())
            return;
        editor = std::make_unique<FlowFilterUI> (*filter);
        window.addAndMakeVisible (*editor);
        editor->getGraph().updateFromFilter();
    }

    int shownMode()
    {
        auto& box = editor->getGraph().getModeBox();
        return box.getItemId (box.getSelectedIndex());
    }

    void chooseMode (int id)
    {
        auto& box = editor->getGraph().getModeBox();
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemId (i) == id)
                box.setSelectedIndex (i);
    }

    float gainAt (float hz) { return kova::test::shownGainDb (*filter, hz); }

    std::unique_ptr<FlowFilterProcessor> filter = std::make_unique<FlowFilterProcessor>();
    std::unique_ptr<FlowFilterUI> editor;
};

TEST_F (FlowFilterUITest, OneKnobPerParameterAndTheGraph)
{
    EXPECT_EQ (editor->getName(), "filter control");
    EXPECT_TRUE ((bool) editor->getProperties()["miniview"]);
    ASSERT_EQ (editor->getKnobs().size(), filter->getNumParams());
    for (int i = 0; i < filter->getNumParams(); ++i)
        EXPECT_EQ (editor->getKnobs()[i]->getParameter(), filter->getExistingParam (i)) << i;

    auto& graph = editor->getGraph();
    EXPECT_EQ (graph.getXParameter(), &filter->freq);
    EXPECT_EQ (graph.getYParameter(), &filter->res);
    EXPECT_TRUE (graph.getModeBox().isVisible());

    // The editor's own topology order, showing the running type.
    const juce::StringArray expected { "Clean", "Analog", "Warm", "Harsh", "Morph", "Metamorph",
                                       "Metallic", "Mirror", "Vintage Ladder", "Fat Ladder", "Harmonic", "Formant" };
    auto& topologies = graph.getTopologyBox();
    ASSERT_EQ (topologies.getNumItems(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (topologies.getItemText (i), expected[i]);
    EXPECT_EQ (topologies.getItemId (6), FilterTypes::advancedComb + 1);
    EXPECT_EQ (topologies.getText(), "Clean");
}

TEST_F (FlowFilterUITest, LaysOutKnobsBesideTheGraphOrTheGraphAlone)
{
    editor->setSize (720, 400);
    const auto& knobs = editor->getKnobs();
    const int c = 90; // (400 - 40) / 4
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (knobs[2 + k]->getBounds(), juce::Rectangle<int> (4, 4 + k * (c + 8), c, c)) << k;
        EXPECT_TRUE (knobs[2 + k]->isVisible());
    }
    EXPECT_EQ (editor->getGraph().getBounds(), juce::Rectangle<int> (96, 0, 720 - 28 - 96, 400));
    EXPECT_EQ (knobs[1]->getBounds(), juce::Rectangle<int> (696, 0, 20, 400));
    EXPECT_TRUE (knobs[0]->getBounds().isEmpty());
    EXPECT_TRUE (knobs[6]->getBounds().isEmpty());

    editor->setSize (600, 300);
    EXPECT_EQ (editor->getGraph().getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (editor->getGraph().isVisible());
    for (auto* knob : knobs)
        EXPECT_FALSE (knob->isVisible());
}

TEST_F (FlowFilterUITest, ChoosersChangeTheFilter)
{
    auto& graph = editor->getGraph();
    ASSERT_TRUE (graph.isActiveOnScreen());
    filter->freq.setPlainValue (1000.0f);
    filter->handleAsyncUpdate();

    // Clean low-pass, then high-pass from the mode chooser.
    EXPECT_GT (gainAt (100.0f), gainAt (10000.0f) + 12.0f);
    chooseMode (FilterModes::highpass);
    EXPECT_EQ (filter->getFilterMode(), FilterModes::highpass);
    EXPECT_LT (gainAt (100.0f), gainAt (10000.0f) - 12.0f);

    // Another topology from its chooser; the mode stays when the family has it.
    graph.getTopologyBox().setSelectedId (FilterTypes::ladder + 1, juce::sendNotificationSync);
    EXPECT_EQ (filter->getTopology(), FilterTypes::ladder);
    EXPECT_EQ (filter->getFilterMode(), FilterModes::highpass);
    EXPECT_EQ (shownMode(), FilterModes::highpass);

    // A morphing type offers the blends and applies the first.
    graph.getTopologyBox().setSelectedId (FilterTypes::metamorph + 1, juce::sendNotificationSync);
    EXPECT_EQ (filter->getTopology(), FilterTypes::metamorph);
    EXPECT_EQ (graph.getModeBox().getNumItems(), 3);
    EXPECT_EQ (filter->getFilterMode(), FilterModes::lpBpHp);
    chooseMode (FilterModes::lsPeakHs);
    EXPECT_EQ (filter->getFilterMode(), FilterModes::lsPeakHs);
}

TEST_F (FlowFilterUITest, ModeChoiceWaitsForTheBoxToShowTheRunningType)
{
    // The processor changed type behind the graph's back: the mode list is
    // the old family's, so a choice from it is not applied.
    filter->setTopology (FilterTypes::morph);
    filter->setFilterType (FilterModes::lpBpHp);
    chooseMode (FilterModes::notch);
    EXPECT_EQ (filter->getFilterMode(), FilterModes::lpBpHp);

    editor->getGraph().updateFromFilter();
    EXPECT_EQ (shownMode(), FilterModes::lpBpHp);
}

TEST_F (FlowFilterUITest, DraggingTheCursorSetsFreqAndTheSecondKnob)
{
    auto& graph = editor->getGraph();
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();

    // The middle of the mel axis is 800 Hz; the top of the starting axis the
    // knob's maximum, the middle its centre.
    dragOn (graph, { 20.0f, 20.0f }, { w * 0.5f, h * 0.25f });
    EXPECT_NEAR (filter->freq.getPlainValue(), 800.0f, 1.0f);
    EXPECT_NEAR (filter->res.getValue(), 0.75f, 1e-3f);

    // On a grown axis a position keeps meaning its decibels: 0 dB is the middle value.
    for (int frame = 0; frame < 200; ++frame)
        graph.settleWindow ({ 28.8f, -24.0f });
    dragOn (graph, { 20.0f, 20.0f }, { w * 0.25f, graph.gainToY (0.0f) });
    EXPECT_NEAR (filter->freq.getPlainValue(), spectrumFrequencyRange.convertFrom0to1 (0.25f), 0.2f);
    EXPECT_NEAR (filter->res.getValue(), 0.5f, 1e-3f);
}

TEST_F (FlowFilterUITest, KnobsTakeTheFiltersDescriptions)
{
    filter->setTopology (FilterTypes::advancedComb);
    filter->sendChangeMessage();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->getKnobs()[2]->getTooltip().isNotEmpty(); }));
    for (int k = 0; k < 4; ++k)
    {
        const auto tooltip = filter->getFilter().getParameterInfo (k).tooltip;
        if (tooltip.isNotEmpty())
        {
            EXPECT_EQ (editor->getKnobs()[2 + k]->getTooltip(), tooltip) << k;
        }
    }
    EXPECT_TRUE (editor->getKnobs()[2]->captionFromParameter);
    EXPECT_FALSE (editor->getKnobs()[1]->captionFromParameter);
}

TEST_F (FlowFilterUITest, TheProcessorMakesTheEditor)
{
    // The frame seeds the shared look and feel; the other tests keep theirs.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (sheet, nullptr);
    const auto seedBefore = sheet->getPalette().seed;

    std::unique_ptr<juce::Component> panel (filter->createInternalEditor());
    EXPECT_NE (dynamic_cast<FlowFilterUI*> (panel.get()), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> frame (filter->createEditor());
    auto* apEditor = dynamic_cast<AP_Editor*> (frame.get());
    ASSERT_NE (apEditor, nullptr);
    EXPECT_NE (dynamic_cast<FlowFilterUI*> (apEditor->getContent()), nullptr);
    // The 720 x 400 panel under the top bar, with the modulation row shown.
    EXPECT_TRUE (apEditor->getLayout().getAutomationToggle().getToggleState());
    EXPECT_EQ (frame->getWidth(), 728);
    EXPECT_EQ (frame->getHeight(), 25 + 400 + 4 + 2 + 150 + 2 + 4);
    EXPECT_NE (sheet->getPalette().seed, seedBefore);
    sheet->setSeedColour (seedBefore);
}

TEST_F (FlowFilterUITest, Snapshots)
{
    struct Case { const char* suffix; int type, mode; };
    const Case cases[] = {
        { "clean-lowpass", FilterTypes::linearSVF, FilterModes::lowpass },
        { "metallic-comb", FilterTypes::advancedComb, FilterModes::lowpass },
    };
    filter->freq.setPlainValue (1200.0f);
    filter->res.setValueNormalised (0.7f, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suffix);
        useTopology (*filter, c.type, c.mode);
        filter->handleAsyncUpdate();
        editor->getGraph().updateFromFilter();
        // The graph shows the frame before last; the axis settles over frames.
        juce::Image scratch (juce::Image::ARGB, 720, 400, true);
        for (int frame = 0; frame < 60; ++frame)
        {
            juce::Graphics g (scratch);
            editor->getGraph().getCanvas().paintEntireComponent (g, true);
        }

        const auto image = kova::test::snapshot (*editor, c.suffix);
        EXPECT_EQ (image.getWidth(), 720);
        // The curve is drawn: the graph's middle column is not one colour.
        const int x = editor->getGraph().getBounds().getCentreX();
        const auto top = image.getPixelAt (x, 5);
        bool varies = false;
        for (int y = 5; y < 395 && ! varies; y += 5)
            varies = image.getPixelAt (x, y) != top;
        EXPECT_TRUE (varies);
    }
}
// Whatever the seed, and whatever surface the panel is shown on, its
// captions, grid labels and the "i" button read at 4.5:1 or better against
// what is drawn behind them.
TEST_F (FlowFilterUITest, CaptionsAreLegibleOnLightAndDarkSeeds)
{
    StyleSheet sheet;
    window.setLookAndFeel (&sheet);
    const juce::Colour seeds[] = { juce::Colours::white, juce::Colour (0xffe0e0e0), juce::Colour (0xfff0e68c),
                                   juce::Colour (0xff87cefa), juce::Colours::black, StyleSheet::getStartColour(),
                                   juce::Colour (0xff400000), juce::Colour (0xff004020) };
    for (const auto seed : seeds)
    {
        sheet.setSeedColour (seed);
        editor->resized();
        // The level axis settles over the graph's first frames.
        juce::Image scratch (juce::Image::ARGB, 720, 400, true);
        for (int frame = 0; frame < 60; ++frame)
        {
            juce::Graphics g (scratch);
            editor->getGraph().getCanvas().paintEntireComponent (g, true);
        }
        // The graph's canvas draws through an edge-fading effect, which
        // paints into an image of its own: its labels are found with the
        // effect off, and their contrast read from the picture drawn with it.
        auto& canvas = editor->getGraph().getCanvas();
        auto* fade = canvas.getComponentEffect();
        canvas.setComponentEffect (nullptr);
        const auto captions = kova::test::recordPaint (window, sheet.findColour (10000)).captions;
        canvas.setComponentEffect (fade);
        const auto image = kova::test::recordPaint (window, sheet.findColour (10000)).image;
        kova::test::saveSnapshot (image, seed.toDisplayString (false));

        juce::StringArray seen;
        for (const auto& caption : captions)
        {
            if (caption.inkBounds.isEmpty())
                continue;
            seen.add (caption.text);
            EXPECT_FALSE (caption.isClipped()) << caption.text << " at " << caption.inkBounds.toString();
            EXPECT_GE (kova::test::drawnContrast (image, caption), 4.5)
                << "seed " << seed.toDisplayString (false) << ": \"" << caption.text << "\" at "
                << caption.inkBounds.toString();
        }
        // The knobs' names, the grid's frequencies and levels and the "i".
        for (const char* text : { "Mix", "1k", "10k", "-12", "i" })
            EXPECT_TRUE (seen.contains (text)) << seed.toDisplayString (false) << " lacks " << text << ": "
                                               << seen.joinIntoString (" | ");
    }
    window.setLookAndFeel (nullptr);
}
} // namespace
