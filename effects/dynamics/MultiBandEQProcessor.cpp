#include "effects/dynamics/MultiBandEQProcessor.h"

#include "dsp/GainFromDecibels.h"
#include "dsp/SvfPair.h"
#include "effects/dynamics/MultiBandEQ_UI.h"
#include "services/KovaConstants.h"

#include <cmath>

namespace
{

// Beyond float rounding.
bool differs (float a, float b)
{
    const float difference = std::abs (a - b);
    return difference > 1.1754944e-38f && difference > 1.1920929e-7f * juce::jmax (std::abs (a), std::abs (b));
}

template <typename Smoother>
void rampTo (Smoother& smoother, float target, int rampLength)
{
    if (! differs (target, smoother.getTargetValue()))
        return;
    if (rampLength > 0)
        smoother.setTargetValue (target);
    else
        smoother.setCurrentAndTargetValue (target);
}

} // namespace

MultiBandEQProcessor::MultiBandEQProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      freqLo ("Freq Lo", spectrumFrequencyRange),
      freqHi ("Freq Hi", spectrumFrequencyRange)
{
    effectType = effectTypeNumber;
    loadsDefaultPreset = false;

    mix.setDefaultValue (1.0f, true);
    mix.setValueNormalised (1.0f, false);
    for (auto* gain : { &low, &mid, &midHi, &hi })
    {
        gain->setUnits ("dB");
        gain->setSkewForCentre (0.0f);
        gain->setDefaultValue (0.0f, false);
        gain->setPlainValue (0.0f);
    }
    freqLo.setUnits ("Hz");
    freqLo.setPlainValue (200.0f);
    freqHi.setUnits ("Hz");
    freqHi.setPlainValue (8000.0f);

    for (auto* p : { &mix, &low, &mid, &midHi, &hi, &freqLo, &freqHi })
    {
        addParam (p);
        p->addListener (this);
    }
    registerParameters();
}

MultiBandEQProcessor::~MultiBandEQProcessor()
{
    shutDown();
    for (auto* p : { &mix, &low, &mid, &midHi, &hi, &freqLo, &freqHi })
        p->removeListener (this);
}

juce::Component* MultiBandEQProcessor::createInternalEditor()
{
    return new MultiBandEQ_UI (*this);
}

void MultiBandEQProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    analyser.setPlayHead (head);
}

MidiParam* MultiBandEQProcessor::bandParameter (int band)
{
    MidiParam* gains[] = { &low, &mid, &midHi, &hi };
    return gains[band];
}

MultiBandEQProcessor::Splits MultiBandEQProcessor::splitsFor (float lower, float upper)
{
    const float f = juce::jlimit (20.0f, 18000.0f, lower);
    const float g = upper < f + 10.0f ? f + 10.0f : juce::jmin (upper, 20000.0f);
    return { f, std::sqrt (f * g), g };
}

bool MultiBandEQProcessor::tuneSections (const Splits& splits)
{
    // The same splits give the same coefficients; a NaN never compares equal.
    if (tuned && splits.low == tunedSplits.low && splits.middle == tunedSplits.middle && splits.high == tunedSplits.high)
        return false;
    tuned = true;
    tunedSplits = splits;

    // One tangent per split: every section of a split shares its tuning.
    auto tune = [] (std::array<SvfSection, 3>& sections, SvfSection* allPass, float frequency)
    {
        setSvfCoefficients (sections[0], frequency, crossoverQ, 0.0f);
        for (auto* section : { &sections[1], &sections[2], allPass })
            if (section != nullptr)
            {
                section->g = sections[0].g;
                section->R = sections[0].R;
                section->gain = sections[0].gain;
            }
    };
    tune (middleSections, nullptr, splits.middle);
    // The low path passes the high split's all-pass, the high path the low one's.
    tune (lowSections, &highPathAllPass, splits.low);
    tune (highSections, &lowPathAllPass, splits.high);
    return true;
}

