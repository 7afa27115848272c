/*
 * Drives a filter processor directly, without a host, and checks its parameters, its stored state
 * and the audio it plays. The tests set knobs, call prepareToPlay() and push blocks through in
 * place, then look at levels, single samples or the filter's own state. Where two ways of
 * processing must agree, two filters with the same settings get copies of the same input, because
 * a block changes the filter it runs through. The later tests hold the short path,
 * processSettledBlock(), against the whole frame, processBlock(), and pin down when it refuses a
 * block and when it may skip one.
 */
#include <gtest/gtest.h>

#include "framework/WaveGenMod.h"
#include "services/KovaConstants.h"
#include "support/TestEnvironment.h"
#include "synth/FlowFilterProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Gives a processor time to finish loading a state before a test reads it. It has to return void,
// because a failing ASSERT_TRUE returns from the function it stands in without a value.
void flowFilterProcessorSettle (InternalPlugin& processor)
{
    // Messages already posted get about 50 ms to run before the wait, and whatever the load itself
    // posts gets another 10 ms after it.
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// A filter that can pretend a load is running.
class BusyFilter : public FlowFilterProcessor
{
public:
    // Once this destructor is through, virtual calls reach FlowFilterProcessor's isLoading() and
    // busy is gone, so the shutdown has to happen here, while the override still stands.
    ~BusyFilter() override { shutDown(); }
    bool isLoading() const override { return busy || FlowFilterProcessor::isLoading(); }
    bool busy = false;
};

// The level (dB) a steady sine comes out of the processor with.
float measuredGainDb (FlowFilterProcessor& processor, float frequency, double rate)
{
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0, inSum = 0.0, outSum = 0.0;
    // At 48 kHz this is 93 blocks, and measuring starts at block 69 (93 * 3 / 4 in whole numbers).
    // The 24 blocks from there on hold about a quarter of a second; the time before lets the
    // filter and its smoothing settle, and lets the tone of an earlier call die away.
    const int blocks = (int) (rate / block); // one second; the last quarter is measured
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const float x = (float) std::sin (phase);
            // The phase runs on across block borders, so the tone has no jumps that would put
            // energy at other frequencies and spoil the level.
            phase += juce::MathConstants<double>::twoPi * frequency / rate;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            if (b >= blocks * 3 / 4)
                inSum += (double) x * x;
        }
        processor.processBlock (buffer, midi);
        // The left output stands for both channels, which get the same input; inSum likewise
        // counts each sample once.
        if (b >= blocks * 3 / 4)
            for (int i = 0; i < block; ++i)
                outSum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    }
    // These are sums of squares, so the factor is 10 and not 20: half the amplitude is a quarter
    // of the power, -6.02 dB. An output of exact zeros gives minus infinity.
    return (float) (10.0 * std::log10 (outSum / inSum));
}

class FlowFilterProcessorTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with empty data folders.
    // They outlive the filters, which are locals of the test body and are gone before the fixture
    // is.
    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_F (FlowFilterProcessorTest, NewFilterIsALinearSvfLowPassWithItsKnobsAndLfo)
{
    FlowFilterProcessor filter;
    EXPECT_EQ (filter.getName(), "FlowFilter");
    EXPECT_EQ (filter.effectType, 2);
    EXPECT_EQ (filter.getTopology(), FilterTypes::linearSVF);
    EXPECT_EQ (filter.getFilterMode(), FilterModes::lowpass);
    ASSERT_EQ (filter.getNumParams(), 11);

    // A new filter does not start at its parameters' defaults throughout: Res starts at 1.0 with a
    // default of 0.707, and Slope at 24 with a default of 12. So the table keeps the starting
    // value and the default apart.
    const struct { int index; const char* shown; const char* host; float value; float defaultPlain; } knobs[] = {
        { 2, "Cutoff", "Freq", 1000.0f, 1000.0f },
        { 3, "Res", "Res", 1.0f, 0.707f },
        { 4, "Spread", "Drive", 0.0f, 0.0f },
        { 5, "Slope", "Slope", 24.0f, 12.0f },
    };
    for (const auto& k : knobs)
    {
        auto* param = filter.getExistingParam (k.index);
        EXPECT_EQ (param->getDisplayName(), k.shown);
        EXPECT_EQ (param->getHostName(), k.host);
        EXPECT_NEAR (param->getPlainValue(), k.value, 0.1f) << k.shown;
        const auto& range = param->getMaxRange();
        // The default is a share of the widest range, from 0 to 1, and is stretched back over it
        // in a straight line before it is compared with the plain value.
        EXPECT_NEAR (range.start + param->getDefaultValue() * (range.end - range.start), k.defaultPlain, 0.01f) << k.shown;
    }
    EXPECT_EQ (filter.getExistingParam (4)->getUnits(), "%");

    // The sizes are asserted, not just expected, because the lines below index into these lists.
    ASSERT_EQ (filter.modulators.size(), 2);
    auto* lfo = filter.getLfo();
    ASSERT_EQ (lfo, filter.modulators[0].get());
    EXPECT_TRUE (lfo->isFixed);
    EXPECT_TRUE (lfo->enabled.load());
    const auto links = lfo->getLinks();
    ASSERT_EQ (links.size(), 1u);
    EXPECT_EQ (links[0].target.get(), &filter.freq);
    EXPECT_EQ (links[0].depth, 1.0f);
    EXPECT_EQ (filter.modulators[1]->getModType(), AutoMod::emptyKind);

    EXPECT_EQ (filter.lfoAmp->getDisplayName(), "LFO %");
    EXPECT_EQ (filter.lfoWarp->getDisplayName(), "LFO Skew");
    EXPECT_EQ (filter.lfoFreq->getValueObject(), lfo->getFreqParam().getValueObject());
    EXPECT_EQ (filter.mix.getValueObject(), filter.mixParam.getValueObject());
}

TEST_F (FlowFilterProcessorTest, ResponseCurveIsTheFiltersAttenuationAndMatchesTheSound)
{
    constexpr double rate = 48000.0;
    FlowFilterProcessor filter;
    filter.prepareToPlay (rate, 512);

    // A request for 3 points has to leave the curve empty, and one for 800 is held to 500.
    filter.sampleResponseCurve (3);
    EXPECT_EQ (filter.getFilter().responseCurve.size(), 0);
    filter.sampleResponseCurve (800);
    ASSERT_EQ (filter.getFilter().responseCurve.size(), 500);

    constexpr int points = 100;
    filter.sampleResponseCurve (points);
    const auto& curve = filter.getFilter().responseCurve;
    ASSERT_EQ (curve.size(), points);
    // The curve holds the loss as positive dB, so the floor on the response is a ceiling here: a
    // floor of 0.0631, for example, would stop the curve at 24.0 dB.
    for (int i = 0; i < points; ++i)
        EXPECT_LE (curve[i], -20.0 * std::log10 (FlowFilterProcessor::responseFloor) + 1e-9);
    // Far in the stop band the floor shows: about 24 dB.
    EXPECT_NEAR (curve[points - 1], 24.0, 0.01);

    // The plotted value is what a sine at that frequency loses.
    for (int i : { 20, 45, 55, 65 })
    {
        // Point i stands for the share (i + 1) / points of the frequency axis, so point 45 of 100
        // lies at 0.46 and the last one at the very end.
        const float f = spectrumFrequencyRange.convertFrom0to1 ((float) (i + 1) / points);
        const float gain = measuredGainDb (filter, f, rate);
        // The sound keeps falling below the floor while the curve stays on it, so the two can be
        // compared only above it; -23 leaves a margin of 1 dB.
        if (gain > -23.0f)
        {
            EXPECT_NEAR (-curve[i], gain, 0.25) << f << " Hz";
        }
    }
}

