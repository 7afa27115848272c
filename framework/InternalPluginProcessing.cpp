// InternalPlugin: preparing to play, the audio block and what it calls.

#include "framework/InternalPlugin.h"

#include "framework/EffectsHost.h"
#include "framework/MetaMod.h"
#include "framework/NonFiniteSamples.h"
#include "services/MySharedData.h"

#include <cmath>
#include <limits>
#include <utility>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
float decibelsToGain (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

// A processor must never hand the host a non-finite sample.
void replaceNonFinite (juce::AudioBuffer<float>& buffer, float ceiling = std::numeric_limits<float>::max())
{
    NonFiniteSamples::replace (buffer, ceiling);
}

// The loudest sample the main instance hands its host (+12 dBFS). Its
// limiter has no look-ahead: a burst, or a loud input mixed in dry, would
// otherwise pass its first samples at full size.
constexpr float loudestOutput = 4.0f;

// Whether the first channels hold +0 only (a −0 or a denormal is signal to
// the oversampler's filters, which then take their full path).
bool isPlusZeroSilence (const juce::AudioBuffer<float>& buffer, int channels, int numSamples)
{
    if (buffer.hasBeenCleared())
        return true;
    for (int c = 0; c < channels; ++c)
        if (! HalfBandOversampler::isPlusZeroBlock (buffer.getReadPointer (c), (size_t) numSamples))
            return false;
    return true;
}

void boundOutput (juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return;
    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        int i = 0;
       #if defined (__SSE2__)
        // Four at a time, every block, idle or not: a NaN becomes +0 (x == x
        // fails), the rest are clamped; a zero keeps its sign, as below.
        const __m128 lowest = _mm_set1_ps (-loudestOutput), loudest = _mm_set1_ps (loudestOutput);
        for (; i + 4 <= numSamples; i += 4)
        {
            __m128 x = _mm_loadu_ps (samples + i);
            x = _mm_and_ps (x, _mm_cmpeq_ps (x, x));
            _mm_storeu_ps (samples + i, _mm_min_ps (_mm_max_ps (x, lowest), loudest));
        }
       #endif
        for (; i < numSamples; ++i)
            samples[i] = samples[i] == samples[i] ? juce::jlimit (-loudestOutput, loudestOutput, samples[i]) : 0.0f;
    }
}
} // namespace

