/*
 * Implements a parameter whose value lives in a shared value object, so linked copies read and
 * write one value. Host, MIDI, key and plain-value changes all go through setValueNormalised,
 * which stores the setting, adds modulation to get the plain value, and then notifies. Mapping
 * calls are forwarded to the linked main parameter, which updateMasterLink finds again whenever
 * the value object is set. Gestures reach the host at once or, in the other mode, through
 * valueChanged and a timer. A load must read the ranges before the value, because the value is
 * converted through them.
 */
#include "framework/MidiParam.h"

#include "framework/HostParameter.h"
#include "framework/ValueText.h"

#include "services/HostEnvironment.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace
{
// When true, the thread that begins or ends a gesture tells the host itself. When false,
// valueChanged and the timer do it later.
std::atomic<bool> sendHostGesturesDirectlyFlag { true };

// Made once: naming an Identifier from text looks it up in JUCE's string
// pool under a lock, which the audio thread must not wait for.
const juce::Identifier valueKey { "value" };

// Guards mainParameterWalker, which is written by setMainParameterWalker and copied out by
// walkMainParameters.
std::mutex seamMutex;
MidiParam::MainParameterWalker mainParameterWalker;
// Read by the central setter on the audio thread: a plain atomic, no lock.
std::atomic<MidiParam::Clock> clockOverride { nullptr };

// Stands in when there is no value object. It is static because the range getters return a
// reference, which must outlive the call.
const juce::NormalisableRange<float>& emptyRange()
{
    static const juce::NormalisableRange<float> range (0.0f, 1.0f);
    return range;
}

// The walker is copied under the lock and run after the lock is released, so a long walk holds up
// no one and a visitor may itself start another walk. With no walker set, nothing is visited.
void walkMainParameters (const MidiParam::MainParameterVisitor& visitor)
{
    MidiParam::MainParameterWalker walker;
    {
        std::lock_guard<std::mutex> lock (seamMutex);
        walker = mainParameterWalker;
    }
    if (walker)
        walker (visitor);
}

// The plain value a host value stands for, worked out as the central setter
// would store it: inverted, quantised, whole for integer parameters.
float plainForHostValue (const MidiParam& p, float hostValue)
{
    // Comparisons with NaN are false, so jlimit would let it through; it has to be replaced before
    // the limit.
    if (! std::isfinite (hostValue))
        hostValue = 0.0f;
    hostValue = juce::jlimit (0.0f, 1.0f, hostValue);
    const auto& range = p.getMaxRange();
    // With a linear range of 0 to 100, a host value of 0.25 gives 25, or 75 when the parameter is
    // inverted.
    float x = range.convertFrom0to1 (p.isInverted() ? 1.0f - hostValue : hostValue);
    if (auto* object = p.getValueObject())
    {
        x = object->quantise (x);
        if (object->integerFlag)
            x = std::round (x);
    }
    return range.snapToLegalValue (x);
}

// The copy constructor needs the name for its base class, before its own body runs, so the
// fallback is worked out here: the given name, then the other parameter's identifier, then
// "invalid".
juce::String nameForCopy (const juce::String& name, const MidiParam& other)
{
    if (name.isNotEmpty())
        return name;
    const auto otherId = other.getIdentifier().toString();
    return otherId.isNotEmpty() ? otherId : juce::String ("invalid");
}
} // namespace

//==============================================================================
bool MidiParam::sendsHostGesturesDirectly() { return sendHostGesturesDirectlyFlag.load(); }

// Chooses the gesture route from the host's name. For the one host named here, gestures are
// delivered from the message thread by deliverGestureToHost and closed by the timer.
void MidiParam::updateHostGestureMode()
{
    sendHostGesturesDirectlyFlag = HostEnvironment::getHostName() != "Bitwig Studio";
}

void MidiParam::setMainParameterWalker (MainParameterWalker walker)
{
    std::lock_guard<std::mutex> lock (seamMutex);
    mainParameterWalker = std::move (walker);
}

// Replaces the time source behind now(), and with it the wait in timerCallback. A null clock
// brings back JUCE's millisecond counter.
void MidiParam::setClock (Clock clock)
{
    clockOverride = clock;
}

juce::uint32 MidiParam::now()
{
    if (auto clock = clockOverride.load())
        return clock();
    return juce::Time::getMillisecondCounter();
}

//==============================================================================
MidiParam::MidiParam (const juce::String& name, juce::NormalisableRange<float> range)
    : juce::RangedAudioParameter (juce::ParameterID (name, 1), name),
      valueObject (new ParameterValueObject())
{
    setIdentifier (name);
    getValueObject()->setModeRange (ParameterValueObject::unquantisedMode, range, 0, true);
    stateTree.setProperty (valueKey, 0.0, nullptr); // later updates on the audio thread only overwrite it
    attach();
}

// The value object is shared, not copied, so both parameters hold one value from the start. linkTo
// then takes the description and display name and looks up the main parameter to forward to.
MidiParam::MidiParam (const juce::String& name, MidiParam& other)
    : juce::RangedAudioParameter (juce::ParameterID (nameForCopy (name, other), 1), nameForCopy (name, other)),
      valueObject (other.valueObject)
{
    setIdentifier (nameForCopy (name, other));
    stateTree.setProperty (valueKey, 0.0, nullptr);
    saveMode = other.saveMode;
    linkTo (&other, true, true);
    attach();
}

MidiParam::MidiParam (MidiParam& other)
    : MidiParam (juce::String(), other)
{
}

MidiParam::~MidiParam()
{
    // Clearing this first makes weak references to the parameter read null before any of its
    // members are taken down.
    masterReference.clear();
    stopTimer();
    // detach finds the value object through getValueObject, so it has to run before the pointers
    // below are dropped; otherwise the object would keep a listener that no longer exists.
    detach();
    valueCallback = nullptr;
    linkedMaster = nullptr;
    currentValueObject = nullptr;
    valueObject = nullptr;
    retiredValueObject = nullptr;
}

