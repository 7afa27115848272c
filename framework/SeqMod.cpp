/*
 * Plays a looped step sequence as a modulation signal. One array holds both the step values and
 * the slopes between them: entries at step starts are the input, and renderSlopesLocked() works
 * out the entries in between from them and the shape parameters. Setting steps or changing one of
 * those parameters renders again. process() interpolates the array for each sample and, while
 * recording, writes a parameter's movement back as steps. stepsLock guards the array; the methods
 * ending in Locked, and interpolate(), expect the caller to hold it.
 */
#include "framework/SeqMod.h"

#include "framework/MidiParam.h"

#include <cmath>

namespace
{
double positiveMod (double x, double m)
{
    // std::fmod keeps the sign of x, so negative results move up by one period: -0.25 with m = 1
    // gives 0.75.
    const double r = std::fmod (x, m);
    return r < 0.0 ? r + m : r;
}
} // namespace

SeqMod::SeqMod()
    : steps ((size_t) defaultNumEntries, 0.0f)
{
    juce::NormalisableRange<float> stepCount (4.0f, 64.0f);
    // Puts 16 steps at the middle of the control, so convertTo0to1 (16) below gives 0.5.
    stepCount.setSkewForCentre (16.0f);
    numSteps = makeParam ("Steps", stepCount.start, stepCount.end, stepCount.skew, {}, stepCount.convertTo0to1 (16.0f));
    numSteps->getValueObject()->integerFlag = true;
    numSteps->setPlainValue (16.0f);

    shape = makeParam ("Shape", 1.0f, 4.0f, 1.0f, {}, 0.0f);
    shape->getValueObject()->integerFlag = true;
    shape->setChoices ({ "linear", "bezier", "quad", "exp" }, false);
    shape->setPlainValue ((float) expShape);

    skew = makeParam ("Skew", -100.0f, 100.0f, 1.0f, "%", 0.5f);
    skew->setPlainValue (0.0f);

    dest = makeParam ("Dest", 1.0f, 5.0f, 1.0f, {}, 0.0f);
    dest->getValueObject()->integerFlag = true;
    dest->setChoices ({ "next", "prev", "max", "min", "zero" }, false);
    dest->setPlainValue ((float) zeroDestination);

    amount = makeParam ("Amt", 0.0f, 100.0f, 1.0f, "%", 1.0f);
    amount->setPlainValue (100.0f);

    length = makeLengthParam();

    setModType (sequenceKind);
    // Exactly the parameters the rendered slopes depend on. Length, range and sync act on timing
    // and output at playback, so they need no new render.
    listenLater (this, { numSteps.get(), shape.get(), skew.get(), dest.get(), amount.get() });
    makeOwnState();
}

SeqMod::~SeqMod() = default;

void SeqMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    renderSlopes();
}

//==============================================================================
int SeqMod::stepStartIndex (float position) const
{
    const juce::ScopedLock sl (stepsLock);
    return stepStartIndex (position, (int) steps.size());
}

// Gives the index of the first entry of the step that position falls in. With 16 steps and 256
// entries, position 0.1 lies 0.0375 into its step, so the step starts at 0.0625, which is entry
// 16.
int SeqMod::stepStartIndex (float position, int numEntries) const
{
    if (numEntries <= 0)
        return 0;
    const double w = 1.0 / juce::jmax (1.0, (double) std::round (numSteps->getPlainValue()));
    const double x = position;
    double r = positiveMod (x, w);
    // A remainder this close to a whole step is a step start that rounding left just short;
    // without this it would fall back by a full step.
    if (std::abs (r - w) < 0.00001)
        r = 0.0;
    // A hair above the product keeps exact step starts from truncating down.
    const auto index = (long long) std::floor ((x - r) * numEntries + 1.0e-6);
    // Wraps both ways: position 1.0 gives 256 of 256 entries and so 0, and -0.01 gives -16 and so
    // 240, the start of the last of 16 steps.
    return (int) (((index % numEntries) + numEntries) % numEntries);
}

std::vector<float> SeqMod::getSteps() const
{
    const juce::ScopedLock sl (stepsLock);
    return steps;
}

