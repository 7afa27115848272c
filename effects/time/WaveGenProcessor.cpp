#include "effects/time/WaveGenProcessor.h"

#include "dsp/BandLimitedLevel.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "ui/WaveGeneratorGraph.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__SSE2__) && defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #include "dsp/WideLanes.h"
 #define KOVA_LFO_PHASES_AVX2 1
#else
 #define KOVA_LFO_PHASES_AVX2 0
#endif

namespace
{
constexpr double waveGenTwoPi = juce::MathConstants<double>::twoPi;

double wrapRadians (double phase)
{
    // Within the first two laps std::fmod gives the phase or the phase less
    // one lap, both exact: its call is kept for the rest.
    if (phase >= 0.0 && phase < waveGenTwoPi)
        return phase;
    if (phase >= waveGenTwoPi && phase < 2.0 * waveGenTwoPi)
        return phase - waveGenTwoPi;
    phase = std::fmod (phase, waveGenTwoPi);
    return phase < 0.0 ? phase + waveGenTwoPi : phase;
}

// `count` times: synced += step, wrapped by std::fmod from 2 pi on. The same
// holds for a double sum as for the float phase below: within one binade
// (and short of the wrap) every add rounds to the same multiple of the
// binade's spacing, the ties aside, so runs of adds are one multiply.
void lfoAdvanceSynced (double& synced, double step, int count)
{
    while (count > 0)
    {
        const double s = synced;
        if (s >= 1.0e-3 && step > 0.0)
        {
            int exponent = 0;
            std::frexp (s, &exponent);
            const double limit = juce::jmin (std::ldexp (1.0, exponent), waveGenTwoPi);
            const double sum = s + step;
            if (sum + step < limit)
            {
                const double rounded = sum - s; // exact: both in one binade
                const double spacings = step / std::ldexp (1.0, exponent - 53);
                if (spacings - std::floor (spacings) != 0.5)
                {
                    int run = count;
                    if (rounded > 0.0)
                    {
                        const double room = std::floor ((limit - 2.0 * step - rounded - s) / rounded);
                        run = room <= 0.0 ? 0 : (int) juce::jmin ((double) count, room);
                    }
                    if (run > 0)
                    {
                        synced = s + (double) run * rounded;
                        count -= run;
                        continue;
                    }
                }
            }
        }
        synced += step;
        if (synced >= waveGenTwoPi)
            synced = std::fmod (synced, waveGenTwoPi);
        --count;
    }
}

// The plain LFO's phases for as many of `count` samples as a settled rate
// allows, exactly as the per-sample loop in renderBlock makes them: there the
// float phase steps by (float) (phase + increment), a chain of conversions
// each sample has to wait for. Within one binade of the float phase (and
// short of the wrap) that step is the same multiple of the binade's spacing
// for every phase, the rounding ties aside, so the phases are an arithmetic
// series that needs no chain. Returns the samples written (0: none fit, the
// per-sample loop goes on); `phase` and `synced` move past them.
#if KOVA_LFO_PHASES_AVX2
// The steady phases' pair loop below four at a time, where the processor has
// AVX2 (WideLanes): the same double operations lane by lane, so the same
// bits. Writes phases j = 0, 1, ... below `done` while every one of a four
// needs no std::fmod, and answers where it stopped.
__attribute__ ((target ("avx2"))) int lfoSteadyPhasesWide (double start, double step, double increment, double offset,
                                                          float* phases, int done) noexcept
{
    const auto first = _mm256_set1_pd (start), steps = _mm256_set1_pd (step), increments = _mm256_set1_pd (increment),
               offsets = _mm256_set1_pd (offset), zero = _mm256_setzero_pd(), lap = _mm256_set1_pd (waveGenTwoPi),
               twoLaps = _mm256_set1_pd (2.0 * waveGenTwoPi), four = _mm256_set1_pd (4.0);
    auto index = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
    int j = 0;
    for (; j + 3 < done; j += 4)
    {
        const auto x = _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (first, _mm256_mul_pd (index, steps)), increments), offsets);
        const auto firstLap = _mm256_and_pd (_mm256_cmp_pd (x, zero, _CMP_GE_OQ), _mm256_cmp_pd (x, lap, _CMP_LT_OQ));
        const auto secondLap = _mm256_and_pd (_mm256_cmp_pd (x, lap, _CMP_GE_OQ), _mm256_cmp_pd (x, twoLaps, _CMP_LT_OQ));
        if (_mm256_movemask_pd (_mm256_or_pd (firstLap, secondLap)) != 15)
            break;
        const auto wrapped = _mm256_sub_pd (x, _mm256_and_pd (secondLap, lap));
        _mm_storeu_ps (phases + j, _mm256_cvtpd_ps (wrapped));
        index = _mm256_add_pd (index, four);
    }
    return j;
}
#endif