TEST_F (FlowFilterProcessorTest, DryWetFollowsTheSwitchAndMixAnOwnerLinkedIn)
{
    // Run by its owner with the dry/wet step on, as a synth voice runs it,
    // with its switch and mix linked to the owner's: a 5 kHz sine against a
    // 200 Hz low-pass, which leaves practically nothing of it.
    constexpr double rate = 48000.0;
    // Declared outside the loop so that the owner's parameters outlive each filter that is linked
    // to them.
    MidiParam ownerSwitch { "Filter On", { 0.0f, 1.0f } }, ownerMix { "Filter Mix", { 0.0f, 100.0f } };
    struct Case
    {
        // The bounds the measured gain has to lie between, both included.
        float on, mix, lowestDb, highestDb;
    };
    // Fully wet must all but silence the tone, yet the bound of -300 still rejects an output of
    // exact zeros, which measures as minus infinity. Half wet leaves half the dry amplitude, 20 *
    // log10 (0.5) = -6.02 dB, give or take 0.1. With the mix at 0 or the switch off, the dry tone
    // passes at 0 dB.
    for (const auto c : { Case { 1.0f, 100.0f, -300.0f, -60.0f }, Case { 1.0f, 0.0f, -0.05f, 0.05f },
                          Case { 1.0f, 50.0f, -6.12f, -5.92f }, Case { 0.0f, 100.0f, -0.05f, 0.05f } })
    {
        FlowFilterProcessor filter;
        filter.alwaysApplyMix = true;
        filter.freq.setPlainValue (200.0f);
        ownerSwitch.setPlainValue (c.on);
        ownerMix.setPlainValue (c.mix);
        filter.getParam (0)->linkTo (&ownerSwitch, false, true);
        filter.getParam (1)->linkTo (&ownerMix, false, true);
        filter.prepareToPlay (rate, 512);

        const float gain = measuredGainDb (filter, 5000.0f, rate);
        EXPECT_GE (gain, c.lowestDb) << "on " << c.on << ", mix " << c.mix;
        EXPECT_LE (gain, c.highestDb) << "on " << c.on << ", mix " << c.mix;
        // The owner's values of 0 and 50 act through the link and are not written into the
        // filter's own parameter.
        EXPECT_EQ (filter.mixParam.getPlainValue(), 100.0f) << "the built-in itself stays as it was";
    }
}

TEST_F (FlowFilterProcessorTest, ModeChangeRedescribesTheKnobs)
{
    FlowFilterProcessor filter;
    filter.res.setPlainValue (3.0f);
    filter.freq.setPlainValue (5000.0f);

    // The new mode brings its own starting values: the 3.0 and the 5000 set above have to give way
    // to 0 and 1000, and the resonance knob turns into a boost that can also be negative.
    filter.setFilterType (FilterModes::lowShelf);
    EXPECT_EQ (filter.res.getDisplayName(), "Boost");
    EXPECT_EQ (filter.res.getMaxRange().start, -24.0f);
    EXPECT_EQ (filter.res.getMaxRange().end, 24.0f);
    EXPECT_NEAR (filter.res.getPlainValue(), 0.0f, 1e-4f);
    EXPECT_NEAR (filter.freq.getPlainValue(), 1000.0f, 0.1f);
    EXPECT_NEAR (filter.drive.getPlainValue(), 0.0f, 1e-4f);

    // The way back resets nothing and recalls nothing: the knob shows the 6 set under the other
    // name, not the earlier 3, and the cutoff stays at 1000 instead of returning to 5000.
    filter.res.setPlainValue (6.0f);
    filter.setFilterType (FilterModes::lowpass);
    EXPECT_EQ (filter.res.getDisplayName(), "Res");
    EXPECT_NEAR (filter.res.getPlainValue(), 6.0f, 1e-3f); // same host name: kept
    EXPECT_NEAR (filter.freq.getPlainValue(), 1000.0f, 0.1f);
}

