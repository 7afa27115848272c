#include "framework/WaveGenMod.h"

#include "framework/MidiParam.h"
#include "services/MySharedData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr float waveGenModTwoPi = juce::MathConstants<float>::twoPi;
constexpr float waveGenModPi = juce::MathConstants<float>::pi;

float wrap (float phase)
{
    // The phases met per sample lie within two turns; there the remainder is
    // the plain difference, exactly what fmod returns.
    if (phase >= 0.0f && phase < waveGenModTwoPi)
        return phase;
    if (phase >= waveGenModTwoPi && phase < 2.0f * waveGenModTwoPi)
        return phase - waveGenModTwoPi;
    phase = std::fmod (phase, waveGenModTwoPi);
    return phase < 0.0f ? phase + waveGenModTwoPi : phase;
}
// wrap over a block, four at a time where every phase lies within two turns
// (the case per sample): the same results, without a branch each.
void wrapAll (float* phases, int numSamples)
{
    int i = 0;
   #if defined (__SSE2__)
    const auto zero = _mm_setzero_ps(), turn = _mm_set1_ps (waveGenModTwoPi), twoTurns = _mm_set1_ps (2.0f * waveGenModTwoPi);
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (phases + i);
        const auto firstTurn = _mm_and_ps (_mm_cmpge_ps (x, zero), _mm_cmplt_ps (x, turn));
        const auto secondTurn = _mm_and_ps (_mm_cmpge_ps (x, turn), _mm_cmplt_ps (x, twoTurns));
        if (_mm_movemask_ps (_mm_or_ps (firstTurn, secondTurn)) != 0xf)
        {
            for (int j = i; j < i + 4; ++j)
                phases[j] = wrap (phases[j]);
            continue;
        }
        _mm_storeu_ps (phases + i, _mm_sub_ps (x, _mm_and_ps (secondTurn, turn)));
    }
   #endif
    for (; i < numSamples; ++i)
        phases[i] = wrap (phases[i]);
}
// Steps θ through n samples, writing θ + phase offset + one turn (to be
// wrapped) from sample `first` on; returns θ after the block. Its own
// function so that θ stays in a register through the loop.
[[gnu::noinline]] double advancePhases (double theta, double step, float phaseOffset, float* phases, int first, int n) noexcept
{
    constexpr double turn = juce::MathConstants<double>::twoPi;
    theta = WaveGenMod::advancePhase (theta, step, first);
    for (int i = first; i < n; ++i)
    {
        phases[i] = (float) theta + phaseOffset + waveGenModTwoPi;
        theta += step;
        if (theta >= turn)
            theta -= turn;
    }
    return theta;
}
} // namespace

