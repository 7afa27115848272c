/*
 * Records the input into a two-bar ring and plays repeated segments of it over the dry signal.
 * Each block, processInternal() writes the input while the transport runs, lets triggerStep()
 * decide on a new segment and renders into glitchBlock, which passes the filter, envelope and wet
 * stage before it joins the output. A sequence.currentStep below 0 means that no segment plays.
 * Other threads swap in a new ring under ringLock, while processInternal() only tries that lock; a
 * ringLength of 0 makes the next block set the ring up again.
 */
#include "effects/time/GlitchProcessor.h"

#include "dsp/GainFromDecibels.h"
#include "effects/time/GlitchMachineUI.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include "framework/FFTProcessor.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"

#include <cmath>

namespace
{

} // namespace

GlitchProcessor::GlitchProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    glitchBlock.clear();
    effectType = effectTypeNumber;

    filter.enabledParam.setPlainValue (1.0f);
    filter.setFilterType (3); // band-pass
    filter.loadsDefaultPreset = false;
    filter.alwaysApplyMix = true;
    mixParam.setValueNormalised (1.0f, false);

    // This order fixes the indices the panel uses: enabled is 0, dry 1, wetGain 2 and so on up to
    // pitchRamp at 10, with the filter's parameters from 11.
    for (auto* p : { &enabled, &dry, &wetGain, &length, &repeats, &decay, &pan, &reverseChance, &pitchChance,
                     &pitchShift, &pitchRamp })
        addParam (p);
    describeParameters();
    length.setPlainValue (0.5f);
    repeats.setPlainValue (8.0f);
    decay.setPlainValue (0.2f);
    pitchRamp.setPlainValue (50.0f);
    for (auto* p : { &repeats, &decay, &pan, &reverseChance, &pitchChance, &pitchShift })
        p->setDefaultValue (0.5f, true);
    pitchRamp.setDefaultValue (0.0f, true);

    for (int i = 0; i < filter.getNumParams(); ++i)
        if (auto* source = filter.getExistingParam (i))
        {
            // addParam() gets a bare pointer, so filterParams has to keep each of these objects
            // alive.
            auto front = std::make_unique<MidiParam> ("Filter " + source->getIdentifier().toString(), *source);
            addParam (front.get());
            filterParams.push_back (std::move (front));
        }
    if (filterParams.size() > 7)
        filterParams[7]->setName ("Filter LFO F", false);

    // An LFO of the glitch's own on the filter's cutoff; the four LFO knobs
    // drive it instead of the filter's built-in one.
    lfo = getModulatorFor (AutoMod::lfoKind, &filter.freq);
    if (lfo != nullptr)
    {
        lfo->addLink (&filter.freq, 1.0f);
        lfo->isFixed = true;
        // The loop reaches index 7 + 3 = 10, hence the minimum of 11; if the test fails, the four
        // knobs stay on the filter's own parameters.
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()); wave != nullptr && filterParams.size() >= 11)
        {
            MidiParam* targets[] = { &wave->getFreqParam(), &wave->getAmpParam(), &wave->getSkewParam(), &wave->getPhaseParam() };
            for (int k = 0; k < 4; ++k)
                filterParams[(size_t) (7 + k)]->linkTo (targets[k], true, false);
        }
    }

    // slot is the member that owns the new parameter, name is what it is constructed with, and
    // shown is the name set afterwards.
    struct Front { std::unique_ptr<MidiParam>* slot; const char* name; const char* shown; MidiParam& source; float defaultValue; };
    for (auto& f : { Front { &adsrAttack, "ADSR Attack", "Attack", envelope.getAttackParam(), 0.0f },
                     Front { &adsrDecay, "ADSR Decay", "Decay", envelope.getDecayParam(), 0.5f },
                     Front { &adsrSustain, "ADSR Sustain", "Sustain", envelope.getSustainParam(), 1.0f },
                     Front { &adsrRelease, "ADSR Release", "Release", envelope.getReleaseParam(), 1.0f } })
    {
        *f.slot = std::make_unique<MidiParam> (f.name, f.source);
        (*f.slot)->setName (f.shown, false);
        (*f.slot)->setDefaultValue (f.defaultValue, true);
        addParam (f.slot->get());
    }

    registerParameters();
    startTimer (250);
}

GlitchProcessor::~GlitchProcessor()
{
    // Stopped first, so that timerCallback() cannot touch the ring while the object is being torn
    // down.
    stopTimer();
    shutDown();
}