// Listens to three things: the object itself, its gesture flag and its enabled flag. detach must
// undo the same three, since setValueObject relies on the pair around a swap.
void MidiParam::attach()
{
    if (getValueObject() == nullptr)
        return;
    getValueObject()->addListener (this);
    getValueObject()->gestureValue.addListener (this);
    getValueObject()->enabledValue.addListener (this);
}

void MidiParam::detach()
{
    if (getValueObject() == nullptr)
        return;
    getValueObject()->removeListener (this);
    getValueObject()->gestureValue.removeListener (this);
    getValueObject()->enabledValue.removeListener (this);
}

//==============================================================================
MidiLearner* MidiParam::forwardTarget() const
{
    // A link to itself counts as no link. Without that check each forwarded call below would call
    // itself without end.
    auto* master = linkedMaster.get();
    return master != this ? master : nullptr;
}

// This and the mapping overrides that follow ask the linked main parameter first, so a linked copy
// uses its triggers and key instead of a second set. Without a link the parameter's own map in
// MidiLearner is used.
bool MidiParam::isMapped() const
{
    if (auto* master = forwardTarget()) return master->isMapped();
    return MidiLearner::isMapped();
}

bool MidiParam::isLearningKey() const
{
    if (auto* master = forwardTarget()) return master->isLearningKey();
    return MidiLearner::isLearningKey();
}

void MidiParam::setLearningKey (bool on)
{
    if (auto* master = forwardTarget()) return master->setLearningKey (on);
    MidiLearner::setLearningKey (on);
}

juce::KeyPress MidiParam::getMappedKey() const
{
    if (auto* master = forwardTarget()) return master->getMappedKey();
    return MidiLearner::getMappedKey();
}

void MidiParam::setMappedKey (const juce::KeyPress& key)
{
    if (auto* master = forwardTarget()) return master->setMappedKey (key);
    MidiLearner::setMappedKey (key);
}

const juce::OwnedArray<MidiMapEntry>& MidiParam::getMidiMap() const
{
    if (auto* master = forwardTarget()) return master->getMidiMap();
    return MidiLearner::getMidiMap();
}

void MidiParam::addMapEntry (const MidiMapEntry& entry)
{
    if (auto* master = forwardTarget()) return master->addMapEntry (entry);
    MidiLearner::addMapEntry (entry);
}

void MidiParam::clearMappings()
{
    if (auto* master = forwardTarget()) return master->clearMappings();
    MidiLearner::clearMappings();
}

// The cast cuts off the fraction: 0.5 gives 63, and only a full 1.0 gives 127.
int MidiParam::getValueAsMidi() const
{
    return (int) (getValue() * 127.0f);
}

// Applies one incoming MIDI value as a complete gesture. Switch styles first turn the value into a
// press or a release; a continuous parameter takes it as it is.
void MidiParam::handleMidiValue (float value, int key)
{
    if (getValueObject() == nullptr)
        return;

    // For a switch the strength of the press does not matter: a velocity of 0.3 becomes 1.
    if (controlStyle != continuous && value > 0.0f)
    {
        value = 1.0f;
    }
    else if (value == 0.0f && controlStyle == momentary)
    {
        // The triggers belong to the linked main parameter when there is one, so that is where
        // held ones are looked up. While one of them still holds 1, releasing another does not
        // turn the momentary switch off.
        auto* learner = forwardTarget() != nullptr ? forwardTarget() : static_cast<const MidiLearner*> (this);
        if (learner->entriesHoldValue (1.0f))
            return;
    }

    // A toggle changes on the press and ignores the release, or one tap would flip it twice. At a
    // plain value of 1 a press sets 0, and at 0 it sets 1.
    if (controlStyle == toggleSwitch)
    {
        if (value == 0.0f)
            return;
        value = getPlainValue() >= 0.5f ? 0.0f : 1.0f;
    }

    if (! (bool) getValueObject()->gestureValue.getValue())
    {
        // The host is told of the gesture before the value changes, so the change falls inside it.
        if (sendsHostGesturesDirectly() && isHosted())
            hostBeginGesture();
        getValueObject()->beginGesture();
    }
    setValueNormalised (value, true, key);
    endGesture();
}

//==============================================================================
void MidiParam::setValue (float newValue)
{
    // While the user is moving the parameter, values from the host are dropped, or playing
    // automation would pull the control out of the user's hand.
    if (getValueObject() != nullptr && (bool) getValueObject()->gestureValue.getValue())
        return;
    if (newValue == getValue())
        return;
    // With notify false the setter returns before it tells the host, so a change that came from
    // the host is not echoed back to it. valueCallback still runs.
    setValueNormalised (newValue, false);
}

float MidiParam::getDefaultValue() const
{
    return getValueObject() != nullptr ? getValueObject()->getDefaultValue() : 0.0f;
}

juce::String MidiParam::getName (int) const { return getHostName(); }

juce::String MidiParam::getLabel() const
{
    return getValueObject() != nullptr ? getValueObject()->getUnits() : juce::String();
}

// The order of the tests decides: a switch has 2 steps, an integer parameter counts both ends (0
// to 12 gives 13), and the quantised modes report a fixed number whatever their grid.
int MidiParam::getNumSteps() const
{
    if (isBoolean())
        return 2;
    if (getValueObject() == nullptr)
        return juce::AudioProcessor::getDefaultNumParameterSteps();

    const auto& range = getMaxRange();
    if (getValueObject()->integerFlag)
        return (int) (range.end - range.start) + 1;
    if (getValueObject()->getActiveMode() != ParameterValueObject::unquantisedMode)
        return 32767;
    // Counts the points, not the gaps: 0 to 1 with an interval of 0.25 gives 5.
    if (range.interval > 0.0f)
        return (int) ((range.end - range.start) / range.interval) + 1;
    return juce::AudioProcessor::getDefaultNumParameterSteps();
}

// A range that merely has an interval is not reported as discrete, although getNumSteps counts its
// steps.
bool MidiParam::isDiscrete() const
{
    return isBoolean()
        || (getValueObject() != nullptr && (getValueObject()->integerFlag
                                       || getValueObject()->getActiveMode() != ParameterValueObject::unquantisedMode));
}

