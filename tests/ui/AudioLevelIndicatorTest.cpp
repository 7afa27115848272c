#include <gtest/gtest.h>

#include <cmath>

#include "framework/ChannelNode.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/QL_Slider.h"
#include "../ui/CaptionRecorder.h"

namespace
{
constexpr int meterWidth = 40;
constexpr int meterHeight = 200;

// A meter on a real (Xvfb) window, so that it is showing and paints, fed by
// a node at 48 kHz whose level windows hold 100 ms.
class MeterFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shared->preparedSampleRate = 48000.0f;
        window.setBounds (100, 100, 200, 300);
        window.addAndMakeVisible (meter);
        meter.setBounds (10, 10, meterWidth, meterHeight);
        window.addToDesktop (0);
        window.setVisible (true);
        ASSERT_TRUE (meter.isShowing());
    }

    // 100 ms of a 1 kHz sine (a whole number of periods) on both channels.
    void feedSine (float amplitude)
    {
        juce::AudioBuffer<float> buffer (2, 4800);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto value = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / 48.0);
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, value);
        }
        node.getRmsLevel (0); // levels are tracked once asked for
        node.process (buffer);
    }

    // One paint of the meter alone.
    juce::Image paintOnce() { return kova::test::render (meter); }

    // The topmost row at or below `from` in the left bar's column that is
    // mostly opaque: the top of the RMS bar.
    static int barTop (const juce::Image& image, int from)
    {
        for (int y = from; y < image.getHeight(); ++y)
            if (image.getPixelAt (meterWidth / 4, y).getAlpha() > 96)
                return y;
        return image.getHeight();
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    ChannelNode node { "out" };
    juce::Component window;
    AudioLevelIndicator meter { &node, "Synth Out" };
};

float position (float decibels) { return (decibels + 80.0f) / 86.0f; }
} // namespace

TEST_F (MeterFixture, AHalfScaleSinePeaksAtMinusSixDecibelsWithItsBarAtMinusNine)
{
    meter.setShowSlider (false);
    feedSine (0.5f);

    EXPECT_NEAR (AudioLevelIndicator::toDecibels (node.getPeakLevel (0)), -6.02f, 0.01f);
    EXPECT_NEAR (AudioLevelIndicator::toDecibels (node.getRmsLevel (1)), -9.03f, 0.01f);

    const auto image = kova::test::snapshot (meter, "minus6dB");
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR (meter.getPeakHold (k), position (-6.02f), 1e-3f) << "channel " << k;

    // Bar from (1 - r) h down to the bottom; the 2-pixel peak mark above it.
    const float barTopY = (1.0f - position (-9.03f)) * meterHeight;  // 34.96
    const float markTopY = (1.0f - position (-6.02f)) * meterHeight; // 27.95
    EXPECT_NEAR (barTop (image, juce::roundToInt (markTopY) + 3), barTopY, 1.0f);
    EXPECT_EQ (meterHeight - barTop (image, juce::roundToInt (markTopY) + 3), juce::roundToInt (position (-9.03f) * meterHeight));
    EXPECT_GT (image.getPixelAt (meterWidth / 4, juce::roundToInt (markTopY) + 1).getAlpha(), 96) << "the peak mark";
    EXPECT_EQ (image.getPixelAt (meterWidth / 4, juce::roundToInt (markTopY) - 3).getAlpha(), 0) << "nothing above the mark";
    EXPECT_EQ (image.getPixelAt (meterWidth / 4, juce::roundToInt (barTopY) - 3).getAlpha(), 0) << "a gap between mark and bar";
    EXPECT_GT (image.getPixelAt (3 * meterWidth / 4, juce::roundToInt (barTopY) + 3).getAlpha(), 96) << "the right bar";
}

TEST_F (MeterFixture, AFullScaleSineStaysClearOfTheRedFlushAndALouderPeakGetsIt)
{
    meter.setShowSlider (false);
    feedSine (1.0f);
    const auto full = paintOnce();
    EXPECT_NEAR (meter.getPeakHold (0), 80.0f / 86.0f, 1e-3f);
    EXPECT_NEAR (barTop (full, 18), (1.0f - position (-3.01f)) * meterHeight, 1.0f) << "below the mark at 14";

    feedSine (2.0f); // +6 dB: the peak is at the top of the range
    const auto loud = paintOnce();
    EXPECT_FLOAT_EQ (meter.getPeakHold (0), 1.0f);

    // Half way up the bar is green-yellow; the flush lays red at a third over it.
    const auto clear = full.getPixelAt (meterWidth / 4, meterHeight / 2);
    const auto flushed = loud.getPixelAt (meterWidth / 4, meterHeight / 2);
    EXPECT_GT ((int) flushed.getRed(), (int) clear.getRed() + 20);
    EXPECT_LT ((int) flushed.getGreen(), (int) clear.getGreen() - 20);
}