// 2^(biased - 1023) for a biased exponent of a normal double, 1..2046.
static double powerOfTwoWithBiasedExponent (int biased) noexcept
{
    const auto bits = (std::uint64_t) biased << 52;
    double value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

double WaveGenMod::advancePhase (double theta, double step, int samples) noexcept
{
    constexpr double turn = juce::MathConstants<double>::twoPi;
    const auto single = [&theta, step]
    {
        theta += step;
        if (theta >= turn)
            theta -= turn;
    };

    // Outside the ranges reasoned about below, the loop itself.
    if (! (step > 0.0 && step < turn && theta >= 0.0 && theta < turn))
    {
        for (int i = 0; i < samples; ++i)
            single();
        return theta;
    }

    // While theta lies in one binade [2^(e-1), 2^e) below the turn, every
    // sum theta + step rounds to theta plus the step rounded to the binade's
    // spacing u (a tie aside, which rounds by theta's last bit): a run of
    // such steps is one exact sum, as long as its sums stay u below the
    // binade's top and the turn. Each binade ends with single steps.
    int left = samples;
    // Single steps until the phase leaves its binade (past top, or through
    // the turn), at most `most` of them.
    const auto singlesOutOfBinade = [&] (double top, int most)
    {
        for (; left > 0 && most > 0; --most)
        {
            const double before = theta;
            single();
            --left;
            if (theta >= top || theta < before)
                return;
        }
    };

    // Just above zero (after the turn) the binades are at most a few steps
    // wide: there steps go one by one, without a run's set-up for each.
    const double nearZero = 8.0 * step;
    while (left > 0)
    {
        if (theta < nearZero)
        {
            single();
            --left;
            continue;
        }
        // theta's binade from its exponent bits: the powers of two frexp and
        // ldexp would give, without their calls (most of an idle block's cost).
        double u, top;
        {
            std::uint64_t bits;
            std::memcpy (&bits, &theta, sizeof bits);
            const auto biased = (int) ((bits >> 52) & 0x7ff);
            if (biased > 53)
            {
                u = powerOfTwoWithBiasedExponent (biased - 52);
                top = juce::jmin (powerOfTwoWithBiasedExponent (biased + 1), turn);
            }
            else
            {
                int e = 0;
                std::frexp (theta, &e);
                u = std::ldexp (1.0, e - 53);
                top = juce::jmin (std::ldexp (1.0, e), turn);
            }
        }
        const double q = step / u;             // exact: a power of two apart
        const double whole = std::floor (q);
        const double fraction = q - whole;     // exact
        if (fraction == 0.5)
        {
            // A tie: each sum rounds by theta's last bit, so every step of
            // this binade is taken as it comes.
            singlesOutOfBinade (top, left);
            continue;
        }
        const double r = (fraction < 0.5 ? whole : whole + 1.0) * u;
        if (r == 0.0)
            return theta; // each sum rounds back to theta
        const double room = (top - u - theta) / r;
        int run = room >= (double) left ? left : (room > 0.0 ? (int) room : 0);
        // The estimate may be one out; the sums below are exact.
        while (run > 0 && ! (theta + (double) run * r + u < top))
            --run;
        theta += (double) run * r;
        left -= run;
        // A run stops within a step or two of the binade's top: those steps
        // go one by one, without the set-up above for each.
        singlesOutOfBinade (top, 4);
    }
    return theta;
}

[[gnu::noinline]] double WaveGenMod::advanceRoundedPeriods (double theta, double step, int period, int count) noexcept
{
    constexpr double turn = juce::MathConstants<double>::twoPi;
    const auto onePeriod = [&]
    {
        theta = wrap ((float) advancePhase (theta, step, period));
        --count;
    };
    while (count > 0)
    {
        // A phase that is a float (as a block leaves it) is a multiple of the
        // float spacing U of its binade [2^k, top), top at most the turn. A
        // period from a start there whose sums stay a double spacing u below
        // top is one exact run, start + d (see advancePhase), d = period ×
        // the step rounded to u: the same d for every start in the binade.
        // The period then rounds to start + e, e = d rounded to U (unless d
        // lies halfway between multiples of U): every such period adds the
        // same e, while start + d stays U below top (the rounding moves less
        // than U/2 up). Other periods go one by one.
        std::uint64_t bits;
        std::memcpy (&bits, &theta, sizeof bits);
        const auto biased = (int) ((bits >> 52) & 0x7ff);
        // Floats far smaller lose their spacing.
        if (! (step > 0.0 && step < turn && period > 0 && theta > 0.0 && theta < turn && biased >= 1023 - 100
               && (double) (float) theta == theta))
        {
            onePeriod();
            continue;
        }
        const double u = powerOfTwoWithBiasedExponent (biased - 52);
        const double floatSpacing = powerOfTwoWithBiasedExponent (biased - 23);
        const double top = juce::jmin (powerOfTwoWithBiasedExponent (biased + 1), turn);
        const double q = step / u; // exact: a power of two apart
        const double whole = std::floor (q);
        const double fraction = q - whole;
        const double d = (double) period * ((fraction < 0.5 ? whole : whole + 1.0) * u);
        const double inFloatSteps = d / floatSpacing;
        const double floatSteps = std::floor (inFloatSteps);
        if (fraction == 0.5 || ! (d > 0.0) || inFloatSteps - floatSteps == 0.5)
        {
            onePeriod();
            continue;
        }
        const double e = (inFloatSteps - floatSteps < 0.5 ? floatSteps : floatSteps + 1.0) * floatSpacing;
        // Periods from theta on while the last one's start plus d stays U below top.
        const double room = e > 0.0 ? (top - floatSpacing - d - theta) / e : -1.0;
        int more = room >= (double) count ? count : (room >= 0.0 ? (int) room + 1 : 0);
        while (more > 0 && ! (theta + (double) (more - 1) * e + d + floatSpacing < top))
            --more;
        if (more == 0)
        {
            onePeriod();
            continue;
        }
        theta += (double) more * e;
        count -= more;
        // Cut short by the binade's top: the next period leaves the binade
        // (or all but), so it goes one by one without the set-up above.
        if (count > 0)
            onePeriod();
    }
    return theta;
}

[[gnu::noinline]] double WaveGenMod::advanceRoundedPeriodsRemembered (double theta, double step, int period, int count) noexcept
{
    auto& last = lastRoundedPeriods;
    // Bits compared: the answer depends on nothing else.
    if (last.known && last.period == period && last.count == count && std::memcmp (&last.theta, &theta, sizeof theta) == 0
        && std::memcmp (&last.step, &step, sizeof step) == 0)
        return last.result;
    const double result = advanceRoundedPeriods (theta, step, period, count);
    last = { theta, step, period, count, result, true };
    return result;
}

float measuresToHz (float bars, float bpm, int beatsPerBar)
{
    if (bpm == 0.0f)
        bpm = 120.0f;
    if (beatsPerBar == 0)
        beatsPerBar = 4;
    if (bars < 1.0f / 256.0f)
        return 1.0f / 256.0f;
    return bpm / ((float) beatsPerBar * 60.0f) / bars;
}

WaveGenMod::WaveGenMod()
{
    freq = makeParam ("Freq", 0.1f, 10.0f, 0.5f, "Hz", 0.5f);
    juce::NormalisableRange<float> bars (1.0f / 64.0f, 2.0f);
    bars.setSkewForCentre (0.5f);
    freq->setModeRange (ParameterValueObject::beatMode, bars, 0, false);
    freq->setPlainValue (1.0f);

    amp = makeParam ("Amp", 0.0f, 100.0f, 1.0f, "%", 0.5f);
    amp->setPlainValue (50.0f);
    offset = makeParam ("Offset", 0.0f, 1.0f, 1.0f, {}, 0.0f);
    offset->setPlainValue (0.0f);
    phase = makeParam ("Phase", -180.0f, 180.0f, 1.0f, juce::String::fromUTF8 ("\xc2\xb0"), 0.5f);
    phase->setPlainValue (0.0f);
    skew = makeParam ("Skew", -100.0f, 100.0f, 1.0f, "%", 0.5f);
    skew->setPlainValue (0.0f);

    setModType (lfoKind);

    generator = std::make_shared<WaveGenerator>();
    // The modulator reads the generator's table at phases it computes itself.
    generator->hardSync = false;
    generator->refreshWavetable();

    makeOwnState();
}

float WaveGenMod::getRateHz() const
{
    if (isBeatUnits (*freq))
        return measuresToHz (freq->getPlainValue(), (float) getTempo(), getBeatsPerBar());
    return freq->getPlainValue();
}

void WaveGenMod::updateFrequency()
{
    if (sharedData->deviceSetup.sampleRate == 0.0)
        return;
    updateFrequency (getRateHz());
}

void WaveGenMod::updateFrequency (float rateHz)
{
    if (sharedData->deviceSetup.sampleRate == 0.0)
        return;
    const float fs = getSharedSampleRate();
    if (fs <= 0.0f)
        return;

    generator->setFrequency (waveGenModTwoPi * rateHz / fs);
}

void WaveGenMod::process (ModState& state)
{
    if (! enabled.load() || getModType() == emptyKind)
        return;

    // The rate is read once for the generator's frequency and the phase step.
    const float f = getRateHz();
    updateFrequency (f);
    const auto owned = generatorValues();
    generator->volume.store (owned.volume, std::memory_order_relaxed);
    generator->skew.store (owned.skew, std::memory_order_relaxed);
    generator->phaseOffset.setTargetValue (owned.phaseOffset);
    const float phaseOffset = owned.phaseOffset;

    const float fs = getSharedSampleRate();
    if (fs <= 0.0f)
        return;

    const int n = juce::jmax (0, state.blockLength);
    state.setNumValues (n);

    const double step = (double) f / (double) fs * juce::MathConstants<double>::twoPi;
    const float o = range->getValue() == 0.0f ? 1.0f : 0.0f;
    const float a = amp->getPlainValue() / 100.0f;

    // Accumulated in double within the block, so the rate holds over long runs.
    double theta = state.phase;
    if (sync->getValue() != 0.0f)
    {
        const double q = getPpqPosition();
        const double cycles = f > 0.0f ? q * (double) f * 60.0 / getTempo() : q;
        theta = juce::MathConstants<double>::twoPi * (cycles - std::floor (cycles));
    }

    // The phases first, then the table reads over them in one go. A consumer
    // that reads only the newest value gets that one read: the phase still
    // advances sample by sample, so it lands exactly where the full run would.
    float* values = state.values.data();
    const int first = state.newestOnly ? juce::jmax (0, n - 1) : 0;
    // A block of several merged ones rounds the phase where each of them ended.
    const int period = state.phaseRoundingPeriod > 0 ? juce::jmin (state.phaseRoundingPeriod, juce::jmax (1, n)) : juce::jmax (1, n);
    const auto advanceFrom = [&] (int from) __attribute__ ((always_inline))
    {
        int start = 0;
        if (period < n)
        {
            // Whole blocks before the first value written, and before the
            // last block, only move the phase on.
            const int quiet = juce::jmin (juce::jmax (0, from) / period, (n - 1) / period);
            theta = advanceRoundedPeriodsRemembered (theta, step, period, quiet);
            start = quiet * period;
        }
        for (; start < n; start += period)
        {
            const int length = juce::jmin (period, n - start);
            theta = advancePhases (theta, step, phaseOffset, values + start, juce::jlimit (0, length, from - start), length);
            if (start + length < n)
                theta = wrap ((float) theta);
        }
    };
    if (a == 0.0f)
    {
        // At no amount every value is 0 whatever the wave (a sleeping synth's
        // LFO mostly): only the phase moves on, step by step as below.
        advanceFrom (n);
        std::fill (values + first, values + n, 0.0f);
    }
    else
    {
        advanceFrom (first);
        wrapAll (values + first, n - first);

        generator->getSamples (generator->getWavetable(), values + first, n - first);
        // (value + offset) × 0.5 × amount, a pass per operation, in that order.
        juce::FloatVectorOperations::add (values + first, o, n - first);
        juce::FloatVectorOperations::multiply (values + first, 0.5f, n - first);
        juce::FloatVectorOperations::multiply (values + first, a, n - first);
    }

    state.phase = wrap ((float) theta);
    state.sampleClock += (juce::uint64) n;
    pushDisplayValue (&state);
    if (state.displayCandidate && &state == getDisplayedState())
        generator->displayPhase.store (wrap (state.phase + phaseOffset + waveGenModTwoPi), std::memory_order_relaxed);
}

WaveGenerator::OwnerValues WaveGenMod::generatorValues() const
{
    return { juce::jlimit (0.0f, 1.0f, amp->getPlainValue() / 100.0f), skew->getPlainValue() / 100.0f,
             phase->getPlainValue() / 180.0f * waveGenModPi };
}

void WaveGenMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { freq.get(), amp.get(), skew.get(), phase.get(), offset.get(), range.get(), sync.get() });
    generator->saveState (tree, generatorValues());
}