TEST_F (FlowFilterProcessorTest, TypeChangeResetsOnlyRenamedKnobs)
{
    FlowFilterProcessor filter;
    filter.res.setPlainValue (3.0f);
    filter.drive.setPlainValue (40.0f);
    filter.slope.setPlainValue (48.0f);

    filter.setTopology (FilterTypes::cleanSVF);
    EXPECT_EQ (filter.getTopology(), FilterTypes::cleanSVF);
    // The getter answers with the new type at once, while the change itself is still marked as
    // pending: no block has been processed since.
    EXPECT_TRUE (filter.hasPendingTypeChange());
    // The four filter knobs sit behind the switch and the mix, so knob 0 is parameter 2 and knob 3
    // is parameter 5.
    for (int knob = 0; knob < 4; ++knob)
        EXPECT_EQ (filter.getExistingParam (2 + knob)->getDisplayName(),
                   getFilterParameterInfo (knob, FilterTypes::cleanSVF, FilterModes::lowpass).name);

    EXPECT_NEAR (filter.res.getPlainValue(), 3.0f, 1e-3f);
    // What to expect is taken from the parameter table: if the new type gives this knob another
    // name it must be at that type's default, otherwise the 40 set above must still be there.
    const bool driveRenamed = getFilterParameterInfo (2, FilterTypes::cleanSVF, 1).name != "Spread";
    EXPECT_NEAR (filter.drive.getPlainValue(),
                 driveRenamed ? getFilterParameterInfo (2, FilterTypes::cleanSVF, 1).defaultValue : 40.0f, 1e-3f);
}

TEST_F (FlowFilterProcessorTest, ABusyProcessorKeepsKnobValues)
{
    BusyFilter filter;
    filter.freq.setPlainValue (5000.0f);
    // From here on the filter reports a load. A mode change then still renames the knobs but
    // leaves their values alone, where an idle filter would put the cutoff back to 1000.
    filter.busy = true;
    filter.setFilterType (FilterModes::lowShelf);
    EXPECT_EQ (filter.res.getDisplayName(), "Boost");
    EXPECT_NEAR (filter.freq.getPlainValue(), 5000.0f, 1.0f);
    // Cleared before the filter is destroyed, so that shutDown() does not meet a load that never
    // ends.
    filter.busy = false;
}

TEST_F (FlowFilterProcessorTest, StateRoundTripRestoresTypeModeAndKnobs)
{
    FlowFilterProcessor source;
    // These settings differ from those of a new filter, so a restore that did nothing would be
    // noticed.
    source.setTopology (FilterTypes::oberheim);
    source.setFilterType (FilterModes::bandpass);
    source.freq.setPlainValue (2500.0f);
    source.res.setPlainValue (2.5f);
    source.slope.setPlainValue (36.0f);
    source.lfoFreq->setPlainValue (3.0f);
    source.mix.setPlainValue (60.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);

    FlowFilterProcessor copy;
    copy.setStateInformation (state.getData(), (int) state.getSize());
    // The restore may still be at work when setStateInformation() returns, so nothing is compared
    // before it has settled.
    flowFilterProcessorSettle (copy);

    EXPECT_EQ (copy.getTopology(), FilterTypes::oberheim);
    EXPECT_EQ (copy.getFilterMode(), FilterModes::bandpass);
    // The loop covers the whole parameter list, so it also catches a restore that disturbs a
    // parameter not set above.
    for (int i = 0; i < copy.getNumParams(); ++i)
        EXPECT_NEAR (copy.getExistingParam (i)->getPlainValue(), source.getExistingParam (i)->getPlainValue(), 1e-3f)
            << source.getExistingParam (i)->getDisplayName();
}

TEST_F (FlowFilterProcessorTest, StoredTopologyZeroAndOrderKey)
{
    FlowFilterProcessor filter;
    // Starting from another type shows that a stored 0 is read as a type of its own and not taken
    // for a missing value. The tree has no mode, which has to come out as low-pass, and its
    // "order" has to reach the slope knob, which starts at 24.
    filter.setTopology (FilterTypes::ladder);
    juce::ValueTree tree ("FlowFilter");
    tree.setProperty ("topology", 0, nullptr);
    tree.setProperty ("order", 48, nullptr);
    filter.readExtraState (tree);
    EXPECT_EQ (filter.getTopology(), FilterTypes::linearSVF);
    EXPECT_EQ (filter.getFilterMode(), FilterModes::lowpass);
    EXPECT_NEAR (filter.slope.getPlainValue(), 48.0f, 1e-3f);
}