void SeqMod::setSteps (std::vector<float> newSteps)
{
    {
        const juce::ScopedLock sl (stepsLock);
        // Swapping moves no entries, so the audio thread is held up only briefly.
        steps.swap (newSteps);
    }
    renderSlopes(); // the old array is freed here, outside the lock
}

int SeqMod::getNumEntries() const
{
    const juce::ScopedLock sl (stepsLock);
    return (int) steps.size();
}

void SeqMod::fillSteps (float value)
{
    // Overwrites the slopes as well and does not render, so the array stays flat until the next
    // render.
    const juce::ScopedLock sl (stepsLock);
    std::fill (steps.begin(), steps.end(), value);
}

void SeqMod::setDrawMode (bool on)
{
    const juce::ScopedLock sl (stepsLock);
    drawing = on;
    // Without this the next stroke would be joined to the end of this one.
    if (! on)
        lastDrawnStep = -1;
}

void SeqMod::setRecordingParameter (MidiParam* param)
{
    recordStateChanged = true;
    if (param != nullptr)
    {
        // process() checks recording first and then uses the base value and the parameter, so both
        // are stored before recording is switched on.
        baseValue = param->getValue();
        // Recorded offsets can be negative, so the output has to be bipolar; a range value of 0
        // would be unipolar.
        range->setValueNormalised (1.0f, true);
        recordedParameter = param;
        recording = true;
    }
    else
    {
        // Once recording is off, process() no longer touches the flag, so it is cleared here.
        if (auto* previous = recordedParameter.load())
            if (auto* object = previous->getValueObject())
                object->recordingFlag.store (false, std::memory_order_relaxed);
        recordedParameter = nullptr;
        recording = false;
        const juce::ScopedLock sl (stepsLock);
        lastDrawnStep = -1;
    }
}

//==============================================================================
void SeqMod::setStepValue (float position, float value)
{
    const juce::ScopedLock sl (stepsLock);
    writeStepLocked (position, value);
}

void SeqMod::writeStepLocked (float position, float value)
{
    const int n = (int) steps.size();
    if (n == 0)
        return;

    const int i = stepStartIndex (position, n);
    const int j = lastDrawnStep;
    if (drawing && j >= 0 && j < n && j != i)
    {
        // Join the two drawn steps along the shorter way round the loop.
        const int d = std::abs (i - j);
        // With 64 entries, going from 60 to 4 is 56 apart directly but 8 through the loop end, so
        // it wraps and runs upwards: 61, 62, 63, 0 and on to 4.
        const bool wraps = d > n / 2;
        const int e = wraps ? n - d : d;
        const int direction = (i > j) != wraps ? 1 : -1;
        const float from = steps[(size_t) j];

        for (int k = 0;; ++k)
        {
            const int g = ((j + direction * k) % n + n) % n;
            const float t = (float) k / (float) e;
            // Reaching i is the regular end. i and j differ, so e is at least 1 and the division
            // is valid.
            if (g == i || t < 0.0f || t > 1.0f)
                break;
            // Only step starts are written, since the render fills the rest. Of the entries
            // visited within one step, the last one sets its value; both end steps are left out so
            // that the old one keeps its value.
            const int r = stepStartIndex ((float) g / (float) n, n);
            if (r != j && r != i)
                steps[(size_t) r] = from + (value - from) * t;
        }
    }

    steps[(size_t) i] = value;
    lastDrawnStep = i;
    renderSlopesLocked();
}

void SeqMod::renderSlopes()
{
    const juce::ScopedLock sl (stepsLock);
    renderSlopesLocked();
}