void WaveGenMod::writeValuesInto (juce::ValueTree& entry, const ObjectPicker& picked) const
{
    auto take = [&] (const MidiParam& param)
    {
        if (! picked (param.getValueObject()))
            return false;
        param.writeValueState (entry);
        return true;
    };
    // In the order they are saved in (braced lists evaluate left to right).
    take (*freq);
    const WaveGenerator::OwnerKeys generatorKeys { take (*amp), take (*skew), take (*phase) };
    for (const auto* param : { offset.get(), range.get(), sync.get() })
        take (*param);
    // The generator's keys hold amount, skew and phase once more, where the
    // load reads them.
    const auto nested = entry.getChildWithName ("WaveGenProcessor");
    auto generatorTree = nested.isValid() ? nested : entry;
    WaveGenerator::rewriteOwnerValues (generatorTree, generatorValues(), generatorKeys);
}

void WaveGenMod::loadGeneratorState (const juce::ValueTree& tree)
{
    generator->loadState (tree);
    generator->hardSync = false; // the generator's load turns it on; this modulator never syncs it
}

void WaveGenMod::loadState (const juce::ValueTree& tree)
{
    AutoMod::loadState (tree);
    readParams (tree, { freq.get(), amp.get(), offset.get(), phase.get(), skew.get(), range.get(), sync.get() });
    const auto nested = tree.getChildWithName ("WaveGenProcessor");
    loadGeneratorState (nested.isValid() ? nested : tree);
    // Outside the tempo mode the rate is always in Hz; done here, as changing
    // the units text has no place on the audio thread.
    if (! isBeatUnits (*freq) && freq->getUnits() != "Hz")
        freq->setUnits ("Hz");
    updateFrequency();
}
