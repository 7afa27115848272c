#include <gtest/gtest.h>

#include "effects/time/ChorusProcessor.h"
#include "effects/time/ChorusUI.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/TremoloUI.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/VibratoUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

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

bool hasInk (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return true;
    return false;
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
    const auto image = kova::test::snapshot (panel);
    EXPECT_TRUE (hasInk (image, s[1]->getBounds()));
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
    const auto image = kova::test::snapshot (panel);
    EXPECT_TRUE (hasInk (image, s[2]->getBounds()));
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
    const auto image = kova::test::snapshot (panel);
    const int x = (int) std::round (panel.getDelayMarkerX());
    const auto marker = image.getPixelAt (x, 20);
    EXPECT_GT (marker.getGreen(), marker.getBlue());
    // The white middle line straddles pixels 224 and 225.
    const float middle = juce::jmax (image.getPixelAt (224, 20).getBrightness(), image.getPixelAt (225, 20).getBrightness());
    EXPECT_GT (middle, 0.45f);
}