std::array<float, 4> MultiBandEQProcessor::splitSample (float x, int c)
{
    const auto first = middleSections[0].step (x, c);
    float lowH = middleSections[1].step (first.low, c).low;
    float highH = middleSections[2].step (first.high, c).high;

    // A Linkwitz-Riley pair sums to the all-pass x - 4R band of one section.
    const float fourR = 4.0f * lowPathAllPass.R;
    lowH = lowH - fourR * lowPathAllPass.step (lowH, c).band;
    highH = highH - fourR * highPathAllPass.step (highH, c).band;

    const auto lowSplit = lowSections[0].step (lowH, c);
    const auto highSplit = highSections[0].step (highH, c);
    return { lowSections[1].step (lowSplit.low, c).low, lowSections[2].step (lowSplit.high, c).high,
             highSections[1].step (highSplit.low, c).low, highSections[2].step (highSplit.high, c).high };
}

// Every section of the crossover with both channels side by side, for a
// block: the states are taken at the start and given back at the end.
struct MultiBandEQProcessor::StereoSections
{
    explicit StereoSections (MultiBandEQProcessor& eq) : owner (eq)
    {
        forEachPair ([] (SvfPair& pair, SvfSection& section) { pair.load (section); });
        retuneAllPasses();
    }

    ~StereoSections()
    {
        forEachPair ([] (SvfPair& pair, SvfSection& section) { pair.store (section); });
    }

    void retune()
    {
        forEachPair ([] (SvfPair& pair, SvfSection& section) { pair.retune (section); });
        retuneAllPasses();
    }

    // Every pair with the section it stands for.
    template <typename Function>
    void forEachPair (Function&& function)
    {
        for (size_t k = 0; k < 3; ++k)
        {
            function (middle[k], owner.middleSections[k]);
            function (low[k], owner.lowSections[k]);
            function (high[k], owner.highSections[k]);
        }
        function (lowAllPass, owner.lowPathAllPass);
        function (highAllPass, owner.highPathAllPass);
    }

    void retuneAllPasses()
    {
        lowFourR = SvfPair::Value::all (4.0f * owner.lowPathAllPass.R);
        highFourR = SvfPair::Value::all (4.0f * owner.highPathAllPass.R);
    }

    // As splitSample, step for step.
    std::array<SvfPair::Value, 4> split (SvfPair::Value x)
    {
        const auto first = middle[0].step (x);
        auto lowH = middle[1].step (first.low).low;
        auto highH = middle[2].step (first.high).high;
        lowH = lowH - lowFourR * lowAllPass.step (lowH).band;
        highH = highH - highFourR * highAllPass.step (highH).band;
        const auto lowSplit = low[0].step (lowH);
        const auto highSplit = high[0].step (highH);
        return { low[1].step (lowSplit.low).low, low[2].step (lowSplit.high).high,
                 high[1].step (highSplit.low).low, high[2].step (highSplit.high).high };
    }

    MultiBandEQProcessor& owner;
    SvfPair middle[3], low[3], high[3], lowAllPass, highAllPass;
    SvfPair::Value lowFourR {}, highFourR {};
};

