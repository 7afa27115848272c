/*
 * Turns elapsed time into a curved envelope level, with each state holding its stage number (0
 * idle, 1 attack, 2 decay, 3 sustain, 4 release) and a clock in milliseconds within that stage.
 * Knobs become cached times and a sustain level in updateTimes, and levelAt maps stage and clock
 * to a level. There are two ways to run it: process gates a given state by its input level and
 * fills its block of values, while startAttack, startRelease, getNextValue and applyEnvelope move
 * the displayed state. Both read the same cached times, so a knob or tempo change reaches
 * envelopes already under way.
 */
#include "framework/ADSRMod.h"

#include "framework/MidiParam.h"

#include <cmath>

namespace
{
// The lower bound also keeps every stage duration above zero, which levelAt relies on when it
// divides by it.
constexpr float minStageTime = 0.1f;
constexpr float maxStageTime = 10000.0f;
} // namespace

// Runs from 0 at u = 0 to 1 at u = 1 for any k, so stages join up whatever their slope. At u =
// 0.5, k = 1 gives 0.75 (fast start), k = 0.5 gives 0.5 and k = 0 gives 0.25 (slow start).
float ADSRMod::shape (float u, float k)
{
    return 2.0f * k * (u - u * u) + u * u;
}

ADSRMod::ADSRMod()
{
    attack = makeParam ("Attack", 0.1f, 6000.0f, 0.3f, "ms", 0.05f);
    attack->setValueNormalised (0.3f, false);
    decay = makeParam ("Decay", 0.1f, 5000.0f, 0.3f, "ms", 0.1f);
    decay->setValueNormalised (0.3f, false);
    sustain = makeParam ("Sustain", 0.0f, 100.0f, 1.0f, "%", 0.5f);
    sustain->setPlainValue (50.0f);
    release = makeParam ("Release", 1.0f, 5000.0f, 0.3f, "ms", 0.3f);
    release->setPlainValue (500.0f);
    attackSlope = makeParam ("Attack Slope", -100.0f, 100.0f, 1.0f, "%", 0.3f);
    decaySlope = makeParam ("Decay Slope", -100.0f, 100.0f, 1.0f, "%", 0.7f);
    releaseSlope = makeParam ("Release Slope", -100.0f, 100.0f, 1.0f, "%", 0.7f);
    // The middle of the slope range is the straight line of shape.
    for (auto* slope : { attackSlope.get(), decaySlope.get(), releaseSlope.get() })
        slope->setValueNormalised (0.5f, false);

    setModType (adsrKind);
    listenLater (this, { attack.get(), decay.get(), sustain.get(), release.get(),
                         attackSlope.get(), decaySlope.get(), releaseSlope.get() });
    makeOwnState();
    // Until this runs, the cached times are the 1000 ms defaults of the fields and not what the
    // knobs say.
    updateTimes();
}

ADSRMod::~ADSRMod() = default;

//==============================================================================
void ADSRMod::trigger (ModState* state, bool restart)
{
    // A disabled envelope does not start. The state passed in is stopped instead, but its stage
    // number stays as it was; process resets that once it runs again.
    if (enabled.load() && getModType() != emptyKind)
    {
        setDisplayedState (state);
        startAttack (restart, state);
    }
    else if (state != nullptr)
    {
        state->active = false;
        state->stageTime = 0.0f;
    }
}

// Works on whichever state is displayed now, and unlike trigger leaves everything alone when the
// envelope is disabled.
void ADSRMod::retrigger (bool restart)
{
    if (enabled.load() && getModType() != emptyKind)
        startAttack (restart, getDisplayedState());
}

void ADSRMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (sampleRate != 0.0f)
    {
        updateTimes();
        sendChangeMessage();
    }
}

//==============================================================================
void ADSRMod::setSampleRate (int rate)
{
    if (rate <= 0)
        return;
    sampleRate = (float) rate;
    updateTimes();
}

