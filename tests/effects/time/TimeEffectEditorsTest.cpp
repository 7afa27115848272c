#include <gtest/gtest.h>

#include "effects/time/ChorusProcessor.h"
#include "effects/time/ChorusUI.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/TremoloUI.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/VibratoUI.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "TimeFxTestSupport.h"
#include "effects/PictureChecks.h"

#include <cmath>
#include <functional>

namespace
{
// Every panel holds one knob per parameter in list order, bound to it.
void expectKnobsInListOrder (LfoEffectPanel& panel, InternalPlugin& effect)
{
    const auto& sliders = panel.getSliders();
    ASSERT_EQ (sliders.size(), effect.getNumParams());
    for (int i = 0; i < sliders.size(); ++i)
        EXPECT_EQ (sliders[i]->getParameter(), effect.getExistingParam (i)) << i;
}

// A tall bar slider grows upwards from its bottom to its value: just below
// that height it shows the fill of its bottom end, just above it the empty
// ground of its top end.
void expectTallBarFilledTo (const juce::Image& bar, float value)
{
    const int x = bar.getWidth() / 2, h = bar.getHeight();
    const int level = juce::roundToInt ((float) h * (1.0f - value));
    const auto filled = bar.getPixelAt (x, h - 4), empty = bar.getPixelAt (x, 3);
    ASSERT_GT (kova::test::colourDistance (filled, empty), 0.05f) << "fill and ground differ";
    const auto below = bar.getPixelAt (x, level + 5), above = bar.getPixelAt (x, level - 5);
    EXPECT_LT (kova::test::colourDistance (below, filled), kova::test::colourDistance (below, empty)) << "value " << value;
    EXPECT_LT (kova::test::colourDistance (above, empty), kova::test::colourDistance (above, filled)) << "value " << value;
}
} // namespace

TEST (TimeEffectEditorsTest, TheTremoloPanelFramesItsGraphWithItsFourKnobs)
{
    kova::test::ScopedDataFolders folders;
    TremoloProcessor tremolo;
    std::unique_ptr<juce::Component> made (tremolo.createInternalEditor());
    auto& panel = dynamic_cast<TremoloUI&> (*made);
    expectKnobsInListOrder (panel, tremolo);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 450, 200));
    EXPECT_TRUE (panel.getTooltip().startsWith ("Tremolo\n"));
    const auto& s = panel.getSliders();
    EXPECT_EQ (s[3]->getBounds(), juce::Rectangle<int> (20, 0, 200, 20));  // Skew
    EXPECT_EQ (s[0]->getBounds(), juce::Rectangle<int> (250, 0, 200, 20)); // Mix
    EXPECT_EQ (s[1]->getBounds(), juce::Rectangle<int> (0, 25, 20, 155));  // Depth
    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (20, 25, 425, 155));
    EXPECT_EQ (s[2]->getBounds(), juce::Rectangle<int> (20, 180, 425, 20)); // Freq

    // The Depth strip shows its value as a bar rising to that height.
    for (const float depth : { 0.3f, 0.7f })
    {
        tremolo.getExistingParam (1)->setValueNormalised (depth, true);
        const auto image = kova::test::render (panel);
        expectTallBarFilledTo (image.getClippedImage (s[1]->getBounds()), depth);
    }
}

TEST (TimeEffectEditorsTest, TheVibratoPanelPutsFiveKnobsUnderItsGraph)
{
    kova::test::ScopedDataFolders folders;
    VibratoProcessor vibrato;
    std::unique_ptr<juce::Component> made (vibrato.createInternalEditor());
    auto& panel = dynamic_cast<VibratoUI&> (*made);
    expectKnobsInListOrder (panel, vibrato);
    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 450, 100));
    const auto& s = panel.getSliders();
    // Mix, Freq, Delay, Depth, Skew from the left, 90 px each.
    EXPECT_EQ (s[0]->getX(), 0);
    EXPECT_EQ (s[3]->getX(), 90);
    EXPECT_EQ (s[1]->getX(), 180);
    EXPECT_EQ (s[2]->getX(), 270);
    EXPECT_EQ (s[4]->getBounds(), juce::Rectangle<int> (360, 104, 90, 92));

    // The Delay knob's pointer stands at its value, not at the mirrored one.
    for (const float delay : { 0.15f, 0.8f })
    {
        vibrato.getExistingParam (2)->setValueNormalised (delay, true);
        const auto knob = kova::test::render (panel).getClippedImage (s[2]->getBounds());
        EXPECT_GT (kova::test::knobPointerBrightness (knob, delay), 0.7f) << delay;
        EXPECT_LT (kova::test::knobPointerBrightness (knob, 1.0f - delay), 0.45f) << delay;
    }
}