void SeqMod::renderSlopesLocked()
{
    const int n = (int) steps.size();
    if (n == 0)
        return;

    currentShape = (int) std::round (shape->getPlainValue());
    currentDestination = (int) std::round (dest->getPlainValue());
    const double w = 1.0 / juce::jmax (1.0, (double) std::round (numSteps->getPlainValue()));
    const float amt = amount->getPlainValue();
    const float skewPercent = skew->getPlainValue();
    const double skewNormalised = skew->getValue();
    // Runs from -0.1 to 1.1, with 0.5 at zero skew.
    const double k = skewNormalised * 1.2 - 0.1;
    auto at = [&] (int index) { return juce::isPositiveAndBelow (index, n) ? steps[(size_t) index] : 0.0f; };

    for (int d = 0; d < n; ++d)
    {
        const double position = (double) d / n;
        // e is where this entry's step starts; a, b and p are the first entries of this step, the
        // next and the previous one, wrapping round the loop.
        const double e = position - positiveMod (position, w);
        const int a = stepStartIndex ((float) e, n);
        const int b = stepStartIndex ((float) (e + w), n);
        const int p = stepStartIndex ((float) positiveMod (e - w + 1.0, 1.0), n);
        // Step starts are input and stay as they are, so rendering in place can be repeated
        // without losing them. After a change of step count, an entry that becomes a start keeps
        // its last rendered value. The check against b matters when entries do not divide evenly:
        // with 10 entries and 4 steps, the second step starts at 2.5, so entry 2, though position
        // 0.2 still belongs to the first.
        if (d == a || d == b || a == b)
            continue;

        const float h = at (a);
        float t = at (b);
        // A next start of 0 is the loop end and counts as n: in a last step from 240 to 256, entry
        // 248 gives 0.5.
        const double u = (double) (d - a) / (double) ((b == 0 ? n : b) - a);

        switch (currentDestination)
        {
            case previousDestination: t = at (p); break;
            case maxDestination:      t = 1.0f; break;
            case minDestination:      t = -1.0f; break;
            case zeroDestination:     t = 0.0f; break;
            default:                  break;
        }
        // Pulls the target towards the step's own value: from 0.8 to 0 at 50 % the slope ends at
        // 0.4, and at 0 % it stays flat.
        if (amt != 100.0f)
            t = h + amt / 100.0f * (t - h);

        const double v = juce::jlimit (0.0, 1.0, u);
        // With k = 0.5 this reduces to v, a straight line; a larger k rises earlier, a smaller one
        // later.
        const double bend = 2.0 * k * (v - v * v) + v * v;
        double y = 0.0;
        switch (currentShape)
        {
            case linearShape:
                // Skew scales the slope: 0 % reaches the target, -50 % is flat, 50 % goes twice as
                // far.
                y = h + (1.0 + 2.0 * skewPercent / 100.0) * (t - h) * u;
                break;
            case bezierShape:
                y = h + (t - h) * bend;
                break;
            case quadShape:
                // Crossfades from the bend for k to the bend for 1 - k along the step, so the
                // curve is S-like.
                y = h + (t - h) * (bend * (1.0 - u) + (2.0 * (1.0 - k) * (v - v * v) + v * v) * u);
                break;
            case expShape:
                // The exponent runs from 0.25 to 4, with 2.125 at zero skew.
                y = h + (t - h) * std::pow (u, skewNormalised * 3.75 + 0.25);
                break;
            default:
                break;
        }
        // A skewed linear slope can overshoot: from 0 to 1 at 100 % skew it is already at 1.5
        // halfway.
        steps[(size_t) d] = (float) juce::jlimit (-1.0, 1.0, y);
    }
}

//==============================================================================
AutoMod::LoopClock SeqMod::getTiming() const
{
    return getLoopClock (length->getPlainValue(), sync->getValue() != 0.0f);
}

float SeqMod::getPlayPosition() const
{
    const auto* state = getDisplayedState();
    return state != nullptr ? getTiming().positionAt (state->sampleClock) : 0.0f;
}

float SeqMod::interpolate (float position) const
{
    const int n = (int) steps.size();
    if (n == 0)
        return 0.0f;
    const double c = (double) n * position;
    const double f = c - std::floor (c);
    // The modulo closes the loop, blending the last entry into entry 0. It keeps the sign, so
    // position must not be negative.
    const float below = steps[(size_t) ((long long) std::floor (c) % n)];
    const float above = steps[(size_t) ((long long) std::ceil (c) % n)];
    return juce::jlimit (-1.0f, 1.0f, below + (above - below) * (float) f);
}

float SeqMod::getValueAt (float position) const
{
    const juce::ScopedLock sl (stepsLock);
    return interpolate (position);
}

