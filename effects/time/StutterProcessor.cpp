/*
 * Records the input into a ring one bar long, indexed by the host's place in the bar, and loops a
 * grain cut from that ring at a variable speed, adding the result to the direct signal.
 * prepareInternal sizes the buffers, and until it has run processInternal does nothing. Each chunk
 * then takes up pending requests, follows the bar length, recuts the grain if its length changed,
 * records, and plays. Parameter callbacks do not touch the audio buffers: they leave a start
 * position, a gate target and a restart flag in atomics, which the audio side reads.
 */
#include "effects/time/StutterProcessor.h"

#include "effects/time/StutterUI.h"
#include "effects/time/TimeEffectSetup.h"
#include "framework/FFTProcessor.h"
#include "services/MySharedData.h"

#include <algorithm>
#include <cmath>

namespace
{
float stutterProcessorRmsOf (const juce::AudioBuffer<float>& buffer, int channel, int n)
{
    // A channel the buffer lacks, or an empty block, counts as silence.
    return channel < buffer.getNumChannels() && n > 0 ? buffer.getRMSLevel (channel, 0, n) : 0.0f;
}

// A bar-length knob: milliseconds unquantised, bars in beat mode (1/256 ..
// 1/2 bar, 1/16 at the middle), starting at 1/8 bar.
void setUpBarLength (MidiParam& length, const juce::String& caption, int beatQuantise)
{
    length.setName (caption, true);
    length.setUnits ("ms");
    length.setSkewForCentre (50.0f);
    juce::NormalisableRange<float> bars (1.0f / 256.0f, 0.5f);
    // The skew puts the knob's middle at 0.1181 of the span: 1/256 + 0.1181 x 0.4961 = 0.0625, the
    // 1/16 bar.
    bars.skew = std::log (0.5f) / std::log (0.11811024f);
    length.setModeRange (ParameterValueObject::beatMode, bars, 0, false);
    length.setBeatQuantise (beatQuantise);
    length.setPlainValue (0.125f);
    // The default is given as a normalised value, so it is read back after the plain value is set
    // in the final range.
    length.setDefaultValue (length.getValue(), true);
}
} // namespace

StutterProcessor::StutterProcessor()
{
    effectType = type;

    onSwitch.makeSwitch (0); // an on/off switch, as the frame's own
    onSwitch.setPlainValue (1.0f);

    setUpBarLength (grainLengthParam, "Size", 5);
    setUpBarLength (grainWindow, "Window", 3);

    grainFreq.setName ("Freq", true);
    grainFreq.setUnits ("%");
    grainFreq.setModeRange (ParameterValueObject::pitchMode, { -24.0f, 24.0f }, 0, false);
    grainFreq.setPitchQuantise (4095);
    grainFreq.setPlainValue (0.0f);
    grainFreq.setDefaultValue (grainFreq.getValue(), true);

    grainMove.setName ("Move", true);
    grainMove.setUnits ("%");
    juce::NormalisableRange<float> moves (-4.0f, 4.0f);
    // Skewed from the middle outwards for fine control near zero: a knob at 0.75 is half way to
    // the end, and 0.5 to the power 1 / 0.25 is 0.0625, so it moves 0.0625 x 4 = 0.25.
    moves.skew = 0.25f;
    moves.symmetricSkew = true;
    grainMove.setModeRange (ParameterValueObject::beatMode, moves, 0, false);
    grainMove.setBeatQuantise (5);
    grainMove.setPlainValue (0.0f);
    grainMove.setDefaultValue (grainMove.getValue(), true);

    grainPosition.setName ("Position", true);
    grainPosition.setUnits ("%");
    grainPosition.setPlainValue (0.0f);
    fadeLength.setName ("Fade", true);
    fadeLength.setUnits ("%");
    fadeLength.setPlainValue (0.0f);

    for (auto* p : { &onSwitch, &mix, &grainLengthParam, &grainWindow, &grainFreq, &grainMove, &grainPosition,
                     &fadeLength, &thruLevel, &stutterLevel })
        addParam (p);
    registerParameters();
}

StutterProcessor::~StutterProcessor()
{
    shutDown();
}

juce::AudioProcessorEditor* StutterProcessor::createEditor()
{
    return timefx::makeEditor (*this, juce::Colour (0xff7fffd4), {});
}

juce::Component* StutterProcessor::createInternalEditor()
{
    return new StutterUI (*this);
}