int lfoSteadyPhases (float& phase, double& synced, double increment, double offset, double ratio,
                     float* phases, int count)
{
    const float m = phase;
    if (count <= 0 || ! (m >= 1.0e-3f) || ! (increment > 0.0))
        return 0;
    int exponent = 0;
    std::frexp (m, &exponent);
    const double limit = juce::jmin (std::ldexp (1.0, exponent), waveGenTwoPi);
    const double sum = (double) m + increment;
    if (! (sum + increment < limit))
        return 0;
    // Both in one binade (so the difference is exact): the step, and where
    // it falls between two float spacings; at exactly half way the rounding
    // would depend on the phase's last bit.
    const double step = (double) ((float) sum - m);
    const double spacings = (sum - (double) m) / std::ldexp (1.0, exponent - 24);
    if (spacings - std::floor (spacings) == 0.5)
        return 0;
    // Every phase written keeps its sum a step and two increments clear of
    // the binade's top and the wrap.
    int done = count;
    if (step > 0.0)
    {
        const double room = std::floor ((limit - 2.0 * increment - step - (double) m) / step);
        done = room <= 0.0 ? 0 : (int) juce::jmin ((double) count, room);
    }
    int j = 0;
   #if KOVA_LFO_PHASES_AVX2
    if (WideLanes::available())
        j = lfoSteadyPhasesWide ((double) m, step, increment, offset, phases, done);
   #endif
   #if defined (__SSE2__)
    // Two phases a step, each lane the same double operations as below; a
    // pair that needs std::fmod is left to the plain loop.
    {
        const auto start = _mm_set1_pd ((double) m), stepPair = _mm_set1_pd (step),
                   incrementPair = _mm_set1_pd (increment), offsetPair = _mm_set1_pd (offset),
                   zero = _mm_setzero_pd(), lap = _mm_set1_pd (waveGenTwoPi), twoLaps = _mm_set1_pd (2.0 * waveGenTwoPi);
        auto index = _mm_setr_pd ((double) j, (double) j + 1.0);
        const auto two = _mm_set1_pd (2.0);
        for (; j + 1 < done; j += 2)
        {
            const auto x = _mm_add_pd (_mm_add_pd (_mm_add_pd (start, _mm_mul_pd (index, stepPair)), incrementPair),
                                       offsetPair);
            const auto firstLap = _mm_and_pd (_mm_cmpge_pd (x, zero), _mm_cmplt_pd (x, lap));
            const auto secondLap = _mm_and_pd (_mm_cmpge_pd (x, lap), _mm_cmplt_pd (x, twoLaps));
            if (_mm_movemask_pd (_mm_or_pd (firstLap, secondLap)) != 3)
                break;
            const auto wrapped = _mm_sub_pd (x, _mm_and_pd (secondLap, lap));
            _mm_storel_pi (reinterpret_cast<__m64*> (phases + j), _mm_cvtpd_ps (wrapped));
            index = _mm_add_pd (index, two);
        }
    }
   #endif
    for (; j < done; ++j)
    {
        // Multiples of the spacing below the binade's top: exact in a double.
        const double master = ((double) m + (double) j * step) + increment;
        phases[j] = (float) wrapRadians (master + offset);
    }
    phase = (float) ((double) m + (double) done * step);
    lfoAdvanceSynced (synced, increment * ratio, done);
    return done;
}
} // namespace