// A damaged state's codes (far beyond an int, not numbers, text) read as the
// defaults, and the filter then plays finite audio.
TEST_F (FlowFilterProcessorTest, DamagedTopologyModeAndOrderReadAsDefaults)
{
    const double huge = 1.0e300;
    // 2147483648 is one more than a 32-bit int can hold, and converting such a double, an infinity
    // or a NaN straight to int is undefined in C++. -7 does fit an int, but has to read as the
    // default too.
    const std::vector<juce::var> damaged { huge, -huge, std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(), juce::var ("lots"), 2147483648.0, -7 };
    for (const auto& value : damaged)
    {
        SCOPED_TRACE (value.toString().toStdString());
        FlowFilterProcessor filter;
        // Type and mode start away from the defaults, so the checks below pass only if reading the
        // tree really sets them.
        filter.setTopology (FilterTypes::ladder);
        filter.setFilterType (FilterModes::highpass);
        filter.slope.setPlainValue (24.0f);
        juce::ValueTree tree ("FlowFilter");
        tree.setProperty ("topology", value, nullptr);
        tree.setProperty ("filterType", value, nullptr);
        tree.setProperty ("order", value, nullptr);
        filter.readExtraState (tree);
        EXPECT_EQ (filter.getTopology(), FilterTypes::linearSVF);
        EXPECT_EQ (filter.getFilterMode(), FilterModes::lowpass);
        // The slope only has to be a finite number here; which one is left open.
        EXPECT_TRUE (std::isfinite (filter.slope.getPlainValue()));

        filter.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) i));
        juce::MidiBuffer midi;
        filter.processBlock (buffer, midi);
        // The input peaks at 0.5, so the limit of 4 also catches a filter that is running away but
        // has not yet overflowed.
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::abs (buffer.getSample (0, i)) < 4.0f) << i;
    }
}

TEST_F (FlowFilterProcessorTest, BusLayouts)
{
    FlowFilterProcessor filter;
    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout layout;
    // The first input bus is the main one, and mono into a stereo output is refused. The second
    // may be switched off, but may not be 5.1.
    layout.inputBuses = { Set::mono(), Set::stereo() };
    layout.outputBuses = { Set::stereo() };
    EXPECT_FALSE (filter.checkBusesLayoutSupported (layout));

    layout.inputBuses = { Set::stereo(), Set::disabled() };
    EXPECT_TRUE (filter.checkBusesLayoutSupported (layout));

    layout.inputBuses = { Set::stereo(), Set::create5point1() };
    EXPECT_FALSE (filter.checkBusesLayoutSupported (layout));
}

TEST_F (FlowFilterProcessorTest, LongBlocksWithASidechainStayFinite)
{
    FlowFilterProcessor filter;
    // The block below is far longer than the 256 samples prepared for: 3000 is eleven times 256
    // and 184 over. The whole frame has to cope with that, where the short path may refuse.
    // Channels 2 and 3 are the sidechain.
    filter.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (4, 3000);
    juce::Random random (3);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3000; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    filter.processBlock (buffer, midi);
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
}

TEST_F (FlowFilterProcessorTest, TheAnalyserSeesTheFilteredSignal)
{
    FlowFilterProcessor filter;
    filter.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + 512 * block)));
        filter.processBlock (buffer, midi);
    }
    // 2048 samples went in. Asking for more than 1000 shows that they arrived without fixing how
    // many the analyser keeps.
    EXPECT_GT (filter.getAnalyser().getNumReadySamples(), 1000);
}

