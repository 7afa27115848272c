#include "effects/dynamics/MultiBandEQProcessor.h"

#include "dsp/GainFromDecibels.h"
#include "dsp/SvfPair.h"
#include "dsp/VectorMath.h"
#include "effects/dynamics/MultiBandEQ_UI.h"
#include "services/KovaConstants.h"

#include <cmath>

#if KOVA_SVF_PAIR_SSE && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOVA_CROSSOVER_AVX 1
#else
 #define KOVA_CROSSOVER_AVX 0
#endif

namespace
{
#if KOVA_SVF_PAIR_SSE
// Hands the split's outputs of sample `out` to the sink: lanes per sample
// (even: bands 0 and 2, odd: bands 1 and 3, each left then right) turned,
// four samples at a time, into lanes per band channel so that each band's
// channel stores at once; one by one past the last whole group. Inlined
// into the split's loop: a call there would put its registers in memory.
template <typename Sink>
#if defined (__GNUC__)
__attribute__ ((always_inline))
#endif
inline void giveCrossoverOutput (Sink& sink, int out, int whole, __m128 (&even)[4], __m128 (&odd)[4])
{
    const int slot = out & 3;
    if (slot == 3)
    {
        _MM_TRANSPOSE4_PS (even[0], even[1], even[2], even[3]);
        _MM_TRANSPOSE4_PS (odd[0], odd[1], odd[2], odd[3]);
        sink.group (out - 3, even, odd);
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

// Which stages of the split's pipeline have a sample at call `call` of a
// block of n: bit k for stage k, which takes sample call - k.
inline unsigned activeCrossoverStages (int call, int n)
{
    unsigned active = 31u;
    if (call < 4)
        active &= (2u << call) - 1u; // the later stages have no sample yet
    if (call >= n)
        active &= ~((1u << (call - n + 1)) - 1u); // the earlier ones none left
    return active;
}
#endif

#if KOVA_CROSSOVER_AVX
// Which stage halves of splitIntoWide's pipeline have a sample at call
// `call` of a block of n: bit k for half k, which takes sample call - 2 k.
inline unsigned activeWideCrossoverStages (int call, int n)
{
    unsigned active = 0;
    for (int k = 0; k < 5; ++k)
        if (call - 2 * k >= 0 && call - 2 * k < n)
            active |= 1u << k;
    return active;
}

// The coefficients and states of four sections' two channels, lane by lane,
// as SvfPair keeps them for two.
struct CrossoverLanes
{
    alignas (32) float gain[8], feedback[8], denominator[8], s1[8], s2[8];

    void set (int at, const SvfSection& section) noexcept
    {
        const float g = section.g, R = section.R;
        for (int c = 0; c < 2; ++c)
        {
            gain[at + c] = g;
            feedback[at + c] = 2.0f * R + g;
            denominator[at + c] = 1.0f + 2.0f * R * g + g * g;
            s1[at + c] = section.s1[c];
            s2[at + c] = section.s2[c];
        }
    }

    void get (int at, SvfSection& section) const noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            section.s1[c] = s1[at + c];
            section.s2[c] = s2[at + c];
        }
    }
};

// Eight lanes of SvfPair::step: each lane does its section's arithmetic in
// the same order, so the bits are the same.
struct WideCrossoverStage
{
    __m256 gain, feedback, denominator, s1, s2;

    __attribute__ ((target ("avx"))) void load (const CrossoverLanes& lanes) noexcept
    {
        gain = _mm256_load_ps (lanes.gain);
        feedback = _mm256_load_ps (lanes.feedback);
        denominator = _mm256_load_ps (lanes.denominator);
        s1 = _mm256_load_ps (lanes.s1);
        s2 = _mm256_load_ps (lanes.s2);
    }

    __attribute__ ((target ("avx"))) void store (CrossoverLanes& lanes) const noexcept
    {
        _mm256_store_ps (lanes.s1, s1);
        _mm256_store_ps (lanes.s2, s2);
    }