void WaveGenProcessor::Ramp::setTarget (double value)
{
    if (length <= 0)
    {
        current = target = value;
        remaining = 0;
        return;
    }
    if (value == target)
        return;
    target = value;
    remaining = length;
    step = (target - current) / (double) length;
}

double WaveGenProcessor::Ramp::next()
{
    if (remaining > 0)
    {
        current += step;
        if (--remaining == 0)
            current = target;
    }
    return current;
}

WaveGenProcessor::WaveGenProcessor()
    : generator (std::make_shared<WaveGenerator>()),
      displayQueue (new LockFreeQueue())
{
    effectType = type;
    loadsDefaultPreset = false;
    enabledParam.setPlainValue (1.0f);

    // Bars with a quarter bar at the knob's middle; pitch mode in semitones.
    freq.setSkewForCentre (0.25f);
    freq.setModeRange (ParameterValueObject::beatMode, freq.getMaxRange(), 0, false);
    freq.setModeRange (ParameterValueObject::pitchMode, { -24.0f, 24.0f }, 60, false);
    freq.setPlainValue (0.25f);
    freq.setDefaultValue (0.5f, false);

    const auto setUp = [] (MidiParam& p, const char* name, const juce::String& units, bool integer,
                           float value, float normalisedDefault)
    {
        if (name != nullptr)
            p.setName (name, true);
        p.setUnits (units);
        if (integer && p.getValueObject() != nullptr)
            p.getValueObject()->integerFlag = true;
        p.setPlainValue (value);
        p.setDefaultValue (normalisedDefault, true);
    };
    setUp (amp, nullptr, "%", false, 100.0f, 0.9f);
    setUp (warp, "Skew", "%", false, 0.0f, 0.5f);
    setUp (phase, nullptr, juce::String::fromUTF8 ("\xc2\xb0"), true, 0.0f, 0.5f);
    setUp (tone, "Tear", {}, true, 0.0f, 0.0f);
    toneDepth.setSkew (0.5f);
    setUp (toneDepth, "Tone", "%", true, 0.0f, 0.5f);
    setUp (pitchOffset, nullptr, "semis", true, 0.0f, 0.5f);

    for (auto* p : { &freq, &amp, &warp, &phase, &tone, &toneDepth, &pitchOffset })
    {
        addParam (p);
        p->addChangeListener (this);
    }

    generator->waveType = 0;
    displayQueue->resize (1024);
    registerParameters();
}

WaveGenProcessor::~WaveGenProcessor()
{
    shutDown();
    for (auto* p : { &freq, &amp, &warp, &phase, &tone, &toneDepth, &pitchOffset })
        p->removeChangeListener (this);
}

void WaveGenProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    work.setSize (2, (juce::jmax (1, blockSize) + 3) / 4 * 4, false, true, false);
    work.clear();
    generator->setSampleRate ((float) rate);

    const int rampLength = (int) std::floor (0.05 * rate);
    updateRate();
    for (auto* ramp : { &increment, &offset, &gains[0], &gains[1] })
    {
        ramp->length = rampLength;
        ramp->snap();
    }
    syncedPhase = 0.0;
    displayStep = juce::jmax (1, (int) (rate * 0.001));
    for (auto& slot : slots)
        slot.clear();
}

void WaveGenProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    if (work.getNumSamples() < n)
        work.setSize (2, n, false, true, true);
    generator->stereo = false;
    renderBlock (n);
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        buffer.copyFrom (c, 0, work, c, 0, n);
}

double WaveGenProcessor::tempo() const
{
    const auto position = sharedData->playHead.getPosition();
    const double bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;
    return bpm > 0.0 ? bpm : 120.0;
}

int WaveGenProcessor::beatsPerBar() const
{
    const int numerator = sharedData->playHead.getNumerator();
    return numerator > 0 ? numerator : 4;
}