TEST (TimeEffectEditorsTest, TheChorusPanelHidesStereoAndMarksTheDelay)
{
    kova::test::ScopedDataFolders folders;
    ChorusProcessor chorus;
    chorus.prepareToPlay (48000.0, 480);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        auto buffer = juce::AudioBuffer<float> (2, 480);
        buffer.clear();
        chorus.processBlock (buffer, midi);
    }
    std::unique_ptr<juce::Component> made (chorus.createInternalEditor());
    auto& panel = dynamic_cast<ChorusUI&> (*made);
    expectKnobsInListOrder (panel, chorus);
    const auto& s = panel.getSliders();
    EXPECT_EQ (s[3]->getBounds(), juce::Rectangle<int> (336, 104, 112, 92));
    EXPECT_TRUE (s[4]->getBounds().isEmpty());

    // The marker stands left of the middle by the current delay over half the ring.
    const auto& line = chorus.getDelayLine();
    const double delay = std::fmod (std::floor (line.getWritePosition() - line.getReadPosition() + line.getRingLength()),
                                    (double) line.getRingLength());
    EXPECT_GT (delay, 0.0);
    EXPECT_NEAR (panel.getDelayMarkerX(), (0.5 - delay / (line.getRingLength() * 0.5)) * 450.0, 1.0e-3);
    const auto image = kova::test::render (panel);
    const int x = (int) std::round (panel.getDelayMarkerX());
    const auto marker = image.getPixelAt (x, 20);
    EXPECT_GT (marker.getGreen(), marker.getBlue());
    // The white middle line straddles pixels 224 and 225.
    const float middle = juce::jmax (image.getPixelAt (224, 20).getBrightness(), image.getPixelAt (225, 20).getBrightness());
    EXPECT_GT (middle, 0.45f);
}

namespace
{
// One LFO effect with what its editor promises: the parameters the graph's
// axes set, the content size and the seed colour of its frame.
struct LfoEffectCase
{
    const char* name;
    std::function<std::unique_ptr<InternalPlugin>()> make;
    int xParameter, yParameter;
    juce::Point<int> contentSize;
    juce::Colour seed;
    bool automationButton;
};

juce::Colour seedFrom (juce::Colour named)
{
    return named.interpolatedWith (juce::Colour (0xffee82ee), 0.8f).withBrightness (0.1f);
}

std::vector<LfoEffectCase> lfoEffectCases()
{
    const juce::Colour aquamarine (0xff7fffd4), yellow (0xffffff00);
    return {
        { "Tremolo", [] { return std::make_unique<TremoloProcessor>(); }, 2, 1, { 600, 300 }, seedFrom (aquamarine), true },
        { "Vibrato", [] { return std::make_unique<VibratoProcessor>(); }, 3, 2, { 600, 300 }, seedFrom (aquamarine), false },
        { "Chorus", [] { return std::make_unique<ChorusProcessor>(); }, 1, 3, { 450, 200 }, seedFrom (yellow), true },
    };
}

// Plays a sine through the effect, so its LFO feeds the graph's queue.
void timeEffectEditorsPlay (InternalPlugin& effect, int blocks)
{
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        auto buffer = kova::test::timefx::sineBlock (220.0, 48000.0, b * 480, 480);
        effect.processBlock (buffer, midi);
    }
}
} // namespace