//==============================================================================
float StutterProcessor::toSamples (const MidiParam& length) const
{
    const float v = length.getPlainValue();
    const auto units = length.getUnits();
    // Bars scale with the current bar length: 0.125 of an 88200-sample bar is 11025 samples. Any
    // unit but these two passes through as a sample count.
    if (units == "meas")
        return v * (float) barLength.load();
    if (units == "ms")
        return v * (float) rate / 1000.0f;
    return v;
}

float StutterProcessor::getGrainLengthSamples() const { return toSamples (grainLengthParam); }
float StutterProcessor::getGrainWindowSamples() const { return toSamples (grainWindow); }
// The stretch of recording one grain covers: at double speed, 11025 samples of output use up 22050
// recorded ones.
float StutterProcessor::getGrainSpanSamples() const { return getGrainLengthSamples() * speedTarget(); }

float StutterProcessor::speedTarget() const
{
    const float v = grainFreq.getPlainValue();
    // Semitones in pitch mode; otherwise the percentage of the recorded speed.
    const float speed = grainFreq.getUnits() == "semis" ? std::pow (2.0f, v / 12.0f) : v / 100.0f;
    // A non-finite speed is replaced before the clamp, which would let NaN through. The upper
    // bound is also the one prepareInternal sizes the scratch by.
    return juce::jlimit (1.0f / fastestSpeed, fastestSpeed, std::isfinite (speed) ? speed : 1.0f);
}

int StutterProcessor::wantedGrainLength() const
{
    // A grain never outgrows the bar it is cut from.
    const double length = std::ceil ((double) getGrainLengthSamples() * speedTarget()) + 1.0;
    // A length of 11025 at speed 2 gives 22051. The inner maximum keeps the limits in order while
    // the bar length is still 0, and the floor of 2 leaves half a grain for each fade.
    return (int) juce::jlimit (2.0, (double) juce::jmax (2, barLength.load()), length);
}

std::shared_ptr<const StutterProcessor::Recording> StutterProcessor::getRecording() const
{
    // The returned pointer shares ownership, so its buffers outlive a swap made by
    // prepareInternal.
    return std::atomic_load (&recording);
}

//==============================================================================
void StutterProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    maxBlock = juce::jmax (1, blockSize);
    player.prepare (rate, maxBlock);
    tails.setGrainLength ((int) (rate / 20.0));

    // A new recording when the rate needs more room; the editor may still
    // hold the old one while it draws.
    const int needed = (int) std::ceil (longestBarSeconds * rate);
    if (recording == nullptr || capacity != needed)
    {
        auto fresh = std::make_shared<Recording>();
        fresh->ring.setSize (2, needed);
        fresh->snapshot.setSize (2, needed);
        std::atomic_store (&recording, fresh);
        capacity = needed;
        grain.setSize (2, needed);
    }
    recording->ring.clear();
    recording->snapshot.clear();
    grain.clear();

    // playGrain needs at most the block times the fastest speed, plus a start fraction below 1,
    // rounded up, plus one more sample. The 3 covers that.
    const int scratchLength = (int) std::ceil (fastestSpeed * (float) maxBlock) + 3;
    scratch.setSize (2, scratchLength);
    scratch.clear();
    out.setSize (2, maxBlock);
    out.clear();
    speeds.assign ((size_t) maxBlock, 1.0f);

    const int bar = juce::jmin (capacity, MySharedData::computeSamplesPerBar (rate, sharedData->playHead.getPosition()));
    barLength = bar;
    grainLength = bar / 2;
    recordPos = 0;
    // The start position survives a new prepare, pulled inside the new bar if that is shorter.
    stutterStart = juce::jlimit (0, juce::jmax (0, bar - 1), stutterStart.load());
    readPos = 0.0f;

    speedSmoother.reset (rate, 0.01);
    // The smoothers start on their targets, so playback does not begin with a glide. The level
    // smoother keeps the gain it was last heading for.
    speedSmoother.setCurrentAndTargetValue (speedTarget());
    gateSmoother.reset (rate, 0.01);
    gateSmoother.setCurrentAndTargetValue (gateTarget.load());
    levelSmoother.reset (rate, 0.05);
    levelSmoother.setCurrentAndTargetValue (levelSmoother.getTargetValue());
    thru.prepare();
    stutter.prepare();
}

void StutterProcessor::readExtraState (juce::ValueTree)
{
    const auto& range = grainMove.getMaxRange();
    grainMove.setRange (range.start, range.end);
}

