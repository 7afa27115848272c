/*
 * Exercises the gain effect at three levels: built by type number through the factory, called
 * directly through processInternal, and run through the complete processBlock path during a
 * restore. Blocks of ones make the direct calls easy to read, since each output sample then equals
 * the gain applied to it. Block order matters there, because every block ramps from the gain on
 * which the previous one ended.
 */
#include <gtest/gtest.h>

#include "framework/GainProcessor.h"
#include "effects/InternalEffectFactory.h"
#include "support/TestEnvironment.h"

namespace
{
juce::AudioBuffer<float> ones (int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, samples);
    return buffer;
}
} // namespace

TEST (InternalEffectFactoryTest, TheGainTypeGivesARegisteredGain)
{
    auto effect = createInternalEffect (43);
    ASSERT_NE (effect, nullptr);
    EXPECT_NE (dynamic_cast<GainProcessor*> (effect.get()), nullptr);
    EXPECT_EQ (effect->effectType, 43);
    EXPECT_EQ (effect->getName(), "Gain");
    EXPECT_EQ (effect->getParameters().size(), 1);

    juce::PluginDescription description;
    effect->fillInPluginDescription (description);
    EXPECT_EQ (description.uniqueId, 43);
    EXPECT_EQ (description.category, "Native");
}

TEST (GainProcessorTest, StartsAtUnityInTheMiddleOfTheKnob)
{
    GainProcessor gain;
    EXPECT_FLOAT_EQ (gain.gain.getPlainValue(), 0.0f);
    // 0 dB sits at the centre although the arithmetic middle of -100 to 24 is -38, so the knob's
    // mapping is skewed, not linear.
    EXPECT_NEAR (gain.gain.getValue(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (gain.gain.getDefaultValue(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (gain.gain.getNormalisableRange().convertFrom0to1 (gain.gain.getDefaultValue()), 0.0f, 1.0e-3f);
    EXPECT_EQ (gain.gain.getUnits(), "dB");
    EXPECT_FLOAT_EQ (gain.gain.getMaxRange().start, -100.0f);
    EXPECT_FLOAT_EQ (gain.gain.getMaxRange().end, 24.0f);
}

TEST (GainProcessorTest, RampsFromSilenceThenFollowsTheKnobLinearly)
{
    GainProcessor gain;
    juce::MidiBuffer midi;

    auto first = ones (100);
    gain.processInternal (first, midi);
    EXPECT_FLOAT_EQ (first.getSample (0, 0), 0.0f);
    // The first block climbs from 0 towards 1 over its 100 samples, so sample 50 has reached 50 /
    // 100 = 0.5.
    EXPECT_NEAR (first.getSample (1, 50), 0.5f, 1.0e-5f);

    auto steady = ones (100);
    gain.processInternal (steady, midi);
    EXPECT_FLOAT_EQ (steady.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (steady.getSample (0, 99), 1.0f);

    gain.gain.setPlainValue (-6.0f);
    // -6 dB is a factor of about 0.501. Halfway through the block the gain has covered half the
    // way from 1, which is about 0.751.
    const float target = std::pow (10.0f, -6.0f * 0.05f);
    auto change = ones (100);
    gain.processInternal (change, midi);
    EXPECT_NEAR (change.getSample (0, 50), 1.0f + (target - 1.0f) * 0.5f, 1.0e-5f);

    gain.gain.setPlainValue (-100.0f);
    // This block still ramps down from 0.501. Only the next one starts and ends at zero gain, so
    // the silence check has to wait for it.
    auto down = ones (100);
    gain.processInternal (down, midi);
    auto silent = ones (100);
    gain.processInternal (silent, midi);
    EXPECT_EQ (silent.getMagnitude (0, 100), 0.0f);
}

TEST (GainProcessorTest, ARestoreStartingBetweenBlocksFadesToThisBlocksDrySignal)
{
    kova::test::ScopedDataFolders folders;
    GainProcessor gain;
    gain.isChainSlotEffect = true;
    gain.prepareToPlay (44100.0, 256);
    // At -12 dB the processed signal is about a quarter of the input, so it can't be mistaken for
    // the dry one.
    gain.gain.setPlainValue (-12.0f);

    juce::MidiBuffer midi;
    // The block number carries the phase onward, so consecutive blocks differ and a stale dry copy
    // would show.
    auto sine = [] (int block)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) (block * 256 + i)));
        return buffer;
    };
    for (int block = 0; block < 20; ++block) // past the fade-in
    {
        auto buffer = sine (block);
        gain.processBlock (buffer, midi);
    }

    // The fade mixes towards the dry copy: it must be this block's, not an
    // older one or none at all.
    gain.restoreInProgress = true;
    for (int block = 20; block < 24; ++block)
    {
        const auto input = sine (block);
        auto buffer = input;
        gain.processBlock (buffer, midi);
        for (int i = 0; i < 256; i += 17)
            ASSERT_NEAR (buffer.getSample (1, i), input.getSample (1, i), 1.0e-5f) << block << " " << i;
    }
    gain.restoreInProgress = false;
}