// The range must be exactly 0 to 1 as well as integer, which is what makeSwitch sets up.
bool MidiParam::isBoolean() const
{
    if (getValueObject() == nullptr)
        return false;
    const auto& range = getMaxRange();
    return range.start == 0.0f && range.end == 1.0f && getValueObject()->integerFlag;
}

// Hosts see the same texts as the knob, units included, and may type any of
// them back, with or without units. Text that names no value keeps the value.
juce::String MidiParam::getText (float normalisedValue, int) const
{
    return ValueText::format (*this, plainForHostValue (*this, normalisedValue), textPrefix).trimEnd();
}

float MidiParam::getValueForText (const juce::String& text) const
{
    const auto plain = ValueText::parse (*this, text, textPrefix);
    if (! plain.has_value())
        return getValue();
    const float normalised = toNormalised (*plain);
    // The setter inverts what the host sends, so the answer is inverted beforehand. On an inverted
    // 0 to 100 parameter the text 75 gives 0.25, which the setter turns back into 75.
    return isInverted() ? 1.0f - normalised : normalised;
}

bool MidiParam::isOrientationInverted() const { return isInverted(); }
bool MidiParam::isAutomatable() const         { return true; }
bool MidiParam::isMetaParameter() const       { return metaFlag; }

juce::String MidiParam::getCurrentValueAsText() const
{
    return ValueText::format (*this, getPlainValue(), textPrefix).trimEnd();
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    return getMaxRange();
}

//==============================================================================
float MidiParam::toNormalised (float plain) const
{
    // Typed or computed values may lie outside the range or not be numbers at
    // all: they are limited to the range, never turned into -inf or NaN.
    const auto& range = getMaxRange();
    // NaN passes through jlimit unchanged, so it is replaced by the start of the range before the
    // limit.
    if (std::isnan (plain))
        plain = range.start;
    // Sorting the ends keeps the limits in order even for a range whose start is above its end.
    plain = juce::jlimit (juce::jmin (range.start, range.end), juce::jmax (range.start, range.end), plain);
    const float normalised = range.convertTo0to1 (range.snapToLegalValue (plain));
    // A range of zero width divides by zero in the conversion; the result is then not finite and
    // reads as 0.
    return std::isfinite (normalised) ? juce::jlimit (0.0f, 1.0f, normalised) : 0.0f;
}