// Runs in the constructor and again after a state is read, so the ranges and units set here also
// hold for a restored state.
void GlitchProcessor::describeParameters()
{
    repeats.setCurrentAndMaxRange (1.0f, 16.0f);
    if (auto* object = repeats.getValueObject())
        object->integerFlag = true;
    pitchShift.setCurrentAndMaxRange (-12.0f, 12.0f);
    pitchShift.setUnits ("semis");
    pitchShift.setModeRange (ParameterValueObject::pitchMode, { -12.0f, 12.0f }, 0, false);
    pitchShift.setPitchQuantise (4095);
    length.setBeatQuantise (3);
    length.setSkewForCentre (0.2f);
    length.setRange (1.0f / 64.0f, 1.0f);
    length.setUnits ("meas");
    length.setTextPrefix ("1/");
    length.setDefaultValue (0.5f, true);
    decay.setUnits ("dB");
    for (auto* p : { &reverseChance, &pitchChance, &pitchRamp })
        p->setUnits ("%");
}

//==============================================================================
juce::AudioProcessorEditor* GlitchProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xFF9ACD32).withBrightness (0.2f).withSaturation (0.25f));
    auto* content = createInternalEditor();
    content->setSize (900, 380);
    return new AP_Editor (content, this);
}

juce::Component* GlitchProcessor::createInternalEditor()
{
    return new GlitchMachineUI (this);
}

double GlitchProcessor::getTailLengthSeconds() const
{
    const float rate = sharedData->getSampleRate();
    if (sharedData->deviceSetup.sampleRate == 0.0 || rate <= 0.0f || ringLength <= 0)
        return 0.0;
    // The added length handles a segment that wraps: from 170000 to 5000 in a ring of 176400 is
    // 11400 samples. Eight repeats of 11025 samples at 44100 Hz give 2 seconds.
    const int window = ((segmentEnd - segmentStart + ringLength) % ringLength + ringLength) % ringLength;
    return (double) (repeats.getPlainValue() * (float) window / rate);
}

float GlitchProcessor::getPlayPositionInBar() const
{
    const auto position = sharedData->playHead.getPosition();
    const double bpm = position.hasValue() ? position->getBpm().orFallback (0.0) : 0.0;
    if (bpm <= 0.0 || sharedData->deviceSetup.sampleRate == 0.0)
        return 0.0f;
    const float spb = (float) sharedData->getSamplesPerBar();
    // The ring holds two bars, so the position is folded into one: 110250 with 88200 samples per
    // bar gives 0.25.
    return spb > 0.0f ? std::fmod (playPosition, spb) / spb : 0.0f;
}

void GlitchProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    // The filter is nested inside this processor, so the play head has to be passed on to it by
    // hand.
    filter.setPlayHead (head);
}

//==============================================================================
void GlitchProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    glitchBlock.setSize (2, block);
    glitchBlock.clear();

    // Room for two bars at the current tempo; a longer bar later gets a new
    // ring from the message thread.
    const int room = juce::jmax (2 * sharedData->getSamplesPerBar(), 4 * block);
    {
        // Allocated before the lock is taken, and declared before it too, so the old ring is freed
        // only after the lock is released.
        auto fresh = std::make_unique<juce::AudioBuffer<float>> (2, room);
        fresh->clear();
        const juce::SpinLock::ScopedLockType lock (ringLock);
        std::swap (ring, fresh);
        // Differs from any length processInternal() can want, so the next block goes through
        // clearRing().
        ringLength = 0;
    }
    writePosition = segmentStart = segmentEnd = repeatCount = 0;
    playPosition = 0.0f;
    sequence.currentStep = -1;

    filter.loadsDefaultPreset = false;
    filter.prepareToPlay (sampleRate, block);
    envelope.setSampleRate ((int) sampleRate);
    thru.prepare();
    wet.prepare();
}

void GlitchProcessor::timerCallback()
{
    // Taking the request and resetting it in one step means that a request stored a moment later
    // is kept for the next tick.
    const int wanted = wantedRingLength.exchange (0);
    if (wanted <= 0 || (ring != nullptr && wanted <= ring->getNumSamples()))
        return;
    auto fresh = std::make_unique<juce::AudioBuffer<float>> (2, wanted);
    fresh->clear();
    const juce::SpinLock::ScopedLockType lock (ringLock);
    std::swap (ring, fresh);
    ringLength = 0;
} // the old ring goes here, on this thread

