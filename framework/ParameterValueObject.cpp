/*
 * Stores a parameter's plain value, snaps values to beat or pitch steps, and turns audio-rate
 * modulation into one output value per sample. Choosing a quantiser also chooses the active mode,
 * whose record the range calls then use, and limits the stored value to that mode's range. Stored
 * values pass through one routine that stamps them, and listeners may then be told at once or
 * through the async updater. Audio rate must be switched on first; each block then prepares the
 * input row, lets writers add to it and computes the output once. Marks of how far each row was
 * written keep later clearing short.
 */
#include "framework/ParameterValueObject.h"

#include "framework/ZeroRowPool.h"

#include <atomic>
#include <cmath>

namespace
{
// The enabled and gesture flags are set on the message thread and by load
// workers, and the audio thread reads them: a flag is one atomic, never a
// var that another thread may be copying. Listeners still hear of a change
// on the message thread.
class AtomicFlagSource final : public juce::Value::ValueSource
{
public:
    explicit AtomicFlagSource (bool initial) : flag (initial) {}

    juce::var getValue() const override { return flag.load(); }

    void setValue (const juce::var& newValue) override
    {
        // The exchange returns the old flag in the same step that sets the new one, so setting a
        // flag to what it already holds sends no message.
        if (flag.exchange ((bool) newValue) != (bool) newValue)
            sendChangeMessage (false);
    }

private:
    std::atomic<bool> flag;
};

constexpr float zeroThreshold = 1.0e-8f;

// Nearest on a logarithmic scale, so the border between 2 and 4 lies at about 2.83: 2.8 gives 2
// and 3 gives 4. Zero is caught first because it has no logarithm.
double nearestPowerOfTwo (double x)
{
    return x > 0.0 ? std::pow (2.0, std::round (std::log2 (x))) : 0.0;
}

float finiteOrZero (float value)
{
    return std::isfinite (value) ? value : 0.0f;
}

// Hosts convert values with the ranges while a load or restore sets them:
// an end is written only when it changes, so setting a range again (each
// restore does) leaves what they read alone.
void setEnds (juce::NormalisableRange<float>& range, float start, float end)
{
    if (range.start != start) range.start = start;
    if (range.end != end)     range.end = end;
}
} // namespace

// The rules work on the magnitude, and the sign is put back at the end. Magnitudes below 1/256
// count as zero, which a rule may still move: rule 11 turns 0 into 1.
double snapToDivision (double value, int index)
{
    const double sign = value < 0.0 ? -1.0 : 1.0;
    double x = std::abs (value);
    if (x > 0.0 && x < 1.0 / 256.0)
        x = 0.0;

    // Beyond this every double is a whole number already, and the integer
    // rules below could not hold it.
    constexpr double integerLimit = 1.0e15;
    if (x >= integerLimit && index >= 6 && index <= 11)
        return sign * x;

    double c = value;
    switch (index)
    {
        case 2:
        case 4:
        {
            // d becomes the straight length whose dotted or triplet form is wanted. For 1.2 the
            // nearest power is 1; 1.2 exceeds 1.1, so d doubles to 2 and the result is 1.5 dotted
            // or 1.333 triplet. Without the doubling, a triplet of 0.667 would find d = 0.5 and be
            // snapped to 0.333.
            double d = nearestPowerOfTwo (x);
            if (x > 1.1 * d)
                d *= 2.0;
            c = index == 2 ? 0.75 * d : 2.0 * d / 3.0;
            break;
        }
        case 3:
            c = nearestPowerOfTwo (x);
            break;
        case 5:
        {
            double d = nearestPowerOfTwo (x);
            if (x >= 1.1 * d)
                d *= 2.0;
            // For ordinary lengths x is now at least 0.55 d, so just zero takes the first branch
            // and stays zero. With d = 1, 0.6 becomes the triplet 0.667, 0.72 the dotted 0.75 and
            // 0.9 the straight 1.
            if (x <= 0.52 * d)      c = x;
            else if (x <= 0.68 * d) c = 2.0 * d / 3.0;
            else if (x <= 0.8 * d)  c = 0.75 * d;
            else                    c = d;
            break;
        }
        case 6:
        case 9:
            c = std::round (x);
            break;
        case 7:
        {
            // Goes to the next even number above the whole part: 3 gives 4, and 4 gives 6.
            const auto n = (long long) x;
            c = (double) (n - n % 2 + 2);
            break;
        }
        case 8:
        {
            const auto n = (long long) x;
            // Unlike rule 7, an even whole number stays: 3 and 4 both give 4. For x = 0 this is
            // -1, whose remainder is negative in C++, hence the +2 before the second modulo.
            const auto below = (long long) (x - 1.0);
            const auto parity = ((below % 2) + 2) % 2;
            c = (double) (n - parity + 1);
            break;
        }
        case 10:
            // Zero has no reciprocal; it stays zero rather than becoming infinite.
            c = x > 1.0 ? std::round (x) : (x > 0.0 ? std::round (1.0 / x) : 0.0);
            break;
        case 11:
        {
            const auto n = (long long) x;
            // The integer division drops to a multiple of five: 4 gives 1, 7 gives 6 and 10 gives
            // 11.
            c = (double) ((n / 5) * 5 + 1);
            break;
        }
        default:
            break;
    }
    return sign * c;
}