template <typename Sink>
void MultiBandEQProcessor::splitInto (const float* left, const float* right, int n, Sink& sink)
{
    int i = 0;
#if KOVA_SVF_PAIR_SSE
    {
        // The crossover for a block with two sections side by side wherever the
        // tree allows: after the first middle section, the two halves of each split
        // are independent, so one register carries a section pair of the low path
        // in its low lanes and one of the high path in its high lanes. Six steps a
        // sample instead of eleven, each lane doing what splitSample does.
        struct PackedSections
        {
            explicit PackedSections (MultiBandEQProcessor& eq) : owner (eq)
            {
                first.load (owner.middleSections[0]);
                forEachPair ([] (SvfPair& pair, SvfSection& a, SvfSection& b) { pair.load (a, b); });
                const float lowFourR = 4.0f * owner.lowPathAllPass.R, highFourR = 4.0f * owner.highPathAllPass.R;
                fourR = { _mm_set_ps (highFourR, highFourR, lowFourR, lowFourR) };
            }

            ~PackedSections()
            {
                first.store (owner.middleSections[0]);
                forEachPair ([] (SvfPair& pair, SvfSection& a, SvfSection& b) { pair.store (a, b); });
            }

            // Every register of two sections with the low-lane and the high-lane section.
            void forEachPair (void (*function) (SvfPair&, SvfSection&, SvfSection&))
            {
                function (middle, owner.middleSections[1], owner.middleSections[2]);
                function (allPasses, owner.lowPathAllPass, owner.highPathAllPass);
                function (splits, owner.lowSections[0], owner.highSections[0]);
                function (lows, owner.lowSections[1], owner.highSections[1]);
                function (highs, owner.lowSections[2], owner.highSections[2]);
            }

            // The five stages of the tree, each a sample behind the one
            // before it: a call takes sample i into the first section and
            // gives sample i - 4 out of the last ones, so that the steps of
            // one call do not wait on each other and the sections' own
            // chains overlap. Stage k runs only when its sample exists
            // (active bit k), so every section sees just the samples it
            // would one by one. Out: bands 0 and 2 (low lanes, high lanes),
            // bands 1 and 3.
            void step (SvfPair::Value x, unsigned active, __m128& lowAndMidHi, __m128& midAndHi) noexcept
            {
                if ((active & 16u) != 0)
                {
                    lowAndMidHi = lows.step (fromSplit.low).low.v;
                    midAndHi = highs.step (fromSplit.high).high.v;
                }
                if ((active & 8u) != 0)
                    fromSplit = splits.step (fromAllPasses);
                if ((active & 4u) != 0)
                    fromAllPasses = fromMiddle - fourR * allPasses.step (fromMiddle).band;
                if ((active & 2u) != 0)
                {
                    // The middle split's low output feeds the low path, its high output the high path.
                    const auto halves = middle.step (fromFirst);
                    fromMiddle = { _mm_shuffle_ps (halves.low.v, halves.high.v, _MM_SHUFFLE (3, 2, 1, 0)) };
                }
                if ((active & 1u) != 0)
                {
                    const auto head = first.step (x);
                    fromFirst = { _mm_movelh_ps (head.low.v, head.high.v) };
                }
            }

            SvfPair::Value fromFirst {}, fromMiddle {}, fromAllPasses {};
            SvfPair::Outputs fromSplit {};
            MultiBandEQProcessor& owner;
            SvfPair first, middle, allPasses, splits, lows, highs;
            SvfPair::Value fourR {};
        };

        PackedSections sections (*this);
        // Sample i enters at call i and leaves at call i + 4; the outputs
        // are turned, four samples at a time, from lanes per sample into
        // lanes per band channel so that each band's channel stores at once.
        __m128 even[4], odd[4];
        const auto storeGroup = [&] (int at)
        {
            _MM_TRANSPOSE4_PS (even[0], even[1], even[2], even[3]);
            _MM_TRANSPOSE4_PS (odd[0], odd[1], odd[2], odd[3]);
            // even: band 0 left, right, band 2 left, right; odd: bands 1 and 3.
            sink.group (at, even, odd);
        };
        // Call c takes sample c (while there is one) and gives sample c - 4;
        // a sample's outputs are stored once the inputs up to four samples
        // later are read (a band may be the input itself), by whole groups
        // of four, and one by one past the last whole group.
        const int whole = n - n % 4;
        __m128 unused = _mm_setzero_ps();
        for (int call = 0; call < n + 4; ++call)
        {
            unsigned active = 31u;
            if (call < 4)
                active &= (2u << call) - 1u; // the later stages have no sample yet
            if (call >= n)
                active &= ~((1u << (call - n + 1)) - 1u); // the earlier ones none left
            const int out = call - 4;
            const int slot = out & 3;
            const auto x = call < n ? SvfPair::Value::of (left[call], right[call]) : SvfPair::Value {};
            if (out < 0)
            {
                sections.step (x, active, unused, unused);
                continue;
            }
            sections.step (x, active, even[slot], odd[slot]);
            if (slot == 3)
            {
                storeGroup (out - 3);
            }
            else if (out >= whole)
            {
                alignas (16) float lanes[8];
                _mm_store_ps (lanes, even[slot]);
                _mm_store_ps (lanes + 4, odd[slot]);
                const int order[8] = { 0, 1, 4, 5, 2, 3, 6, 7 };
                float values[8];
                for (int k = 0; k < 8; ++k)
                    values[order[k]] = lanes[k];
                sink.one (out, values);
            }
        }
        i = n;
    }
#endif
    if (i == n)
        return;
    StereoSections sections (*this);
    for (; i < n; ++i)
    {
        const auto split = sections.split (SvfPair::Value::of (left[i], right[i]));
        float values[8];
        for (int b = 0; b < 4; ++b)
        {
            values[2 * b] = split[(size_t) b].left();
            values[2 * b + 1] = split[(size_t) b].right();
        }
        sink.one (i, values);
    }
}