// A voice's filter never shows its spectrum: made without an analyser, it
// costs nothing for one, and sounds exactly like a filter that has one.
TEST_F (FlowFilterProcessorTest, AFilterWithoutAnAnalyserSoundsTheSame)
{
    // The argument false leaves the analyser out. From then on findAnalyser() returns null, so
    // getAnalyser() is called only on the filter that has one.
    FlowFilterProcessor sized, unsized (false);
    for (auto* filter : { &sized, &unsized })
    {
        filter->freq.setPlainValue (900.0f);
        filter->prepareToPlay (48000.0, 512);
    }
    ASSERT_NE (sized.findAnalyser(), nullptr);
    EXPECT_GT (sized.getAnalyser().getBarRingLength(), 0);
    EXPECT_EQ (unsized.findAnalyser(), nullptr);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    juce::Random noise (7);
    float peak = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                a.setSample (c, i, noise.nextFloat() - 0.5f);
        // Copied before either filter runs, because processBlock() overwrites its input. Both
        // filters do the same arithmetic on the same numbers, so the outputs are compared exactly,
        // without a tolerance.
        b.makeCopyOf (a);
        sized.processBlock (a, midi);
        unsized.processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << block << " " << c << " " << i;
        peak = juce::jmax (peak, a.getMagnitude (0, 512));
    }
    EXPECT_GT (peak, 0.01f) << "the comparison is of sound, not silence";
}

namespace
{
// A filter set up as a voice runs it: its owner applies the dry/wet step,
// nobody sees its spectrum.
struct VoiceRunFilter
{
    // Leaves the filter fully wet, switched on and prepared for this block size, which the short
    // path needs before it takes a block.
    explicit VoiceRunFilter (double rate, int block)
    {
        filter.alwaysApplyMix = true;
        filter.freq.setPlainValue (700.0f);
        filter.res.setPlainValue (3.0f);
        filter.prepareToPlay (rate, block);
    }
    FlowFilterProcessor filter { false };
};

// Comparing bits is stricter than comparing floats, which takes 0.0 and -0.0 as equal, and it also
// works for NaN, which is unequal even to itself. memcpy is the well-defined way to get at them.
std::uint32_t filterSampleBits (float x)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// Values lie from -0.5 up to, but not including, 0.5. Writing through setSample() also takes away
// the mark that clear() leaves on a buffer, so a filled block no longer counts as silent.
void fillFilterNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
}
} // namespace

// The short path a voice takes through its filter gives the very bits of the
// whole frame, block after block, hostile samples included, and is taken.
TEST_F (FlowFilterProcessorTest, TheSettledPathPlaysTheBitsOfTheWholeFrame)
{
    // Beside NaN and the infinities there is a value close to the largest float, one far beyond
    // any normal level and a subnormal one.
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3.0e38f, -2.0e7f, 1.0e-41f };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 128, 512, 8192 })
        {
            VoiceRunFilter whole (rate, block), settled (rate, block);
            juce::AudioBuffer<float> a (2, block), b (2, block);
            juce::MidiBuffer midi;
            juce::Random random (block);
            // Both come up from a fresh start's fade the whole way first.
            for (int n = 0; n * block < (int) (rate * 0.06) + block; ++n)
            {
                // The loop runs for at least 60 ms. At 48 kHz and 512 samples that makes 7 blocks,
                // and even blocks of 8192 get two.
                fillFilterNoise (a, random);
                b.makeCopyOf (a, true);
                whole.filter.processBlock (a, midi);
                settled.filter.processBlock (b, midi);
            }
            int settledBlocks = 0;
            float peak = 0.0f;
            for (int n = 0; n < 12; ++n)
            {
                if (n == 5)
                    a.clear(); // a silent block, marked as such
                else
                    fillFilterNoise (a, random);
                // The six values land 7 samples apart on alternating channels, at 0, 7, 14, 21, 28
                // and 35; in a block of 32 the last wraps round to 3.
                if (n == 3 || n == 7)
                    for (int k = 0; k < (int) std::size (hostile); ++k)
                        a.setSample (k % 2, (k * 7) % block, hostile[k]);
                // The copy takes over the cleared mark as well, so block 5 reaches both filters as
                // marked silence.
                b.makeCopyOf (a, true);

                whole.filter.processBlock (a, midi);
                // True means the block has been processed in place. After false it still holds the
                // input, so the same buffer can go through the whole frame, and a caller has to do
                // just that.
                if (settled.filter.processSettledBlock (b))
                    ++settledBlocks;
                else
                    settled.filter.processBlock (b, midi);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        ASSERT_EQ (filterSampleBits (a.getSample (c, i)), filterSampleBits (b.getSample (c, i)))
                            << rate << " Hz, " << block << "-sample block " << n << ", channel " << c << ", sample " << i;
                peak = juce::jmax (peak, a.getMagnitude (0, block));
            }
            // At most two of the twelve blocks may go the long way; otherwise the equal bits would
            // say little about the short path.
            EXPECT_GE (settledBlocks, 10) << rate << " Hz, " << block << ": the short path was taken";
            EXPECT_GT (peak, 0.01f) << "the comparison is of sound, not silence";
            // This looks at the last block, four after the last hostile samples, so it shows that
            // no NaN or infinity stayed behind in the filter.
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (0, i)) && std::isfinite (b.getSample (1, i)));
        }
}