// Gives a stage time in milliseconds from a knob in either unit, held to 0.1 to 10000 ms. A knob
// in any other unit keeps the time passed in as current.
float ADSRMod::timeFor (const MidiParam& param, float current) const
{
    const auto units = param.getValueObject()->getUnitsKind();
    if (units == ParameterValueObject::millisecondUnits)
        return juce::jlimit (minStageTime, maxStageTime, param.getPlainValue());
    if (units == ParameterValueObject::measureUnits)
    {
        // At 120 beats per minute and 4 beats per bar this is 0.5 bars per second, so a knob at
        // 0.25 bars gives 0.25 / 0.5 * 1000 = 500 ms.
        const double barsPerSecond = getTempo() / ((double) getBeatsPerBar() * 60.0);
        return juce::jlimit (minStageTime, maxStageTime, (float) ((double) param.getPlainValue() / barsPerSecond * 1000.0));
    }
    return current;
}

// Must run again after a knob, unit or tempo change, since the level code reads only these cached
// values. process and applyEnvelope call it every block, which is how synced times follow the
// tempo.
void ADSRMod::updateTimes()
{
    attackTime = timeFor (*attack, attackTime);
    decayTime = timeFor (*decay, decayTime);
    releaseTime = timeFor (*release, releaseTime);

    float v = sustain->getPlainValue();
    const auto units = sustain->getValueObject()->getUnitsKind();
    // Decibels become a linear gain, so -6 dB gives about 0.5, and -100 dB or lower counts as
    // silence. Percent is divided by 100, and any other unit is used as it is, within 0 to 1.
    if (units == ParameterValueObject::decibelUnits)
        v = v > -100.0f ? std::pow (10.0f, v / 20.0f) : 0.0f;
    else if (units == ParameterValueObject::percentUnits)
        v = v / 100.0f;
    v = juce::jlimit (0.0f, 1.0f, v);
    if (v != sustainLevel)
        sustainLevel = v;
}

float ADSRMod::stageDuration (int stage) const
{
    switch (stage)
    {
        case 1: return attackTime;
        case 2: return decayTime;
        case 4: return releaseTime;
        // Sustain and idle have no length; 1 only keeps the division in levelAt defined.
        default: return 1.0f;
    }
}

// The level a stage has at a given time, without changing the state. Time past the end of a stage
// gives the end level, as u is held to 1.
float ADSRMod::levelAt (const ModState& state, int stage, float time) const
{
    const float u = juce::jlimit (0.0f, 1.0f, time / stageDuration (stage));
    switch (stage)
    {
        // Taking 1 minus the slope makes the attack the mirror image in time of a fall with the
        // same slope value, because shape (u, 1 - s) equals 1 - shape (1 - u, s).
        case 1: return shape (u, 1.0f - attackSlope->getValue());
        // Falls from 1 to the sustain level: with sustain 0.4 and a straight slope, halfway gives
        // 0.5 * 0.6 + 0.4 = 0.7.
        case 2: return (1.0f - shape (u, decaySlope->getValue())) * (1.0f - sustainLevel) + sustainLevel;
        case 3: return sustainLevel;
        // Scales the fall by the level held when the release began, so it starts there without a
        // jump.
        case 4: return (1.0f - shape (u, releaseSlope->getValue())) * state.releaseStartLevel;
        default: return 0.0f;
    }
}

float ADSRMod::getLevel (const ModState& state) const
{
    return levelAt (state, state.stage, state.stageTime);
}