TEST (TimeEffectEditorsTest, DraggingTheGraphSetsTheParametersOnItsAxes)
{
    kova::test::ScopedDataFolders folders;
    for (const auto& c : lfoEffectCases())
    {
        SCOPED_TRACE (c.name);
        auto effect = c.make();
        std::unique_ptr<juce::Component> made (effect->createInternalEditor());
        auto& graph = dynamic_cast<LfoEffectPanel&> (*made).getGraph();
        auto* x = effect->getExistingParam (c.xParameter);
        auto* y = effect->getExistingParam (c.yParameter);
        ASSERT_EQ (graph.getXParameter(), x);
        ASSERT_EQ (graph.getYParameter(), y);

        const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
        kova::test::dragOn (graph, { w * 0.5f, h * 0.5f }, { w * 0.9f, h * 0.2f });
        EXPECT_NEAR (y->getValue(), 0.8f, 0.01f);
        // "Freq" is in beat mode: the value snaps to a division near the pointer.
        EXPECT_NEAR (x->getValue(), 0.9f, 0.15f);
        const float high = x->getValue();
        kova::test::dragOn (graph, { w * 0.9f, h * 0.2f }, { w * 0.1f, h * 0.95f });
        EXPECT_NEAR (y->getValue(), 0.05f, 0.01f);
        EXPECT_LT (x->getValue(), high - 0.5f);
    }
}

TEST (TimeEffectEditorsTest, EachEditorFramesItsPanelAtItsSizeAndColour)
{
    kova::test::ScopedDataFolders folders;
    ensureStyleSheet(); // as a host's first editor finds it, also when this test runs alone
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (sheet, nullptr);
    const auto before = sheet->getPalette().seed;
    for (const auto& c : lfoEffectCases())
    {
        SCOPED_TRACE (c.name);
        sheet->setSeedColour (before);
        auto effect = c.make();
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* frame = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (frame, nullptr);
        auto* content = frame->getContent();
        ASSERT_NE (dynamic_cast<LfoEffectPanel*> (content), nullptr);
        EXPECT_EQ (content->getWidth(), c.contentSize.x);
        EXPECT_EQ (content->getHeight(), c.contentSize.y);
        EXPECT_EQ (sheet->getPalette().seed, c.seed);
        EXPECT_EQ (frame->getLayout().getAutomationToggle().isVisible(), c.automationButton);
    }
    sheet->setSeedColour (before);
}

namespace
{
// The LFO panels in a desktop window where editors count as painted.
class LfoPanelOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_FAIL() << "no display: window tests run under xvfb-run";
        shared->editorPainting = true;
        window.setSize (460, 210);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
        window.removeAllChildren();
        window.removeFromDesktop();
        shared->editorPainting = paintingBefore;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    juce::Component window;
};

// True when the image has a drawn pixel within 2 px of (x, y) in its column.
bool inkNear (const juce::Image& image, int x, int y)
{
    for (int dy = -2; dy <= 2; ++dy)
        if (image.getPixelAt (x, y + dy).getAlpha() > 100)
            return true;
    return false;
}
} // namespace

TEST_F (LfoPanelOnScreen, TheGraphDrawsTheLfoCurveInTheEditor)
{
    for (const auto& c : lfoEffectCases())
    {
        SCOPED_TRACE (c.name);
        auto effect = c.make();
        effect->prepareToPlay (48000.0, 480);
        std::unique_ptr<juce::Component> made (effect->createInternalEditor());
        auto& panel = dynamic_cast<LfoEffectPanel&> (*made);
        window.addAndMakeVisible (panel);
        auto& graph = panel.getGraph();
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return graph.isActiveOnScreen(); }));

        // A second of signal fills the trace; the view runs one frame behind
        // its drawing, so the second picture shows what the first one drew.
        timeEffectEditorsPlay (*effect, 100);
        kova::test::render (panel);
        const auto image = kova::test::snapshot (panel, c.name);
        ASSERT_TRUE (graph.hasRenderedContent());

        const auto& samples = graph.getSamples();
        ASSERT_GT (samples.size(), 0);
        const float scale = graph.getYParameter()->getPlainValueNormalised();
        const float h = (float) graph.getHeight();
        // The stroke fades in towards the middle; the Chorus's marker lines
        // stand just left of the middle.
        const int column = graph.getWidth() * 2 / 5;
        const float v = samples[(column + graph.getWriteIndex()) % samples.size()] * scale;
        const int y = juce::roundToInt (8.0f + (v + 1.2f) / 2.4f * (h - 16.0f));
        EXPECT_TRUE (inkNear (image, graph.getX() + column, graph.getY() + y)) << "no curve near y " << y;
        // Away from the curve the graph stays clear.
        const int away = y > (int) h / 2 ? y - 30 : y + 30;
        EXPECT_LT (image.getPixelAt (graph.getX() + column, graph.getY() + away).getAlpha(), 100);

        window.removeChildComponent (&panel);
    }
}