// Whenever the frame has more to do than filter, the short path declines and
// leaves the block as it was: a mix that is not fully wet, a switch that is
// off, a load or the fade back from one, a block longer than prepared, a
// filter never prepared.
TEST_F (FlowFilterProcessorTest, TheSettledPathDeclinesWhenTheFrameHasMoreToDo)
{
    constexpr double rate = 48000.0;
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (2, 256), before;
    // True only if the short path refused the block and also left each sample as it was. Each call
    // fills the block with new noise first, so the caller's buffer is overwritten.
    const auto declines = [&] (InternalPlugin& processor, juce::AudioBuffer<float>& block)
    {
        fillFilterNoise (block, random);
        before.makeCopyOf (block);
        const bool taken = processor.processSettledBlock (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (block.getSample (c, i) != before.getSample (c, i))
                    return false;
        return ! taken;
    };

    {
        VoiceRunFilter half (rate, 256);
        half.filter.mix.setPlainValue (50.0f);
        EXPECT_TRUE (declines (half.filter, buffer)) << "half wet";
    }
    {
        VoiceRunFilter off (rate, 256);
        off.filter.enabledShare.setPlainValue (0.0f);
        EXPECT_TRUE (declines (off.filter, buffer)) << "switched off";
    }
    {
        // Prepared for 128 samples, while the buffer holds 256.
        VoiceRunFilter shortPrepared (rate, 128);
        EXPECT_TRUE (declines (shortPrepared.filter, buffer)) << "a block longer than prepared";
    }
    {
        BusyFilter busy;
        busy.alwaysApplyMix = true;
        busy.prepareToPlay (rate, 256);
        juce::MidiBuffer midi;
        busy.busy = true;
        EXPECT_TRUE (declines (busy, buffer)) << "a load running";
        // The whole frame has to see the load for its fade to begin; a refused call on the short
        // path does not process the block.
        busy.processBlock (buffer, midi); // the frame fades out for the load
        busy.busy = false;
        // The load's fade has to come back up before the short path serves again.
        EXPECT_TRUE (declines (busy, buffer)) << "the fade coming back";
    }
    {
        FlowFilterProcessor unprepared (false);
        EXPECT_TRUE (declines (unprepared, buffer)) << "never prepared";
    }
}

// A voice between notes marks its filter's silence skippable: a silent block
// into a filter at rest is then left alone (still marked silent) while the
// knobs' smoothing moves on as the whole frame would move it, and the display
// learns the new knobs. A filter still ringing, or one not marked, runs the
// block in full.
TEST_F (FlowFilterProcessorTest, ASkippableSilentBlockIntoAFilterAtRestMovesOnlyItsSmoothing)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 128, 512 })
        {
            const auto what = juce::String (rate) + " Hz, blocks of " + juce::String (block);
            VoiceRunFilter skipping (rate, block), running (rate, block);
            juce::AudioBuffer<float> a (2, block), b (2, block);
            juce::MidiBuffer midi;
            // Up from a fresh start's fade, then at rest.
            for (int n = 0; n * block < (int) (rate * 0.06) + block; ++n)
            {
                a.clear();
                b.clear();
                skipping.filter.processBlock (a, midi);
                running.filter.processBlock (b, midi);
            }
            // Rest means that nothing of earlier input is left in the filter. Both are reset, so
            // that they still match when the knob moves.
            skipping.filter.reset();
            running.filter.reset();
            skipping.filter.setSilenceSkippable (true);

            // The knob moves during the silence: the cutoff glides for 5 ms.
            skipping.filter.freq.setPlainValue (3100.0f);
            running.filter.freq.setPlainValue (3100.0f);
            int skipped = 0;
            // The loop covers 20 ms, four times the glide, so it ends with the smoothing done. At
            // 48 kHz the glide is 240 samples: with blocks of 128 it ends in the second of eight.
            for (int n = 0; n * block < (int) (rate * 0.02); ++n)
            {
                a.clear();
                b.clear();
                // Lowered before each block, so that the check below sees this block raise it and
                // not an earlier one.
                skipping.filter.getFilter().displayDirty = false;
                ASSERT_TRUE (skipping.filter.processSettledBlock (a)) << what;
                ASSERT_TRUE (running.filter.processSettledBlock (b)) << what;
                // Both calls return true, so the return value does not tell a skipped block from a
                // processed one. The cleared mark does: skipping leaves it in place, while running
                // the filter writes to the buffer and removes it.
                skipped += a.hasBeenCleared() ? 1 : 0;
                EXPECT_FALSE (b.hasBeenCleared()) << what << ": not marked, the block runs in full";
                EXPECT_EQ (b.getMagnitude (0, block), 0.0f) << what;
                auto& s = skipping.filter.getFilter().cutoffSmoother;
                auto& r = running.filter.getFilter().cutoffSmoother;
                EXPECT_EQ (s.getTargetValue(), r.getTargetValue()) << what;
                EXPECT_EQ (s.isSmoothing(), r.isSmoothing()) << what << ", block " << n;
                // The glide may differ by a rounding error on the way, but the smoothed value has
                // to end on exactly 3100, as checked after the loop.
                EXPECT_NEAR (s.getCurrentValue(), r.getCurrentValue(), 0.01f) << what << ", block " << n;
                EXPECT_TRUE (skipping.filter.getFilter().displayDirty.load()) << what;
            }
            EXPECT_GT (skipped, 0) << what;
            EXPECT_EQ (skipping.filter.getFilter().cutoffSmoother.getCurrentValue(), 3100.0f) << what;

            // A block of sound leaves a tail, which the next silent block plays in full.
            juce::Random random (block);
            fillFilterNoise (a, random);
            skipping.filter.processSettledBlock (a);
            // The input is silent again and the filter still marked skippable, so only the sound
            // left inside it can stop the skip.
            a.clear();
            ASSERT_TRUE (skipping.filter.processSettledBlock (a)) << what;
            EXPECT_FALSE (a.hasBeenCleared()) << what;
            EXPECT_GT (a.getMagnitude (0, block), 0.0f) << what << ": the tail rings on";

            // At rest again but no longer marked: in full.
            skipping.filter.reset();
            // Now the filter is at rest and only the mark is missing, the reverse of the case
            // above. The output is silent either way, so the lost cleared mark is what shows that
            // the block was run.
            skipping.filter.setSilenceSkippable (false);
            a.clear();
            ASSERT_TRUE (skipping.filter.processSettledBlock (a)) << what;
            EXPECT_FALSE (a.hasBeenCleared()) << what;
        }
}