TEST_F (MeterFixture, ThePeakMarkSinksByFivePercentAPaintOnceTheSignalStops)
{
    meter.setShowSlider (false);
    feedSine (0.5f);
    paintOnce();
    const float held = meter.getPeakHold (0);

    feedSine (0.0f);
    EXPECT_EQ (AudioLevelIndicator::toDecibels (node.getPeakLevel (0)), -100.0f);
    for (int paint = 1; paint <= 10; ++paint)
        paintOnce();
    EXPECT_NEAR (meter.getPeakHold (0), held * std::pow (0.95f, 10.0f), 1e-4f);
    EXPECT_NEAR (meter.getPeakHold (1), held * std::pow (0.95f, 10.0f), 1e-4f);

    const auto image = paintOnce();
    const float markTopY = (1.0f - held * std::pow (0.95f, 11.0f)) * meterHeight;
    EXPECT_NEAR (barTop (image, 0), markTopY, 1.0f) << "the mark moved down with its hold";
    EXPECT_EQ (barTop (image, juce::roundToInt (markTopY) + 3), meterHeight) << "silence draws no bar";

    feedSine (0.5f);
    paintOnce();
    EXPECT_NEAR (meter.getPeakHold (0), held, 1e-4f) << "a new peak jumps straight up";
}

TEST_F (MeterFixture, AHiddenMeterNeitherReadsNorMovesItsPeakHold)
{
    feedSine (0.5f);
    window.setVisible (false);
    paintOnce();
    EXPECT_EQ (meter.getPeakHold (0), 0.0f);
}

TEST_F (MeterFixture, TheFaderShowsOnlyWhenAllowedOnAMeterWiderThanTenAndHigherThanThirty)
{
    struct Case { int width, height; bool allowed, visible; };
    const Case cases[] = {
        { 40, 200, true, true },  { 40, 200, false, false }, { 10, 200, true, false },
        { 11, 30, true, false },  { 11, 31, true, true },
    };
    for (const auto& c : cases)
    {
        meter.setSize (c.width, c.height);
        meter.setShowSlider (c.allowed);
        ASSERT_NE (meter.getGainSlider(), nullptr);
        EXPECT_EQ (meter.getGainSlider()->isVisible(), c.visible) << c.width << " x " << c.height << " allowed " << c.allowed;
        EXPECT_EQ (meter.getGainSlider()->getBounds(), meter.getLocalBounds());
    }
}

TEST_F (MeterFixture, TheFaderIsAVerticalVolumeControlWhoseDefaultIsUnity)
{
    auto* fader = meter.getGainSlider();
    ASSERT_NE (fader, nullptr);
    EXPECT_EQ (fader->getParameter(), &node.volume);
    EXPECT_EQ (fader->style, 1);
    EXPECT_EQ (meter.getRangeMinimum(), -80.0f);
    EXPECT_EQ (meter.getRangeMaximum(), 6.0f);
    // The volume's range is skewed: unity sits where the skew puts 0 dB.
    EXPECT_NEAR (node.volume.getMaxRange().convertFrom0to1 (node.volume.getDefaultValue()), 0.0f, 1e-3f);

    MidiParam trim ("Trim", { -24.0f, 24.0f });
    meter.setParameter (&trim, false);
    EXPECT_FLOAT_EQ (trim.getDefaultValue(), 0.5f);
    EXPECT_EQ (meter.getRangeMaximum(), 6.0f) << "the range stays unless taken";

    meter.setParameter (&trim, true);
    EXPECT_EQ (meter.getRangeMinimum(), -24.0f);
    EXPECT_EQ (meter.getRangeMaximum(), 24.0f);
    EXPECT_EQ (meter.getGainSlider()->getParameter(), &trim);
}

TEST_F (MeterFixture, AGivenNameStaysAndAnEmptyOneTakesTheParameterNameCutToTen)
{
    MidiParam longName ("Output Level Gain", { -60.0f, 0.0f });
    meter.setParameter (&longName, true);
    EXPECT_EQ (meter.getName(), "Synth Out");
    EXPECT_EQ (meter.getGainSlider()->getName(), "Synth Out");

    AudioLevelIndicator unnamed (nullptr, {});
    EXPECT_EQ (unnamed.getGainSlider(), nullptr);
    unnamed.setParameter (&longName, true);
    EXPECT_EQ (unnamed.getName(), "Output Lev");
    EXPECT_EQ (unnamed.getGainSlider()->getName(), "Output Lev");

    AudioLevelIndicator fromNode (&node, {});
    EXPECT_EQ (fromNode.getName(), "Volume");
}

