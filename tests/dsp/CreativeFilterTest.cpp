/*
 * Runs CreativeFilter through googletest and checks both the samples it gives out and the fields
 * it keeps while doing so. A typical test prepares the filter, settles its smoothers with
 * creativeFilterSettle, then pushes buffers through processStereo and looks at the output,
 * lastPushed, the fade or the display curve. A type change takes three steps in order:
 * requestType, setType, then raising typeChangePending, after which the next block swaps and
 * fades. The later tests hold the block code against slower equivalents, either
 * PerSampleReference, which works one sample pair at a time, or the same filters run alone.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/CleanSVF.h"
#include "dsp/CreativeFilter.h"
#include "dsp/LinearSVF.h"
#include "dsp/SaturatedSVF.h"
#include "FilterTestSupport.h"
#include "support/AllocationCounter.h"

using kova::test::filterSpec;

namespace
{
// Several expected counts below follow from this rate: 5 ms is 220.5 samples, 10 ms is 441 and 50
// ms is 2205. Changing it means working those out again.
constexpr double rate = 44100.0;

// The AudioBlock only refers to the buffer's memory, so the input is overwritten by the output. A
// test that needs the input afterwards must keep a copy or fill the buffer again.
void processStereo (CreativeFilter& filter, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
}

// A filter set to lowpass at the given cutoff with every smoother settled.
void creativeFilterSettle (CreativeFilter& filter, float cutoff, float resonance, float drive, float slope, int mode = FilterModes::lowpass)
{
    // The setters only move the targets of the smoothers, so their order among themselves does not
    // matter, but all of them must come before reset.
    filter.setFilterMode (mode);
    filter.setCutoff (cutoff);
    filter.setResonance (resonance);
    filter.setDrive (drive);
    filter.setOrder (slope);
    // Snaps each smoother to the target just set and pushes the values to both channel objects.
    // Without it the first blocks would still be ramping, over as much as 50 ms, and a measurement
    // would catch the ramp.
    filter.reset();
}

// Runs a sine through both channels block by block and returns the steady-state gain.
double measureStereoGain (CreativeFilter& filter, double frequency, int blockSize = 256)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    int position = 0;
    // Holds one processed block per channel, so blockSize must not exceed 1024.
    float pending[2][1024];
    int available = 0;

    // Turns the block-based filter into the one-sample-in, one-sample-out callable that
    // measureProcessGain takes. A whole block is processed when the store runs empty, and its
    // samples are then handed out one per call.
    auto next = [&] (float x)
    {
        if (available == 0)
        {
            // Fill a block with the input the caller will ask for next, process it, hand it out.
            for (int i = 0; i < blockSize; ++i)
            {
                // At a refill, position equals the number of samples already handed out, so the
                // sine runs on without a phase jump from block to block. The phase is computed in
                // double, which keeps it accurate at large positions.
                const auto phase = juce::MathConstants<double>::twoPi * frequency * (double) (position + i) / rate;
                buffer.setSample (0, i, (float) std::sin (phase));
                buffer.setSample (1, i, (float) std::sin (phase));
            }
            processStereo (filter, buffer);
            for (int i = 0; i < blockSize; ++i)
            {
                pending[0][i] = buffer.getSample (0, i);
                pending[1][i] = buffer.getSample (1, i);
            }
            available = blockSize;
        }

        // The argument is dropped because the block was filled ahead of time with the sine
        // generated here. The result is only right if the caller feeds a sine of the same
        // frequency, starting at phase zero and advancing one sample per call.
        juce::ignoreUnused (x);
        // Counts up while available counts down: with 256 samples, available 256 gives index 0,
        // 255 gives 1, and 1 gives 255. After that last one available is 0 and the next call
        // refills.
        const int index = blockSize - available--;
        ++position;
        return pending[0][index];
    };

    return kova::test::measureProcessGain (next, frequency, rate);
}

// A prepared filter settled to a 1 kHz lowpass of 12 dB per octave.
class SettledFilter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // prepare has to come before settling, since the ramp lengths depend on the sample rate.
        filter.prepare (filterSpec (rate, 256));
        creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);
    }

    // Lets everything that moves on with a block, such as the pushing of smoother values and the
    // update of the display, take place without any signal in the way.
    void processSilence (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        processStereo (filter, buffer);
    }

    CreativeFilter filter;
};
} // namespace

TEST (CreativeFilter, StartsAsTheLinearTypeInPeakModeWithoutADisplay)
{
    CreativeFilter filter;
    // 13 is the number of the linear type, as the cast to LinearSVF further down confirms. All
    // three type fields agree when no change is waiting or fading.
    EXPECT_EQ (filter.currentType, 13);
    EXPECT_EQ (filter.pendingType, 13);
    EXPECT_EQ (filter.previousType, 13);
    EXPECT_EQ (filter.mode, 7);
    // 1.0 means that no crossfade is under way; a type change puts it to 0 and the blocks count it
    // up again.
    EXPECT_EQ (filter.fadePosition, 1.0f);
    // There is no display object until the filter is prepared, so a caller must allow for null
    // here.
    EXPECT_EQ (filter.getDisplayFilter(), nullptr);
    EXPECT_NE (dynamic_cast<LinearSVF*> (filter.filters[0].get()), nullptr);
    // The two objects are told which channel they serve: 0 for the left and 1 for the right. The
    // same numbering must hold for any pair that replaces them.
    EXPECT_EQ (filter.filters[0]->stereoSide, 0.0f);
    EXPECT_EQ (filter.filters[1]->stereoSide, 1.0f);
    EXPECT_FALSE (filter.typeChangePending.load());
    EXPECT_EQ (filter.bandColour.getARGB(), 0xFFFFA500u);

    filter.prepare (filterSpec (rate));
    filter.reset();
    // Preparing and resetting give the filter a display object but must not start a fade, hence
    // the second check.
    EXPECT_NE (filter.getDisplayFilter(), nullptr);
    EXPECT_EQ (filter.fadePosition, 1.0f);
}

TEST (CreativeFilter, ResetSnapsTheSmoothersAndPushesTheirValues)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));
    filter.setCutoff (800.0f);
    filter.setResonance (0.707f);
    filter.setDrive (0.0f);
    filter.setOrder (48.0f);
    filter.reset();

    // All four values must have arrived exactly, not just closely: current and target are compared
    // with equality.
    for (auto* smoother : { &filter.cutoffSmoother, &filter.resonanceSmoother, &filter.driveSmoother, &filter.orderSmoother })
    {
        EXPECT_FALSE (smoother->isSmoothing());
        EXPECT_EQ (smoother->getCurrentValue(), smoother->getTargetValue());
    }

    // lastPushed holds the values last given to the channel objects. Later blocks compare against
    // it to decide whether a move is large enough to push, so it has to match what the objects
    // really hold.
    EXPECT_EQ (filter.lastPushed.cutoff, 800.0f);
    EXPECT_EQ (filter.lastPushed.resonance, 0.707f);
    EXPECT_EQ (filter.lastPushed.drive, 0.0f);
    EXPECT_EQ (filter.lastPushed.order, 48.0f);
    // Looks into the right object to show that reset reaches both channels. The static_cast is
    // valid only because a new filter starts as the linear type.
    EXPECT_EQ (static_cast<LinearSVF&> (*filter.filters[1]).cutoff, 800.0f);
}

TEST (CreativeFilter, CutoffTargetIsClampedToTheAudibleRange)
{
    CreativeFilter filter;
    // The clamp is applied to the target, at the moment of setting, and works before prepare has
    // been called. 5 Hz becomes 20 Hz and 30000 Hz becomes 20000 Hz.
    filter.setCutoff (5.0f);
    EXPECT_EQ (filter.cutoffSmoother.getTargetValue(), 20.0f);
    filter.setCutoff (30000.0f);
    EXPECT_EQ (filter.cutoffSmoother.getTargetValue(), 20000.0f);
}

TEST (CreativeFilter, SmootherRampsAreFiveAndFiftyMilliseconds)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));
    creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);

    filter.setCutoff (2000.0f);
    filter.setResonance (2.0f);
    filter.setDrive (50.0f);
    filter.setOrder (24.0f);

    // Blocks of a single sample let the smoothers be inspected after any exact number of samples.
    juce::AudioBuffer<float> buffer (2, 1);
    const auto runSamples = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            processStereo (filter, buffer);
        }
    };

    // A ramp has a whole number of samples, rounded down: 44100 * 0.005 = 220.5 gives 220.
    // Rounding up would make the checks one sample before the end and at the end both fall late.
    const int fast = (int) std::floor (rate * 0.005);   // 220
    const int slow = (int) std::floor (rate * 0.05);    // 2205

    // One sample short of the end, at 219, both fast ramps must still be running; the next sample
    // finishes them. Checking both sides of the boundary pins the length exactly.
    runSamples (fast - 1);
    EXPECT_TRUE (filter.cutoffSmoother.isSmoothing());
    EXPECT_TRUE (filter.resonanceSmoother.isSmoothing());
    runSamples (1);
    EXPECT_FALSE (filter.cutoffSmoother.isSmoothing());
    EXPECT_FALSE (filter.resonanceSmoother.isSmoothing());
    EXPECT_EQ (filter.lastPushed.cutoff, 2000.0f);
    // After 220 of its 2205 samples the drive has covered the same share of its way from 0 to 50:
    // 50 * 220 / 2205, about 4.99.
    EXPECT_NEAR (filter.driveSmoother.getCurrentValue(), 50.0f * (float) fast / (float) slow, 0.01f);

    // 220 samples have run, so 2205 - 220 - 1 = 1984 more bring the total to 2204, one before the
    // slow ramps end.
    runSamples (slow - fast - 1);
    EXPECT_TRUE (filter.driveSmoother.isSmoothing());
    EXPECT_TRUE (filter.orderSmoother.isSmoothing());
    runSamples (1);
    EXPECT_FALSE (filter.driveSmoother.isSmoothing());
    EXPECT_FALSE (filter.orderSmoother.isSmoothing());
    EXPECT_EQ (filter.lastPushed.order, 24.0f);
}

TEST_F (SettledFilter, SmallMovesAreNotPushedToTheTopologies)
{
    // Setting current and target together moves the value without a ramp, so no push at the end of
    // a ramp can hide the thresholds. The moves are 0.9 Hz, under the limit of 1 Hz, and 0.009 in
    // resonance, under the limit of 0.01.
    filter.cutoffSmoother.setCurrentAndTargetValue (1000.9f);
    filter.resonanceSmoother.setCurrentAndTargetValue (0.716f);
    processSilence (16);
    EXPECT_EQ (filter.lastPushed.cutoff, 1000.0f);
    EXPECT_EQ (static_cast<LinearSVF&> (*filter.filters[0]).cutoff, 1000.0f);

    // Now 1.5 Hz away from the last pushed value, which is over the limit. The distance is taken
    // from what was pushed, not from the 1000.9 Hz that was held back.
    filter.cutoffSmoother.setCurrentAndTargetValue (1001.5f);
    processSilence (16);
    EXPECT_EQ (filter.lastPushed.cutoff, 1001.5f);
    EXPECT_EQ (static_cast<LinearSVF&> (*filter.filters[0]).cutoff, 1001.5f);
}

TEST (CreativeFilter, RequestTypeIgnoresNumbersBeyondTheTable)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));
    // The accepted numbers end at 18. Both a number far outside and 19, the first one past the
    // end, leave pendingType as it was.
    filter.requestType (99);
    EXPECT_EQ (filter.pendingType, 13);
    filter.requestType (19);
    EXPECT_EQ (filter.pendingType, 13);
    // A negative number is not refused. It is kept as it is and, once swapped in, gives a pair of
    // CleanSVF objects, as the rest of the test checks.
    filter.requestType (-1);
    EXPECT_EQ (filter.pendingType, -1);

    filter.setType (-1);
    // setType alone changes nothing audible; a block looks at this flag before it takes the
    // pending pair.
    filter.typeChangePending = true;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processStereo (filter, buffer);

    EXPECT_EQ (filter.currentType, -1);
    EXPECT_NE (dynamic_cast<CleanSVF*> (filter.filters[0].get()), nullptr);
    // A dynamic_cast also succeeds for a class derived from the one asked for, so this second
    // check rules out that a LinearSVF is what was found.
    EXPECT_EQ (dynamic_cast<LinearSVF*> (filter.filters[0].get()), nullptr);
    EXPECT_NE (dynamic_cast<const CleanSVF*> (filter.getDisplayFilter()), nullptr);
}

TEST (CreativeFilter, FilterModeReachesBothChannelsAndTheDisplay)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));

    for (int mode : { 1, 2, 5 })
    {
        // The mode takes effect at once in all the objects, with no block in between and no
        // smoothing. The filter has to be prepared here because the display object is looked at as
        // well.
        filter.setFilterMode (mode);
        EXPECT_EQ (filter.mode, mode);
        EXPECT_EQ (filter.filters[0]->mode, mode);
        EXPECT_EQ (filter.filters[1]->mode, mode);
        EXPECT_EQ (filter.getDisplayFilter()->mode, mode);
    }
}

TEST (CreativeFilter, TypeChangeCrossfadesOverTenMilliseconds)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate, 256));
    creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);

    filter.requestType (FilterTypes::saturatedSVF);
    filter.setType (FilterTypes::saturatedSVF);
    EXPECT_TRUE (filter.hasPendingFilters());
    EXPECT_EQ (filter.currentType, 13);   // nothing swaps before the flag
    filter.typeChangePending = true;

    // Does by hand what a block does when it finds the flag, so that the state at the very start
    // of the fade can be seen before any sample moves it on.
    filter.changeType (filter.pendingType);
    // Lowered by hand too, or the next block would take it for another change and try to swap
    // again.
    filter.typeChangePending = false;
    EXPECT_EQ (filter.fadePosition, 0.0f);
    EXPECT_EQ (filter.currentType, 1);
    EXPECT_EQ (filter.previousType, 13);
    EXPECT_NE (dynamic_cast<SaturatedSVF*> (filter.filters[1].get()), nullptr);
    // The old pair moves to fadeFilters and keeps running there until the fade ends, while the new
    // pair already sits in filters.
    EXPECT_NE (dynamic_cast<LinearSVF*> (filter.fadeFilters[1].get()), nullptr);
    EXPECT_EQ (filter.filters[1]->stereoSide, 1.0f);
    // The swap used up the pending pair, so there is nothing left to take until the next setType.
    EXPECT_FALSE (filter.hasPendingFilters());

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    processStereo (filter, buffer);
    // One block covers 256 of the 441 samples of the fade, so the position is about 0.58.
    EXPECT_GT (filter.fadePosition, 0.5f);
    EXPECT_LT (filter.fadePosition, 1.0f);

    processStereo (filter, buffer);   // 512 frames: past the 441 of the fade
    EXPECT_EQ (filter.fadePosition, 1.0f);
    EXPECT_EQ (filter.previousType, filter.currentType);
    // The slots are emptied on the audio thread, but the objects in them may not be freed there;
    // AudioThreadNeitherAllocatesNorFrees holds the filter to that.
    EXPECT_EQ (filter.fadeFilters[0], nullptr);
    EXPECT_EQ (filter.fadeFilters[1], nullptr);
}

TEST (CreativeFilter, CrossfadeBlendsBothChannelsAlikeWithoutAClick)
{
    // A swap to fresh objects (silent states) jumps; the fade must not.
    const auto largestJump = [] (bool crossfade)
    {
        CreativeFilter filter;
        filter.prepare (filterSpec (rate, 128));
        // The cutoff lies far above the 150 Hz tone, so the old and the new type both let it
        // through nearly unchanged. A large step in the output can then only come from the change
        // of type.
        creativeFilterSettle (filter, 8000.0f, 0.707f, 0.0f, 12.0f);

        juce::AudioBuffer<float> buffer (2, 128);
        float previous = 0.0f, largest = 0.0f;
        int position = 0;

        for (int block = 0; block < 40; ++block)
        {
            // The swap falls on sample 20 * 128 = 2560, where the input is near -0.77. A new
            // filter with empty state starts from zero there, which makes the step of an unfaded
            // change easy to see.
            if (block == 20)
            {
                filter.requestType (FilterTypes::cleanSVF);
                filter.setType (FilterTypes::cleanSVF);
                filter.typeChangePending = true;

                if (! crossfade)
                {
                    filter.typeChangePending = false;
                    filter.changeType (filter.pendingType);
                    // Marks the fade as finished before any sample has used it, which gives a hard
                    // switch to the new pair. It must follow changeType, which sets the position
                    // to 0.
                    filter.fadePosition = 1.0f;
                }
            }

            // position runs on over all 40 blocks, so the input itself has no step at the block
            // edges.
            for (int i = 0; i < 128; ++i, ++position)
            {
                const float x = 0.8f * std::sin ((float) position * 2.0f * juce::MathConstants<float>::pi * 150.0f / (float) rate);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            processStereo (filter, buffer);

            for (int i = 0; i < 128; ++i)
            {
                const float y = buffer.getSample (0, i);
                EXPECT_TRUE (std::isfinite (y));
                EXPECT_EQ (y, buffer.getSample (1, i)) << "block " << block << " i " << i;   // same input, same blend on both channels
                largest = std::max (largest, std::abs (y - previous));
                previous = y;
            }
        }

        return largest;
    };

    // The steepest step of the input sine from one sample to the next, about 0.0171. The faded
    // change must stay under twice that, 0.034, and the hard switch must exceed ten times it,
    // 0.171, which shows that the measurement can tell the two apart.
    const float steadyStep = 0.8f * 2.0f * juce::MathConstants<float>::pi * 150.0f / (float) rate;
    const float faded = largestJump (true);
    EXPECT_LT (faded, 2.0f * steadyStep);
    EXPECT_GT (largestJump (false), 10.0f * steadyStep);
}

TEST_F (SettledFilter, RightChannelSilenceStaysSilent)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        // The left tone advances 0.05 radians per sample, about 351 Hz, and so passes the 1 kHz
        // lowpass. The right channel is compared with exact zero, so even the smallest leak from
        // the left one fails.
        buffer.setSample (0, i, std::sin ((float) i * 0.05f));
        buffer.setSample (1, i, 0.0f);
    }

    processStereo (filter, buffer);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 512), 0.0f);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.1f);
}

TEST_F (SettledFilter, DisplayFollowsTheBlockOrExplicitParameters)
{
    processSilence (64);

    const float before = filter.getMagnitudeForFrequency (2000.0f, (float) rate);
    // The setter only moves a target; the curve is drawn from the parameters the display was last
    // given, so it must not change until a block has run.
    filter.setCutoff (4000.0f);
    EXPECT_EQ (filter.getMagnitudeForFrequency (2000.0f, (float) rate), before);

    // Cleared by hand so that the check after the block shows the block raising it, not a value
    // left from earlier.
    filter.displayDirty = false;
    processSilence (64);
    EXPECT_TRUE (filter.displayDirty);
    const float after = filter.getMagnitudeForFrequency (2000.0f, (float) rate);
    EXPECT_GT (after, before);

    // Gives the display its values directly, without a block. With the cutoff at 500 Hz, 2 kHz
    // lies deeper in the stopband than it did with the 1 kHz cutoff measured first.
    filter.setDisplayParameters (500.0f, 0.707f, 0.0f, 12.0f);
    EXPECT_LT (filter.getMagnitudeForFrequency (2000.0f, (float) rate), before);
}

TEST_F (SettledFilter, SteeperSlopeShowsInTheCurveAfterOneBlock)
{
    processSilence (256);
    const float at12 = filter.getMagnitudeForFrequency (10000.0f, (float) rate);

    filter.setOrder (96.0f);
    processSilence (256);
    const float at96 = filter.getMagnitudeForFrequency (10000.0f, (float) rate);
    EXPECT_LT (at96, 0.1f * at12);

    // The slope takes 2205 samples to ramp, so after the first 256 it stands at about 12 + 84 *
    // 256 / 2205 = 21.8. The curve must nevertheless be the same after a second block: the display
    // is given the target, not the ramping value.
    processSilence (256);
    EXPECT_EQ (filter.getMagnitudeForFrequency (10000.0f, (float) rate), at96);
}

TEST (CreativeFilter, MagnitudeIsFiniteAndNotNegativeAcrossTheRange)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));

    // Doubles from 20 Hz, so the last of the ten points is 20 * 2^9 = 10240 Hz, which is still
    // below half the sample rate.
    for (float f = 20.0f; f <= 10240.0f; f *= 2.0f)
    {
        const float m = filter.getMagnitudeForFrequency (f, (float) rate);
        EXPECT_TRUE (std::isfinite (m)) << f;
        EXPECT_GE (m, 0.0f) << f;
    }

    // Before prepare there is no display object, and asking for the curve must still give a finite
    // number.
    CreativeFilter unprepared;
    EXPECT_TRUE (std::isfinite (unprepared.getMagnitudeForFrequency (1000.0f, (float) rate)));
}

TEST (CreativeFilter, MeasuredStereoResponseMatchesTheDisplay)
{
    struct Case { int mode; float cutoff; float resonance; float slope; };
    // One case for each mode from 1 to 7, with the cutoff, resonance and slope varied among them.
    // The drive stays at 0 throughout, since a single gain per frequency only describes a filter
    // that does not distort.
    const Case cases[] = { { 1, 1000.0f, 0.707f, 12.0f }, { 2, 500.0f, 2.0f, 48.0f }, { 3, 3000.0f, 1.0f, 24.0f },
                           { 4, 1000.0f, 1.0f, 12.0f }, { 5, 400.0f, 6.0f, 36.0f }, { 6, 4000.0f, -6.0f, 24.0f },
                           { 7, 2000.0f, 9.0f, 60.0f } };

    for (const auto& c : cases)
    {
        CreativeFilter filter;
        filter.prepare (filterSpec (rate, 256));
        creativeFilterSettle (filter, c.cutoff, c.resonance, 0.0f, c.slope, c.mode);

        // One point below the cutoff, one on it and one above. The highest is 4000 * 1.7 = 6800
        // Hz, well under half the sample rate.
        for (float ratio : { 0.5f, 1.0f, 1.7f })
        {
            const float f = c.cutoff * ratio;
            const double measured = measureStereoGain (filter, f);
            const double reported = filter.getMagnitudeForFrequency (f, (float) rate);
            // The tolerance is one percent plus a fixed 0.002. At a gain of 1 that allows 0.012;
            // at a gain of 0.01 nearly all of it is the fixed part, without which deep attenuation
            // would have to match far more closely than it can be measured.
            EXPECT_NEAR (measured, reported, 0.01 * reported + 2e-3) << "mode " << c.mode << " at " << f;
        }
    }
}

TEST (CreativeFilter, ModulationBuffersReplaceTheSmoothersForOneBlock)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate, 512));
    creativeFilterSettle (filter, 10000.0f, 0.707f, 0.0f, 24.0f);

    const auto blockEnergy = [&] (bool modulate)
    {
        // The filter borrows this array instead of copying it, so it has to stay alive until
        // processStereo returns.
        float cutoffs[512];
        std::fill (std::begin (cutoffs), std::end (cutoffs), 200.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        double energy = 0.0;

        // Only the fourth block is measured, so the transient of starting up, or of the jump to
        // another cutoff, has died away by then.
        for (int block = 0; block < 4; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float x = std::sin ((float) (block * 512 + i) * 2.0f * juce::MathConstants<float>::pi * 3000.0f / (float) rate);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            // Set again for every block, since the filter forgets the arrays at the end of each
            // one.
            if (modulate)
                filter.setModulationBuffers (cutoffs, nullptr, nullptr, nullptr, 512);

            processStereo (filter, buffer);
            if (block == 3)
                energy = buffer.getRMSLevel (0, 0, 512);
        }

        return energy;
    };

    // A full-scale sine has an RMS of 0.707, and 3 kHz passes a 10 kHz cutoff nearly whole.
    // Against 200 Hz it lies almost four octaves up, at 24 dB each. The modulated run must come
    // last, as the checks below look at what such a block leaves behind.
    EXPECT_GT (blockEnergy (false), 0.6);
    EXPECT_LT (blockEnergy (true), 0.05);

    // The borrowed arrays are dropped after the block, and the smoother's values pushed back.
    EXPECT_EQ (filter.cutoffModulation, nullptr);
    EXPECT_EQ (filter.modulationLength, 0);
    // The last sample was processed at 200 Hz. Without the push back to the knob's value, the
    // objects would stay there into the next block.
    EXPECT_EQ (filter.lastPushed.cutoff, 10000.0f);
}

TEST (CreativeFilter, NonFiniteBlockEndIsZeroedAndTheFilterRecovers)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate, 64));
    creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);

    // The clean type has no guard of its own: a runaway state must not silence it for good.
    auto& left = static_cast<LinearSVF&> (*filter.filters[0]);
    // Puts the NaN into the stored state of the left object, not into the input, so it comes out
    // again and again until the state is cleared.
    left.s1[0] = std::numeric_limits<float>::quiet_NaN();

    juce::AudioBuffer<float> buffer (2, 64);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 64);

    processStereo (filter, buffer);
    // The whole block is silenced, and in both channels, although only the left one was spoiled.
    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 64), 0.0f);

    // The buffer now holds zeros from the block above, so the input has to be written again before
    // the next one.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 64);
    processStereo (filter, buffer);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 63)));
    // Finite output alone would also be met by a filter stuck at zero. A level over 0.1 from an
    // input of 0.5 shows that it really runs again.
    EXPECT_GT (buffer.getSample (0, 63), 0.1f);

    // NaN input is taken as silence, so the block stays finite.
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    processStereo (filter, buffer);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << i;
}

TEST (CreativeFilter, MonoBlocksRunTheLeftObjectAndFadeInPieces)
{
    CreativeFilter filter;
    // Prepared for one channel and blocks of 128, which is what makes the 10000 samples below
    // longer than the filter was told to expect.
    filter.prepare (filterSpec (rate, 128, 1));
    creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);

    std::vector<float> samples (10000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin ((float) i * 0.1f);

    filter.requestType (FilterTypes::saturatedStageSVF);
    filter.setType (FilterTypes::saturatedStageSVF);
    filter.typeChangePending = true;

    // A block far longer than the prepared one, crossfading all the way through.
    filter.processMono (samples.data(), (int) samples.size());
    EXPECT_EQ (filter.currentType, 2);
    // The fade needs only a small part of the 10000 samples, so this one call has to carry it
    // through from swap to end.
    EXPECT_EQ (filter.fadePosition, 1.0f);
    for (float s : samples)
        ASSERT_TRUE (std::isfinite (s));

    samples.assign (64, std::numeric_limits<float>::infinity());
    filter.processMono (samples.data(), 64);
    // Exact zeros, where mere silence at the input would let the earlier sine ring on in the
    // filter's state.
    for (float s : samples)
        ASSERT_EQ (s, 0.0f);
}

TEST (CreativeFilter, ParameterInfoFollowsThePendingTypeAndTheMode)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));
    filter.setFilterMode (FilterModes::lowpass);
    // A new filter is of the linear type, for which knob 2 is the spread. Knob 1 is named by the
    // mode instead, as the change to the high shelf below shows.
    EXPECT_EQ (filter.getParameterName (2), "Spread");
    EXPECT_EQ (filter.getParameterName (1), "Res");

    filter.setFilterMode (FilterModes::highShelf);
    EXPECT_EQ (filter.getParameterName (1), "Boost");

    filter.requestType (FilterTypes::saturatedSVF);
    filter.setType (FilterTypes::saturatedSVF);
    filter.typeChangePending = true;
    // No block has run, so the old type is still the one playing. The knobs are already described
    // for the pending type, which lets an editor relabel them at once.
    EXPECT_EQ (filter.getParameterInfo (2).name, "Drive");
    EXPECT_FLOAT_EQ (filter.getParameterInfo (2).defaultValue, 25.0f);
    // Knobs are numbered 0 to 3; a number past them gives an empty description rather than an
    // error.
    EXPECT_TRUE (filter.getParameterInfo (4).name.isEmpty());
}

TEST (CreativeFilter, SecondSetTypeBeforeTheSwapReplacesThePendingPair)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate));
    creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);

    filter.requestType (FilterTypes::saturatedSVF);
    filter.setType (FilterTypes::saturatedSVF);
    filter.typeChangePending = true;
    // No block has run since the first request, so its pair was never played. The flag stays up
    // and the next block must find only the second pair.
    filter.requestType (FilterTypes::cleanSVF);
    filter.setType (FilterTypes::cleanSVF);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processStereo (filter, buffer);
    EXPECT_EQ (filter.currentType, 0);
    // typeid compares the exact class, where a dynamic_cast would also accept one derived from
    // CleanSVF.
    EXPECT_EQ (typeid (*filter.filters[0]), typeid (CleanSVF));
    EXPECT_EQ (typeid (*filter.getDisplayFilter()), typeid (CleanSVF));
}

TEST (CreativeFilter, EveryTypeCanBeChosenAndFadedTo)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (48000.0, 256));
    creativeFilterSettle (filter, 800.0f, 2.0f, 30.0f, 24.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    int position = 0;

    // The filter starts as type 13, so 13 comes last: placed first it would ask for the type
    // already playing, and its change and fade would go untested.
    for (int type : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 13 })
    {
        filter.requestType (type);
        filter.setType (type);
        filter.typeChangePending = true;

        // Six blocks are 1536 samples, or 32 ms at 48 kHz, which leaves room for the 10 ms fade to
        // end before the next type is asked for.
        for (int block = 0; block < 6; ++block)
        {
            for (int i = 0; i < 256; ++i, ++position)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * std::sin ((float) position * 0.05f));

            processStereo (filter, buffer);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "type " << type;
        }

        EXPECT_EQ (filter.currentType, type);
        EXPECT_EQ (filter.fadePosition, 1.0f);
        // A fresh object of the type serves as the pattern, so the test needs no list of which
        // class belongs to which number.
        EXPECT_EQ (typeid (*filter.filters[0]), typeid (*createFilter (type)));
        EXPECT_TRUE (std::isfinite (filter.getMagnitudeForFrequency (1000.0f, 48000.0f)));
    }
}

TEST (CreativeFilter, TypeChangesFromAnotherThreadWhileAudioRuns)
{
    // A load thread keeps replacing the pending pair and the display while the audio thread
    // swaps and fades and the editor samples the curve; none may see an object another one
    // is replacing or freeing.
    CreativeFilter filter;
    // Preparing and settling are done before the threads start, so they are not part of the race
    // being tested.
    filter.prepare (filterSpec (rate, 128));
    creativeFilterSettle (filter, 1000.0f, 1.0f, 20.0f, 24.0f);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // A plain bool is enough: only the audio thread touches it while it runs, and it is read after
    // join, which orders the accesses. curveFinite follows the same rule with the editor thread.
    bool allFinite = true;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        int position = 0;
        while (running.load())
        {
            for (int i = 0; i < 128; ++i, ++position)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, std::sin ((float) position * 0.03f));

            processStereo (filter, buffer);
            // Looks at the last sample of each channel only. A state gone bad carries on to the
            // end of the block, and this keeps the loop fast enough to meet many changes.
            allFinite = allFinite && std::isfinite (buffer.getSample (0, 127)) && std::isfinite (buffer.getSample (1, 127));
            ++blocks;
        }
    });

    bool curveFinite = true;
    std::thread editor ([&]
    {
        while (running.load())
            for (float f = 20.0f; f < 20000.0f; f *= 1.5f)
                curveFinite = curveFinite && std::isfinite (filter.getMagnitudeForFrequency (f, (float) rate));
    });

    for (int change = 0; change < 300; ++change)
    {
        // Steps by 7 so that consecutive changes ask for types far apart in the table: 0, 7, 14
        // and so on, wrapping at the count.
        const int type = (change * 7) % FilterTypes::count;
        // While the flag is up the type to come is pendingType, afterwards it is currentType.
        // Comparing with the right one skips a request for the type that is already there.
        const bool armed = filter.typeChangePending.load();
        if (type != (armed ? filter.pendingType : filter.currentType))
        {
            filter.requestType (type);
            filter.setType (type);
            // Raised last, when number and pair are both in place. Raised earlier, a block could
            // take the change before its pair had been made.
            filter.typeChangePending = true;
        }

        EXPECT_TRUE (std::isfinite (filter.getMagnitudeForFrequency (1000.0f, (float) rate)));
        // The result is dropped; the call is made so that the reading of type and mode runs
        // against the audio thread's swaps.
        filter.getParameterInfo (change % 4);

        // A block may already be halfway through when the change is made, and its end counts as
        // the first. Waiting for two makes sure that at least one block started after the change.
        const int seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }

    // Both threads have to be joined before the results are read, and before this thread calls the
    // filter as the audio thread did.
    running = false;
    audio.join();
    editor.join();
    EXPECT_TRUE (allFinite);
    EXPECT_TRUE (curveFinite);

    // The last type asked for is the one playing once a block has taken it,
    // and the knobs are described for it.
    const int last = (299 * 7) % FilterTypes::count;
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    processStereo (filter, buffer);
    EXPECT_EQ (filter.currentType.load(), last);
    EXPECT_EQ (typeid (*filter.filters[0]), typeid (*createFilter (last)));
    // Compares with the table entry for the last type in the current mode, so a description still
    // belonging to an earlier type would show for one of the four knobs.
    for (int knob = 0; knob < 4; ++knob)
        EXPECT_EQ (filter.getParameterInfo (knob).name, getFilterParameterInfo (knob, last, filter.mode).name) << knob;
}

TEST (CreativeFilter, AudioThreadNeitherAllocatesNorFrees)
{
    CreativeFilter filter;
    filter.prepare (filterSpec (rate, 256));
    creativeFilterSettle (filter, 1000.0f, 0.707f, 0.0f, 12.0f);

    juce::AudioBuffer<float> buffer (2, 256);
    float modulation[256];
    std::fill (std::begin (modulation), std::end (modulation), 300.0f);
    // All arrays and buffers are made before the counter starts, so that only the filter's own
    // allocations can be counted.
    float mono[256] {};

    for (int type = 0; type < FilterTypes::count; ++type)
    {
        // Making the new pair allocates, which is allowed because it belongs to the loading side.
        // It therefore stays outside the scope of the counter.
        filter.requestType (type);
        filter.setType (type);
        filter.typeChangePending = true;

        // Counts from here to the end of this pass. The six blocks hold 1536 samples against a
        // fade of 441, so the moment the old pair is let go falls inside the count.
        kova::test::ScopedAllocationCounter counter;

        for (int block = 0; block < 6; ++block)
        {
            for (int i = 0; i < 256; ++i)
                buffer.setSample (0, i, buffer.getSample (1, i) + std::sin ((float) (block * 256 + i) * 0.3f));
            // Cutoff and slope get a new target in every block, so ramps, and the changes of
            // section count that come with the slope, run while the allocations are counted.
            filter.setCutoff (block % 2 == 0 ? 2000.0f : 600.0f);
            filter.setOrder (block % 2 == 0 ? 24.0f : 60.0f);
            // Goes through modes 1 to 6, one per block.
            filter.setFilterMode (1 + block);
            // Only the fourth block is modulated, so the count takes in both the entry into
            // modulation and the return to the knob values after it.
            filter.setModulationBuffers (block == 3 ? modulation : nullptr, nullptr, nullptr, nullptr, 256);
            processStereo (filter, buffer);
            filter.processMono (mono, 256);
        }

        // A NaN on the last sample brings the handling of bad values into the count as well, and
        // reset follows within the same scope.
        buffer.setSample (0, 255, std::numeric_limits<float>::quiet_NaN());
        processStereo (filter, buffer);
        filter.reset();   // owners also reset from their audio thread

        EXPECT_EQ (counter.getAllocations(), 0u) << "type " << type;
        EXPECT_EQ (counter.getDeallocations(), 0u) << "type " << type;
    }
}

namespace
{
// The stereo block as one sample pair at a time: the values of each sample
// from the modulation buffers or the smoothers, pushed to both twins just
// before the first sample that moved them far enough; after the block the
// knob values go back (modulated) or are settled (end of a ramp).
struct PerSampleReference
{
    using Smoother = CreativeFilter::Smoother;

    // Copied from the filter under test once it has settled, so both sides ramp from the same
    // values with the same lengths. The members are filled by position, so their order has to
    // match the braces in the tests.
    Smoother cutoff, resonance, drive, order;
    CreativeFilter::Values lastPushed {};
    // Left object first, right object second; processSamplePair is called on the left one and is
    // handed the right.
    std::unique_ptr<FilterTopology> twins[2];

    CreativeFilter::Values current() const
    {
        return { cutoff.getCurrentValue(), resonance.getCurrentValue(), drive.getCurrentValue(), order.getCurrentValue() };
    }

    // Gives all four values to both objects even if only one of them moved. force is used for the
    // first push and at the end of a ramp, and calls forceUpdate ahead of setParameters.
    void push (const CreativeFilter::Values& v, bool force)
    {
        for (auto& twin : twins)
        {
            if (force)
                twin->forceUpdate();
            twin->setParameters (v.cutoff, v.resonance, v.drive, v.order);
        }
        lastPushed = v;
    }

    void process (float* left, float* right, int n, const float* cutoffs, const float* resonances)
    {
        // Taken before the loop, because getNextValue moves the smoothers on and a ramp that ends
        // within this block could not be recognised afterwards.
        const bool wasRamping = cutoff.isSmoothing() || resonance.isSmoothing() || drive.isSmoothing() || order.isSmoothing();

        for (int i = 0; i < n; ++i)
        {
            // With a modulation array the smoother is left alone here and made up for after the
            // loop. Without one it advances by one sample.
            const float c = cutoffs != nullptr ? cutoffs[i] : cutoff.getNextValue();
            const float q = resonances != nullptr ? resonances[i] : resonance.getNextValue();
            const CreativeFilter::Values v { c, q, drive.getNextValue(), order.getNextValue() };

            // The distance is measured from the last push, not from the sample before, so slow
            // movement adds up: a cutoff rising 0.4 Hz per sample is pushed on the third one, at
            // 1.2 Hz.
            if (std::abs (v.cutoff - lastPushed.cutoff) > 1.0f || std::abs (v.resonance - lastPushed.resonance) > 0.01f
                || std::abs (v.drive - lastPushed.drive) > 0.01f || std::abs (v.order - lastPushed.order) > 0.01f)
                push (v, false);

            // Runs after the push, so the sample that crossed the threshold is already filtered
            // with the new values.
            twins[0]->processSamplePair (*twins[1], left[i], right[i]);
        }

        if (cutoffs != nullptr || resonances != nullptr)
        {
            // Moves the unused ramp on by the length of the block, so the knob keeps its time and
            // is where it would have been without modulation.
            if (cutoffs != nullptr)
                cutoff.skip (n);
            if (resonances != nullptr)
                resonance.skip (n);
            // Hands the knob values back after a modulated block, with no threshold applied.
            push (current(), false);
        }
        else if (wasRamping && ! (cutoff.isSmoothing() || resonance.isSmoothing() || drive.isSmoothing() || order.isSmoothing()))
        {
            // The last steps of a ramp can be too small to cross a threshold. This push makes the
            // objects end exactly on the target instead of slightly short of it.
            push (current(), true);
        }
    }
};

std::unique_ptr<FilterTopology> makeClean (float side, int mode, double sampleRate)
{
    // Builds one channel's object straight from the factory. Both sides of a comparison get theirs
    // from here, so they start with equal state, mode and stereo side.
    auto topology = createFilter (FilterTypes::cleanSVF);
    topology->prepare (filterSpec (sampleRate, 512));
    topology->reset();
    topology->stereoSide = side;
    topology->setMode (mode);
    return topology;
}
} // namespace

TEST (CreativeFilter, StereoBlocksEqualThePerSamplePathBitForBit)
{
    // The voice's case at 96 kHz: the clean cascade, its cutoff swept per
    // sample by a slow and a fast LFO through the modulation buffer, the
    // resonance modulated in some blocks, ramps of the knobs (the slope
    // changing the section count) in between, the cutoff knob retargeted
    // every block, and non-finite inputs.
    constexpr double sampleRate = 96000.0;

    // One sample, a length that divides none of the stretches, a common one, and the full prepared
    // length.
    for (int blockSize : { 1, 7, 64, 512 })
    {
        for (int mode : { FilterModes::lowpass, FilterModes::bandpass, FilterModes::lsPeakHs })
        {
            CreativeFilter filter;
            filter.prepare (filterSpec (sampleRate, 512));
            creativeFilterSettle (filter, 1500.0f, 2.0f, 20.0f, 24.0f, mode);

            PerSampleReference reference { filter.cutoffSmoother, filter.resonanceSmoother,
                                           filter.driveSmoother, filter.orderSmoother };
            for (int channel = 0; channel < 2; ++channel)
            {
                // The objects are put in directly instead of through a type change, so no
                // crossfade mixes into the comparison.
                filter.filters[channel] = makeClean ((float) channel, mode, sampleRate);
                reference.twins[channel] = makeClean ((float) channel, mode, sampleRate);
            }
            // The new objects have not been given any values yet. They are pushed on both sides,
            // and lastPushed is set to match, or the first block would decide differently about
            // what to push.
            filter.pushParameters();
            filter.lastPushed = reference.current();
            reference.push (reference.current(), true);

            // Six stretches of 2048 samples, numbered 0, 1, 2, 3, 0, 1. The stretch changes at
            // whole blocks, decided by where a block starts.
            constexpr int length = 12288;
            std::vector<float> cutoffs (length), resonances (length);
            for (int i = 0; i < length; ++i)
            {
                const float lfoHz = i < length / 2 ? 2.0f : 40.0f;
                // Two octaves up and down from 1500 Hz, so the cutoff moves between 375 and 6000
                // Hz.
                cutoffs[(size_t) i] = 1500.0f * std::exp2 (2.0f * std::sin (juce::MathConstants<float>::twoPi * lfoHz * (float) i / (float) sampleRate));
                resonances[(size_t) i] = 2.0f + 0.5f * std::sin ((float) i * 0.001f);
            }

            // The fixed seed gives the same noise on every run, so a mismatch can be repeated.
            juce::Random random (3);
            juce::AudioBuffer<float> buffer (2, blockSize);
            std::vector<float> expectedLeft ((size_t) blockSize), expectedRight ((size_t) blockSize);
            double loudest = 0.0;

            for (int start = 0, blockIndex = 0; start + blockSize <= length; start += blockSize, ++blockIndex)
            {
                // Stretches of modulation, of knob ramps and of knobs at rest.
                const int stretch = (start / 2048) % 4;
                // True only for the first block of the stretch, even when blocks do not line up
                // with it: with 7 samples the first start past 2048 is 2051, and 2051 % 2048 = 3
                // is below 7.
                if (stretch == 1 && start % 2048 < blockSize)
                {
                    const bool first = start < 8192;
                    // The slope goes from 24 to 60 at the first such stretch and to 18 at the
                    // second. Its ramp takes 50 ms, 4800 samples at this rate, so the first one
                    // runs on through the modulated stretch and ends in the one after.
                    const float slope = first ? 60.0f : 18.0f;
                    for (auto* smoother : { &filter.cutoffSmoother, &reference.cutoff })
                        smoother->setTargetValue (first ? 400.0f : 3000.0f);
                    filter.setOrder (slope);
                    reference.order.setTargetValue (slope);
                }

                for (int i = 0; i < blockSize; ++i)
                {
                    // The two channels get their bad samples at different spacings, 997 and 1499,
                    // so they mostly fall on different samples and each channel's handling shows
                    // by itself.
                    const bool poison = (start + i) % 997 == 500;
                    const float l = poison ? std::numeric_limits<float>::quiet_NaN() : random.nextFloat() * 2.0f - 1.0f;
                    const float r = (start + i) % 1499 == 700 ? -std::numeric_limits<float>::infinity() : random.nextFloat() * 2.0f - 1.0f;
                    buffer.setSample (0, i, l);
                    buffer.setSample (1, i, r);
                    expectedLeft[(size_t) i] = l;
                    expectedRight[(size_t) i] = r;
                }

                const float* cutoffRun = (stretch == 0 || stretch == 2) ? cutoffs.data() + start : nullptr;
                // As a voice's LFO moves the cutoff: a new knob target every
                // block, ramped to, while the other values hold.
                if (stretch == 3)
                    for (auto* smoother : { &filter.cutoffSmoother, &reference.cutoff })
                        smoother->setTargetValue (cutoffs[(size_t) start]);
                const bool resonanceModulated = stretch == 2 || (stretch == 0 && start >= length / 2);
                const float* resonanceRun = resonanceModulated ? resonances.data() + start : nullptr;
                // Null arrays leave the values to the smoothers, so this one call serves modulated
                // and unmodulated blocks alike.
                filter.setModulationBuffers (cutoffRun, resonanceRun, nullptr, nullptr, blockSize);
                processStereo (filter, buffer);
                reference.process (expectedLeft.data(), expectedRight.data(), blockSize, cutoffRun, resonanceRun);

                for (int i = 0; i < blockSize; ++i)
                {
                    // Comparing the bits is stricter than ==, which would take 0.0 and -0.0 for
                    // equal.
                    ASSERT_TRUE (kova::test::sameBits (buffer.getSample (0, i), expectedLeft[(size_t) i])
                                 && kova::test::sameBits (buffer.getSample (1, i), expectedRight[(size_t) i]))
                        << "block " << blockSize << " mode " << mode << " sample " << start + i;
                    loudest = std::max (loudest, (double) std::abs (expectedLeft[(size_t) i]));
                }
            }

            // Two silent outputs would also be equal; this makes sure there was a signal to
            // compare.
            EXPECT_GT (loudest, 0.01) << mode;
        }
    }
}

TEST (CreativeFilter, KnobRampsPushAsThePerSamplePathAtEveryRateAndBlockSize)
{
    // A voice's filter: the cutoff knob retargeted every block by a sweep
    // (slow, then fast enough to push more than 32 times in a long block),
    // the other knobs at rest but for one small resonance move that stays
    // under its threshold, non-finite inputs. Each block's samples and the
    // values it leaves pushed equal the per-sample path's.
    struct Count
    {
        int pushes = 0, blocksOverFull = 0;
    };
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int blockSize : { 32, 128, 8192 })
        {
            CreativeFilter filter;
            filter.prepare (filterSpec (sampleRate, blockSize));
            creativeFilterSettle (filter, 1200.0f, 3.0f, 0.0f, 24.0f);

            PerSampleReference reference { filter.cutoffSmoother, filter.resonanceSmoother,
                                           filter.driveSmoother, filter.orderSmoother };
            for (int channel = 0; channel < 2; ++channel)
            {
                filter.filters[channel] = makeClean ((float) channel, FilterModes::lowpass, sampleRate);
                reference.twins[channel] = makeClean ((float) channel, FilterModes::lowpass, sampleRate);
            }
            filter.pushParameters();
            filter.lastPushed = reference.current();
            reference.push (reference.current(), true);

            // At least six blocks: 8192 * 6 = 49152 samples for the longest and 24576 for the
            // others.
            const int length = juce::jmax (blockSize * 6, 24576);
            juce::Random random (5);
            juce::AudioBuffer<float> buffer (2, blockSize);
            std::vector<float> expectedLeft ((size_t) blockSize), expectedRight ((size_t) blockSize);
            Count count;
            double loudest = 0.0;

            for (int start = 0; start + blockSize <= length; start += blockSize)
            {
                const float seconds = (float) start / (float) sampleRate;
                const float lfoHz = start < length / 2 ? 1.5f : 25.0f;
                // Two and a half octaves either way, from about 212 to 6788 Hz. The target is set
                // on both smoothers directly, so the usual range is applied here as well.
                const float target = 1200.0f * std::exp2 (2.5f * std::sin (juce::MathConstants<float>::twoPi * lfoHz * seconds));
                for (auto* smoother : { &filter.cutoffSmoother, &reference.cutoff })
                    smoother->setTargetValue (juce::jlimit (20.0f, 20000.0f, target));
                if (start == length / 4)
                    for (auto* smoother : { &filter.resonanceSmoother, &reference.resonance })
                        smoother->setCurrentAndTargetValue (3.005f);

                for (int i = 0; i < blockSize; ++i)
                {
                    const int n = start + i;
                    const float l = n % 1009 == 17 ? std::numeric_limits<float>::quiet_NaN() : random.nextFloat() * 2.0f - 1.0f;
                    const float r = n % 2003 == 999 ? std::numeric_limits<float>::infinity()
                                  : n % 3001 == 5 ? -0.0f : random.nextFloat() * 2.0f - 1.0f;
                    buffer.setSample (0, i, l);
                    buffer.setSample (1, i, r);
                    expectedLeft[(size_t) i] = l;
                    expectedRight[(size_t) i] = r;
                }

                // Copied before the reference runs, because its process call changes lastPushed.
                const auto before = reference.lastPushed;
                int pushesThisBlock = 0;
                {
                    // Pushes counted as the per-sample path finds them.
                    auto ramp = reference.cutoff;
                    auto pushedCutoff = before.cutoff;
                    for (int i = 0; i < blockSize; ++i)
                        if (const float c = ramp.getNextValue(); std::abs (c - pushedCutoff) > 1.0f)
                        {
                            pushedCutoff = c;
                            ++pushesThisBlock;
                        }
                }
                count.pushes += pushesThisBlock;
                count.blocksOverFull += pushesThisBlock > 32 ? 1 : 0;

                processStereo (filter, buffer);
                reference.process (expectedLeft.data(), expectedRight.data(), blockSize, nullptr, nullptr);

                for (int i = 0; i < blockSize; ++i)
                {
                    ASSERT_TRUE (kova::test::sameBits (buffer.getSample (0, i), expectedLeft[(size_t) i])
                                 && kova::test::sameBits (buffer.getSample (1, i), expectedRight[(size_t) i]))
                        << sampleRate << " Hz, block " << blockSize << ", sample " << start + i;
                    loudest = std::max (loudest, (double) std::abs (expectedLeft[(size_t) i]));
                }
                // The samples may agree while the pushed values differ, and the difference would
                // only be heard in a later block. Comparing them after each block finds it where
                // it arises.
                const auto& a = filter.lastPushed;
                const auto& b = reference.lastPushed;
                ASSERT_TRUE (kova::test::sameBits (a.cutoff, b.cutoff) && kova::test::sameBits (a.resonance, b.resonance)
                             && kova::test::sameBits (a.drive, b.drive) && kova::test::sameBits (a.order, b.order))
                    << sampleRate << " Hz, block " << blockSize << ", after sample " << start + blockSize
                    << ": pushed cutoff " << a.cutoff << " / " << b.cutoff << ", resonance " << a.resonance << " / " << b.resonance;
                ASSERT_TRUE (kova::test::sameBits (filter.cutoffSmoother.getCurrentValue(), reference.cutoff.getCurrentValue()));
            }

            EXPECT_GT (loudest, 0.01);
            EXPECT_GT (count.pushes, 100) << sampleRate << " Hz, block " << blockSize << ": the ramps pushed";
            // A block of 32 samples can push at most once per sample, 32 times in all, and so can
            // never exceed 32.
            if (blockSize >= 128)
            {
                EXPECT_GT (count.blocksOverFull, 0) << sampleRate << " Hz, block " << blockSize << ": some block pushed more than 32 times";
            }
        }
    }
}

// Two filters run at once give what each gives alone: cutoffs (and for one
// pair resonances) moved by modulation buffers every sample, so that pushes
// fall at different places in each and some lay the sections out again;
// NaN and infinite samples in the input; every rate and block length. Pairs
// whose sections differ are declined untouched and run alone.
TEST (CreativeFilter, TwinBlocksGiveWhatEachFilterGivesAlone)
{
    // cutoff is the centre and sweep the distance it moves either way. A sweep of 0 means that no
    // cutoff array is handed over at all.
    struct Side { int mode; float slope; float cutoff; float sweep; bool moveResonance; };
    // together is the answer expected from processTwinBlocks. The modes of a pair may differ, as
    // bandpass with lowpass at the same slope shows; the last pair, with slopes of 12 and 48, is
    // the one to be declined.
    struct Case { double rate; int block; Side a, b; bool together; };
    const Case cases[] = {
        { 44100.0, 32, { FilterModes::bandpass, 12.0f, 3000.0f, 1500.0f, false }, { FilterModes::bandpass, 12.0f, 18000.0f, 900.0f, false }, true },
        { 48000.0, 512, { FilterModes::bandpass, 12.0f, 800.0f, 600.0f, true }, { FilterModes::lowpass, 12.0f, 5000.0f, 4000.0f, false }, true },
        { 96000.0, 8192, { FilterModes::lowpass, 48.0f, 2000.0f, 1000.0f, false }, { FilterModes::highpass, 48.0f, 300.0f, 0.0f, false }, true },
        { 48000.0, 333, { FilterModes::lowpass, 24.0f, 1000.0f, 0.0f, false }, { FilterModes::lowpass, 24.0f, 9000.0f, 0.0f, false }, true },
        { 44100.0, 1000, { FilterModes::bandpass, 12.0f, 3000.0f, 1500.0f, false }, { FilterModes::lowpass, 48.0f, 3000.0f, 1500.0f, false }, false },
    };
    for (const auto& k : cases)
    {
        CreativeFilter twinA, twinB, aloneA, aloneB;
        // The first two entries are the filters run at once and the last two their counterparts
        // run alone, so f % 2 gives the side in both halves.
        const Side* sides[4] = { &k.a, &k.b, &k.a, &k.b };
        CreativeFilter* filters[4] = { &twinA, &twinB, &aloneA, &aloneB };
        for (int f = 0; f < 4; ++f)
        {
            filters[f]->prepare (filterSpec (k.rate, k.block));
            creativeFilterSettle (*filters[f], sides[f]->cutoff, 3.0f, 0.0f, sides[f]->slope, sides[f]->mode);
        }
        juce::Random random (k.block);
        std::vector<float> cutoffs[2], resonances ((size_t) k.block);
        juce::AudioBuffer<float> twins[2] = { { 2, k.block }, { 2, k.block } }, alone[2] = { { 2, k.block }, { 2, k.block } };
        int together = 0;
        // A quarter of a second but never fewer than six blocks: 11025 / 32 gives 344 for the
        // first case, while 24000 / 8192 gives 2 and is raised to 6.
        const int blocks = juce::jmax (6, (int) (k.rate * 0.25) / k.block);
        for (int n = 0; n < blocks; ++n)
        {
            for (int s = 0; s < 2; ++s)
            {
                const Side& side = s == 0 ? k.a : k.b;
                cutoffs[s].resize ((size_t) k.block);
                // The second filter sweeps at twice the speed of the first, so the two cross their
                // push thresholds at different samples.
                for (int i = 0; i < k.block; ++i)
                    cutoffs[s][(size_t) i] = side.cutoff + side.sweep * std::sin (0.002f * (float) (n * k.block + i) * (float) (s + 1));
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < k.block; ++i)
                    {
                        const int at = n * k.block + i;
                        // The NaN samples sit at offsets 300, 301, 307 and 308 of every 701, a
                        // different one for each channel and filter. The infinite ones fall
                        // together in all four.
                        const float x = at % 701 == 300 + c * 7 + s ? std::numeric_limits<float>::quiet_NaN()
                                      : at % 1301 == 650 ? std::numeric_limits<float>::infinity()
                                                         : random.nextFloat() * 2.0f - 1.0f;
                        twins[s].setSample (c, i, x);
                    }
                // Copied before anything is processed, since both ways of running overwrite their
                // input.
                alone[s].makeCopyOf (twins[s], true);
            }
            for (int i = 0; i < k.block; ++i)
                resonances[(size_t) i] = 3.0f + 2.0f * std::sin (0.0005f * (float) (n * k.block + i));
            for (int f = 0; f < 4; ++f)
                filters[f]->setModulationBuffers (sides[f]->sweep != 0.0f ? cutoffs[f % 2].data() : nullptr,
                                                  sides[f]->moveResonance ? resonances.data() : nullptr, nullptr, nullptr, k.block);

            if (CreativeFilter::processTwinBlocks (twinA, twins[0].getWritePointer (0), twins[0].getWritePointer (1), twinB,
                                                   twins[1].getWritePointer (0), twins[1].getWritePointer (1), k.block))
                ++together;
            else
                for (int s = 0; s < 2; ++s)
                    processStereo (*filters[s], twins[s]);
            for (int s = 0; s < 2; ++s)
                processStereo (*filters[2 + s], alone[s]);

            for (int s = 0; s < 2; ++s)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < k.block; ++i)
                    {
                        // The same values (a zero may differ in its sign, which no sum hears).
                        const float x = twins[s].getSample (c, i), y = alone[s].getSample (c, i);
                        // NaN is not equal to itself, so this also fails if both ways give NaN.
                        ASSERT_TRUE (x == y) << "rate " << k.rate << ", block " << k.block << " number " << n << ", filter "
                                             << s << ", channel " << c << ", sample " << i << ": " << x << " vs " << y;
                    }
        }
        if (k.together)
            EXPECT_EQ (together, blocks) << k.rate << " Hz, " << k.block << ": every block ran the two at once";
        else
            EXPECT_EQ (together, 0) << k.rate << " Hz, " << k.block << ": sections that differ run alone";
    }
}

// Two filters run at once tell, each, whether every sample they gave out is
// finite: an owner leaves its own check out on that word. A block loud
// enough to overflow one filter's output is told apart from the other's,
// and from the blocks before and after it.
TEST (CreativeFilter, TwinBlocksTellWhetherTheirOutputIsFinite)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 512, 8192 })
        {
            CreativeFilter a, b;
            for (auto* filter : { &a, &b })
            {
                filter->prepare (filterSpec (rate, block));
                // With equal modes and slopes the pair is accepted for running at once, which the
                // test requires in every block.
                creativeFilterSettle (*filter, 2000.0f, 8.0f, 0.0f, 12.0f, FilterModes::bandpass);
            }
            juce::Random random (block);
            juce::AudioBuffer<float> blocks[2] = { { 2, block }, { 2, block } };
            int overflowed = 0;
            for (int n = 0; n < 6; ++n)
            {
                for (int s = 0; s < 2; ++s)
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                        {
                            // Block 2 of the second filter at the edge of the float range, NaN in the first.
                            const float x = random.nextFloat() * 2.0f - 1.0f;
                            // 3.0e38 is still finite, just under the largest float of about
                            // 3.4e38, so the overflow has to arise inside the filter. The first
                            // filter gets a NaN in the middle of the same block, which is taken as
                            // silence and must not count against it.
                            blocks[s].setSample (c, i, n == 2 && s == 1 ? 3.0e38f * (x < 0.0f ? -1.0f : 1.0f)
                                                       : n == 2 && i == block / 2 ? std::numeric_limits<float>::quiet_NaN() : x);
                        }
                // Starting from false means that an answer which is never written fails the checks
                // below.
                bool finite[2] = { false, false };
                ASSERT_TRUE (CreativeFilter::processTwinBlocks (a, blocks[0].getWritePointer (0), blocks[0].getWritePointer (1), b,
                                                                blocks[1].getWritePointer (0), blocks[1].getWritePointer (1),
                                                                block, finite));
                for (int s = 0; s < 2; ++s)
                {
                    bool allFinite = true;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            allFinite = allFinite && std::isfinite (blocks[s].getSample (c, i));
                    // A non-finite last sample has the filter clear its block: finite
                    // then, though the run was not.
                    if (finite[s])
                        EXPECT_TRUE (allFinite) << rate << " Hz, " << block << ", block " << n << ", filter " << s;
                    // Covers the first filter with its NaN input as well as the second one in the
                    // blocks after its overflow, which must have recovered by the very next block.
                    if (n != 2 || s == 0)
                        EXPECT_TRUE (finite[s]) << rate << " Hz, " << block << ", block " << n << ", filter " << s;
                    // Only one filter in one of the six blocks can add to this count, so the 1
                    // expected below means that this block was reported.
                    overflowed += n == 2 && s == 1 && ! finite[s] ? 1 : 0;
                }
            }
            EXPECT_EQ (overflowed, 1) << rate << " Hz, " << block << ": the loud block overflowed and was told so";
        }
}
