/*
 * Turns a curve into modulation values block by block, either looping on a clock or as a one-shot
 * run by a three-stage machine: 0 waits for the input level, 1 plays, 2 holds the end value until
 * the level falls back. Position and stage live in the ModState passed in, while the curve and
 * settings are shared by the states. Both modes evaluate the curve at a position and pass the
 * result through mapOutput.
 */
#include "framework/CurveMod.h"

#include "framework/MidiParam.h"

#include <cmath>

namespace
{
juce::Path loopModeIcon()
{
    juce::Path p;
    p.addEllipse (0.0f, 4.0f, 8.0f, 8.0f);
    p.addLineSegment ({ 11.0f, 8.0f, 18.0f, 8.0f }, 1.0f);
    p.addLineSegment ({ 14.0f, 4.0f, 19.0f, 8.0f }, 1.0f);
    p.addLineSegment ({ 14.0f, 12.0f, 19.0f, 8.0f }, 1.0f);
    return p;
}
} // namespace

CurveMod::CurveMod()
    : length (makeLengthParam())
{
    setModType (curveKind);
    // One picture, lit while the curve loops and dim while it plays once.
    loopMode->getValueObject()->setIconPath (loopModeIcon());
    loopMode->getValueObject()->setSecondIconPath (loopModeIcon());
    loopMode->getValueObject()->setColour (juce::Colour (0xFF9ACD32), false);
    listenLater (this, { length.get(), loopMode.get(), sync.get(), range.get(), &curve });
    makeOwnState();
}

CurveMod::~CurveMod()
{
    // The sources hold plain pointers to their listeners, so this one must leave before it is
    // gone. The curve and the length are still alive here, as members go after this body.
    for (auto* source : std::initializer_list<juce::ChangeBroadcaster*> { &curve, length.get(), loopMode.get(), sync.get(), range.get() })
        source->removeChangeListener (this);
}

void CurveMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

bool CurveMod::isLooping() const { return loopMode->getValue() > 0.5f; }
bool CurveMod::isSynced() const  { return sync->getValue() != 0.0f; }

float CurveMod::getLengthBars() const
{
    return juce::jmax (length->getPlainValue(), 1.0f / 64.0f);
}

float CurveMod::getLengthMs() const
{
    // Bars to beats to milliseconds: one bar of 4 beats at 120 beats per minute gives 1 * 4 *
    // 60000 / 120 = 2000 ms.
    return (float) ((double) getLengthBars() * getBeatsPerBar() * 60000.0 / getTempo());
}

float CurveMod::mapOutput (float v) const
{
    // The bipolar range stretches 0..1 to -1..1, so 0.25 becomes -0.5.
    return range->getValue() > 0.5f ? 2.0f * v - 1.0f : v;
}

float CurveMod::positionOf (const ModState& state, const LoopClock& clock, float lengthMs) const
{
    if (clock.synced || isLooping())
        return clock.positionAt (state.sampleClock);
    return lengthMs > 0.0f ? juce::jlimit (0.0f, 1.0f, state.stageTime / lengthMs) : 0.0f;
}

float CurveMod::getPlayPosition() const
{
    const auto* state = getDisplayedState();
    return state != nullptr ? positionOf (*state, getLoopClock (length->getPlainValue(), isSynced()), getLengthMs()) : 0.0f;
}

void CurveMod::trigger (ModState* state, bool)
{
    if (state == nullptr)
        return;
    if (state != getDisplayedState())
        setDisplayedState (state);
    // A one-shot starts over from any stage, whatever the input level; a loop keeps its place.
    if (! isLooping())
    {
        state->stageTime = 0.0f;
        state->active = true;
        state->stage = 1;
    }
}

void CurveMod::retrigger (bool restart)
{
    if (auto* state = getDisplayedState())
        trigger (state, restart);
}

void CurveMod::process (ModState& state)
{
    if (! enabled.load() || getModType() == emptyKind)
        return;

    lastInputLevel = state.inputLevel;
    const float sharedRate = getSharedSampleRate();
    const float fs = sharedRate > 0.0f ? sharedRate : 44100.0f; // one-shot timing without a rate
    const float lengthMs = getLengthMs();
    const int n = juce::jmax (0, state.blockLength);
    // Held to the end of the block, so an edit published meanwhile neither changes the points
    // between two samples nor frees them.
    const Curve::Reader points (curve);

    if (isLooping())
    {
        state.setNumValues (n);
        const auto clock = getLoopClock (length->getPlainValue(), isSynced());
        const bool freeRunning = sync->getValue() != 1.0f;
        for (int i = 0; i < n; ++i)
        {
            state.values[(size_t) i] = mapOutput (points.evaluate (clock.positionAt (state.sampleClock), false));
            if (freeRunning)
                ++state.sampleClock;
        }
        // While looping, stageTime holds a position; the one-shot below keeps milliseconds in it.
        state.stageTime = clock.positionAt (state.sampleClock);
        pushDisplayValue (&state);
        return;
    }

    if (state.stage == 0)
    {
        // Still waiting: the block's values are left unwritten.
        if (state.inputLevel <= triggerLevel)
        {
            pushDisplayValue (&state);
            return;
        }
        state.stageTime = 0.0f;
        state.active = true;
        state.stage = 1;
        if (state.displayCandidate)
            setDisplayedState (&state);
    }

    if (state.stage == 1)
    {
        state.setNumValues (n);
        const float msPerSample = 1000.0f / fs;
        for (int i = 0; i < n; ++i)
        {
            // At 500 ms of 2000 the position is 0.25. Once it reaches 1 the time stops advancing,
            // so the rest of the block repeats the end value.
            float p = lengthMs > 0.0f ? state.stageTime / lengthMs : 1.0f;
            if (p >= 1.0f)
            {
                state.active = false;
                state.stage = 2;
                p = 1.0f;
            }
            state.values[(size_t) i] = mapOutput (points.evaluate (p, false));
            if (state.active)
                state.stageTime += msPerSample;
        }
        // The last step can overshoot the length by part of a sample.
        state.stageTime = juce::jmin (state.stageTime, lengthMs);
    }
    else if (state.stage == 2)
    {
        // Rearming takes effect in the next block; this one still gets the end value. A level that
        // stays up therefore never fires twice.
        if (state.inputLevel <= triggerLevel)
        {
            state.stage = 0;
            state.active = false;
        }
        state.setNumValues (n);
        std::fill (state.values.begin(), state.values.end(), mapOutput (points.evaluate (1.0f, false)));
        state.stageTime = lengthMs;
    }

    pushDisplayValue (&state);
}

void CurveMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { length.get(), loopMode.get(), sync.get(), range.get() });
    tree.setProperty ("triggerLevel", triggerLevel, nullptr);
    saveCurveChild (curve, tree);
}

void CurveMod::loadState (const juce::ValueTree& tree)
{
    // Properties the tree lacks leave the trigger level as it is.
    AutoMod::loadState (tree);
    readParams (tree, { length.get(), loopMode.get(), sync.get(), range.get() });
    triggerLevel = (float) tree.getProperty ("triggerLevel", triggerLevel);
    loadCurveChild (curve, tree);
}
