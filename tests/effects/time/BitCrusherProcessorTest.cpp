#include <gtest/gtest.h>

#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/BitCrusherUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "effects/PictureChecks.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
class BitCrusherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rateBefore = shared->deviceSetup.sampleRate;
        shared->deviceSetup.sampleRate = 48000.0;
        crusher.prepareToPlay (48000.0, 64);
        crusher.noiseRandom.setSeed (11);
        crusher.noise.setPlainValue (-100.0f);
        crusher.spread.setPlainValue (100.0f);
        crusher.bits.setPlainValue (24.0f);
        crusher.rateReduction.setPlainValue (1.0f);
    }
    void TearDown() override { shared->deviceSetup.sampleRate = rateBefore; }

    // One block through the crusher's own processing (no dry/wet frame).
    juce::AudioBuffer<float> crush (std::initializer_list<float> left, std::initializer_list<float> right)
    {
        juce::AudioBuffer<float> buffer (2, (int) left.size());
        int i = 0;
        for (float v : left)
            buffer.setSample (0, i++, v);
        i = 0;
        for (float v : right)
            buffer.setSample (1, i++, v);
        juce::MidiBuffer midi;
        crusher.processInternal (buffer, midi);
        return buffer;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    double rateBefore = 0.0;
    BitCrusherProcessor crusher;
};

TEST_F (BitCrusherTest, SixteenBitsTruncateTowardsZero)
{
    crusher.bits.setPlainValue (16.0f);
    const auto out = crush ({ 0.3f, -0.3f, 0.5f, 1.0f / 65536.0f * 0.9f }, { 0.3f, -0.3f, 0.5f, 0.0f });
    EXPECT_NEAR (out.getSample (0, 0), 0.2999878f, 1.0e-7f);
    EXPECT_NEAR (out.getSample (0, 1), -0.2999878f, 1.0e-7f);
    EXPECT_EQ (out.getSample (0, 2), 0.5f);
    EXPECT_EQ (out.getSample (0, 3), 0.0f);
}

TEST_F (BitCrusherTest, RateReductionHoldsGroupsThatRestartWithEachBlock)
{
    crusher.rateReduction.setPlainValue (4.0f);
    const auto out = crush ({ 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f });
    const float expected[] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (out.getSample (0, i), expected[i]) << i;
}

TEST_F (BitCrusherTest, NoiseIsAddedOnlyWhenAudibleAndFollowsTheSignalInItsMode)
{
    const std::initializer_list<float> silence { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (crush (silence, silence).getMagnitude (0, 16), 0.0f) << "-100 dB: none";

    crusher.noise.setPlainValue (-20.0f);
    crusher.noiseMode.setPlainValue (1.0f);
    EXPECT_EQ (crush (silence, silence).getMagnitude (0, 16), 0.0f) << "following a silent signal: none";

    crusher.noiseMode.setPlainValue (0.0f);
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b)
        peak = juce::jmax (peak, crush (silence, silence).getMagnitude (0, 16));
    EXPECT_GT (peak, 1.0e-3f) << "constant noise on silence";
}

TEST_F (BitCrusherTest, SpreadNarrowsToMonoOrLeavesTheImageOrWidens)
{
    crusher.spread.setPlainValue (0.0f);
    auto out = crush ({ 0.5f, 0.25f }, { -0.25f, 0.25f });
    for (int i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ (out.getSample (0, i), out.getSample (1, i));
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.125f);

    crusher.spread.setPlainValue (100.0f);
    out = crush ({ 0.5f }, { -0.25f });
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (out.getSample (1, 0), -0.25f);

    crusher.spread.setPlainValue (150.0f);
    crush ({ 0.5f }, { -0.25f });
    EXPECT_FLOAT_EQ (crusher.stereoizer.mix.getValue(), 0.5f);
    EXPECT_FLOAT_EQ (crusher.stereoizer.width.getValue(), 0.5f);
}

TEST_F (BitCrusherTest, WithoutADeviceRateTheInputPassesAndTheScopeGetsEveryTenthSample)
{
    shared->deviceSetup.sampleRate = 0.0;
    EXPECT_TRUE (crusher.isWaitingForDeviceRate());
    crusher.bits.setPlainValue (2.0f);
    EXPECT_EQ (crush ({ 0.3f }, { 0.3f }).getSample (0, 0), 0.3f);
    shared->deviceSetup.sampleRate = 48000.0;
    crusher.bits.setPlainValue (24.0f);

    // Blocks of 7: samples 0, 10, 20 of the stream, across block edges.
    float stream = 0.0f;
    for (int b = 0; b < 3; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 7);
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (stream + (float) i) / 64.0f);
        stream += 7.0f;
        juce::MidiBuffer midi;
        crusher.processInternal (buffer, midi);
    }
    float left[3] {};
    ASSERT_EQ (crusher.leftScope->getNumReady(), 3);
    crusher.leftScope->read (left, 3);
    EXPECT_FLOAT_EQ (left[0], 0.0f);
    EXPECT_FLOAT_EQ (left[1], 10.0f / 64.0f);
    EXPECT_FLOAT_EQ (left[2], 20.0f / 64.0f);
}