namespace
{
// Where splitInto puts a block's bands: one array per band and channel
// (band b of channel c in bands[2 b + c]).
struct CrossoverBandArrays
{
    float* const* bands;

   #if KOVA_SVF_PAIR_SSE
    // Four samples: even holds bands 0 and 2, odd bands 1 and 3, each left then right.
    void group (int at, const __m128 (&even)[4], const __m128 (&odd)[4]) const noexcept
    {
        _mm_storeu_ps (bands[0] + at, even[0]);
        _mm_storeu_ps (bands[1] + at, even[1]);
        _mm_storeu_ps (bands[4] + at, even[2]);
        _mm_storeu_ps (bands[5] + at, even[3]);
        _mm_storeu_ps (bands[2] + at, odd[0]);
        _mm_storeu_ps (bands[3] + at, odd[1]);
        _mm_storeu_ps (bands[6] + at, odd[2]);
        _mm_storeu_ps (bands[7] + at, odd[3]);
    }
   #endif
    // One sample, its bands in the arrays' order.
    void one (int at, const float (&values)[8]) const noexcept
    {
        for (int k = 0; k < 8; ++k)
            bands[k][at] = values[k];
    }
};

// The equaliser's output straight from the split: each channel's bands
// weighed by their gains and summed, band 0 first, as one sum per sample
// (so the bits are those of weighing stored bands).
struct WeighedCrossoverSum
{
    float* left;
    float* right;
    float gains[4];

   #if KOVA_SVF_PAIR_SSE
    void group (int at, const __m128 (&even)[4], const __m128 (&odd)[4]) const noexcept
    {
        const __m128 g0 = _mm_set1_ps (gains[0]), g1 = _mm_set1_ps (gains[1]);
        const __m128 g2 = _mm_set1_ps (gains[2]), g3 = _mm_set1_ps (gains[3]);
        const auto sum = [&] (__m128 b0, __m128 b1, __m128 b2, __m128 b3)
        {
            return _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (b0, g0), _mm_mul_ps (b1, g1)), _mm_mul_ps (b2, g2)),
                               _mm_mul_ps (b3, g3));
        };
        _mm_storeu_ps (left + at, sum (even[0], odd[0], even[2], odd[2]));
        _mm_storeu_ps (right + at, sum (even[1], odd[1], even[3], odd[3]));
    }
   #endif
    void one (int at, const float (&values)[8]) const noexcept
    {
        left[at] = values[0] * gains[0] + values[2] * gains[1] + values[4] * gains[2] + values[6] * gains[3];
        right[at] = values[1] * gains[0] + values[3] * gains[1] + values[5] * gains[2] + values[7] * gains[3];
    }
};
} // namespace

void MultiBandEQProcessor::splitBlock (const float* left, const float* right, int n, float* const* bands)
{
    CrossoverBandArrays arrays { bands };
    splitInto (left, right, n, arrays);
}

namespace
{
// Three bands from the split: Low, Mid and Mid Hi summed (Mid first), Hi.
struct JoinedMiddleBands
{
    float* const* bands;

   #if KOVA_SVF_PAIR_SSE
    void group (int at, const __m128 (&even)[4], const __m128 (&odd)[4]) const noexcept
    {
        _mm_storeu_ps (bands[0] + at, even[0]);
        _mm_storeu_ps (bands[1] + at, even[1]);
        _mm_storeu_ps (bands[2] + at, _mm_add_ps (odd[0], even[2]));
        _mm_storeu_ps (bands[3] + at, _mm_add_ps (odd[1], even[3]));
        _mm_storeu_ps (bands[4] + at, odd[2]);
        _mm_storeu_ps (bands[5] + at, odd[3]);
    }
   #endif
    void one (int at, const float (&values)[8]) const noexcept
    {
        bands[0][at] = values[0];
        bands[1][at] = values[1];
        bands[2][at] = values[2] + values[4];
        bands[3][at] = values[3] + values[5];
        bands[4][at] = values[6];
        bands[5][at] = values[7];
    }
};
} // namespace