void StutterProcessor::parameterValueChanged (int index, float value)
{
    InternalPlugin::parameterValueChanged (index, value);
    // A parameter reports its place in the list.
    const auto* changed = index >= 0 && index < getNumParams() ? getExistingParam (index) : nullptr;
    if (changed == &onSwitch)
    {
        if (liveParam.getPlainValue() != 1.0f)
            return;
        // Switching on passes -1, which stands for the place now being recorded. Switching off
        // puts the gate target back to 1.
        if (value == 1.0f)
            setStutterPosition (-1);
        else
            gateTarget = 1.0f;
        // readPos belongs to the audio side, so the rewind is only requested here and carried out
        // by applyRequests.
        restartRequested = true;
    }
    else if (changed == &grainPosition)
    {
        const int length = barLength.load();
        // A value of 1 would give the bar length itself, one past the last sample; the remainder
        // wraps it to 0. The check above keeps that remainder from dividing by zero.
        if (length > 0)
            setStutterPosition ((int) ((float) length * value) % length);
    }
}

void StutterProcessor::setStutterPosition (int p)
{
    const int length = barLength.load();
    const float grainSamples = getGrainLengthSamples();
    // Without a bar there is nothing to place, and a grain of 1/256 bar or less (344 samples of
    // 88200) leaves the start where it is.
    if (length <= 0 || grainSamples <= (float) (length / 256))
        return;
    if (p == -1)
        p = recordPos.load();
    if (p < 0)
        return;
    const int start = stutterStart.load();
    // A position inside the stretch the current grain covers changes nothing.
    if (start <= p && p <= start + (int) (grainSamples * speedTarget()))
        return;

    const int window = juce::jmax (1, (int) getGrainWindowSamples());
    const int r = p % window;
    // Snaps to the window's grid, mostly downwards: with a window of 11025, 30000 is 0.72 into its
    // window and goes back to 22050, while 31000 is 0.81 in and goes on to 33075. The remainder
    // wraps a step past the bar's end to its start.
    p = (float) r / (float) window > 0.8f ? (p - r + window) % length : p - r;
    stutterStart = juce::jlimit (0, length - 1, p);
    // The Position parameter takes on the snapped start, such as 33075 / 88200 = 0.375.
    grainPosition.setValueNormalised ((float) p / (float) length, false);
    if (gateEnabled.load())
        gateTarget = 0.0f;
}

//==============================================================================
void StutterProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (capacity == 0)
        return;
    timefx::clearNonFinite (buffer);
    const int total = buffer.getNumSamples();
    // The frame hands over at most the prepared block; anything longer is taken in pieces.
    for (int start = 0; start < total; start += maxBlock)
    {
        const int n = juce::jmin (maxBlock, total - start);
        // The chunk refers to the caller's samples, so the work is done in place.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processChunk (chunk);
    }
}

void StutterProcessor::applyRequests()
{
    // The exchange reads and clears the flag in one step, so a request arriving meanwhile is kept
    // for the next chunk.
    if (restartRequested.exchange (false))
        readPos = 0.0f;
    gateSmoother.setTargetValue (gateTarget.load());
}

void StutterProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    applyRequests();

    speedSmoother.setTargetValue (speedTarget());
    // The bar comes before the grain, since the wanted grain length and the cut both depend on it.
    followBar (juce::jmin (capacity, MySharedData::computeSamplesPerBar (rate, sharedData->playHead.getPosition())));
    // The wanted length includes the speed, so a change of Freq recuts the grain as a change of
    // Size does.
    if (wantedGrainLength() != grainLength)
        captureGrain (true);

    // The input's level is measured only for "Dynamics", the one user of it.
    const bool matching = levelMatch.load();
    float inRms = 0.0f;
    if (matching)
    {
        inRms = stutterProcessorRmsOf (buffer, 0, n);
        if (channels > 1)
            inRms = 0.5f * stutterProcessorRmsOf (buffer, 1, n) + 0.5f * inRms;
    }

    // Recording and the level measurement come before thru.process, so neither sees what it does
    // to the buffer.
    recordInput (buffer, n);
    thru.process (buffer);

    outView.setDataToReferTo (out.getArrayOfWritePointers(), 2, 0, n);
    const bool on = isStutterOn();
    // Switching off hands the rest of the grain to the tails, which fade it
    // out instead of cutting it mid-wave.
    if (wasOn && ! on)
        releaseGrain();
    wasOn = on;
    if (on)
        playGrain (n);
    else
        outView.clear();

    tails.process (outView);
    // Matching follows the tails, so the measured level includes them. When it is off the smoother
    // still advances by the chunk, keeping its time.
    if (matching)
        matchLevel (inRms, n);
    else
        levelSmoother.skip (n);
    gateSmoother.skip (n);
    stutter.process (outView);

    // Added to what thru left in the buffer, not put in its place. A mono buffer gets the
    // stutter's first channel alone.
    for (int c = 0; c < channels; ++c)
        buffer.addFrom (c, 0, outView, c, 0, n);
}