void WaveGenProcessor::updateRate()
{
    if (sharedData->deviceSetup.sampleRate == 0.0)
        return;

    const float v = freq.getPlainValue();
    const auto units = freq.getUnits();
    double hz = 0.0;
    if (units == "meas")
    {
        hz = measuresToHz (v, (float) tempo(), beatsPerBar());
    }
    else if (units == "Hz")
    {
        hz = v;
    }
    else if (units == "semis")
    {
        const auto& range = freq.getCurrentRange();
        const int note = range.start <= 0.0f && range.end <= 24.0f ? (int) (v + 60.0f) : (int) v;
        hz = juce::MidiMessage::getMidiNoteInHertz (note);
    }
    else
    {
        // A rate without units counts as bars, half a bar to start with.
        freq.setUnits ("meas");
        freq.setValueNormalised (0.5f, false);
        hz = measuresToHz (0.5f, (float) tempo(), beatsPerBar());
    }
    if (! std::isfinite (hz))
        return;

    currentRate = juce::jlimit (0.001, 20000.0, hz);
    const double step = currentRate / rate * waveGenTwoPi;
    increment.setTarget (step);
    generator->setFrequency ((float) step);
}

float WaveGenProcessor::sampleAt (const WavetableGrid::Ptr& table, double radians) const
{
    return generator->getSample (table, (float) wrapRadians (radians), 1.0f);
}