void InternalPlugin::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock lock (getCallbackLock());
    blockSize = juce::jmax (1, blockSize);
    preparedOnce = true;

    if (isMainPlugin && sampleRate < (double) maxOversamplingRate)
        oversamplingFactor = juce::jmax (oversamplingFactor, 2);

    const int factor = isMainPlugin ? oversamplingFactor : 1;
    const double processingRate = sampleRate * factor;
    const int processingBlock = blockSize * factor;

    const int scopeInterval = juce::jmax (1, juce::roundToInt (processingRate * 0.002));
    inNode.setScopeInterval (scopeInterval);
    outNode.setScopeInterval (scopeInterval);
    hostSampleRate = (float) sampleRate;

    // Every buffer the frame touches is sized here: the frame never allocates.
    maxChannels = juce::jlimit (1, (int) channelPointers.size(),
                                juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels(), 2));
    maxHostBlock = blockSize;
    // Frames of a power of two of host samples, the same at 44.1 and 48 kHz.
    longestFrame = blockSize;
    if (longestFrameSeconds > 0.0)
        longestFrame = juce::jmin (blockSize, juce::nextPowerOfTwo (juce::roundToInt (longestFrameSeconds * sampleRate)));
    processingBuffer.setSize (maxChannels, 4 * blockSize);
    // As long as the host block: a host block at rest may run as one frame.
    quietChunk.setSize (juce::jmax (maxChannels, getTotalNumInputChannels(), getTotalNumOutputChannels()), blockSize);
    lastFrameRested = false;
    lastFrameLeftOversamplerAtRest = false;
    quietChunk.clear();
    dryBuffer.setSize (maxChannels, 2 * processingBlock);
    processingMidi.ensureSize (midiCapacityBytes);
    localMidi.ensureSize (midiCapacityBytes);
    chunkMidi.ensureSize (midiCapacityBytes);
    chunkOutputMidi.ensureSize (midiCapacityBytes);

    setRateAndBufferSizeDetails (sampleRate, blockSize);

    loadFade.reset ((int) std::floor (processingRate * 0.05));
    loadFade.setCurrentAndTargetValue (-100.0f);
    mixRamp.reset ((int) std::floor (sampleRate * 0.005));
    mixRamp.setCurrentAndTargetValue (getMixAmount().getPlainValue() / 100.0f);

    if (isMainPlugin)
    {
        if (factor > 1)
        {
            oversampledChannels = maxChannels;
            oversampler = std::make_unique<HalfBandOversampler> ((size_t) maxChannels, (size_t) std::log2 (factor));
            oversampler->initProcessing ((size_t) blockSize);
        }
        MidiParam::updateHostGestureMode();
        sharedData->preparedSampleRate = (float) processingRate;
        sharedData->preparedBlockSize = processingBlock;
    }

    {
        juce::PluginDescription description;
        fillInPluginDescription (description);
        describesInstrument = description.isInstrument;
    }

    if (isMainPlugin && effectsHost == nullptr)
        createEffectsHost ({}, {}, 1);
    // Its change listener was added when it was made: a host may prepare
    // from a thread that is not the message thread.
    if (effectsHost != nullptr)
        effectsHost->prepareToPlay (processingRate, processingBlock);

    inNode.prepare();
    outNode.prepare();
    if (! spareHostMidiIsLarge)
    {
        spareHostMidi = juce::MidiBuffer();
        spareHostMidi.ensureSize (midiCapacityBytes);
        spareHostMidiIsLarge = true;
    }

    prepareInternal (processingRate, processingBlock);
    keyboardState.reset();
    keyboardBridge.reset();
    // After prepareInternal, which reports the latency this rate gives.
    dryDelay.prepare (maxChannels,
                      juce::jmax (getLatencySamples() * factor, (int) std::ceil (longestLatencySeconds * processingRate)),
                      (int) (processingRate * 0.005));

    if (loadsDefaultPreset)
    {
        postToMessageThread ([this] { loadDefaultPresetIfNone(); });
    }
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi)
{
    if (sharedData->noAudioProcessing.load())
    {
        midi.clear();
        if (! host.hasBeenCleared())
            host.clear();
        return;
    }

    if (isMainPlugin)
        growHostMidi (midi);

    // Channels beyond the inputs hold whatever the host left there (a VST3
    // synth without an input gets a scratch buffer never cleared): they are
    // silence in, not input, and not to be passed on unprepared either.
    const int total = host.getNumSamples();
    if (! host.hasBeenCleared())
        for (int c = getTotalNumInputChannels(); c < host.getNumChannels(); ++c)
            host.clear (c, 0, total);

    if (getSampleRate() == 0.0 || maxHostBlock == 0)
        return;

    const juce::ScopedNoDenormals noDenormals;
    hostBlockSeconds = (double) total / juce::jmax (1.0, getSampleRate());
    frameOffset = previousFrameOffset = 0;
    const int frame = juce::jmax (1, juce::jmin (maxHostBlock, longestFrame));
    if (total <= frame)
    {
        processFrame (host, midi);
        lastFrameRested = frameIsSilent && host.hasBeenCleared();
        if (isMainPlugin)
            finishHostBlock (host, midi);
        return;
    }

    // A host block longer than announced is run in prepared-size pieces, so
    // no buffer has to grow on the audio thread; so is one longer than the
    // processor's longest frame.
    chunkOutputMidi.clear();
    bool allSilent = true;
    // The host's zeros stay where they are: a frame that does not stay
    // silent copies its output over its own part of them.
    const bool quietHost = host.hasBeenCleared() && getSkipsSilence()
                        && host.getNumChannels() <= quietChunk.getNumChannels() && frame <= longestFrame;
    // A block of silence without MIDI that finds everything at rest needs
    // no frame-by-frame steps: it runs as few frames as the buffers allow.
    const bool mayRest = quietHost && midi.isEmpty();
    for (int start = 0, length = 0; start < total; start += length)
    {
        length = juce::jmin (frame, total - start);
        mergedFramePeriod = 0;
        if (mayRest && total - start > frame)
            if (const int resting = restingFrameLength (frame); resting > frame)
            {
                length = juce::jmin (resting, total - start);
                mergedQuietFrames.fetch_add ((juce::uint64) ((length + frame - 1) / frame - 1), std::memory_order_relaxed);
                mergedFramePeriod = frame * (int) oversampler->getOversamplingFactor();
            }
        previousFrameOffset = frameOffset;
        frameOffset = start;
        chunkMidi.clear();
        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + length)
                chunkMidi.addEvent (event.data, event.numBytes, event.samplePosition - start);
        if (quietHost)
        {
            // Free while the last frame left it cleared.
            quietChunk.setSize (host.getNumChannels(), length, false, false, true);
            quietChunk.clear();
            processFrame (quietChunk, chunkMidi);
            lastFrameRested = frameIsSilent && quietChunk.hasBeenCleared();
            if (! quietChunk.hasBeenCleared())
            {
                allSilent = false;
                for (int c = 0; c < host.getNumChannels(); ++c)
                    host.copyFrom (c, start, quietChunk, c, 0, length);
            }
        }
        else
        {
            chunkView.setDataToReferTo (host.getArrayOfWritePointers(), host.getNumChannels(), start, length);
            processFrame (chunkView, chunkMidi);
            // A view is never flagged: its silence is not known to have stayed.
            lastFrameRested = false;
            allSilent = allSilent && chunkView.hasBeenCleared();
        }
        chunkOutputMidi.addEvents (chunkMidi, 0, length, start);
    }
    mergedFramePeriod = 0;
    // The host's position moves on at each frame's start: after merged
    // frames it stands where the last of the frames they stood for starts.
    if (const int lastFrameStart = (total - 1) / frame * frame; lastFrameStart > frameOffset
        && isMainPlugin && getPlayHead() != nullptr && ! isStandalone() && followHostPosition)
        sharedData->playHead.advanceWhilePlaying (lastFrameStart - frameOffset, (float) getSampleRate());
    midi.clear();
    midi.addEvents (chunkOutputMidi, 0, -1, 0);
    if (isMainPlugin)
        finishHostBlock (host, midi, allSilent && getSkipsSilence());
}