    __attribute__ ((target ("avx"), always_inline)) inline void step (__m256 x, __m256& low, __m256& band, __m256& high) noexcept
    {
        high = _mm256_div_ps (_mm256_sub_ps (_mm256_sub_ps (x, _mm256_mul_ps (feedback, s1)), s2), denominator);
        band = _mm256_add_ps (_mm256_mul_ps (gain, high), s1);
        s1 = _mm256_add_ps (band, _mm256_mul_ps (gain, high));
        low = _mm256_add_ps (_mm256_mul_ps (gain, band), s2);
        s2 = _mm256_add_ps (low, _mm256_mul_ps (gain, band));
    }

    // Puts the states before a step back in the lanes of a half whose stage
    // had no sample (lowIdle: lanes 0-3, highIdle: lanes 4-7).
    __attribute__ ((target ("avx"), always_inline)) inline void keepIdle (__m256 s1Before, __m256 s2Before, bool lowIdle, bool highIdle) noexcept
    {
        const int lowMask = lowIdle ? -1 : 0, highMask = highIdle ? -1 : 0;
        const __m256 idle = _mm256_castsi256_ps (_mm256_setr_epi32 (lowMask, lowMask, lowMask, lowMask, highMask, highMask, highMask, highMask));
        s1 = _mm256_blendv_ps (s1, s1Before, idle);
        s2 = _mm256_blendv_ps (s2, s2Before, idle);
    }
};

// The three stages of MultiBandEQProcessor::splitIntoWide and their inputs:
// A's high half the first section's low and high outputs (the middle
// split's input), B's the middle split's outputs (low half, into the
// all-passes) and the all-passes' (high half), C's the low and high outputs
// of the low and high splits' first sections. What a half gives reaches
// the next half two calls later (it waits in next*): a half's input then
// is ready long before its own states are, and no half waits on another
// within its chain.
struct WideCrossoverPipeline
{
    WideCrossoverStage a, b, c;
    __m256 inA, inB, inC, nextA, nextB, nextC;
    __m128 fourR;