// The caller must hold ringLock, and newLength must be above 0, as the divisor below, and no more
// than the ring's allocated size. Only that many samples are cleared.
void GlitchProcessor::clearRing (int newLength)
{
    ringLength = newLength;
    for (int c = 0; c < ring->getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (ring->getWritePointer (c), newLength);
    writePosition %= newLength;
    segmentStart %= newLength;
    segmentEnd %= newLength;
    playPosition = 0.0f;
}

void GlitchProcessor::triggerStep (float spb)
{
    // With 88200 samples per bar a sixteenth is 5512 samples, so write position 60000 is step 10,
    // and 100000, in the second bar, is 18 and wraps to step 2. While the transport runs, the
    // write position has already moved past this block.
    const int sixteenth = juce::jmax (1, (int) (spb * 0.0625f));
    const int step = (writePosition / sixteenth) % 16;
    if (step == lastStep)
        return;
    lastStep = step;

    const int i = step % juce::jmax (1, sequence.steps.size());
    // A step that does not fire leaves currentStep alone: the running segment plays on while the
    // envelope releases it.
    if (! (sequence.chanceOf (i) > sequence.random.nextFloat()))
    {
        envelope.startRelease (true);
        return;
    }

    sequence.currentStep = i;
    const int n = (int) (length.getPlainValue() * spb);
    envelope.startAttack (true);

    blockSpeed = targetSpeed = reverseChance.getValue() >= glitchRandom.nextFloat() ? -1.0f : 1.0f;
    // A successful pitch draw replaces the direction drawn above, so such a step runs forward: 12
    // semitones give speed 2, and -12 give 0.5.
    if (pitchChance.getValue() > glitchRandom.nextFloat())
        blockSpeed = targetSpeed = std::pow (2.0f, pitchShift.getPlainValue() / 12.0f);

    const int L = ringLength;
    // The start always falls in the ring's first bar. With 88200 samples per bar, step 4, length
    // 0.25 and speed 2, the segment runs from 22050 to 22050 + 2 * 22050 = 66150; the speed widens
    // it so that a pass still lasts 22050 output samples.
    segmentStart = (int) ((float) lastStep * spb * 0.0625f);
    segmentEnd = ((int) (std::abs (targetSpeed) * (float) n) + segmentStart) % L;

    // The second case is for a segment that wraps, whose end lies below its start.
    const bool inside = segmentStart < segmentEnd ? (segmentStart < writePosition && writePosition < segmentEnd)
                                                  : (writePosition > segmentStart || writePosition < segmentEnd);
    if (inside)
    {
        const int twoBars = juce::jmax (1, (int) (2.0f * spb));
        // Reading where the input is being written would mix old and new audio, so the segment
        // moves to the same place in the other bar: 22050 to 66150 becomes 110250 to 154350.
        segmentStart = (int) ((float) segmentStart + spb) % twoBars;
        segmentEnd = (int) ((float) segmentEnd + spb) % twoBars;
    }
    repeatCount = 0;
    // Reverse playback begins at the segment's end and runs down to its start.
    playPosition = (float) (targetSpeed > 0.0f ? segmentStart : segmentEnd);
}

void GlitchProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    // The last argument keeps the storage, so a shorter block causes no allocation on the audio
    // thread.
    if (glitchBlock.getNumSamples() != n)
        glitchBlock.setSize (2, n, false, false, true); // never longer than prepared
    glitchBlock.clear();

    const float spb = (float) sharedData->getSamplesPerBar();
    const float rate = sharedData->getSampleRate();
    {
        // If another thread is swapping the ring, this block renders no glitch instead of waiting;
        // glitchBlock stays cleared.
        const juce::SpinLock::ScopedTryLockType lock (ringLock);
        const int wanted = 2 * (int) spb;
        bool ready = lock.isLocked() && ring != nullptr && wanted > 0;
        if (ready && wanted != ringLength)
        {
            if (wanted <= ring->getNumSamples())
            {
                clearRing (wanted);
            }
            else
            {
                // Played dry until the message thread has made a longer ring.
                wantedRingLength.store (wanted);
                // Zero keeps differing from wanted, so each block asks again until the longer ring
                // is there and clearRing() can set it up.
                ringLength = 0;
                sequence.currentStep = -1;
                ready = false;
            }
        }

        if (ready)
        {
            const int L = ringLength;
            const auto position = sharedData->playHead.getPosition();
            if (position.hasValue() && position->getIsPlaying())
            {
                writeRingWithRamp (*ring, writePosition, buffer, 1.0f, 1.0f, L);
                writePosition = (writePosition + n) % L;
            }
            else
            {
                // Stopping rewinds the write position but keeps the recorded audio; a segment
                // already running plays on to its repeat limit.
                writePosition = 0;
            }

            const int window = ((segmentEnd - segmentStart) % L + L) % L;
            const float lengthValue = length.getPlainValue();
            const float decayValue = decay.getPlainValue();
            const float ramp = pitchRamp.getValue();
            const int repeatLimit = (int) repeats.getPlainValue();
            // A tenth of the segment, but at most 20 ms: at 44100 Hz a window of 5512 samples
            // fades over 551, while one of 22050 is capped at 882.
            const float fadeLength = juce::jmin ((float) window / 10.0f, rate / 50.0f);
            float speed = blockSpeed;

            // The write position holds still over the block, so the step
            // can change only at its first sample; a segment that stops (or
            // none) stays stopped for the rest of the block.
            if (n > 0)
                triggerStep (spb);
            for (int j = 0; j < n; ++j)
            {
                if (sequence.currentStep < 0)
                    break;

                const float m = targetSpeed < 0.0f ? -1.0f : 1.0f;
                // Each pass loses the decay once more: at 3 dB the third pass, with repeatCount 2,
                // plays at -6 dB.
                repeatGain = repeatCount == 0 ? 1.0f : gainFromDecibels (-decayValue * (float) repeatCount);
                // Glides from the block's starting speed towards normal speed in the same
                // direction. With ramp 0.5 a block covers up to 1% of the gap, so speed 2 ends
                // near 1.99, and the next block carries on from there.
                speed = juce::jlimit (-4.0f, 4.0f, blockSpeed + (m - blockSpeed) * (ramp * 0.02f) * (float) j / (float) n);
                playPosition += speed;

                const float d = juce::jmin (std::abs (playPosition - (float) segmentEnd), std::abs (playPosition - (float) segmentStart));
                float edgeGain = 1.0f;
                // Fades linearly in decibels, from -100 dB at an edge through -50 dB halfway, to
                // hide the jump between passes. A fadeLength of 0 never gets here, so the division
                // is sound.
                if (d < fadeLength)
                    edgeGain = gainFromDecibels (-100.0f * (1.0f - d / fadeLength));

                // Tests a band one step wide beyond the edge and not just the edge itself: in a
                // segment that wraps from 170000 to 5000, position 170001 is already above the end
                // without having reached it.
                const bool pastEnd = speed >= 0.0f ? ((float) segmentEnd <= playPosition && playPosition <= (float) segmentEnd + speed)
                                                   : ((float) segmentStart + speed <= playPosition && playPosition < (float) segmentStart);
                if (pastEnd)
                {
                    ++repeatCount;
                    // The end is set anew for a speed part of the way to normal. From speed 2 with
                    // ramp 0.5, s is 1.5, so 22050 samples of length span 33075 in the ring.
                    const int segment = (int) (lengthValue * spb);
                    const float s = blockSpeed + (m - blockSpeed) * ramp;
                    segmentEnd = (segmentStart + (int) (std::abs (s) * (float) segment) + L) % L;
                    playPosition = (float) (targetSpeed > 0.0f ? segmentStart : segmentEnd);
                    speed = s;
                    // With 8 repeats the passes count from 0 to 7, and the end of the eighth stops
                    // the segment; this sample and the rest of the block stay silent.
                    if (repeatCount >= repeatLimit)
                    {
                        sequence.currentStep = -1;
                        continue;
                    }
                }

                // Wrapping comes after the end test, which needs the position as it was stepped.
                if (playPosition >= (float) L)
                    playPosition -= (float) L;
                if (playPosition < 0.0f)
                    playPosition += (float) L;

                const int k = juce::jlimit (0, L - 1, (int) std::floor (playPosition));
                const float f = playPosition - (float) k;
                for (int c = 0; c < 2; ++c)
                {
                    const float* data = ring->getReadPointer (c);
                    // Linear interpolation; the last sample stands in for its own right neighbour,
                    // so nothing beyond the ring's used length is read.
                    const float a = data[k], b = k + 1 < L ? data[k + 1] : a;
                    glitchBlock.setSample (c, j, (a + (b - a) * f) * edgeGain * repeatGain);
                }
            }
            if (n > 0)
                blockSpeed = speed;
        }
    }

    // These stages run even when nothing was rendered, so the filter and envelope keep moving. The
    // thru gain is applied before the glitch is added, and so acts on the dry signal alone.
    filter.processBlock (glitchBlock, midi);
    thru.process (buffer);
    envelope.applyEnvelope (glitchBlock);
    wet.process (glitchBlock);

    // glitchBlock has two channels, but the buffer may have just one.
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        buffer.addFrom (c, 0, glitchBlock, c, 0, n);
}

//==============================================================================
void GlitchProcessor::readExtraState (juce::ValueTree tree)
{
    // A tree without the filter's child leaves the filter as it is.
    const auto child = tree.getChildWithName (filter.getSanitisedName());
    if (child.isValid())
        filter.loadState (child);
    sequence.readChances (tree);
    describeParameters();
}

void GlitchProcessor::writeExtraState (juce::ValueTree tree)
{
    filter.writeStateInto (tree);
    sequence.writeChances (tree);
}