TEST_F (BitCrusherTest, TheEditorPlacesItsPartsAndItsSwitchSetsTheNoiseMode)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    BitCrusherUI editor (&crusher);
    ASSERT_EQ (editor.getKnobs().size(), 18);
    EXPECT_EQ (editor.getGoniometer().getBounds(), juce::Rectangle<int> (15, 0, 285, 285));
    EXPECT_EQ (editor.getKnobs()[4]->getBounds(), juce::Rectangle<int> (0, 0, 15, 285));
    EXPECT_EQ (editor.getKnobs()[3]->getBounds(), juce::Rectangle<int> (15, 285, 285, 15));
    EXPECT_EQ (editor.getKnobs()[2]->getBounds(), juce::Rectangle<int> (310, 25, 100, 100));
    EXPECT_EQ (editor.getNoiseButton().getBounds(), juce::Rectangle<int> (556, 0, 40, 25));
    EXPECT_EQ (editor.getFilterGraph().getBounds(), juce::Rectangle<int> (435, 27, 161, 160));
    EXPECT_EQ (editor.getKnobs()[1]->getBounds(), juce::Rectangle<int> (600, 0, 20, 285));

    crusher.noiseMode.setPlainValue (1.0f);
    editor.getNoiseButton().triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return crusher.noiseMode.getPlainValue() == 0.0f; }));

    // Another filter type renames the filter knobs.
    crusher.filter.setFilterType (0);
    const auto expected = crusher.filter.getExistingParam (3)->getDisplayName();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return crusher.getParam (10)->getDisplayName() == expected; }));

    editor.setSize (300, 200);
    EXPECT_EQ (editor.getGoniometer().getBounds(), editor.getLocalBounds());
}

TEST_F (BitCrusherTest, SnapshotWithASignalRunning)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    crusher.bits.setPlainValue (6.0f);
    crusher.rateReduction.setPlainValue (4.0f);
    crusher.noise.setPlainValue (-30.0f);
    std::unique_ptr<juce::AudioProcessorEditor> frame (crusher.createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    BitCrusherUI* editor = nullptr;
    for (auto* child : frame->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* found = dynamic_cast<BitCrusherUI*> (inner))
                editor = found;
    ASSERT_NE (editor, nullptr);
    auto& goniometer = editor->getGoniometer();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return goniometer.isActiveOnScreen(); }));

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        for (int i = 0; i < 64; ++i)
        {
            const double t = (b * 64 + i) / 48000.0;
            buffer.setSample (0, i, 0.6f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * t));
            buffer.setSample (1, i, buffer.getSample (0, i));
        }
        crusher.processBlock (buffer, midi);
    }
    EXPECT_GT (crusher.leftScope->getNumReady(), 500);
    // The goniometer renders a frame at one paint and shows it at the next.
    kova::test::render (*frame);
    EXPECT_EQ (crusher.leftScope->getNumReady(), 0) << "the goniometer read the scope";
    const auto image = kova::test::snapshot (*frame);
    // A mono input stays mono through the crusher (its noise is the same on
    // both sides, the spread at 100 % leaves the sides alone): the trace is
    // the goniometer's diagonal, as far out as the level.
    const auto area = goniometer.getScreenBounds() - frame->getScreenPosition();
    kova::test::expectMonoDiagonal (image, area, 0.6f);
    frame->removeFromDesktop();
}
} // namespace

// The nested filter's own record (its switch, its cutoff) comes back with
// the crusher's state, switched off or on as it was saved; a record whose
// filter child is missing leaves the filter as it is.
TEST_F (BitCrusherTest, TheNestedFilterComesBackAsItWasSaved)
{
    auto settled = [] (InternalPlugin& p)
    {
        return kova::test::runMessageLoopUntil ([&]
        {
            return ! p.isLoading() && ! p.hasRestorePending() && ! p.restoreInProgress.load();
        });
    };
    for (const float switchedOn : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (switchedOn);
        crusher.filter.enabledParam.setPlainValue (switchedOn);
        crusher.filter.freq.setValueNormalised (0.3f, true);
        juce::ValueTree saved ("state");
        crusher.writeStateInto (saved);

        BitCrusherProcessor restored;
        restored.filter.enabledParam.setPlainValue (1.0f - switchedOn);
        restored.loadState (saved);
        ASSERT_TRUE (settled (restored));
        ASSERT_TRUE (settled (restored.filter));
        EXPECT_EQ (restored.filter.enabledParam.getPlainValue(), switchedOn);
        EXPECT_EQ (restored.filterParams[0]->getPlainValue(), switchedOn);
        EXPECT_NEAR (restored.filter.freq.getValue(), 0.3f, 1.0e-4f);

        // The filter's record taken out: the filter keeps its switch.
        auto damaged = saved.createCopy();
        auto session = damaged.getChildWithName (restored.getSanitisedName());
        session.getChildWithName ("filter").removeAllChildren (nullptr);
        restored.filter.enabledParam.setPlainValue (1.0f - switchedOn);
        restored.loadState (damaged);
        ASSERT_TRUE (settled (restored));
        ASSERT_TRUE (settled (restored.filter));
        EXPECT_EQ (restored.filter.enabledParam.getPlainValue(), 1.0f - switchedOn);
    }
}