void StutterProcessor::followBar (int bar)
{
    if (bar == barLength.load() || bar <= 0)
        return;
    // A new tempo or metre: the recorded bar no longer lines up. Only what
    // either bar length reaches needs clearing.
    const int reach = juce::jmax (bar, barLength.load());
    barLength = bar;
    for (int c = 0; c < 2; ++c)
    {
        recording->ring.clear (c, 0, reach);
        recording->snapshot.clear (c, 0, reach);
        grain.clear (c, 0, reach);
    }
    grainLength = bar / 2;
    recordPos = 0;
    // A start beyond a shortened bar moves to its last sample: 70000 becomes 66149 when the bar
    // shrinks to 66150.
    stutterStart = juce::jmin (stutterStart.load(), bar - 1);
    readPos = 0.0f;
}

double StutterProcessor::barFraction() const
{
    const auto position = sharedData->playHead.getPosition();
    if (! position.hasValue())
        return 0.0;
    if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm == 0.0)
        return 0.0;
    // Without a time signature the bar is taken as 4/4.
    const auto signature = position->getTimeSignature();
    const int numerator = juce::jlimit (2, 20, signature.hasValue() ? signature->numerator : 4);
    const double ppq = position->getPpqPosition().orFallback (0.0);
    // In 4/4 a ppq of 10.5 leaves 2.5 beats, so the fraction is 0.625. A negative ppq or a
    // non-finite result falls back to the bar's start, which keeps the ring index valid.
    const double fraction = std::fmod (ppq, (double) numerator) / numerator;
    return fraction < 0.0 || fraction >= 1.0 || ! std::isfinite (fraction) ? 0.0 : fraction;
}

void StutterProcessor::recordInput (const juce::AudioBuffer<float>& input, int n)
{
    auto& ring = recording->ring;
    const int length = barLength.load();
    // The write position is derived from the host afresh for each chunk, not counted on, so a jump
    // of the transport is followed at once.
    int position = (int) ((double) length * barFraction());
    writeRingWithRamp (ring, position, input, 1.0f, 1.0f, length);
    position = (position + n) % length;
    recordPos = position;

    // Once the write head leaves a half of the bar, that half is kept whole
    // in the snapshot, so a grain cut where the head writes is never torn.
    const int half = length / 2;
    if (half > 0 && position % half < n)
    {
        // With a bar of 88200 and chunks of 512, a head at 44200 has just left the first half, so
        // that is copied from 0. A head at 100 has wrapped, so the second half is copied from
        // 44100.
        const int from = position < n ? half : 0;
        for (int c = 0; c < 2; ++c)
            recording->snapshot.copyFrom (c, from, ring, c, from, half);
    }
}