// The inverse of levelAt for the attack and release: finds the time in the state's present stage
// at which the curve passes its newest value. Other stages give 0. The stage, and for a release
// its start level, must be set before the call.
float ADSRMod::findStageTime (const ModState* state) const
{
    if (state == nullptr)
        state = getDisplayedState();
    if (state == nullptr)
        return 0.0f;

    const float c = state->getNewestValue();
    const int stage = state->stage;
    float lo = 0.0f, hi = 0.0f;

    if (stage == 1)
    {
        // Levels this close to either end skip the search and give the start or end of the stage.
        if (c <= 0.001f) return 0.0f;
        if (c >= 0.999f) return attackTime;
        hi = attackTime;
    }
    else if (stage == 4)
    {
        if (c >= 0.999f * state->releaseStartLevel) return 0.0f;
        if (c <= 0.001f) return releaseTime;
        hi = releaseTime;
    }
    else
    {
        return 0.0f;
    }

    // The attack rises and the release falls: "below c" means earlier on the
    // attack and later on the release.
    const bool rising = stage == 1;
    // Twelve halvings narrow the range to 1/4096 of the stage, about 0.24 ms of a 1000 ms attack;
    // the line drawn between lo and hi afterwards refines that.
    for (int round = 0; round < 12; ++round)
    {
        const float mid = 0.5f * (lo + hi);
        const float level = levelAt (*state, stage, mid);
        if (rising ? level <= c : level >= c)
            lo = mid;
        else
            hi = mid;
    }

    const float a = levelAt (*state, stage, lo);
    const float b = levelAt (*state, stage, hi);
    // Equal levels at both ends would make the interpolation divide by zero, so lo is returned
    // then.
    if (rising ? b > a : a > b)
        return lo + (c - a) / (b - a) * (hi - lo);
    return lo;
}

//==============================================================================
void ADSRMod::startAttack (bool restart, ModState* state)
{
    if (state == nullptr)
        state = getDisplayedState();
    if (state == nullptr)
        return;

    if (restart)
    {
        state->stage = 1;
        state->active = true;
        state->noteClock = 0;
        state->sampleClock = 0;
        state->stageTime = 0.0f;
        state->setNewestValue (0.0f);
    }
    else
    {
        // Continue from the present level: find where the attack reaches it.
        state->stage = 1;
        state->active = true;
        // The stage is already 1 here, so the search runs on the attack curve. A straight 1000 ms
        // attack taken up at level 0.3 continues from about 300 ms, and the level does not drop to
        // 0 first.
        state->stageTime = findStageTime (state);
    }
}

void ADSRMod::startRelease (bool soft)
{
    auto* state = getDisplayedState();
    if (state == nullptr)
        return;

    if (soft)
    {
        // A second soft release must not take the lower present level as a new start, which would
        // stretch the fall.
        if (state->stage == 4)
            return;
        // Stored before findStageTime, which measures the newest value against it. As the two are
        // equal here, the release starts at time 0.
        state->releaseStartLevel = state->getNewestValue();
        state->stage = 4;
        state->stageTime = findStageTime (state);
    }
    else
    {
        // A hard release drops to 0 at once, with no fall.
        state->setNewestValue (0.0f);
        state->stage = 0;
        state->stageTime = 0.0f;
        state->active = false;
    }
}

bool ADSRMod::isActive() const
{
    auto* state = getDisplayedState();
    return state != nullptr && state->active;
}

float ADSRMod::getNextValue (int numSamples)
{
    auto* state = getDisplayedState();
    if (state == nullptr || state->stage == 0)
        return 0.0f;
    const float level = advanceBy (*state, numSamples);
    pushDisplayValue (state);
    return level;
}

float ADSRMod::advanceBy (ModState& state, int numSamples) const
{
    if (state.stage == 0)
        return 0.0f;

    // A long step may pass several stages.
    state.stageTime += (float) numSamples * 1000.0f / sampleRate;
    // Time left over at the end of a stage carries into the next. With a 10 ms attack and a 20 ms
    // decay, a clock of 35 ms leaves 25 ms for the decay and then 5 ms in the sustain. The sustain
    // has no end here, so the loop stops there.
    for (;;)
    {
        if (state.stage == 1 && state.stageTime >= attackTime)
        {
            state.stageTime -= attackTime;
            state.stage = hasDecayStage ? 2 : 3;
        }
        else if (state.stage == 2 && state.stageTime >= decayTime)
        {
            state.stageTime -= decayTime;
            state.stage = 3;
        }
        else if (state.stage == 4 && state.stageTime >= releaseTime)
        {
            state.stage = 0;
            state.setNewestValue (0.0f);
            state.active = false;
            state.stageTime = 0.0f;
            break;
        }
        else
        {
            break;
        }
    }

    const float level = getLevel (state);
    state.setNewestValue (level);
    return level;
}