int InternalPlugin::restingFrameLength (int frame)
{
    // Each condition stands for a step of processFrame that moves once per
    // frame or acts on more than silence: a fade, a mix ramp, a delayed dry
    // path, keys or a load waiting, stages of the oversampler not at rest.
    if (! isMainPlugin || ! lastFrameRested || ! lastFrameLeftOversamplerAtRest || ! getSkipsSilence()
        || oversampler == nullptr || oversamplingFactor == 1 || keyboardBridge.hasPendingKeys()
        || restoreInProgress.load() || fadeOutRequested.load() || loadFade.isSmoothing()
        || loadFade.getCurrentValue() != 0.0f || mixRamp.isSmoothing() || dryDelay.getLongestDelay() > 0
        || getLatencySamplesForAudio() != 0)
        return frame;

    // Every buffer a frame touches is sized for the prepared host block,
    // and the modulators' values hold their reserve without growing.
    const int factor = (int) oversampler->getOversamplingFactor();
    const int longest = juce::jmin (maxHostBlock, AutoMod::ModState::reservedSize / juce::jmax (1, factor));
    // Whole frames: a stage that cuts its block into pieces of its own then
    // cuts the same pieces as the frames would.
    const int length = longest / frame * frame;
    if (length <= frame)
        return frame;

    // A writer of the state, now or waiting for the frame to end.
    if (stateWriters.load (std::memory_order_acquire) != 0 || isLoading())
        return frame;
    return restsThroughQuietFrames() ? length : frame;
}

bool InternalPlugin::processSettledBlock (juce::AudioBuffer<float>& buffer, bool inputBounded)
{
    // Each condition stands for a step of processBlock that would act on the
    // block or on state a later block hears; with all of them false the frame
    // reduces to what runs below.
    const int total = buffer.getNumSamples();
    if (total == 0 || total > juce::jmax (1, juce::jmin (maxHostBlock, longestFrame)) || ! frameSettles (buffer.getNumChannels()))
        return false;

    const juce::ScopedTryLock stateReadable (stateWriteLock);
    if (! stateReadable.isLocked() || isLoading())
        return false;

    const juce::ScopedNoDenormals noDenormals;
    hostBlockSeconds = (double) total / getSampleRate();
    frameOffset = previousFrameOffset = 0;

    if (buffer.hasBeenCleared() && getSkipsSilence() && passSilenceAtRest (total))
    {
        inNode.process (buffer);
        publishedFadeDb.store (0.0f);
        outNode.process (buffer);
        return true;
    }

    if (! inputBounded)
        replaceNonFinite (buffer, loudestEffectInput);
    inNode.process (buffer);
    refreshModulatorCopies();
    feedAudioModulators (buffer);
    localMidi.clear();
    outputKnownFinite = false;
    processInternal (buffer, localMidi);
    resetAudioModulators (total);
    publishedFadeDb.store (0.0f);
    if (! std::exchange (outputKnownFinite, false))
        replaceNonFinite (buffer);
    outNode.process (buffer);
    return true;
}