void WaveGenProcessor::renderBlock (int n)
{
    updateRate();

    // Beat mode starts in step with the host's clock when the transport starts.
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* head = getPlayHead())
        position = head->getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();
    if (playing != wasPlaying)
    {
        if (playing && freq.getUnits() == "meas")
        {
            const double t = position->getTimeInSeconds().orFallback (0.0);
            masterPhase = (float) wrapRadians (waveGenTwoPi * currentRate * t);
            syncedPhase = masterPhase;
        }
        wasPlaying = playing;
    }

    if (work.getNumSamples() != n || work.getNumChannels() != 2)
        work.setSize (2, n, false, false, true);

    float a = 0.0f;
    if (amp.getUnits() == "dB")
        a = amp.getPlainValue() > -100.0f ? std::pow (10.0f, amp.getPlainValue() / 20.0f) : 0.0f;
    else
        a = amp.getValue();
    a = juce::jlimit (0.0f, 1.0f, a);
    gains[0].setTarget (a);
    gains[1].setTarget (a);
    offset.setTarget (phase.getPlainValue() / 180.0 * juce::MathConstants<double>::pi);

    const double ratio = std::pow (2.0, tone.getPlainValue() / 12.0);
    const bool tearing = ratio > 1.001;
    const float level = juce::jmin (9.0f, 6.0f - toneDepth.getPlainValue() / 100.0f * 6.0f);
    generator->overtoneDepth = 100.0f - toneDepth.getPlainValue();
    kernelSpeed = increment.current * rate / (20.0 * juce::MathConstants<double>::pi);
    const auto table = generator->getWavetable();

    // A jump since the last block (a moved phase or wave): smoothed from the
    // value last heard towards the one about to play.
    {
        const double readPhase = (tearing ? syncedPhase : (double) masterPhase) + offset.current;
        const float jump = lastOutput[0] - sampleAt (table, readPhase) * (float) gains[0].current;
        if (tearing && std::abs (jump) > 0.01f)
            addDiscontinuity (0.0, jump, level);
    }

    float* out[2] = { work.getWritePointer (0), work.getWritePointer (1) };
    // First every sample's phase (into the left channel), then the wave read
    // at all of them in one call, then the gains. The tear's step heights use
    // the gain of their own sample: a copy of the left ramp keeps pace here.
    auto heightGain = gains[0];
    float* phases = out[0];
    // The phases in locals over the loop: as members each store of a phase
    // into the float array would make the compiler store and reload them.
    float masterPhase = this->masterPhase;
    double syncedPhase = this->syncedPhase;
    const bool steady = ! tearing && increment.remaining == 0 && offset.remaining == 0;
    for (int i = 0; i < n; ++i)
    {
        if (steady)
        {
            // The tear's gain copy is read only while tearing: it need not keep pace here.
            const int done = lfoSteadyPhases (masterPhase, syncedPhase, increment.current, offset.current, ratio,
                                              phases + i, n - i);
            if (done > 0)
            {
                i += done - 1;
                continue;
            }
        }
        const double o = offset.next();
        const double d = increment.next();
        const double p0 = masterPhase;
        double master = p0 + d;
        const bool wrapped = master >= waveGenTwoPi;
        if (wrapped)
            master = std::fmod (master, waveGenTwoPi);
        masterPhase = (float) master;

        const double stepSynced = d * ratio;
        const double oldSynced = syncedPhase;
        syncedPhase += stepSynced;

        if (tearing && wrapped && d > 0.0)
        {
            // The tear restarts at the master's wrap: the wave falls from
            // where the synced cycle was to its start.
            const double q = (waveGenTwoPi - p0) / d;
            const float height = (sampleAt (table, oldSynced + stepSynced * q + o) - sampleAt (table, o))
                               * (float) heightGain.current;
            addDiscontinuity ((double) i + q, height, level);
            syncedPhase = master * ratio;
        }
        if (syncedPhase >= waveGenTwoPi)
        {
            const double before = syncedPhase;
            syncedPhase = std::fmod (syncedPhase, waveGenTwoPi);
            if (tearing && stepSynced > 0.0)
            {
                // A periodic wave does not jump here; only a real step
                // may take one of the two correction slots.
                const float height = (sampleAt (table, before + o) - sampleAt (table, syncedPhase + o))
                                   * (float) heightGain.current;
                if (std::abs (height) > 1.0e-6f)
                    addDiscontinuity ((double) i + (1.0 - syncedPhase / stepSynced), height, level);
            }
        }

        phases[i] = (float) wrapRadians ((tearing ? syncedPhase : master) + o);
        heightGain.next();
    }
    this->masterPhase = masterPhase;
    this->syncedPhase = syncedPhase;

    generator->getSamples (table, phases, n);
    if (gains[0].remaining == 0 && gains[1].remaining == 0)
    {
        const auto left = (float) gains[0].current, right = (float) gains[1].current;
        float* first = out[0];
        float* second = out[1];
        int i = 0;
       #if defined (__SSE2__)
        // Four samples a step (the two channels of one buffer never overlap).
        const auto leftGain = _mm_set1_ps (left), rightGain = _mm_set1_ps (right);
        for (; i + 3 < n; i += 4)
        {
            const auto value = _mm_loadu_ps (first + i);
            _mm_storeu_ps (second + i, _mm_mul_ps (rightGain, value));
            _mm_storeu_ps (first + i, _mm_mul_ps (leftGain, value));
        }
       #endif
        for (; i < n; ++i)
        {
            const float value = first[i];
            second[i] = right * value;
            first[i] = left * value;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float value = out[0][i];
            out[0][i] = (float) gains[0].next() * value;
            out[1][i] = (float) gains[1].next() * value;
        }
    }

    if (n > 0)
        for (int c = 0; c < 2; ++c)
            lastOutput[c] = out[c][n - 1];

    if (tearing)
        applyDiscontinuities (out[0], out[1], n);

    for (int i = 0; i < n; i += displayStep)
    {
        const float shown = -out[0][i];
        displayQueue->write (&shown, 1);
    }
    generator->displayPhase.store (masterPhase, std::memory_order_relaxed);
}

void WaveGenProcessor::addDiscontinuity (double time, float height, float level)
{
    for (auto& slot : slots)
    {
        if (slot.delay >= 0.0 && slot.position < 0.0 && std::abs (slot.delay - time) < 0.001)
        {
            slot.height[0] += height;
            slot.height[1] += height;
            return;
        }
    }
    auto* target = slots[0].isFree() ? &slots[0] : slots[1].isFree() ? &slots[1] : nullptr;
    if (target == nullptr)
        target = slots[1].delay < slots[0].delay ? &slots[1] : &slots[0];
    target->delay = time;
    target->position = -1.0;
    target->height[0] = target->height[1] = height;
    target->level = level;
}