void ADSRMod::applyEnvelope (juce::AudioBuffer<float>& buffer)
{
    if (! envelopeEnabled)
        return;
    updateTimes();
    // JUCE treats a buffer flagged as clear as silent, getRMSLevel included, so the flag is
    // dropped before samples are written through raw pointers.
    buffer.setNotClear();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    auto* state = getDisplayedState();
    if (state == nullptr)
        return;

    // An idle envelope at level 0 silences the whole buffer without stepping through it.
    if (state->stage == 0 && state->getNewestValue() == 0.0f)
    {
        buffer.clear();
        outputLevel = 0.0f;
        return;
    }

    // Every channel the buffer has, mono included. Within a stage the level
    // follows from the stage clock alone: a run of one stage reads its
    // duration and slope once and works each sample's level out as
    // advanceBy would; the sample where a stage ends goes through advanceBy.
    float* const* channels = buffer.getArrayOfWritePointers();
    const auto apply = [&] (int i, float g)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] *= g;
    };
    const float step = 1000.0f / sampleRate;
    for (int i = 0; i < numSamples;)
    {
        const int stage = state->stage;
        if (stage == 0)
        {
            // The release ended within this buffer, so the rest of it is silent.
            for (; i < numSamples; ++i)
                apply (i, 0.0f);
            break;
        }
        if (stage == 3)
        {
            const float level = sustainLevel;
            float time = state->stageTime;
            for (; i < numSamples; ++i)
            {
                time += step;
                apply (i, level);
            }
            state->stageTime = time;
            state->setNewestValue (level);
            break;
        }

        // A stage number outside the known ones still has to use up a sample, or the outer loop
        // would not end.
        if (stage != 1 && stage != 2 && stage != 4)
        {
            apply (i++, advanceBy (*state, 1));
            continue;
        }
        const float duration = stageDuration (stage);
        const float k = stage == 1 ? 1.0f - attackSlope->getValue() : (stage == 2 ? decaySlope : releaseSlope)->getValue();
        const float sustainValue = sustainLevel, releaseStart = state->releaseStartLevel;
        float time = state->stageTime, level = 0.0f;
        const int first = i;
        for (; i < numSamples; ++i)
        {
            // The step is tested before it is stored, because advanceBy adds it again for the
            // sample that ends the stage. At 48 kHz a 0.1 ms attack has its clock at 0.0833 ms
            // after four samples; the fifth would reach 0.1042 ms, so advanceBy takes it and
            // carries about 0.0042 ms onward.
            const float next = time + step;
            if (next >= duration)
                break;
            time = next;
            const float u = juce::jlimit (0.0f, 1.0f, time / duration);
            if (stage == 1)
                level = shape (u, k);
            else if (stage == 2)
                level = (1.0f - shape (u, k)) * (1.0f - sustainValue) + sustainValue;
            else
                level = (1.0f - shape (u, k)) * releaseStart;
            apply (i, level);
        }
        state->stageTime = time;
        // When the stage ends on the very first sample of the run, level is still its initial 0
        // and must not replace the newest value.
        if (i > first)
            state->setNewestValue (level);
        if (i < numSamples)
            apply (i++, advanceBy (*state, 1));
    }
    pushDisplayValue (state);

    // A channel the buffer lacks counts as 0 in the average.
    auto rms = [&] (int channel) { return channel < numChannels ? buffer.getRMSLevel (channel, 0, numSamples) : 0.0f; };
    outputLevel = 0.5f * rms (0) + 0.5f * rms (1);
}