bool InternalPlugin::frameSettles (int channels) const
{
    return frameSettlesAroundDryPath (channels) && dryDelay.getLongestDelay() <= 0 && getLatencySamplesForAudio() == 0;
}

bool InternalPlugin::frameSettlesAroundDryPath (int channels) const
{
    return ! (isMainPlugin || isChainSlotEffect || sharedData->noAudioProcessing.load()
              || getSampleRate() == 0.0 || maxHostBlock == 0
              || channels == 0 || channels > maxChannels || channels > getTotalNumInputChannels()
              || keyboardBridge.hasPendingKeys()
              || activeEffectsHost.load (std::memory_order_acquire) != nullptr
              || loadFade.isSmoothing() || loadFade.getCurrentValue() != 0.0f
              || mixRamp.isSmoothing() || mixRamp.getCurrentValue() != 1.0f
              || getMixSwitch().getPlainValue() == 0.0f || getMixAmount().getPlainValue() / 100.0f != 1.0f
              || restoreInProgress.load() || fadeOutRequested.load());
}

bool InternalPlugin::passSettledSilence (int numSamples)
{
    // The channel nodes rest through silence of any length; the processor
    // says whether its own state does.
    if (numSamples <= 0 || ! getSkipsSilence() || ! frameSettles (2) || ! inNode.restsThroughSilence()
        || ! outNode.restsThroughSilence())
        return false;

    const juce::ScopedTryLock stateReadable (stateWriteLock);
    if (! stateReadable.isLocked() || isLoading())
        return false;

    const juce::ScopedNoDenormals noDenormals;
    if (! passSettledSilenceAtRest (numSamples))
        return false;
    hostBlockSeconds = (double) numSamples / getSampleRate();
    frameOffset = previousFrameOffset = 0;
    publishedFadeDb.store (0.0f);
    settledSilencePasses.fetch_add (1, std::memory_order_relaxed);
    return true;
}

void InternalPlugin::growHostMidi (juce::MidiBuffer& midi)
{
    // Once per host buffer: it keeps the large storage across its clears.
    if (&midi == grownHostMidi || ! spareHostMidiIsLarge || midi.data.size() > midiCapacityBytes)
        return;
    spareHostMidi.clear();
    spareHostMidi.addEvents (midi, 0, -1, 0);
    midi.swapWith (spareHostMidi);
    spareHostMidi.clear(); // its small storage is freed at the next prepare, not here
    spareHostMidiIsLarge = false;
    grownHostMidi = &midi;
}