void SeqMod::process (ModState& state)
{
    if (! enabled.load() || getModType() == emptyKind)
        return;

    const int n = juce::jmax (0, state.blockLength);
    state.setNumValues (n);
    const bool unipolar = range->getValue() == 0.0f;
    // Tempo, rate and host position are the block start's.
    const auto timing = getTiming();

    for (int i = 0; i < n; ++i)
    {
        const float position = timing.positionAt (state.sampleClock);
        float v;
        {
            // Taken anew for each sample, so an editor never has to wait for a whole block.
            const juce::ScopedLock sl (stepsLock);
            v = interpolate (position);
        }
        // Unipolar output maps -1, 0 and 1 to 0, 0.5 and 1.
        state.values[(size_t) i] = unipolar ? juce::jlimit (0.0f, 1.0f, (v + 1.0f) * 0.5f) : v;
        if (! timing.synced)
            ++state.sampleClock;
    }

    // For a free-running loop this is where the next block begins; display and recording both use
    // it.
    const float position = timing.positionAt (state.sampleClock);
    state.stageTime = position;
    pushDisplayValue (&state);

    if (! recording.load())
        return;
    if (auto* recorded = recordedParameter.load())
    {
        auto* recordedObject = recorded->getValueObject();
        if (recorded->isGestureActive())
        {
            if (recordedObject != nullptr)
                recordedObject->recordingFlag.store (true, std::memory_order_relaxed);
            // The audio thread never waits for an editor holding the steps:
            // a busy lock skips this block's write, the next block writes again.
            const juce::ScopedTryLock sl (stepsLock);
            if (sl.isLocked())
            {
                // Steps hold the distance from the value at the start of recording: a base of 0.3
                // moved to 0.5 writes 0.2.
                const float offset = recorded->getValue() - baseValue.load();
                writeStepLocked (position, offset);
                if (n == 0)
                    writeStepLocked (position + 1.0f / juce::jmax (1.0f, std::round (numSteps->getPlainValue())), offset);
            }
        }
        else
        {
            // Between gestures the parameter goes back to its base value, so that the next offsets
            // are measured from the same point.
            recorded->setValue (baseValue.load());
            if (recordedObject != nullptr)
                recordedObject->recordingFlag.store (false, std::memory_order_relaxed);
        }
    }
}

//==============================================================================
void SeqMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { numSteps.get(), shape.get(), skew.get(), dest.get(), amount.get(), length.get(),
                         range.get(), sync.get() });
    juce::StringArray entries;
    // Slopes are saved along with the step starts, so the number of values also carries the array
    // size. getSteps() returns a copy, which keeps the text building outside the lock.
    for (float value : getSteps())
        entries.add (juce::String (value, 4));
    tree.setProperty ("autoData", entries.joinIntoString (" "), nullptr);
}

void SeqMod::loadState (const juce::ValueTree& tree)
{
    AutoMod::loadState (tree);
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return;

    // Read before the steps, so that the render in setSteps() at the end already uses the loaded
    // shape, skew, destination and amount.
    readParams (tree, { numSteps.get(), shape.get(), skew.get(), dest.get(), amount.get(), range.get(), sync.get() });

    auto lengthSource = tree;
    // A tree with only a "Len" child has it copied under the name "Length" into a temporary tree;
    // the caller's tree is not changed. If both exist, "Length" is used.
    if (! tree.getChildWithName ("Length").isValid() && tree.getChildWithName ("Len").isValid())
    {
        juce::ValueTree legacy ("Length");
        legacy.copyPropertiesAndChildrenFrom (tree.getChildWithName ("Len"), nullptr);
        lengthSource = juce::ValueTree ("legacy");
        lengthSource.appendChild (legacy, nullptr);
    }
    length->readValueState (lengthSource);

    std::vector<float> loaded;
    const auto& data = tree.getProperty ("autoData");
    if (const auto* array = data.getArray())
    {
        for (const auto& element : *array)
            loaded.push_back ((float) element);
    }
    else if (data.isString() && data.toString().isNotEmpty())
    {
        juce::StringArray tokens;
        tokens.addTokens (data.toString(), " ", {});
        // Repeated spaces would otherwise leave empty tokens, which read as extra zero entries.
        tokens.removeEmptyStrings();
        for (const auto& token : tokens)
            loaded.push_back (token.getFloatValue());
    }

    // Anything else, an empty list included, zeroes the steps and keeps their
    // number: a sequence never ends up without entries.
    if (loaded.empty())
        loaded.assign ((size_t) juce::jmax (1, getNumEntries()), 0.0f);
    setSteps (std::move (loaded));
}