//==============================================================================
void ADSRMod::advanceStages (ModState& state) const
{
    switch (state.stage)
    {
        case 1:
            if (state.stageTime >= attackTime)
            {
                state.stageTime -= attackTime;
                state.stage = hasDecayStage ? 2 : 3;
            }
            break;
        case 2:
            if (state.stageTime >= decayTime)
            {
                state.stageTime -= decayTime;
                state.stage = 3;
            }
            break;
        case 4:
            if (state.stageTime >= releaseTime)
            {
                state.stage = 0;
                state.active = false;
            }
            break;
        case 0:
            state.active = false;
            break;
        default:
            break;
    }
}

// Runs one block for one state of a modulator list: the gate is judged once from the input level,
// then each sample's level is written to the state's values.
void ADSRMod::process (ModState& state)
{
    if (! enabled.load() || getModType() == emptyKind)
        return;

    const float rate = getSharedSampleRate();
    if (rate > 0.0f && rate != sampleRate)
        sampleRate = rate;
    updateTimes();

    const float x = state.inputLevel;
    lastInputLevel = x;

    // A releasing state does not count as opened, so input above the trigger level starts a new
    // attack from 0 during the fall. Input exactly at the trigger level changes nothing: with 0.5,
    // an input of 0.6 opens, 0.5 holds and 0.4 closes.
    const bool opened = state.active && (state.stage == 1 || state.stage == 2 || state.stage == 3);
    if (! opened && x > triggerLevel)
    {
        state.stage = 1;
        state.active = true;
        state.setNewestValue (0.0f);
        state.stageTime = 0.0f;
        if (state.displayCandidate)
            setDisplayedState (&state);
    }
    else if (opened && x < triggerLevel)
    {
        state.stage = 4;
        // The release falls from the last level reached, even if the attack or decay was not
        // finished.
        state.releaseStartLevel = state.getNewestValue();
        state.stageTime = 0.0f;
    }

    if (state.active)
    {
        const int n = juce::jmax (0, state.blockLength);
        state.setNumValues (n);
        const float msPerSample = 1000.0f / sampleRate;
        for (int i = 0; i < n; ++i)
        {
            // The sustain ends only with a gate change, which comes between
            // blocks; until then its level is all there is to compute. The
            // clock runs in a local, as the stores to the values could alias it.
            if (state.stage == 3)
            {
                const float level = sustainLevel;
                float time = state.stageTime;
                for (; i < n; ++i)
                {
                    time += msPerSample;
                    state.values[(size_t) i] = level;
                }
                state.stageTime = time;
                break;
            }
            state.stageTime += msPerSample;
            advanceStages (state);
            // When the release ends inside the block, the loop goes on and fills the remaining
            // values with 0.
            state.values[(size_t) i] = state.active ? getLevel (state) : 0.0f;
        }
    }
    else if (state.stage != 0)
    {
        // Clears the stage left on a state that was stopped from outside, as trigger does when the
        // envelope is disabled.
        state.stage = 0;
    }

    pushDisplayValue (&state);
}

//==============================================================================
void ADSRMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { attack.get(), decay.get(), sustain.get(), release.get(), attackSlope.get(),
                         decaySlope.get(), releaseSlope.get(), range.get(), sync.get() });
    tree.setProperty ("triggerLevel", triggerLevel, nullptr);
}

void ADSRMod::loadState (const juce::ValueTree& tree)
{
    AutoMod::loadState (tree);
    readParams (tree, { attack.get(), decay.get(), release.get(), attackSlope.get(), decaySlope.get(),
                        releaseSlope.get(), range.get(), sync.get(), sustain.get() });
    // The sustain is put back to percent from 0 to 100 after the parameters are read, and
    // updateTimes then works from those units.
    sustain->setUnits ("%");
    sustain->setCurrentAndMaxRange (0.0f, 100.0f);
    // A tree without this property keeps the present trigger level.
    triggerLevel = (float) tree.getProperty ("triggerLevel", triggerLevel);
    updateTimes();
}