float MidiParam::toPlain (float normalised) const
{
    // The reverse of toNormalised. A value that is not finite gives the start of the range, and
    // one outside 0 to 1 gives the nearest end, so callers may pass a setting plus modulation
    // without limiting it.
    const auto& range = getMaxRange();
    if (! std::isfinite (normalised))
        normalised = 0.0f;
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

float MidiParam::getPlainValueNormalised() const
{
    return getValueObject() != nullptr ? toNormalised (getPlainValue()) : 0.0f;
}

void MidiParam::setPlainValue (float plain)
{
    if (getValueObject() != nullptr)
        setValueNormalised (toNormalised (plain), true);
}

// Keeps two values apart: normalisedValue is the setting the user or host chose, and the object's
// plain value is that setting with modulation added. Modulation therefore never alters what is
// saved or sent to the host. The unnamed last argument has no effect here.
void MidiParam::setValueNormalised (float v, bool notify, int)
{
    auto* object = getValueObject();
    if (object == nullptr)
        return;

    // A repeated value is ignored, except the first time: exchange then returns false, so the call
    // goes on and gives the object its plain value. The flag is set only when the values are
    // equal, because && stops early otherwise.
    if (getValue() == v && object->initialised.exchange (true))
        return;

    // timerCallback measures its wait from this moment before it closes a delayed host gesture.
    lastSetTime = now();

    const float u = juce::jlimit (0.0f, 1.0f, isInverted() ? 1.0f - v : v);
    const auto& maxRange = object->getMaxRange();
    // The setting is quantised before it is stored. For an integer range of 0 to 10, an input of
    // 0.33 gives 3.3, is rounded to 3 and is kept as 0.3.
    float x = maxRange.convertFrom0to1 (u);
    x = object->quantise (x);
    if (object->integerFlag)
        x = std::round (x);

    // Different inputs can land on the same quantised setting, so the stored values are compared,
    // not the input. The host is not told when the setting stays put.
    const float before = getValue();
    object->normalisedValue = toNormalised (x);
    const bool normalisedChanged = getValue() != before;

    // With a range of 0 to 100, a setting of 0.5 and modulation of 0.2 give 70. A setting of 0.9
    // with 0.3 passes the top, and toPlain limits it to 100.
    float y = toPlain (object->normalisedValue + object->modulationSum);
    // The current range may be narrower than the maximum, so it limits the modulated value first.
    // Quantising may move the value again, which is why the maximum range is applied after it.
    y = object->getCurrentRange().snapToLegalValue (y);
    y = object->quantise (y);
    y = maxRange.snapToLegalValue (y);
    if (object->integerFlag)
        y = std::round (y);

    // When the plain value stays the same, the call ends here, with no tree write, callback or
    // notification.
    if (y == object->getPlainValue())
        return;

    object->setValue (y, notify);
    {
        // The tree itself is replaced by a load on its worker: even asking
        // whether it is valid needs the lock.
        const juce::SpinLock::ScopedTryLockType lock (stateTreeLock);
        // If a load holds the lock, this write is skipped instead of waited for, since the setter
        // may be running on the audio thread.
        if (lock.isLocked() && stateTree.isValid())
            stateTree.setProperty (valueKey, (double) getValue(), nullptr);
    }
    if (valueCallback)
        valueCallback();
    if (! notify)
        return;

    // The host gets the setting, not the modulated value, so modulation is not taken for
    // automation.
    if (normalisedChanged)
        notifyHostOfValue (getValue());
    sendChangeMessage();
}

const juce::NormalisableRange<float>& MidiParam::getCurrentRange() const
{
    return getValueObject() != nullptr ? getValueObject()->getCurrentRange() : emptyRange();
}

const juce::NormalisableRange<float>& MidiParam::getMaxRange() const
{
    return getValueObject() != nullptr ? getValueObject()->getMaxRange() : emptyRange();
}

void MidiParam::setRange (float min, float max)
{
    if (getValueObject() == nullptr)
        return;
    const auto& current = getCurrentRange();
    // Equal ends return early, so setting the same range again sends no change message.
    if (current.start == min && current.end == max)
        return;

    const auto& maxRange = getMaxRange();
    // A maximum still at 0 to 1, or one the new ends go beyond, is replaced along with the current
    // range. With a maximum of 0 to 100, asking for 20 to 80 narrows only the current range, while
    // 0 to 200 replaces both.
    if ((maxRange.start == 0.0f && maxRange.end == 1.0f) || min < maxRange.start || max > maxRange.end)
        getValueObject()->setCurrentAndMaxRange (min, max);
    getValueObject()->setCurrentRange (min, max);

    // The old value is brought inside the new ends: 90 becomes 80 when the range is now 20 to 80.
    const float limited = juce::jlimit (juce::jmin (min, max), juce::jmax (min, max), getPlainValue());
    setValueNormalised (toNormalised (limited), true);
    sendChangeMessage();
}

void MidiParam::setCurrentAndMaxRange (float min, float max)
{
    if (getValueObject() != nullptr)
        getValueObject()->setCurrentAndMaxRange (min, max);
}

void MidiParam::setModeRange (int mode, const juce::NormalisableRange<float>& range, int rootNote, bool rootSelectable)
{
    if (getValueObject() != nullptr)
        getValueObject()->setModeRange (mode, range, rootNote, rootSelectable);
}

void MidiParam::setSkew (float skew)
{
    if (getValueObject() == nullptr || getMaxRange().skew == skew)
        return;
    const float n = getValue();
    getValueObject()->setMaxRangeSkew (skew);
    setValueNormalised (n, true);
}

void MidiParam::setSkewForCentre (float centre)
{
    if (getValueObject() == nullptr)
        return;
    // This is a reference, so the skew is changed in place in the record of the active mode; the
    // other modes keep theirs.
    auto& range = getValueObject()->getModeRecord (getValueObject()->getActiveMode()).maxRange;
    // A centre on or outside the range's ends has no finite, positive skew.
    if (! (centre > range.start && centre < range.end))
        return;
    const float n = getValue();
    range.symmetricSkew = false;
    // Solves for the skew that puts the centre at proportion 0.5. For 0 to 100 with centre 25 this
    // is log 0.5 / log 0.25 = 0.5, and JUCE then maps 0.5 to 0.5 squared, or 25.
    range.skew = std::log (0.5f) / std::log ((centre - range.start) / (range.end - range.start));
    setValueNormalised (n, true);
}

// Turns a linear share of the range into the skewed proportion that the setter takes: with a skew
// of 0.5, a share of 0.25 becomes 0.5.
float MidiParam::skewProportion (float proportion) const
{
    float p = juce::jlimit (0.0f, 1.0f, proportion);
    const float skew = getMaxRange().skew;
    if (skew != 1.0f)
        p = std::pow (p, skew);
    return (std::isnan (p) || p < 0.0f) ? 0.0f : p;
}

void MidiParam::setDefaultValue (float value, bool normalised)
{
    if (getValueObject() != nullptr)
        getValueObject()->setDefaultValue (value, normalised);
}

void MidiParam::setUnits (const juce::String& text)
{
    if (getValueObject() == nullptr || text == getValueObject()->getUnits())
        return;
    // The unit "meas" belongs to the beat mode, so it is refused where that mode is not available.
    // readValueState makes the same test for saved units.
    if (text != "meas" || getValueObject()->getModeRecord (ParameterValueObject::beatMode).available)
        getValueObject()->setUnits (text);
}

juce::String MidiParam::getUnits() const { return getLabel(); }

void MidiParam::setBeatQuantise (int index) { if (getValueObject() != nullptr) getValueObject()->setBeatQuantise (index); }
void MidiParam::setPitchQuantise (int mask) { if (getValueObject() != nullptr) getValueObject()->setPitchQuantise (mask); }
void MidiParam::setPitchRoot (int note)     { if (getValueObject() != nullptr) getValueObject()->setPitchRoot (note); }

// Only records the offset. The plain value follows at the next setValueNormalised that goes
// through, or at the next settleModulation.
void MidiParam::setModulationSum (float modulation)
{
    if (getValueObject() != nullptr)
    {
        getValueObject()->modulationSum = modulation;
        ParameterValueObject::noteModulationWritten();
    }
}

// Recomputes the plain value from the unchanged setting plus the given sum, without telling the
// host or running valueCallback. Only the main instance also writes the shared modulationSum and
// shows it.
void MidiParam::settleModulation (float sum)
{
    if (getValueObject() == nullptr)
        return;
    auto& object = *getValueObject();
    if (mainInstanceFlag)
    {
        object.modulationSum = sum;
        // What the main processor's end-of-frame walk would show, shown now.
        if (object.publisher.load (std::memory_order_relaxed) != nullptr)
            object.publishModulation();
    }

    // A value whose modulation just stopped goes back to its own setting
    // rather than keeping the last modulated one.
    if (sum != 0.0f || object.settledModulation != 0.0f)
    {
        // With a range of 0 to 100 and a setting of 0.4, a sum of 0.25 gives 65. A later call with
        // 0 still gets here, because settledModulation is 0.25, and puts back 40; calls with 0
        // after that do nothing.
        float y = toPlain (juce::jlimit (0.0f, 1.0f, object.normalisedValue + sum));
        y = object.getCurrentRange().snapToLegalValue (y);
        y = object.quantise (y);
        if (object.integerFlag)
            y = std::round (y);
        object.setValue (y, false);
    }
    object.settledModulation = sum;
}

float MidiParam::getDisplayedModulation() const
{
    return getValueObject() != nullptr ? getValueObject()->displayedModulation.load() : 0.0f;
}

bool MidiParam::isModulated() const
{
    return getValueObject() != nullptr && (getValueObject()->modulationSum != 0.0f || getValueObject()->pendingModulation != 0.0f);
}

void MidiParam::setEnabled (bool on)
{
    if (getValueObject() == nullptr || (bool) getValueObject()->enabledValue.getValue() == on)
        return;
    getValueObject()->enabledValue = on;
    sendChangeMessage();
}

bool MidiParam::isEnabled() const
{
    // A value being moved counts as enabled for as long as the gesture lasts, even if its own flag
    // is off.
    return getValueObject() != nullptr
        && ((bool) getValueObject()->enabledValue.getValue() || (bool) getValueObject()->gestureValue.getValue());
}

bool MidiParam::isGestureActive() const
{
    return getValueObject() != nullptr && (bool) getValueObject()->gestureValue.getValue();
}

//==============================================================================
void MidiParam::beginGesture()
{
    // A second begin is ignored while a gesture is open, and endGesture likewise ignores an end
    // without a begin, so the host gets them in pairs.
    if (getValueObject() == nullptr || (bool) getValueObject()->gestureValue.getValue())
        return;
    if (sendsHostGesturesDirectly() && isHosted())
        hostBeginGesture();
    getValueObject()->beginGesture();
}

void MidiParam::endGesture()
{
    if (getValueObject() == nullptr || ! (bool) getValueObject()->gestureValue.getValue())
        return;
    // The host is told while gestureValue is still true, so a value it sends back from inside this
    // call is dropped by setValue.
    if (sendsHostGesturesDirectly() && isHosted())
        hostEndGesture();
    getValueObject()->gestureValue = false;
}

// A parameter reaches its host through its forwarder, or directly when it
// was handed to a JUCE processor itself.
void MidiParam::hostBeginGesture()
{
    if (hostParameter != nullptr)
        hostParameter->beginChangeGesture();
    else if (getParameterIndex() != -1)
        beginChangeGesture();
}

void MidiParam::hostEndGesture()
{
    if (hostParameter != nullptr)
        hostParameter->endChangeGesture();
    else if (getParameterIndex() != -1)
        endChangeGesture();
}

juce::uint64 MidiParam::getLastHostMove() const
{
    return hostParameter != nullptr ? hostParameter->getLastHostMove() : 0u;
}

void MidiParam::notifyHostOfValue (float normalised)
{
    // This JUCE call only informs the listeners; it does not call setValue, so the change does not
    // come back into the setter.
    sendValueChangedMessageToListeners (normalised);
    if (hostParameter != nullptr)
    {
        hostParameter->sendValueChangedMessageToListeners (normalised);
        hostParameter->noteValueKnownToHost (normalised);
    }
}

void MidiParam::valueChanged (juce::Value& value)
{
    if (getValueObject() == nullptr)
        return;
    // In direct mode the thread that began or ended the gesture has told the host already, so
    // sending it here would give the host a second copy.
    if (value.refersToSameSourceAs (getValueObject()->gestureValue))
    {
        // The Value reports on the message thread already.
        if (isHosted() && ! sendsHostGesturesDirectly())
            deliverGestureToHost();
    }
    else if (value.refersToSameSourceAs (getValueObject()->enabledValue))
    {
        sendChangeMessage();
    }
}

// hostGestureOpen records what the host has been told, while gestureValue holds what the user is
// doing. The two may differ for a while, because the end is not sent here but left to the timer.
void MidiParam::deliverGestureToHost()
{
    if ((bool) getValueObject()->gestureValue.getValue())
    {
        // A new gesture that starts during the wait stops the timer and carries on in the open
        // host gesture, so quick moves in a row reach the host as one.
        stopTimer();
        if (! hostGestureOpen)
        {
            hostBeginGesture();
            hostGestureOpen = true;
        }
        return;
    }

    // A gesture that began and ended before the message thread saw it still
    // reaches the host as a matched pair.
    if (! hostGestureOpen)
    {
        hostBeginGesture();
        hostGestureOpen = true;
    }
    // The timer looks every 10 ms, and timerCallback closes the gesture once the value has been
    // quiet for long enough.
    startTimer (10);
}

void MidiParam::timerCallback()
{
    if (getValueObject() != nullptr && (bool) getValueObject()->gestureValue.getValue())
    {
        stopTimer(); // a new gesture is running; its end restarts the timer
        return;
    }
    // The host's gesture stays open until 100 ms after the last set. If the value was set 95 ms
    // ago, this tick waits and a later one closes it.
    if (now() - lastSetTime < 100)
        return;
    stopTimer();
    if (hostGestureOpen)
    {
        // The flag is cleared before the host is called, so a call that leads back here does not
        // send a second end.
        hostGestureOpen = false;
        hostEndGesture();
    }
}

// Returns true when the key was used. While learning, a press becomes the mapped key and does not
// change the value; a release goes on to the normal matching.
bool MidiParam::handleKeyTrigger (const juce::KeyPress& key, bool pressed)
{
    if (isLearningKey() && pressed)
    {
        setMappedKey (key);
        showNotification ("Mapped Key: " + key.getTextDescription());
        return true;
    }

    const auto mapped = getMappedKey();
    // Key code 0 means that no key is mapped.
    if (mapped.getKeyCode() == 0)
        return false;
    // A key mapped without modifiers also fires when some are held: with A mapped, Shift+A works
    // too. A key mapped with modifiers needs the exact combination.
    const bool matches = key == mapped
                      || (mapped.getModifiers() == juce::ModifierKeys() && key.getKeyCode() == mapped.getKeyCode());
    if (! matches)
        return false;

    // A press goes to one end and a release to the other, for a continuous parameter as well. Only
    // the toggle style keeps its state on release.
    float target = pressed ? 1.0f : 0.0f;
    if (controlStyle == toggleSwitch)
    {
        // The release is still reported as used, so the caller does not take half of a key stroke
        // for its own.
        if (! pressed)
            return true;
        target = getPlainValue() >= 0.5f ? 0.0f : 1.0f;
    }
    beginGesture();
    setValueNormalised (target, true);
    endGesture();
    return true;
}

//==============================================================================
void MidiParam::linkTo (MidiParam* source, bool takeName, bool)
{
    // With a source, the parameter joins the source's value object. Without one it gets a fresh
    // object, disabled and unnamed, so unlinking does not leave it without a value.
    if (source != nullptr)
    {
        description = source->description;
        if (takeName)
            setName (source->getDisplayName(), false);
        setValueObject (source->getValueObject());
        auto* object = source->getValueObject();
        // Both parameters share the object by now, so this changes something only when the value
        // is disabled but a gesture is active on it; the value then becomes enabled.
        setEnabled (object != nullptr
                    && ((bool) object->enabledValue.getValue() || (bool) object->gestureValue.getValue()));
    }
    else
    {
        setValueObject (new ParameterValueObject());
        setEnabled (false);
        setName ({}, false);
    }
    sendChangeMessage();
}

void MidiParam::setValueObject (ParameterValueObject* newObject)
{
    // The listeners must come off while the old object is still current, because detach works on
    // whatever getValueObject returns.
    detach();
    if (newObject != getValueObject())
    {
        // The replaced object stays alive until the next swap, so that a block
        // still reading it on the audio thread finishes with valid memory.
        retiredValueObject = valueObject;
        // Published by its processor's walk only while it still holds it.
        if (retiredValueObject != nullptr)
            retiredValueObject->publisher.store (nullptr, std::memory_order_relaxed);
        // The owning pointer is set first and the atomic one published after it with release
        // order, so a thread that picks up the new pointer with acquire order finds a finished
        // object that is already owned.
        valueObject = newObject;
        currentValueObject.store (newObject, std::memory_order_release);
        ParameterValueObject::noteModulationWritten();
    }
    // This runs for an unchanged object too, because detach above has removed its listeners.
    attach();
    sendChangeMessage();
    // The main parameter to forward to is found by comparing value objects, so the link is looked
    // up after the swap.
    updateMasterLink();
}

bool MidiParam::isMainProcessorParameter() const
{
    bool found = false;
    walkMainParameters ([&] (MidiParam& p)
                        {
                            // found is overwritten at each visit, so the walk has to stop at the
                            // first hit or the next parameter would reset it. Returning false asks
                            // for that.
                            found = &p == this;
                            return ! found;
                        });
    return found;
}

void MidiParam::updateMasterLink()
{
    // One walk answers both questions: whether this is a main processor's
    // parameter, and which main parameter (the first in walk order) fronts
    // the same value. Links are made by the hundred in a voice rebuild or a
    // restore, and each walk visits every main parameter.
    auto* object = getValueObject();
    bool isMain = false;
    MidiParam* sharer = nullptr;
    walkMainParameters ([&] (MidiParam& p)
                        {
                            if (&p == this)
                                isMain = true;
                            else if (sharer == nullptr && object != nullptr && p.getValueObject() == object)
                                sharer = &p;
                            // Once this parameter itself turns up the walk can stop. sharer may
                            // then be incomplete, but the main branch below does not use it.
                            return ! isMain;
                        });

    if (isMain)
    {
        // A main parameter gets no new link here. An existing one is kept only while that
        // parameter still fronts the same value object.
        auto* master = linkedMaster.get();
        if (master == nullptr || master->getValueObject() != object)
            linkedMaster = nullptr;
        return;
    }
    // This also clears an old link when no main parameter shares the value, so the parameter goes
    // back to its own map.
    linkedMaster = sharer;
}

void MidiParam::valueObjectChanged (ParameterValueObject& object)
{
    // A late message from an object that has since been replaced is ignored.
    if (&object == getValueObject())
        sendChangeMessage();
}

//==============================================================================
void MidiParam::setChoices (const juce::StringArray& names, bool numeric)
{
    stepNames = names;
    numericStepNames = numeric;
}

int MidiParam::getStepIndex (float normalised) const
{
    const int n = stepNames.size();
    if (n <= 1)
        return 0;
    // The cast rounds down: with 5 names, 0.6 gives 2.4 and so index 2, and the last index is
    // reached only at 1.0.
    return juce::jlimit (0, n - 1, (int) ((float) (n - 1) * juce::jlimit (0.0f, 1.0f, normalised)));
}

float MidiParam::getStepPosition (int stepIndex) const
{
    const int n = stepNames.size();
    if (n <= 1)
        return 0.0f; // one step has no width to divide
    // With 5 names, index 2 stands at 0.5. An index outside the list ends up at 0 or 1.
    return juce::jlimit (0.0f, 1.0f, (float) stepIndex / (float) (n - 1));
}

void MidiParam::makeSwitch (int style)
{
    controlStyle = style + 1;
    setCurrentAndMaxRange (0.0f, 1.0f);
    setRange (0.0f, 1.0f);
    if (getValueObject() != nullptr)
    {
        // Together with the range of 0 to 1 this makes isBoolean true, and the setter rounds each
        // value to 0 or 1.
        getValueObject()->integerFlag = true;
        getValueObject()->switchFlag = true;
    }
}

//==============================================================================
namespace
{
// Made once, like valueKey: a state holds these for every parameter, and
// naming each from text per save or load costs a string-pool lookup apiece.
const juce::Identifier unqCurrentMinKey { "UnQ_Prop_CurrentRange_min" }, unqCurrentMaxKey { "UnQ_Prop_CurrentRange_max" },
                       unqMaxMinKey { "UnQ_Prop_MaxRange_min" }, unqMaxMaxKey { "UnQ_Prop_MaxRange_max" },
                       beatCurrentMinKey { "Beat_Prop_CurrentRange_min" }, beatCurrentMaxKey { "Beat_Prop_CurrentRange_max" },
                       pitchCurrentMinKey { "Pitch_Prop_CurrentRange_min" }, pitchCurrentMaxKey { "Pitch_Prop_CurrentRange_max" },
                       beatIndexKey { "QIndex" }, pitchMaskKey { "pitch_QIndex" }, unitsKey { "units" }, automatorKey { "Automator" };

// A parameter without a name is filed under "invalid", since a tree child needs a type name that
// is not empty.
juce::Identifier stateKey (const juce::Identifier& identifier)
{
    return identifier.isNull() || identifier.toString().isEmpty() ? juce::Identifier ("invalid") : identifier;
}

// A saved number as a float; the fallback when it is missing, not a number
// or beyond a float's range (a damaged or hostile state).
float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    // Read as a double first, so that a number such as 1e300 is noticed before the cast, which is
    // undefined for values a float cannot hold.
    const auto value = (double) tree.getProperty (key, (double) fallback);
    return std::isfinite (value) && std::abs (value) <= (double) std::numeric_limits<float>::max() ? (float) value
                                                                                                : fallback;
}

// Hosts convert values with these ranges while a load reads them: a field is
// written only when it changes, so a state that keeps a range (the usual
// case) leaves what they read alone.
void setRangeFields (juce::NormalisableRange<float>& range, float start, float end,
                     const juce::NormalisableRange<float>& shape)
{
    if (range.start != start)                       range.start = start;
    if (range.end != end)                           range.end = end;
    if (range.skew != shape.skew)                   range.skew = shape.skew;
    if (range.interval != shape.interval)           range.interval = shape.interval;
    if (range.symmetricSkew != shape.symmetricSkew) range.symmetricSkew = shape.symmetricSkew;
}

// Saved ends that do not make a range (reversed, empty or unreadable) leave
// the range as it was: every value of the parameter is mapped through it.
void readRangeEnds (juce::NormalisableRange<float>& range, const juce::ValueTree& tree,
                    const juce::Identifier& minKey, const juce::Identifier& maxKey)
{
    // A missing end keeps the present one: with a range of 0 to 100 and only a minimum of 20
    // saved, the result is 20 to 100.
    const float start = readFloat (tree, minKey, range.start);
    const float end = readFloat (tree, maxKey, range.end);
    if (start < end)
        setRangeFields (range, start, end, range);
}

// The range reset to another (the maximum), then given the saved ends when
// they make a range.
void readRangeEnds (juce::NormalisableRange<float>& range, const juce::NormalisableRange<float>& base,
                    const juce::ValueTree& tree, const juce::Identifier& minKey, const juce::Identifier& maxKey)
{
    // Here a missing end means the end of the base range, which is why writeRangeIfNarrowed can
    // leave out ends equal to the maximum.
    const float start = readFloat (tree, minKey, base.start);
    const float end = readFloat (tree, maxKey, base.end);
    if (start < end)
        setRangeFields (range, start, end, base);
    else
        setRangeFields (range, base.start, base.end, base);
}

void writeRangeIfNarrowed (juce::ValueTree& tree, const ParameterValueObject::ModeRecord& record,
                           const juce::Identifier& minKey, const juce::Identifier& maxKey)
{
    if (record.currentRange.start != record.maxRange.start)
        tree.setProperty (minKey, (double) record.currentRange.start, nullptr);
    if (record.currentRange.end != record.maxRange.end)
        tree.setProperty (maxKey, (double) record.currentRange.end, nullptr);
}

// The innermost ValuesKept scope on this thread. Being thread_local, a scope opened by one load
// does not affect a load on another thread.
thread_local MidiParam::ValuesKept* valuesKeptHere = nullptr;

// A load on a thread that JUCE did not start finds no current thread and counts as not cancelled.
bool loadIsCancelled()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}
// A whole-number property of a saved state: a damaged one may hold any
// double (1e171, NaN), which has no int; those read as the default.
int wholeProperty (const juce::ValueTree& tree, const juce::Identifier& key, int defaultValue)
{
    const double x = tree.getProperty (key, defaultValue);
    if (! std::isfinite (x) || x < (double) std::numeric_limits<int>::min() || x > (double) std::numeric_limits<int>::max())
        return defaultValue;
    return (int) x;
}
} // namespace