void InternalPlugin::processFrame (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi)
{
    const int hostSamples = host.getNumSamples();
    const int hostChannels = host.getNumChannels();
    // A load's check walks every chain slot under its lock: the frame's
    // stages (the fade, the mix, a subclass's output stage) and the host
    // report after the block take this answer rather than ask again.
    frameSeesLoad = isLoading();
    lastFrameLeftOversamplerAtRest = false;
    // A NaN or infinite input sample would stay in every filter and detector
    // state it reaches: it is silence before anything keeps state. An effect
    // also takes a sample beyond +120 dBFS for damage (it would ring in its
    // states for seconds); the main instance limits what it is given instead.
    replaceNonFinite (host, isMainPlugin ? std::numeric_limits<float>::max() : loudestEffectInput);

    keyboardBridge.processNextMidiBuffer (midi);

    for (const auto event : midi)
    {
        const auto message = event.getMessage();
        if (message.isNoteOn())
            ++activeNoteCount;
        else if (message.isNoteOff())
            --activeNoteCount;
    }

    // Input stage: the main instance works on the up-sampled signal in place
    // of the oversampler; everyone else on a copy.
    const bool oversampled = isMainPlugin && oversamplingFactor != 1 && oversampler != nullptr;
    juce::AudioBuffer<float>* work = &processingBuffer;
    const int channels = juce::jmin (hostChannels, maxChannels);

    // Silence going up through stages at rest comes out as silence: the
    // work buffer is then a cleared one, and every stage after this one sees
    // a block flagged silent.
    const bool skippedUp = oversampled && getSkipsSilence() && oversampler->isUpAtRest()
                        && hostSamples * (int) oversampler->getOversamplingFactor() <= 4 * maxHostBlock
                        && channels <= maxChannels
                        && isPlusZeroSilence (host, channels, hostSamples);
    frameIsSilent = skippedUp && midi.isEmpty();
    if (skippedUp)
    {
        processingBuffer.setSize (channels, hostSamples * (int) oversampler->getOversamplingFactor(), false, false, true);
        processingBuffer.clear();
    }
    else if (oversampled)
    {
        const juce::dsp::AudioBlock<const float> input (host.getArrayOfReadPointers(), (size_t) channels, (size_t) hostSamples);
        host.getWritePointer (0); // the block is not silent any more
        auto up = oversampler->processSamplesUp (input);
        for (int c = 0; c < channels; ++c)
            channelPointers[(size_t) c] = up.getChannelPointer ((size_t) c);
        oversampledView.setDataToReferTo (channelPointers.data(), channels, (int) up.getNumSamples());
        work = &oversampledView;
    }
    else
    {
        processingBuffer.setSize (channels, hostSamples, false, false, true);
        if (host.hasBeenCleared())
            processingBuffer.clear();
        else
            for (int c = 0; c < channels; ++c)
                processingBuffer.copyFrom (c, 0, host, c, 0, hostSamples);
    }

    auto& buffer = *work;
    const int n = buffer.getNumSamples();
    if (n == 0)
        return;

    // A block that finds a load or restore writing the parameters (the
    // channel nodes' too) fades out, and reads none of them.
    const juce::ScopedTryLock stateReadable (stateWriteLock);
    if (stateReadable.isLocked())
        inNode.process (buffer);

    if (isMainPlugin && getPlayHead() != nullptr)
    {
        // The own clock counts host samples: oversampling must not speed it up.
        if (isStandalone() || ! followHostPosition)
            sharedData->playHead.advance (hostSamples, (float) getSampleRate());
        else if (frameOffset == 0)
            sharedData->playHead.updateFromPlugin (getPlayHead());
        else // the host's position is that of its block's start
            sharedData->playHead.advanceWhilePlaying (frameOffset - previousFrameOffset, (float) getSampleRate());
    }

    copyMidiToProcessingRate (midi, oversampled ? n / juce::jmax (1, hostSamples) : 1, n);
    localMidi.clear();
    localMidi.addEvents (processingMidi, 0, -1, 0);
    processMidiInput (midi, stateReadable.isLocked());

    // Read once: a restore starting mid-block must not start a fade towards
    // a dry copy that was never taken.
    const bool fadingOut = ! stateReadable.isLocked() || frameSeesLoad || restoreInProgress || fadeOutRequested.load();
    // With a latency the copy is kept every block: its delay line must hold
    // the recent past when a fade or a mix needs it.
    const int dryLatency = getLatencySamplesForAudio() * (oversampled ? n / juce::jmax (1, hostSamples) : 1);
    if (alwaysApplyMix || isMainPlugin || fadingOut || loadFade.isSmoothing() || loadFade.getCurrentValue() < 0.0f
        || dryDelay.getLongestDelay() > 0)
    {
        dryBuffer.setSize (buffer.getNumChannels(), n, false, false, true);
        if (buffer.hasBeenCleared())
            dryBuffer.clear();
        else
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
        dryDelay.process (dryBuffer, n, dryLatency);
    }

    if (fadingOut)
    {
        loadFade.setTargetValue (-100.0f);
    }
    else
    {
        loadFade.setTargetValue (0.0f);
        refreshModulatorCopies();
        if ((isMainPlugin || isChainSlotEffect) && hasModulation())
            runModulators (buffer);
        feedAudioModulators (buffer);
        localMidi.clear();
        localMidi.addEvents (processingMidi, 0, -1, 0);
        processInternal (buffer, localMidi);
        resetAudioModulators (n);
        if (alwaysApplyMix || isMainPlugin)
            applyMix (buffer);
    }

    applyLoadFade (buffer);
    publishedFadeDb.store (loadFade.getCurrentValue());

    processEffectsChain (buffer, processingMidi);

    if ((isMainPlugin || isChainSlotEffect) && hasModulation() && stateReadable.isLocked())
        settleModulation();

    // Every processor, not only the main one: an effect in a host's chain or
    // ours passes nothing non-finite on, whatever it was given.
    replaceNonFinite (buffer);

    if (isMainPlugin)
    {
        // The count once: it is a virtual call, and the list only grows
        // (on the message thread); a parameter added meanwhile publishes next block.
        // The values settled this block published themselves (they carry this
        // processor's tag); the walk runs only when a sum was written another
        // way, a value object was swapped or the list grew since the last one.
        const int count = stateReadable.isLocked() ? getNumParams() : 0;
        const auto writes = ParameterValueObject::getModulationWrites();
        if (count != publishWalkCount || writes != publishWalkWrites)
        {
            publishWalkCount = count;
            publishWalkWrites = writes;
            for (int i = 0; i < count; ++i)
                if (auto* parameter = getExistingParam (i))
                    if (auto* object = parameter->getValueObject())
                    {
                        if (object->publisher.load (std::memory_order_relaxed) != this)
                            object->publisher.store (this, std::memory_order_relaxed);
                        object->publishModulation();
                    }
        }
        for (auto* modulator : audioModulators[1])
            if (auto* meta = dynamic_cast<MetaMod*> (modulator); meta != nullptr && stateReadable.isLocked())
                if (auto* object = meta->getMetaParam().getValueObject())
                    object->publishModulation();

        limiter.process (buffer);
        writeMidiOutput (midi, oversampled ? n / juce::jmax (1, hostSamples) : 1);
    }

    if (stateReadable.isLocked())
        outNode.process (buffer);

    if (oversampled)
    {
        if (! host.hasBeenCleared())
            host.clear();
        // Silence coming down through stages at rest would come out as the
        // silence the cleared block holds already.
        if (getSkipsSilence() && buffer.hasBeenCleared() && oversampler->isDownAtRest())
        {
            lastFrameLeftOversamplerAtRest = skippedUp;
            return;
        }
        if (skippedUp)
        {
            // The way down starts from the last stage's buffer, which the
            // skipped way up did not fill.
            auto block = oversampler->getOversampledBlock ((size_t) hostSamples);
            for (int c = 0; c < juce::jmin (channels, (int) block.getNumChannels(), buffer.getNumChannels()); ++c)
                juce::FloatVectorOperations::copy (block.getChannelPointer ((size_t) c), buffer.getReadPointer (c), n);
        }
        host.getWritePointer (0);
        juce::dsp::AudioBlock<float> output (host.getArrayOfWritePointers(), (size_t) channels, (size_t) hostSamples);
        oversampler->processSamplesDown (output);
    }
    else if (buffer.getNumChannels() > 0)
    {
        for (int c = 0; c < hostChannels; ++c)
            host.copyFrom (c, 0, buffer, juce::jmin (c % 2, buffer.getNumChannels() - 1), 0, juce::jmin (n, hostSamples));
    }
}