void WaveGenProcessor::applyDiscontinuities (float* left, float* right, int n)
{
    const auto& levels = getBandLimitedLevels();
    for (auto& slot : slots)
    {
        if (slot.isFree())
            continue;
        const int k = (int) slot.level;
        const float f = slot.level - (float) k;
        if (k < 0 || k + 1 >= (int) levels.size() || levels[(size_t) k].length <= 0 || levels[(size_t) k + 1].length <= 0)
        {
            slot.clear();
            continue;
        }
        // The slowest kernels are longer than the work array: their far end,
        // where the step has long settled, is left out.
        const int m = juce::jmin (4096, levels[(size_t) k].length, levels[(size_t) k + 1].length);
        if (m < 2)
        {
            slot.clear();
            continue;
        }

        // The band-limited impulse between the two nearest cutoffs, summed
        // into a step residual: it starts at 1 and settles at 0, so the
        // height (old value minus new) added with it bridges the jump
        // instead of adding a bump. Its last tenth is faded to 0.
        float kernel[4096];
        const auto& lo = levels[(size_t) k].stepResidual;
        const auto& hi = levels[(size_t) k + 1].stepResidual;
        double sum = 0.0;
        for (int j = 0; j < m; ++j)
            sum += lo[(size_t) j] + (hi[(size_t) j] - lo[(size_t) j]) * f;
        if (sum == 0.0)
        {
            slot.clear();
            continue;
        }
        double running = 0.0;
        const int fadeStart = (int) (0.9 * m);
        for (int j = 0; j < m; ++j)
        {
            running += lo[(size_t) j] + (hi[(size_t) j] - lo[(size_t) j]) * f;
            kernel[j] = (float) (1.0 - running / sum);
            if (j >= fadeStart)
                kernel[j] *= 1.0f - (float) (j - fadeStart) / (float) (m - fadeStart);
        }

        for (int i = 0; i < n; ++i)
        {
            if (slot.position < 0.0)
            {
                if (slot.delay >= 1.0)
                {
                    slot.delay -= 1.0;
                    continue;
                }
                slot.position = 1.0 - slot.delay;
                slot.delay = -1.0;
            }
            const int index = (int) slot.position;
            if (index >= m - 1)
            {
                slot.clear();
                break;
            }
            const float t = (float) (slot.position - index);
            const float value = kernel[index] + (kernel[index + 1] - kernel[index]) * t;
            left[i] += value * slot.height[0];
            right[i] += value * slot.height[1];
            slot.position += kernelSpeed;
        }
    }
}

void WaveGenProcessor::applyToneAndOffset()
{
    // The offset moves the tear's own ratio; it never accumulates.
    generator->applyToneOffset (tone.getPlainValue() + pitchOffset.getPlainValue());
}

void WaveGenProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
    changeGenerator (source);
    sendChangeMessage();
}

void WaveGenProcessor::changeGenerator (juce::ChangeBroadcaster* source)
{
    // A load job sets the same generator settings from its state: one at a time.
    const juce::ScopedLock writing (stateWriteLock);
    if (source == &warp)
    {
        generator->skew = warp.getPlainValue() / 100.0f;
        generator->refreshWavetable();
    }
    else if (source == &phase)
    {
        generator->phaseOffset.setTargetValue (phase.getPlainValue() / 180.0f * juce::MathConstants<float>::pi);
    }
    else if (source == &freq)
    {
        updateRate();
    }
    else if (source == &tone)
    {
        generator->hardSync = true;
        applyToneAndOffset();
        updateRate();
    }
    else if (source == &pitchOffset)
    {
        applyToneAndOffset();
    }
}

void WaveGenProcessor::readExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    {
        // An owner restoring this generator as part of its own state runs
        // here on its load job, without our load job's lock: the message
        // thread's tone and shape changes must wait for it all the same.
        const juce::ScopedLock writing (stateWriteLock);
        generator->loadState (child);
    }
    sendChangeMessage();
}

void WaveGenProcessor::writeExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    generator->saveState (child);
}

WaveGeneratorGraph* WaveGenProcessor::createGraph()
{
    auto* graph = new WaveGeneratorGraph (generator);
    graph->valueQueue = displayQueue;
    return graph;
}

void WaveGenProcessor::setGeneratorFlag (bool on)
{
    generator->hardSync = on;
    generator->refreshWavetable();
}