void StutterProcessor::playGrain (int n)
{
    const float start = readPos.load();
    // The whole part of the position picks the grain sample to start from below; the fraction goes
    // to the player.
    const float frac = std::fmod (start, 1.0f);
    double sum = 0.0;
    if (speedSmoother.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            speeds[(size_t) i] = speedSmoother.getNextValue();
            sum += speeds[(size_t) i];
        }
    }
    else
    {
        // A settled speed: n times a float's 24 bits sum exactly in a double,
        // so the product is the sum the loop above would make.
        const float speed = speedSmoother.getTargetValue();
        std::fill (speeds.begin(), speeds.begin() + n, speed);
        sum = (double) speed * (double) n;
    }
    // Kept for releaseGrain, which hands it to the tails. n is at least 1, as processInternal
    // makes no empty chunk.
    lastSpeed = speeds[(size_t) (n - 1)];

    // The source samples this chunk uses up: 512 at speed 1.5 from a fraction of 0.25 need ceil
    // (768.25) + 1 = 770.
    const int needed = juce::jmin (scratch.getNumSamples(), (int) (std::ceil (sum + frac) + 1.0));
    scratchView.setDataToReferTo (scratch.getArrayOfWritePointers(), 2, 0, needed);

    // The loop unrolled into the scratch: at each end of the grain the grain
    // may move along the bar and is then cut anew.
    int k = (int) std::fmod (start, (float) grainLength);
    for (int j = 0; j < needed;)
    {
        if (k >= grainLength)
        {
            k = 0;
            const float move = grainMove.getPlainValue();
            if (move != 0.0f)
            {
                if (grainMove.getUnits() == "meas")
                {
                    const int length = barLength.load();
                    // The step is the grain length times Move. Adding a bar keeps moderate
                    // backward steps positive: from 1000, half of 11025 back lands at 83687 in a
                    // bar of 88200. A step reaching further back than that stops at 0.
                    const double moved = stutterStart.load() + (double) getGrainLengthSamples() * move + length;
                    stutterStart = (int) std::fmod (juce::jmax (0.0, moved), (double) length);
                }
                // This can change grainLength and set readPos to zero, so the copy below and the
                // final update read both again.
                captureGrain (true);
            }
        }
        // Up to the grain's end (a sample at least) in one copy.
        const int run = juce::jmin (needed - j, juce::jmax (1, grainLength - k));
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (scratch.getWritePointer (c, j), grain.getReadPointer (c, k), run);
        j += run;
        k += run;
    }

    outView.clear();
    player.process (scratchView, outView, speeds.data(), n, frac);
    // Wrapped so the position does not grow without end: 10900 + 768 in a grain of 11026 becomes
    // 642.
    readPos = (float) std::fmod (sum + readPos.load(), (double) grainLength);
}

void StutterProcessor::matchLevel (float inRms, int n)
{
    const float outRms = 0.5f * stutterProcessorRmsOf (outView, 1, n) + 0.5f * stutterProcessorRmsOf (outView, 0, n);
    // A silent (or overflowing) stutter path keeps the gain it had.
    const float ratio = inRms / outRms;
    // An input of 0.2 against an output of 0.05 asks for a gain of 4; the limits hold it between
    // 1/8 and 8.
    if (outRms > 1.0e-6f && std::isfinite (ratio))
        levelSmoother.setTargetValue (juce::jlimit (0.125f, 8.0f, ratio));
    const float from = levelSmoother.getCurrentValue();
    levelSmoother.skip (n);
    // Ramped from the gain at the chunk's start to that at its end, so the gain does not step
    // between chunks.
    outView.applyGainRamp (0, n, from, levelSmoother.getCurrentValue());
}

void StutterProcessor::releaseGrain()
{
    const float start = readPos.load();
    // Position zero means nothing has been played since the last restart, so there is nothing to
    // hand over. Setting it to zero below also makes a second release do nothing.
    if (start == 0.0f || grainLength <= 0)
        return;
    grainView.setDataToReferTo (grain.getArrayOfWritePointers(), 2, 0, grainLength);
    tails.addGrain (start, grainView, 1.0f, lastSpeed);
    readPos = 0.0f;
}

void StutterProcessor::captureGrain (bool release)
{
    if (! isStutterOn())
        return;

    // The release has to come first: it uses the old grain and its length, and both are
    // overwritten below.
    if (release)
        releaseGrain();

    const int length = barLength.load();
    const int len = wantedGrainLength();
    if (len <= 0 || length <= 0)
        return;
    const int fadeSamples = (int) (fadeLength.getValue() * (float) len * 0.5f);

    const int from = stutterStart.load();
    const int head = recordPos.load();
    // If the write head lies within the stretch to be cut, as 45000 does between 40000 and 51026,
    // the snapshot is read in place of the ring.
    const auto& source = from <= head && head <= from + len ? recording->snapshot : recording->ring;
    grainLength = len;
    for (int c = 0; c < 2; ++c)
    {
        const float* in = source.getReadPointer (c);
        float* g = grain.getWritePointer (c);
        // The index wraps, so a grain that starts near the bar's end continues from its beginning.
        for (int i = 0; i < len; ++i)
            g[i] = in[(from + i) % length];
    }

    // At least 1 ms of fade at each end, and never more than half the grain.
    const int fade = juce::jmin (len / 2, juce::jmax (fadeSamples, (int) (rate / 1000.0)));
    if (fade > 0)
        for (int c = 0; c < 2; ++c)
        {
            grain.applyGainRamp (c, 0, fade, 0.0f, 1.0f);
            grain.applyGainRamp (c, len - fade, fade, 1.0f, 0.0f);
        }
}