void InternalPlugin::processMidiInput (juce::MidiBuffer& midi, bool parametersReadable)
{
    outNode.handleMidi (midi);

    if (isMainPlugin)
    {
        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (message.isProgramChange())
            {
                const int program = message.getProgramChangeNumber();
                if (lastProgramChange != -1)
                {
                    if (program > lastProgramChange && program <= lastProgramChange + 10)
                    {
                        ++presetStepper.pendingSteps;
                        presetStepper.triggerAsyncUpdate();
                    }
                    else if (program >= lastProgramChange - 10 && program < lastProgramChange)
                    {
                        --presetStepper.pendingSteps;
                        presetStepper.triggerAsyncUpdate();
                    }
                }
                lastProgramChange = program;
            }
            sharedData->addRecentMidiMessage (message);
        }
    }

    if (midi.isEmpty() || ! parametersReadable)
        return;

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->handleMidiBuffer (midi, {}, {}, parameter->getValue());
}

void InternalPlugin::applyMix (juce::AudioBuffer<float>& buffer)
{
    if (frameSeesLoad || isSaving() || dryBuffer.getNumChannels() == 0)
        return;

    float wet = getMixAmount().getPlainValue() / 100.0f;
    if (getMixSwitch().getPlainValue() == 0.0f)
        wet = 0.0f;
    else if (wet == 1.0f && ! mixRamp.isSmoothing() && mixRamp.getCurrentValue() == 1.0f)
        return; // fully wet and settled there; coming back from dry still ramps

    const int n = buffer.getNumSamples();
    mixRamp.setTargetValue (wet);
    const float g0 = mixRamp.getCurrentValue();
    mixRamp.skip (n);
    const float g1 = mixRamp.getCurrentValue();

    const int channels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        buffer.applyGainRamp (c, 0, n, g0, g1);
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), juce::jmin (n, dryBuffer.getNumSamples()), 1.0f - g0, 1.0f - g1);
    }
}