ParameterValueObject::ParameterValueObject()
{
    pitch.maxRange = pitch.currentRange = juce::NormalisableRange<float> (-24.0f, 24.0f);
    pitch.units = "semis";
    unquantised.maxRange = unquantised.currentRange = juce::NormalisableRange<float> (0.0f, 1.0f);
    unquantised.available = true;
    beat.maxRange = beat.currentRange = juce::NormalisableRange<float> (0.015625f, 4.0f);
    beat.units = "meas";
    // Both values get an atomic source in place of the plain var they are declared with.
    gestureValue.referTo (juce::Value (new AtomicFlagSource (false)));
    enabledValue.referTo (juce::Value (new AtomicFlagSource (true)));
}

ParameterValueObject::~ParameterValueObject()
{
    // A pending asynchronous notification must not reach an object that is being destroyed.
    cancelPendingUpdate();
    auto& pool = ZeroRowPool::forLength (audioRateSize);
    pool.giveBack (audioRateInput, false);
    pool.giveBack (audioRateOutput, false);
}

ParameterValueObject::PerSampleRow::PerSampleRow()
    : values (ZeroRowPool::forLength (audioRateSize).take().data)
{
}

ParameterValueObject::PerSampleRow::~PerSampleRow()
{
    ZeroRowPool::forLength (audioRateSize).giveBack (values, zeroed && ! used);
}

ParameterValueObject::ModeRecord& ParameterValueObject::getModeRecord (int mode)
{
    // An unknown mode number falls back to the unquantised record, so the reference is valid for
    // every input.
    return mode == beatMode ? beat : (mode == pitchMode ? pitch : unquantised);
}

const ParameterValueObject::ModeRecord& ParameterValueObject::getModeRecord (int mode) const
{
    return mode == beatMode ? beat : (mode == pitchMode ? pitch : unquantised);
}

ParameterValueObject::ModeRecord& ParameterValueObject::activeRecord()             { return getModeRecord (activeMode); }
const ParameterValueObject::ModeRecord& ParameterValueObject::activeRecord() const { return getModeRecord (activeMode); }

void ParameterValueObject::setCurrentAndMaxRange (float start, float end)
{
    auto& record = activeRecord();
    // Only the two ends are written: skew and interval stay as they were, and the plain value is
    // not limited here.
    setEnds (record.maxRange, start, end);
    setEnds (record.currentRange, start, end);
}

void ParameterValueObject::setCurrentRange (float start, float end)
{
    setEnds (activeRecord().currentRange, start, end);
}

void ParameterValueObject::setMaxRangeSkew (float skew)
{
    activeRecord().maxRange.skew = skew;
}

void ParameterValueObject::resetCurrentRange()
{
    auto& record = activeRecord();
    record.currentRange = record.maxRange;
}