    // Takes x (left, right, left, right) into the first section and gives
    // bands 0 and 2 (even) and 1 and 3 (odd) of the sample eight calls
    // back. At the block's edges (edge) a stage half without a sample (its
    // bit clear in active) keeps its state; what it gives only reaches
    // halves without one too.
    template <bool edge>
    __attribute__ ((target ("avx"), always_inline)) inline void call (__m128 x, unsigned active, __m128& even, __m128& odd) noexcept
    {
        inA = _mm256_insertf128_ps (inA, x, 0);
        __m256 a1 {}, a2 {}, b1 {}, b2 {}, c1 {}, c2 {};
        if (edge)
        {
            a1 = a.s1, a2 = a.s2, b1 = b.s1, b2 = b.s2, c1 = c.s1, c2 = c.s2;
        }
        __m256 lowA, bandA, highA, lowB, bandB, highB, lowC, bandC, highC;
        a.step (inA, lowA, bandA, highA);
        b.step (inB, lowB, bandB, highB);
        c.step (inC, lowC, bandC, highC);
        if (edge)
        {
            a.keepIdle (a1, a2, (active & 1u) == 0, (active & 2u) == 0);
            b.keepIdle (b1, b2, (active & 4u) == 0, (active & 8u) == 0);
            c.keepIdle (c1, c2, (active & 16u) == 0, (active & 16u) == 0);
        }
        even = _mm256_castps256_ps128 (lowC);
        odd = _mm256_extractf128_ps (highC, 1);

        // The first section's low and high outputs (lanes 0-1 and 2-3, the
        // same bits in both pairs), then the middle split's low output of
        // its first section and high output of its second.
        const __m256 joined = _mm256_blend_ps (lowA, highA, 0xcc);
        const __m128 fromAllPasses = _mm_sub_ps (_mm256_castps256_ps128 (inB), _mm_mul_ps (fourR, _mm256_castps256_ps128 (bandB)));
        inA = nextA;
        inB = nextB;
        inC = nextC;
        nextC = _mm256_permute2f128_ps (lowB, highB, 0x31);
        nextB = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_extractf128_ps (joined, 1)), fromAllPasses, 1);
        nextA = _mm256_permute2f128_ps (joined, joined, 0x00);
    }
};
#endif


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
    setWideRegisters (true);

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

       #if KOVA_CROSSOVER_AVX
        if (wideRegisters && n > 0)
        {
            splitIntoWide (left, right, n, sink);
            return;
        }
       #endif
        PackedSections sections (*this);
        // Sample i enters at call i and leaves at call i + 4. Call c takes
        // sample c (while there is one) and gives sample c - 4; a sample's
        // outputs are stored once the inputs up to four samples later are
        // read (a band may be the input itself).
        __m128 even[4], odd[4];
        const int whole = n - n % 4;
        __m128 unused = _mm_setzero_ps();
        for (int call = 0; call < n + 4; ++call)
        {
            const unsigned active = activeCrossoverStages (call, n);
            const int out = call - 4;
            const auto x = call < n ? SvfPair::Value::of (left[call], right[call]) : SvfPair::Value {};
            if (out < 0)
            {
                sections.step (x, active, unused, unused);
                continue;
            }
            sections.step (x, active, even[out & 3], odd[out & 3]);
            giveCrossoverOutput (sink, out, whole, even, odd);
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

#if KOVA_CROSSOVER_AVX
// The pipeline of splitInto with two stages to a register: A holds the first
// middle section (twice, the same lanes) and the middle split's two
// sections, B the two all-passes and the low and high splits' first
// sections, C those splits' second and third sections. All three step at
// every call on what the stages before gave two calls before, each lane
// doing what its section does in splitSample.
template <typename Sink>
__attribute__ ((target ("avx"))) void MultiBandEQProcessor::splitIntoWide (const float* left, const float* right, int n, Sink& sink)
{
    CrossoverLanes a, b, c;
    // Each section's lanes (the first one's second copy is only read).
    const struct
    {
        CrossoverLanes& lanes;
        int at;
        SvfSection& section;
    } places[] = { { a, 0, middleSections[0] }, { a, 4, middleSections[1] }, { a, 6, middleSections[2] },
                   { b, 0, lowPathAllPass },    { b, 2, highPathAllPass },  { b, 4, lowSections[0] },
                   { b, 6, highSections[0] },   { c, 0, lowSections[1] },   { c, 2, highSections[1] },
                   { c, 4, lowSections[2] },    { c, 6, highSections[2] } };
    for (const auto& place : places)
        place.lanes.set (place.at, place.section);
    a.set (2, middleSections[0]);
    const float lowFourR = 4.0f * lowPathAllPass.R, highFourR = 4.0f * highPathAllPass.R;
    WideCrossoverPipeline pipeline {};
    pipeline.a.load (a);
    pipeline.b.load (b);
    pipeline.c.load (c);
    pipeline.inA = pipeline.inB = pipeline.inC = _mm256_setzero_ps();
    pipeline.nextA = pipeline.nextB = pipeline.nextC = _mm256_setzero_ps();
    pipeline.fourR = _mm_set_ps (highFourR, highFourR, lowFourR, lowFourR);
    // Sample i leaves at call i + 8. The outputs wait in a ring of groups of
    // four samples and go to the sink after each run of calls: with the
    // sink's transposes and stores in the same loop the stages' states
    // would not all stay in registers, and a state that goes through memory
    // lengthens its chain.
    constexpr int delay = 8, ringGroups = 16, run = 32;
    __m128 even[ringGroups][4], odd[ringGroups][4];
    __m128 unused;
    const int whole = n - n % 4;
    const auto x = [left, right] (int call)
    {
        return _mm_set_ps (right[call], left[call], right[call], left[call]);
    };
    int given = 0; // samples handed to the sink
    // The calls where some stage has no sample apart, so that the others
    // need not keep the states from before their steps.
    int call = 0;
    for (; call < juce::jmin (delay, n); ++call)
        pipeline.call<true> (x (call), activeWideCrossoverStages (call, n), unused, unused);
    for (; call < delay; ++call)
        pipeline.call<true> (_mm_setzero_ps(), activeWideCrossoverStages (call, n), unused, unused);
    while (call < n)
    {
        // At most three samples of a group wait from the run before.
        const int end = juce::jmin (n, call + run);
        for (; call < end; ++call)
        {
            const int out = call - delay, group = (out >> 2) & (ringGroups - 1);
            pipeline.call<false> (x (call), 31u, even[group][out & 3], odd[group][out & 3]);
        }
        // Every whole group that is complete, four samples at once.
        for (; given + 4 <= call - delay; given += 4)
        {
            auto& evenGroup = even[(given >> 2) & (ringGroups - 1)];
            auto& oddGroup = odd[(given >> 2) & (ringGroups - 1)];
            _MM_TRANSPOSE4_PS (evenGroup[0], evenGroup[1], evenGroup[2], evenGroup[3]);
            _MM_TRANSPOSE4_PS (oddGroup[0], oddGroup[1], oddGroup[2], oddGroup[3]);
            sink.group (given, evenGroup, oddGroup);
        }
    }
    for (; call < n + delay; ++call)
    {
        const int out = call - delay, group = (out >> 2) & (ringGroups - 1);
        pipeline.call<true> (_mm_setzero_ps(), activeWideCrossoverStages (call, n), even[group][out & 3], odd[group][out & 3]);
    }
    for (; given < n; ++given)
        giveCrossoverOutput (sink, given, whole, even[(given >> 2) & (ringGroups - 1)], odd[(given >> 2) & (ringGroups - 1)]);
    pipeline.a.store (a);
    pipeline.b.store (b);
    pipeline.c.store (c);
    for (const auto& place : places)
        place.lanes.get (place.at, place.section);
}
#endif

void MultiBandEQProcessor::setWideRegisters (bool allowed) noexcept
{
   #if KOVA_CROSSOVER_AVX
    // AVX is all the split needs; AVX2 implies it.
    wideRegisters = allowed && VectorMath::hasAvx2();
   #else
    juce::ignoreUnused (allowed);
   #endif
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
// It notes on the way whether any sample is beyond bound or not finite: the
// split waits on its filters' chains, so the check costs nothing there.
struct JoinedMiddleBands
{
    float* const* bands;
    float bound;
    bool beyond = false;

   #if KOVA_SVF_PAIR_SSE
    __m128 outside = _mm_setzero_ps();

   #if defined (__GNUC__)
    __attribute__ ((always_inline))
   #endif
    void group (int at, const __m128 (&even)[4], const __m128 (&odd)[4]) noexcept
    {
        const __m128 middle0 = _mm_add_ps (odd[0], even[2]), middle1 = _mm_add_ps (odd[1], even[3]);
        _mm_storeu_ps (bands[0] + at, even[0]);
        _mm_storeu_ps (bands[1] + at, even[1]);
        _mm_storeu_ps (bands[2] + at, middle0);
        _mm_storeu_ps (bands[3] + at, middle1);
        _mm_storeu_ps (bands[4] + at, odd[2]);
        _mm_storeu_ps (bands[5] + at, odd[3]);
        // |x| <= bound fails for a NaN and an infinity as for a loud sample.
        const __m128 signless = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), limit = _mm_set1_ps (bound);
        const auto out = [signless, limit] (__m128 x) { return _mm_cmpnle_ps (_mm_and_ps (x, signless), limit); };
        outside = _mm_or_ps (outside, _mm_or_ps (_mm_or_ps (out (even[0]), out (even[1])),
                                                 _mm_or_ps (_mm_or_ps (out (middle0), out (middle1)),
                                                            _mm_or_ps (out (odd[2]), out (odd[3])))));
    }
   #endif
    void one (int at, const float (&values)[8]) noexcept
    {
        bands[0][at] = values[0];
        bands[1][at] = values[1];
        bands[2][at] = values[2] + values[4];
        bands[3][at] = values[3] + values[5];
        bands[4][at] = values[6];
        bands[5][at] = values[7];
        for (int k = 0; k < 6; ++k)
            beyond = beyond || ! (std::abs (bands[k][at]) <= bound);
    }

    bool within() const noexcept
    {
       #if KOVA_SVF_PAIR_SSE
        if (_mm_movemask_ps (outside) != 0)
            return false;
       #endif
        return ! beyond;
    }
};
} // namespace

bool MultiBandEQProcessor::splitThreeBlock (const float* left, const float* right, int n, float* const* bands, float bound)
{
    JoinedMiddleBands joined { bands, bound };
    splitInto (left, right, n, joined);
    return joined.within();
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