void InternalPlugin::applyLoadFade (juce::AudioBuffer<float>& buffer)
{
    // Settled at 0 dB: both gains would be 10^0, exactly 1 (no power to work out).
    if (! loadFade.isSmoothing() && loadFade.getCurrentValue() == 0.0f)
        return;
    const int n = buffer.getNumSamples();
    const float before = decibelsToGain (loadFade.getCurrentValue());
    loadFade.skip (n);
    const float after = decibelsToGain (loadFade.getCurrentValue());
    if (before == 1.0f && after == 1.0f)
        return;

    buffer.applyGainRamp (0, n, before, after);
    const int channels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), juce::jmin (n, dryBuffer.getNumSamples()), 1.0f - before, 1.0f - after);
}

void InternalPlugin::copyMidiToProcessingRate (const juce::MidiBuffer& midi, int factor, int numSamples)
{
    // An event sent for host sample k happens at sample k × factor of the
    // up-sampled block.
    processingMidi.clear();
    for (const auto event : midi)
        processingMidi.addEvent (event.data, event.numBytes,
                                 juce::jlimit (0, juce::jmax (0, numSamples - 1), event.samplePosition * factor));
}

void InternalPlugin::writeMidiOutput (juce::MidiBuffer& midi, int factor)
{
    // What the processing left in its MIDI goes back to the host at host positions.
    midi.clear();
    for (const auto event : localMidi)
        midi.addEvent (event.data, event.numBytes, event.samplePosition / factor);
}

void InternalPlugin::finishHostBlock (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi, bool allSilent)
{
    // Zeros need no bounds.
    if (! allSilent)
        boundOutput (host);
    // A processor that declares no MIDI output hands none back: what the
    // frame leaves in the host's buffer (the block's own events, the
    // on-screen keyboard's and the editor's notes merged in) would reach a
    // host as output it never asked for.
    if (! producesMidi())
        midi.clear();
    tellHostAboutSharedValues (HostParameter::Road::output);
}

void InternalPlugin::setLatencySamples (int newLatency)
{
    latencyForAudio.store (newLatency, std::memory_order_relaxed);
    juce::AudioPluginInstance::setLatencySamples (newLatency);
}

bool InternalPlugin::processNestedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool inputBounded)
{
    // Each condition stands for a step of processBlock that would act on the
    // block, on the MIDI or on state a later block hears beyond what runs
    // below; the dry path's history is kept whatever the mix, as there.
    const int n = buffer.getNumSamples();
    if (n == 0 || ! midi.isEmpty() || n > juce::jmax (1, juce::jmin (maxHostBlock, longestFrame))
        || ! frameSettlesAroundDryPath (buffer.getNumChannels()))
        return false;

    const juce::ScopedTryLock stateReadable (stateWriteLock);
    if (! stateReadable.isLocked() || isLoading())
        return false;

    const juce::ScopedNoDenormals noDenormals;
    hostBlockSeconds = (double) n / getSampleRate();
    frameOffset = previousFrameOffset = 0;
    frameSeesLoad = false;
    frameIsSilent = false;
    if (! inputBounded)
        replaceNonFinite (buffer, loudestEffectInput);
    inNode.process (buffer);
    copyMidiToProcessingRate (midi, 1, n);
    processMidiInput (midi, true);
    if (alwaysApplyMix || dryDelay.getLongestDelay() > 0)
        dryDelay.record (buffer, n, getLatencySamplesForAudio());

    loadFade.setTargetValue (0.0f);
    refreshModulatorCopies();
    feedAudioModulators (buffer);
    localMidi.clear();
    localMidi.addEvents (processingMidi, 0, -1, 0);
    guardedInput = inNode.leftSamplesAlone();
    processInternal (buffer, localMidi);
    guardedInput = false;
    resetAudioModulators (n);
    // The mix is settled fully wet and the fade at 0 dB: neither acts.
    publishedFadeDb.store (0.0f);
    processEffectsChain (buffer, processingMidi);
    replaceNonFinite (buffer);
    outNode.process (buffer);
    lastFrameRested = false;
    return true;
}