void MidiParam::writeValueState (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;
    // A ValueTree passed by value still refers to the same data, so what is written to this child
    // appears in the caller's tree.
    auto child = tree.getOrCreateChildWithName (stateKey (getIdentifier()), nullptr);

    if (auto* object = getValueObject())
    {
        const auto& free = object->getModeRecord (ParameterValueObject::unquantisedMode);
        child.setProperty (unqCurrentMinKey, (double) free.currentRange.start, nullptr);
        child.setProperty (unqCurrentMaxKey, (double) free.currentRange.end, nullptr);
        child.setProperty (unqMaxMinKey, (double) free.maxRange.start, nullptr);
        child.setProperty (unqMaxMaxKey, (double) free.maxRange.end, nullptr);
        writeRangeIfNarrowed (child, object->getModeRecord (ParameterValueObject::beatMode),
                              beatCurrentMinKey, beatCurrentMaxKey);
        writeRangeIfNarrowed (child, object->getModeRecord (ParameterValueObject::pitchMode),
                              pitchCurrentMinKey, pitchCurrentMaxKey);
    }
    child.setProperty (unitsKey, getLabel(), nullptr);
    child.setProperty (beatIndexKey, getValueObject() != nullptr ? getValueObject()->getBeatQuantiseIndex() : 0, nullptr);
    child.setProperty (pitchMaskKey, getValueObject() != nullptr ? getValueObject()->getPitchScaleMask() : 1, nullptr);
    // Saves the setting, not the modulated value: a setting of 50 that modulation has moved to 70
    // is stored as 50.
    child.setProperty (valueKey, (double) toPlain (getValue()), nullptr);
    child.getOrCreateChildWithName (automatorKey, nullptr);
}