// Replaces both ranges of the named mode without switching to it. The root arguments matter for
// the pitch mode alone, and an unknown mode changes nothing.
void ParameterValueObject::setModeRange (int mode, const juce::NormalisableRange<float>& range,
                                         int rootNote, bool rootSelectable)
{
    switch (mode)
    {
        case unquantisedMode:
            unquantised.maxRange = unquantised.currentRange = range;
            break;
        case beatMode:
            beat.available = true;
            beat.units = "meas";
            beat.maxRange = beat.currentRange = range;
            break;
        case pitchMode:
            pitch.available = true;
            pitch.units = "semis";
            pitch.maxRange = pitch.currentRange = range;
            pitch.rootNote = rootNote;
            pitch.rootSelectable = rootSelectable;
            break;
        default:
            break;
    }
}

void ParameterValueObject::setUnits (const juce::String& text)
{
    if (units != text)
    {
        units = text;
        unquantised.units = text;
        // Kept in step with the text, which must match exactly; anything else counts as
        // otherUnits.
        unitsKind.store (text == "ms" ? millisecondUnits : text == "meas" ? measureUnits
                       : text == "dB" ? decibelUnits : text == "%" ? percentUnits : otherUnits,
                         std::memory_order_relaxed);
    }
}

float ParameterValueObject::getDefaultValue() const
{
    // The beat quantiser is asked before the pitch mask, in the same order as in setDefaultValue
    // and quantise. A mask of 1 means no pitch quantising.
    if (beatQuantiseIndex != 0)
        return beat.defaultValue;
    return pitchScaleMask == 1 ? unquantised.defaultValue : pitch.defaultValue;
}

void ParameterValueObject::setDefaultValue (float value, bool normalised)
{
    if (! normalised)
    {
        // Defaults are held as a linear share of the maximum range: 12 in -24 to 24 is 36 / 48 =
        // 0.75. A range without width gives 0 instead of a division by zero.
        const auto& range = getMaxRange();
        const float width = range.end - range.start;
        value = width != 0.0f ? (value - range.start) / width : 0.0f;
    }

    if (beatQuantiseIndex != 0)
        beat.defaultValue = value;
    else if (pitchScaleMask == 1)
        unquantised.defaultValue = value;
    else
        pitch.defaultValue = value;
}

void ParameterValueObject::storePlainValue (float plain)
{
    // Ties the value to the gesture count at the time it was stored. Values within the tiny
    // threshold around zero are stored as exactly 0.
    gestureStamp = gestureCounter.load();
    if (plain >= -zeroThreshold && plain <= zeroThreshold)
        plain = 0.0f;
    plainValue = plain;
    lastChangeTime = juce::Time::getMillisecondCounter();
}

// Called after a quantiser switch, since the new mode may have a narrower range: 7 becomes 4 when
// the beat range ends at 4. Listeners are told only if the value moved.
void ParameterValueObject::limitToCurrentRange()
{
    const auto& range = getCurrentRange();
    const float hi = juce::jmax (range.start, range.end);
    const float current = plainValue;
    const float limited = current < range.start ? range.start : juce::jmin (hi, current);
    if (limited != current)
    {
        storePlainValue (limited);
        notifyListeners (true);
    }
}

void ParameterValueObject::setBeatQuantise (int index)
{
    // The whole-number rules only raise a flag; quantiser, mode, units and value stay untouched.
    if (index == 6 || index == 9)
    {
        integerFlag = true;
        return;
    }

    beatQuantiseIndex = index;
    if (index != 0)
    {
        activeMode = beatMode;
        // Written only when they change: a repeated call (each voice
        // rebuild makes one) leaves what readers may be reading alone.
        if (! beat.available)
            beat.available = true;
        // Beat and pitch quantising exclude each other, so the pitch mask goes back to its neutral
        // 1.
        pitchScaleMask = 1;
        if (beat.units != "meas")
            beat.units = "meas";
        setUnits ("meas");
    }
    else
    {
        activeMode = unquantisedMode;
        setUnits (unquantised.units);
    }
    limitToCurrentRange();
}