// The delay marker has no notification of its own: on screen, the panel's
// timer redraws it where the delay line now stands, with no other repaint.
TEST_F (LfoPanelOnScreen, TheChorusMarkerFollowsANewDelayOnItsOwn)
{
    struct Probe : ChorusUI
    {
        using ChorusUI::ChorusUI;
        void paintOverChildren (juce::Graphics& g) override
        {
            ChorusUI::paintOverChildren (g);
            drawnX = getDelayMarkerX();
        }
        float drawnX = -1.0f;
    };

    ChorusProcessor chorus;
    chorus.prepareToPlay (48000.0, 480);
    chorus.delay.setPlainValue (10.0f);
    chorus.depth.setValueNormalised (1.0f, false); // the delay is depth times "Delay", swept
    juce::MidiBuffer midi;
    auto timeEffectEditorsPlay = [&] (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            chorus.processBlock (buffer, midi);
        }
    };
    timeEffectEditorsPlay (40);

    Probe panel (chorus);
    window.addAndMakeVisible (panel);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return std::abs (panel.drawnX - panel.getDelayMarkerX()) < 0.5f; }, 5000));
    const float before = panel.drawnX;

    // A longer delay, played until the marker has somewhere else to be.
    chorus.delay.setPlainValue (40.0f);
    for (int round = 0; round < 200 && std::abs (panel.getDelayMarkerX() - before) < 10.0f; ++round)
        timeEffectEditorsPlay (1);
    const float after = panel.getDelayMarkerX();
    ASSERT_GT (std::abs (after - before), 10.0f) << "the delay never moved";
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return std::abs (panel.drawnX - after) < 0.5f; }, 5000))
        << "drawn at " << panel.drawnX << ", the delay stands at " << after;
    const auto image = kova::test::render (panel);
    // The 1 px line falls on one or two columns around its position.
    int greenest = -255;
    for (int x = (int) std::floor (after); x <= (int) std::ceil (after); ++x)
        greenest = juce::jmax (greenest, (int) image.getPixelAt (x, 20).getGreen() - (int) image.getPixelAt (x, 20).getBlue());
    EXPECT_GT (greenest, 0) << "the marker's yellow-green";
    window.removeChildComponent (&panel);
}

TEST_F (LfoPanelOnScreen, ChangeMessagesRefreshThePanelOnlyOnScreen)
{
    VibratoProcessor vibrato;
    VibratoUI panel (vibrato);
    auto generator = vibrato.lfo.getGenerator();

    // Off screen: the message arrives and nothing is refreshed.
    bool delivered = false;
    vibrato.lfo.sendChangeMessage();
    juce::MessageManager::callAsync ([&] { juce::MessageManager::callAsync ([&] { delivered = true; }); });
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return delivered; }));
    EXPECT_EQ (panel.getRefreshCount(), 0);

    // On screen a wave changed behind the menu's back shows after the LFO's message.
    window.addAndMakeVisible (panel);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel.isActiveOnScreen(); }));
    generator->waveType = 2;
    vibrato.lfo.sendChangeMessage();
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel.getGraph().getWaveMenu().getSelectedIndex() == 2; }));
    EXPECT_GE (panel.getRefreshCount(), 1);

    // So does the effect's own message.
    const int seen = panel.getRefreshCount();
    vibrato.sendChangeMessage();
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel.getRefreshCount() > seen; }));
}