MidiParam::ValuesKept::ValuesKept (juce::Array<const ParameterValueObject*> kept)
    : objects (std::move (kept)), outer (valuesKeptHere)
{
    // Scopes form a chain through outer, which the destructor unwinds. They must therefore end in
    // reverse order on the thread that made them, as local variables do.
    valuesKeptHere = this;
}

MidiParam::ValuesKept::~ValuesKept()
{
    valuesKeptHere = outer;
}

bool MidiParam::ValuesKept::keeps (const ParameterValueObject* object)
{
    // Nested scopes add up: a value kept by an outer scope stays kept inside an inner one.
    for (auto* kept = valuesKeptHere; kept != nullptr; kept = kept->outer)
        if (kept->objects.contains (object))
            return true;
    return false;
}

// Restores modulation, ranges, quantising, units and value, in that order. The value comes last
// because each of the earlier steps changes how it is converted or rounded.
void MidiParam::readValueState (juce::ValueTree tree)
{
    if (! tree.isValid() || isMetaParameter() || loadIsCancelled() || getValueObject() == nullptr)
        return;

    // A missing record is created empty. It then has no "value" property, so the parameter takes
    // the default path below.
    auto child = tree.getOrCreateChildWithName (stateKey (getIdentifier()), nullptr);
    {
        // A loaded "value" may be text (from XML); stored as a number, later
        // updates only overwrite it and never free memory.
        const juce::SpinLock::ScopedLockType lock (stateTreeLock);
        // A copy is kept, so later value writes from the setter do not change the tree being
        // loaded.
        stateTree = child.createCopy();
        stateTree.setProperty (valueKey, (double) stateTree.getProperty (valueKey, 0.0), nullptr);
    }

    auto& object = *getValueObject();
    object.displayedModulation.store (0.0f);
    // The old offset is cleared before a value is set, or the setter would add it to the loaded
    // one.
    object.modulationSum = 0.0f;
    ParameterValueObject::noteModulationWritten();
    object.clearModulation();

    // Keeping concerns the value alone: when the record holds a value, its ranges, quantising and
    // units are still loaded for a kept object.
    const bool valueKept = ValuesKept::keeps (&object);
    if (! child.hasProperty (valueKey))
    {
        if (valueKept)
            return;
        // Defaults are kept as linear proportions of the range; the setter
        // takes a skewed one.
        float d = getDefaultValue();
        const float skew = getMaxRange().skew;
        // With a skew of 0.5, a default of 0.25 becomes 0.5. Zero is handled apart, because pow
        // would not give 0 for a skew of zero or below.
        if (skew != 1.0f)
            d = d == 0.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, std::pow (d, skew));
        setValueNormalised (d, true);
        return;
    }

    setEnabled (true);

    if (! loadIsCancelled())
    {
        auto& free = object.getModeRecord (ParameterValueObject::unquantisedMode);
        auto& beat = object.getModeRecord (ParameterValueObject::beatMode);
        auto& pitch = object.getModeRecord (ParameterValueObject::pitchMode);

        // In save mode 2 the maximum range stays as the program set it, and only the current range
        // is read.
        if (saveMode != 2)
            readRangeEnds (free.maxRange, child, unqMaxMinKey, unqMaxMaxKey);
        // The current range starts from the maximum, so the maximum has to be read before it.
        readRangeEnds (free.currentRange, free.maxRange, child, unqCurrentMinKey, unqCurrentMaxKey);
        readRangeEnds (beat.currentRange, beat.maxRange, child, beatCurrentMinKey, beatCurrentMaxKey);
        readRangeEnds (pitch.currentRange, pitch.maxRange, child, pitchCurrentMinKey, pitchCurrentMaxKey);

        int beatIndex = wholeProperty (child, beatIndexKey, 0);
        const int scaleMask = wholeProperty (child, pitchMaskKey, 1);

        // Mix and pan parameters always come back in their fixed ranges.
        const auto name = getHostName();
        if (object.getUnits() == "%" && name.contains ("Mix"))
        {
            object.setCurrentAndMaxRange (0.0f, 100.0f);
            beatIndex = 0;
        }
        if (name.equalsIgnoreCase ("Pan"))
        {
            object.setCurrentAndMaxRange (-100.0f, 100.0f);
            beatIndex = 0;
        }

        // Available modes are set only when the index differs, so a state that keeps the mode does
        // not enter it again and disturb the ranges just read.
        if (beat.available && beatIndex != object.getBeatQuantiseIndex())
            object.setBeatQuantise (beatIndex);
        if (pitch.available && scaleMask != object.getPitchScaleMask())
        {
            // Entering the pitch mode widens its current range; the saved one wins.
            object.setPitchQuantise (scaleMask);
            readRangeEnds (pitch.currentRange, child, pitchCurrentMinKey, pitchCurrentMaxKey);
        }

        const auto units = child.getProperty (unitsKey, object.getUnits()).toString();
        if (units != object.getUnits() && (units != "meas" || beat.available))
            object.setUnits (units);

        if (! (free.currentRange.start < free.currentRange.end))
            object.resetCurrentRange();
    }

    // The saved value is plain, so it is converted only now that its range is in place: 50 is 0.25
    // in a range of 0 to 200 but 0.5 in 0 to 100. An unreadable value falls back to the present
    // one.
    if (! valueKept)
        setValueNormalised (toNormalised (readFloat (child, valueKey, getPlainValue())), false);
    sendChangeMessage();
}

void MidiParam::saveSettings (juce::ValueTree settings) const
{
    if (! settings.isValid())
        return;
    auto child = settings.getOrCreateChildWithName (stateKey (getIdentifier()), nullptr);
    child.setProperty ("inverted", isInverted(), nullptr);
    // The value state goes into a child of the same name inside this record. loadSettings passes
    // the same record to readValueState, which looks one level down as well.
    if (saveMode == 1 || saveMode == 2)
        writeValueState (child);
}

void MidiParam::loadSettings (juce::ValueTree settings)
{
    if (! settings.isValid())
        return;
    // The record is created if missing, so loadMidiMap has a node in the settings tree to bind to.
    auto child = settings.getOrCreateChildWithName (stateKey (getIdentifier()), nullptr);
    loadMidiMap (child);
    // The flag is set before the value is read, because setValueNormalised depends on it.
    setInvertedFlag ((bool) child.getProperty ("inverted", false));
    if (saveMode == 1 || saveMode == 2)
        readValueState (child);
}