void ParameterValueObject::setPitchQuantise (int mask)
{
    pitchScaleMask = mask;
    if (mask == 1)
    {
        activeMode = unquantisedMode;
        setUnits (unquantised.units);
    }
    else
    {
        if (! pitch.available)
            pitch.available = true;
        activeMode = pitchMode;
        if (pitch.units != "semis")
            pitch.units = "semis";
        setUnits ("semis");
        setEnds (pitch.currentRange, pitch.maxRange.start, pitch.maxRange.end);
        // quantise and the defaults look at the beat index first, so a leftover index would hide
        // the pitch scale.
        beatQuantiseIndex = 0;
    }
    limitToCurrentRange();
}

float ParameterValueObject::quantise (float x) const
{
    if (beatQuantiseIndex != 0)
        return (float) snapToDivision (x, beatQuantiseIndex);

    const int mask = pitchScaleMask;
    // Apart from the neutral mask, this keeps out values that could not be converted to a whole
    // number below.
    if (mask <= 1 || ! std::isfinite (x) || std::abs (x) > 1.0e9f)
        return x;

    // The root is moved down whole octaves until it lies at or below x.
    double root = pitch.rootNote;
    // Root 60 with x = 5 moves down five octaves to 0.
    if (root > x)
        root -= 12.0 * std::ceil ((root - x) / 12.0);

    const auto d = (long long) x;
    // e is the step above the root, and the search takes the first mask bit at or above it. With
    // root 0 and bits 0, 4 and 7 set, 5.3 has e = 5, finds 7 and returns 7.
    const int e = (int) (((d - (long long) root) % 12 + 12) % 12);
    int f = -1;
    for (int bit = e; bit < 31 && f < 0; ++bit)
        if ((mask >> bit) & 1)
            f = bit;
    // Nothing was set from e upwards, so the lowest bit is used one octave higher: with the same
    // mask, 8 finds bit 0 as 12 and returns 12.
    if (f < 0)
        for (int bit = 0; bit < 31 && f < 0; ++bit)
            if ((mask >> bit) & 1)
                f = bit + 12;
    return (float) (d + f - e);
}

// The value is neither limited nor quantised here. An equal value returns early, leaving the
// gesture stamp and change time as they were.
void ParameterValueObject::setValue (float plain, bool notify)
{
    if (plain == plainValue)
        return;
    storePlainValue (plain);
    if (notify)
        notifyListeners (true);
}

void ParameterValueObject::beginGesture()
{
    // Counted up first, so values stored from now on carry the new gesture's number.
    ++gestureCounter;
    gestureValue = true;
}

void ParameterValueObject::addListener (Listener* listener)
{
    // Listeners are held as plain pointers and not owned: each must be removed before it dies. A
    // second registration has no effect.
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void ParameterValueObject::removeListener (Listener* listener)
{
    listeners.removeFirstMatchingValue (listener);
}

void ParameterValueObject::notifyListeners (bool synchronous)
{
    if (listeners.isEmpty())
        return;
    if (! synchronous)
    {
        triggerAsyncUpdate();
        return;
    }
    // Last registered first; a listener may remove itself while being called.
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size())
            listeners.getUnchecked (i)->valueObjectChanged (*this);
}

void ParameterValueObject::handleAsyncUpdate()
{
    // Several asynchronous requests made before this runs are answered by this one call.
    notifyListeners (true);
}

void ParameterValueObject::setColour (juce::Colour newColour, bool keep)
{
    colour = newColour;
    secondIconStrokeFill = juce::FillType (newColour);
    firstIconStrokeFill = juce::FillType (keep ? newColour : newColour.withAlpha (0.33f));
}