void MultiBandEQProcessor::splitThreeBlock (const float* left, const float* right, int n, float* const* bands)
{
    JoinedMiddleBands joined { bands };
    splitInto (left, right, n, joined);
}

void MultiBandEQProcessor::recoverCrossover()
{
    for (auto* sections : { &middleSections, &lowSections, &highSections })
        for (auto& section : *sections)
            section.recoverIfNotFinite();
    lowPathAllPass.recoverIfNotFinite();
    highPathAllPass.recoverIfNotFinite();
}

void MultiBandEQProcessor::prepareInternal (double sampleRate, int blockSize)
{
    // The layout stays the host's; a mono block passes untouched.
    rampLength = (int) std::floor (sampleRate * 0.02);
    for (int b = 0; b < 4; ++b)
    {
        bandGainSmoother[(size_t) b].reset (rampLength);
        bandGainSmoother[(size_t) b].setCurrentAndTargetValue (gainFromDecibels (bandParameter (b)->getPlainValue()));
    }
    MidiParam* frequencies[] = { &freqLo, &freqHi };
    for (size_t k = 0; k < 2; ++k)
    {
        splitFrequencySmoother[k].reset (rampLength);
        splitFrequencySmoother[k].setCurrentAndTargetValue (frequencies[k]->getPlainValue());
    }

    for (auto* sections : { &middleSections, &lowSections, &highSections })
        for (auto& section : *sections)
        {
            section.sampleRate = sampleRate;
            section.reset();
        }
    for (auto* section : { &lowPathAllPass, &highPathAllPass })
    {
        section->sampleRate = sampleRate;
        section->reset();
    }
    tuned = false; // a new rate: the same splits give other coefficients
    if (sampleRate > 0.0)
        tuneSections (splitsFor (freqLo.getPlainValue(), freqHi.getPlainValue()));

    analyser.prepareToPlay (sampleRate, juce::jmax (1, blockSize));
}

bool MultiBandEQProcessor::isSteady() const
{
    for (const auto& smoother : bandGainSmoother)
        if (smoother.isSmoothing())
            return false;
    for (const auto& smoother : splitFrequencySmoother)
        if (smoother.isSmoothing())
            return false;
    return true;
}

void MultiBandEQProcessor::processSteady (float* left, float* right, int n)
{
    // What the sample loop below does while its smoothers hold still: the
    // same splits, the same gains, the bands summed in the same order.
    tuneSections (splitsFor (splitFrequencySmoother[0].getCurrentValue(), splitFrequencySmoother[1].getCurrentValue()));
    WeighedCrossoverSum sum { left, right, {} };
    for (int b = 0; b < 4; ++b)
        sum.gains[b] = bandGainSmoother[(size_t) b].getCurrentValue();
    splitInto (left, right, n, sum);
}

void MultiBandEQProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (buffer.getNumChannels() < 2)
        return;

    for (int b = 0; b < 4; ++b)
        rampTo (bandGainSmoother[(size_t) b], gainFromDecibels (bandParameter (b)->getPlainValue()), rampLength);
    rampTo (splitFrequencySmoother[0], freqLo.getPlainValue(), rampLength);
    rampTo (splitFrequencySmoother[1], freqHi.getPlainValue(), rampLength);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    if (isSteady())
        processSteady (left, right, buffer.getNumSamples());
    else
    {
        // Both channels at once; the sections are tuned again only when a
        // split moves.
        StereoSections sections (*this);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float lower = splitFrequencySmoother[0].getNextValue();
            const float upper = splitFrequencySmoother[1].getNextValue();
            if (tuneSections (splitsFor (lower, upper)))
                sections.retune();
            SvfPair::Value gains[4];
            for (int b = 0; b < 4; ++b)
                gains[b] = SvfPair::Value::all (bandGainSmoother[(size_t) b].getNextValue());

            const auto bands = sections.split (SvfPair::Value::of (left[i], right[i]));
            const auto out = bands[0] * gains[0] + bands[1] * gains[1] + bands[2] * gains[2] + bands[3] * gains[3];
            left[i] = out.left();
            right[i] = out.right();
        }
    }
    recoverCrossover();

    analyser.processInternal (buffer, midi);
}