// The fader's name across the meter's top is written whole: smaller on a
// narrow meter, and not at all where it could not be read.
TEST_F (MeterFixture, ItsNameIsWrittenWholeOrNotAtAll)
{
    struct Case { const char* name; int width; bool written; };
    const Case cases[] = { { "Synth Out", 60, true }, { "Stutters", 30, true }, { "Glitches", 40, true }, { "Volume", 20, false } };
    for (const auto& c : cases)
    {
        AudioLevelIndicator named (&node, c.name);
        window.addAndMakeVisible (named);
        named.setBounds (60, 10, c.width, meterHeight);
        const auto recorded = kova::test::recordPaint (named);
        int written = 0;
        for (const auto& caption : recorded.captions)
        {
            EXPECT_FALSE (caption.isClipped()) << c.name << ": \"" << caption.text << "\"";
            EXPECT_GE (caption.font.getHorizontalScale(), 0.99f) << c.name;
            written += caption.text == kova::test::unspaced (c.name) ? 1 : 0;
        }
        EXPECT_EQ (written, c.written ? 1 : 0) << c.name << " at " << c.width;
        window.removeChildComponent (&named);
    }
}

TEST_F (MeterFixture, ANewNodeBringsItsLevelsAndItsVolume)
{
    meter.setShowSlider (false);
    ChannelNode other ("in");
    meter.setChannelNode (&other);
    EXPECT_EQ (meter.getGainSlider()->getParameter(), &other.volume);

    feedSine (1.0f); // the old node, no longer shown
    paintOnce();
    EXPECT_EQ (meter.getPeakHold (0), 0.0f);

    meter.setChannelNode (nullptr);
    EXPECT_EQ (meter.getGainSlider()->getParameter(), nullptr);
    paintOnce();
    EXPECT_EQ (meter.getPeakHold (0), 0.0f);
}

namespace
{
// The meter with the question its frame source asks before each repaint.
struct ProbedMeter : AudioLevelIndicator
{
    using AudioLevelIndicator::AudioLevelIndicator;
    using AudioLevelIndicator::hasNewContent;
};
} // namespace

// A silent or steady meter is not repainted; new levels, a falling peak mark
// and a new size are.
TEST (AudioLevelIndicatorRepaints, OnlyWhenTheBarsOrMarksWouldMove)
{
    std::shared_ptr<MySharedData> shared = getSharedData();
    shared->preparedSampleRate = 48000.0f;
    ChannelNode node { "out" };
    juce::Component window;
    ProbedMeter meter { &node, "Synth Out" };
    meter.setShowSlider (false);
    window.setBounds (100, 100, 200, 300);
    window.addAndMakeVisible (meter);
    meter.setBounds (10, 10, meterWidth, meterHeight);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (meter.isShowing());

    auto feed = [&] (float amplitude)
    {
        juce::AudioBuffer<float> buffer (2, 4800);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / 48.0));
        node.getRmsLevel (0);
        node.process (buffer);
    };

    EXPECT_TRUE (meter.hasNewContent()) << "never painted";
    kova::test::render (meter);
    EXPECT_FALSE (meter.hasNewContent()) << "silence, painted";

    feed (0.5f);
    EXPECT_TRUE (meter.hasNewContent()) << "a new level";
    kova::test::render (meter);
    EXPECT_FALSE (meter.hasNewContent()) << "a steady level, painted";
    EXPECT_FALSE (meter.hasNewContent());

    // Silence again: the mark keeps falling, paint after paint, until it is
    // a sliver of a pixel from the bottom, then the meter rests.
    feed (0.0f);
    int paints = 0;
    while (meter.hasNewContent() && paints < 1000)
    {
        kova::test::render (meter);
        ++paints;
    }
    // From 0.93 of 200 pixels at 5 % a paint to under 1/64 pixel of a step.
    EXPECT_GT (paints, 100);
    EXPECT_LT (paints, 200);
    EXPECT_LT (meter.getPeakHold (0) * meterHeight, 0.5f) << "the mark reached the bottom";
    EXPECT_FALSE (meter.hasNewContent());

    meter.setSize (meterWidth, meterHeight / 2);
    EXPECT_TRUE (meter.hasNewContent()) << "a new size";
    kova::test::render (meter);
    EXPECT_FALSE (meter.hasNewContent());

    // A node that goes away leaves empty bars, drawn once.
    meter.setChannelNode (nullptr);
    kova::test::render (meter);
    EXPECT_FALSE (meter.hasNewContent());
}