void ParameterValueObject::setAudioRateEnabled (bool enabled)
{
    audioRateEnabled = enabled;
    // The rows are taken once and kept when the flag is switched off, so switching on again reuses
    // them.
    if (enabled && audioRateInput == nullptr)
    {
        // Hundreds of values accept audio rate and few are ever driven by
        // it: fresh rows are zero without being written here.
        auto& pool = ZeroRowPool::forLength (audioRateSize);
        // The input pointer is set last, because the other methods test it alone before they use
        // either row.
        for (auto* row : { &audioRateOutput, &audioRateInput })
        {
            const auto taken = pool.take();
            if (! taken.zero)
                std::fill (taken.data, taken.data + audioRateSize, 0.0f);
            *row = taken.data;
        }
        audioRateCapacity = audioRateSize;
    }
}

void ParameterValueObject::prepareAudioRateInput (int numSamples)
{
    outputComputed = false;
    if (audioRateInput == nullptr)
        return; // only value objects that accept audio rate have buffers; never made here
    const int n = juce::jlimit (0, audioRateCapacity, numSamples);
    std::fill_n (audioRateInput, n, 0.0f);
    // The mark drops only if everything written was cleared. After 512 written samples, clearing
    // 256 leaves it at 512, since the rest may still hold values.
    if (n >= inputWrittenEnd.load (std::memory_order_relaxed))
        inputWrittenEnd.store (0, std::memory_order_relaxed);
}

void ParameterValueObject::computeAudioRateValues (int numSamples)
{
    if (! audioRateEnabled || audioRateInput == nullptr || outputComputed)
        return;

    // Longer blocks than the buffers hold are computed over their first part;
    // the frame splits its blocks so that this does not happen.
    const int n = juce::jlimit (0, audioRateCapacity, numSamples);
    // Thins the block for the history: 512 samples give a step of 64 and so 8 entries, while
    // blocks under 16 samples store each one.
    const int step = juce::jmax (1, n / 8);
    float hi = 0.0f, lo = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const float e = finiteOrZero (audioRateInput[(size_t) i]);
        if (i % step == 0)
        {
            // The unsigned conversion keeps the slot within 0 to 63 even after the counter has
            // wrapped to negative numbers.
            const auto slot = (juce::uint32) historyWriteIndex.fetch_add (1, std::memory_order_relaxed) % (juce::uint32) historySize;
            audioRateHistory[slot].store (e, std::memory_order_relaxed);
        }
        // Both extremes start at 0, so an input that stays at 0.2 reports a maximum of 0.2 and a
        // minimum of 0.
        hi = juce::jmax (hi, e);
        lo = juce::jmin (lo, e);
    }

    const auto& range = getMaxRange();
    // The input is an offset in the normalised range, added to the plain value as read once for
    // the block. In a linear -24 to 24, plain 0 is 0.5; an input of 0.25 makes 0.75, which comes
    // out as 12.
    const float base = range.convertTo0to1 (plainValue);
    for (int i = 0; i < n; ++i)
    {
        const float q = juce::jlimit (0.0f, 1.0f, base + finiteOrZero (audioRateInput[(size_t) i]));
        audioRateOutput[(size_t) i] = range.convertFrom0to1 (q);
    }

    raiseWritten (outputWrittenEnd, n);
    audioRateMaximum.store (hi);
    audioRateMinimum.store (lo);
    // Further calls return at once until prepareAudioRateInput or clearModulation resets this.
    outputComputed = true;
}

void ParameterValueObject::clearDisplayedModulation (int numSamples)
{
    displayedModulation.store (0.0f);
    perSampleModulation.zeroFirst (numSamples);
}

void ParameterValueObject::clearModulation()
{
    inputWritten = false;
    historyWriteIndex = 0;
    for (auto& entry : audioRateHistory)
        entry.store (0.0f, std::memory_order_relaxed);
    audioRateMaximum.store (0.0f);
    audioRateMinimum.store (0.0f);
    if (audioRateInput != nullptr)
    {
        // Only as far as anything was written: the rest is zero already.
        std::fill_n (audioRateInput, inputWrittenEnd.exchange (0, std::memory_order_relaxed), 0.0f);
        std::fill_n (audioRateOutput, outputWrittenEnd.exchange (0, std::memory_order_relaxed), 0.0f);
    }
    outputComputed = false;
}
