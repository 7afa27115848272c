#include "dsp/CreativeFilter.h"

#include "dsp/CleanSVF.h"

#include <thread>

CreativeFilter::CreativeFilter()
{
    filters[0] = createFilter (currentType);
    filters[1] = createFilter (currentType);
    filters[0]->stereoSide = 0.0f;
    filters[1]->stereoSide = 1.0f;
}

CreativeFilter::~CreativeFilter()
{
    collectRetired();
}

//==============================================================================
std::unique_ptr<FilterTopology> CreativeFilter::makeTopology (int type, float side, const juce::dsp::ProcessSpec& processSpec) const
{
    auto topology = createFilter (type);
    topology->prepare (processSpec);
    topology->reset();
    topology->stereoSide = side;
    topology->setMode (mode);
    return topology;
}

void CreativeFilter::setDisplayFilterValues (FilterTopology& display, const Values& values) const
{
    display.forceUpdate();
    display.setParameters (values.cutoff, values.resonance, values.drive, values.order);
}

namespace
{
// The values a block's modulation buffers give at `index`; those without a
// buffer hold what they were.
CreativeFilter::Values creativeFilterBufferValues (const CreativeFilter& filter, int index,
                                                   CreativeFilter::Values held) noexcept
{
    return { filter.cutoffModulation != nullptr ? filter.cutoffModulation[index] : held.cutoff,
             filter.resonanceModulation != nullptr ? filter.resonanceModulation[index] : held.resonance,
             filter.driveModulation != nullptr ? filter.driveModulation[index] : held.drive,
             filter.orderModulation != nullptr ? filter.orderModulation[index] : held.order };
}
} // namespace

void CreativeFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    collectRetired();

    sampleRate = processSpec.sampleRate;
    for (auto& filter : filters)
        filter->prepare (processSpec);

    {
        const juce::ScopedLock displayScope (displayLock);

        if (displayFilter == nullptr || std::abs (displaySampleRate - sampleRate) > 0.5)
        {
            displayFilter = makeTopology (currentType, 0.0f, processSpec);
            displaySampleRate = sampleRate;
            setDisplayFilterValues (*displayFilter, targetValues());
        }
    }

    // Two channels always, so a stereo crossfade never has to grow the buffer on the audio thread.
    workBuffer.setSize (juce::jmax (2, (int) processSpec.numChannels), juce::jmax (1, (int) processSpec.maximumBlockSize));
    workBuffer.clear();
    // A push at every sample at most.
    twinPushes.reserve ((size_t) juce::jmax (1, (int) processSpec.maximumBlockSize));

    fadeIncrement = (fadeTime > 0.0f && sampleRate > 0.0) ? (float) (1.0 / (fadeTime * sampleRate)) : 1.0f;

    cutoffSmoother.reset ((int) std::floor (sampleRate * 0.005));
    resonanceSmoother.reset ((int) std::floor (sampleRate * 0.005));
    driveSmoother.reset ((int) std::floor (sampleRate * 0.05));
    orderSmoother.reset ((int) std::floor (sampleRate * 0.05));

    pushParameters();
    lastPushed = currentValues();
}

void CreativeFilter::reset()
{
    snapSmoothers();
    for (auto& filter : filters)
        filter->reset();
    pushParameters();
    lastPushed = currentValues();
}

//==============================================================================
void CreativeFilter::setCutoff (float hz)         { cutoffSmoother.setTargetValue (juce::jlimit (20.0f, 20000.0f, hz)); }
void CreativeFilter::setResonance (float value)   { resonanceSmoother.setTargetValue (value); }
void CreativeFilter::setDrive (float value)       { driveSmoother.setTargetValue (value); }

void CreativeFilter::setOrder (float slopeDb)
{
    orderSmoother.setTargetValue (slopeDb);
    displayDirty = true;
}

void CreativeFilter::setFilterMode (int newMode)
{
    mode = newMode;
    for (auto& filter : filters)
        filter->setMode (newMode);

    publishedMode.store (newMode);
    publishedSerial.fetch_add (1, std::memory_order_release);
}

void CreativeFilter::setModulationBuffers (const float* cutoffs, const float* resonances, const float* drives,
                                           const float* orders, int length)
{
    cutoffModulation = cutoffs;
    resonanceModulation = resonances;
    driveModulation = drives;
    orderModulation = orders;
    modulationLength = length;
}

void CreativeFilter::setDisplayParameters (float cutoff, float resonance, float drive, float slope)
{
    const juce::ScopedLock displayScope (displayLock);
    refreshDisplay();
    if (displayFilter != nullptr)
        setDisplayFilterValues (*displayFilter, { cutoff, resonance, drive, slope });
}

//==============================================================================
void CreativeFilter::requestType (int type)
{
    if (type != pendingType && type < FilterTypes::count)
        pendingType = type;
}

void CreativeFilter::setType (int type)
{
    setType (type, targetValues());
}

void CreativeFilter::setType (int type, const Values& values)
{
    collectRetired();

    // Build everything before touching what the audio thread may take.
    const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) workBuffer.getNumSamples(), 2 };
    std::unique_ptr<FilterTopology> fresh[2];

    for (int channel = 0; channel < 2; ++channel)
    {
        fresh[channel] = makeTopology (type, (float) channel, processSpec);
        fresh[channel]->setParameters (values.cutoff, values.resonance, values.drive, values.order);
    }

    auto display = makeTopology (type, 0.0f, processSpec);
    setDisplayFilterValues (*display, values);

    // Claim the pending slot; the audio thread holds it only for a few pointer moves.
    for (;;)
    {
        int state = pendingState.load (std::memory_order_acquire);

        if (state == pendingTaking || state == pendingFilling)
        {
            std::this_thread::yield();
            continue;
        }

        if (pendingState.compare_exchange_weak (state, pendingFilling, std::memory_order_acquire))
            break;
    }

    // A previous pair the audio thread never took is ours to delete (with `fresh`, below).
    for (int channel = 0; channel < 2; ++channel)
        std::swap (pendingFilters[channel], fresh[channel]);

    pendingState.store (pendingReady, std::memory_order_release);

    // The old display goes with `display`, once the lock is released.
    const juce::ScopedLock displayScope (displayLock);
    std::swap (displayFilter, display);
    displaySampleRate = sampleRate;
}

void CreativeFilter::changeType (int type)
{
    int expected = pendingReady;
    if (! pendingState.compare_exchange_strong (expected, pendingTaking, std::memory_order_acquire))
        return;   // nothing built to swap in

    const int fadeObjects = (fadeFilters[0] != nullptr ? 1 : 0) + (fadeFilters[1] != nullptr ? 1 : 0);

    if (freeRetiredSlots() < fadeObjects)
    {
        // Nowhere to hand the old fade pair back to yet: try again at the next block.
        pendingState.store (pendingReady, std::memory_order_release);
        typeChangePending.store (true);
        return;
    }

    previousType = currentType.load();
    currentType = type;

    for (int channel = 0; channel < 2; ++channel)
    {
        retire (fadeFilters[channel]);
        fadeFilters[channel] = std::move (filters[channel]);
        filters[channel] = std::move (pendingFilters[channel]);
    }

    pendingState.store (pendingEmpty, std::memory_order_release);

    for (auto& filter : filters)
        filter->setMode (mode);

    // The new pair was made with the values of its request; the knobs may
    // have moved since. Pushes only follow moving values, so without this one
    // the pair would keep its start values for as long as the knobs rest.
    pushParameters();
    lastPushed = currentValues();

    displayDirty = true;
    publishDisplayValues();
    fadePosition = 0.0f;
}

void CreativeFilter::pushParameters()
{
    // A full update: a push that fell between two recomputing calls would leave the
    // slope and spread of the previous values in place.
    const auto values = currentValues();
    for (auto& filter : filters)
    {
        filter->forceUpdate();
        filter->setParameters (values.cutoff, values.resonance, values.drive, values.order);
    }
}

void CreativeFilter::settleRamp()
{
    // The topologies recompute their slow targets only every so many changes, so the end
    // of a ramp could otherwise stay short of the values the display already shows.
    pushParameters();
    lastPushed = currentValues();
}

bool CreativeFilter::isRamping() const noexcept
{
    return cutoffSmoother.isSmoothing() || resonanceSmoother.isSmoothing()
        || driveSmoother.isSmoothing() || orderSmoother.isSmoothing();
}

//==============================================================================
void CreativeFilter::processBlock (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (typeChangePending.exchange (false))
        changeType (pendingType);

    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = (int) block.getNumSamples();

    if (numChannels == 0)
        return;

    float* left = block.getChannelPointer (0);
    float* right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    if (isCrossfading())
    {
        processCrossfade (left, right, numSamples);
        return;
    }

    if (numChannels == 1)
    {
        processMono (left, numSamples);
        return;
    }

    auto* leftFilter = filters[0].get();
    auto* rightFilter = filters[1].get();
    const bool wasRamping = isRamping();

    // The samples between two pushes go to the topologies as one run; a push
    // still comes just before the first sample whose values moved.
    auto next = numSamples > 0 ? nextValues (0) : lastPushed;
    const bool onlyBuffersMove = (modulationLength >= numSamples || ! hasModulation()) && ! isRamping();
    // A voice's cutoff follows its LFO through the knob's ramp, block by block,
    // while the other values hold still.
    const bool onlyCutoffRamps = ! hasModulation() && ! resonanceSmoother.isSmoothing()
                              && ! driveSmoother.isSmoothing() && ! orderSmoother.isSmoothing();

    // While only the cutoff ramps it moves every few samples: the pushes are
    // found first and the twins then run from push to push without setting
    // up a run for each.
    int start = 0;
    if (! onlyBuffersMove && onlyCutoffRamps)
        start = rampCutoff (*leftFilter, *rightFilter, left, right, numSamples, next);

    while (start < numSamples)
    {
        if (movedSinceLastPush (next))
        {
            lastPushed = next;
            leftFilter->setParameters (next.cutoff, next.resonance, next.drive, next.order);
            rightFilter->setParameters (next.cutoff, next.resonance, next.drive, next.order);
        }

        int end = start + 1;
        if (onlyBuffersMove && ! hasModulation())
        {
            end = numSamples; // nothing moves: the block is one run
        }
        else if (onlyBuffersMove)
        {
            // A smoother at rest gives its target every sample, so only the
            // buffers can move a value, and only their samples need looking at.
            while (end < numSamples && ! movedInBuffers (end))
                ++end;

            if (end < numSamples)
                next = creativeFilterBufferValues (*this, end, next);
        }
        else if (onlyCutoffRamps)
        {
            // The values that hold were just pushed or lie within their
            // thresholds, so only the cutoff can end the run. Its ramp steps
            // on a copy kept in registers.
            auto ramp = cutoffSmoother;
            for (; end < numSamples; ++end)
            {
                next.cutoff = ramp.getNextValue();
                if (std::abs (next.cutoff - lastPushed.cutoff) > 1.0f)
                    break;
            }
            cutoffSmoother = ramp;
        }
        else
        {
            for (; end < numSamples; ++end)
            {
                next = nextValues (end);
                if (movedSinceLastPush (next))
                    break;
            }
        }

        leftFilter->processBlockPair (*rightFilter, left + start, right + start, end - start);
        start = end;
    }

    guardBlock (left, right, numSamples);

    if (hasModulation())
    {
        advanceModulatedSmoothers (numSamples);
        const auto values = currentValues();
        leftFilter->setParameters (values.cutoff, values.resonance, values.drive, values.order);
        rightFilter->setParameters (values.cutoff, values.resonance, values.drive, values.order);
        lastPushed = values;
    }
    else if (wasRamping && ! isRamping())
    {
        settleRamp();
    }

    publishDisplayValues();
    displayDirty = true;
    clearModulation();
}

bool CreativeFilter::noteBufferPushes (int numSamples) noexcept
{
    // processBlock's loop for a block only its buffers move, with its pushes
    // noted instead of made and its runs left out.
    const auto before = lastPushed;
    twinPushes.clear();
    auto next = nextValues (0);
    for (int start = 0; start < numSamples;)
    {
        if (movedSinceLastPush (next))
        {
            if (twinPushes.size() == twinPushes.capacity())
            {
                lastPushed = before;
                return false;
            }
            lastPushed = next;
            twinPushes.push_back ({ start, next.cutoff, next.resonance, next.drive, next.order });
        }
        int end = numSamples;
        if (hasModulation())
        {
            end = start + 1;
            while (end < numSamples && ! movedInBuffers (end))
                ++end;
            if (end < numSamples)
                next = creativeFilterBufferValues (*this, end, next);
        }
        start = end;
    }
    return true;
}

void CreativeFilter::finishBufferBlock (float* left, float* right, int numSamples) noexcept
{
    guardBlock (left, right, numSamples);
    if (hasModulation())
    {
        advanceModulatedSmoothers (numSamples);
        const auto values = currentValues();
        filters[0]->setParameters (values.cutoff, values.resonance, values.drive, values.order);
        filters[1]->setParameters (values.cutoff, values.resonance, values.drive, values.order);
        lastPushed = values;
    }
    publishDisplayValues();
    displayDirty = true;
    clearModulation();
}

bool CreativeFilter::processTwinBlocks (CreativeFilter& a, float* aLeft, float* aRight, CreativeFilter& b,
                                        float* bLeft, float* bRight, int numSamples, bool* finite) noexcept
{
    if (finite != nullptr)
        finite[0] = finite[1] = false;
    CreativeFilter* both[2] = { &a, &b };
    CleanSVF* sides[4] {};
    for (int q = 0; q < 2; ++q)
    {
        auto& f = *both[q];
        // processBlock's plain case: no type change or fade, no ramp, and
        // the buffers (if any) cover the block.
        if (numSamples <= 0 || f.typeChangePending.load() || f.isCrossfading() || f.isRamping()
            || (f.hasModulation() && f.modulationLength < numSamples))
            return false;
        sides[2 * q] = CleanSVF::asCascade (f.filters[0].get());
        sides[2 * q + 1] = CleanSVF::asCascade (f.filters[1].get());
        if (sides[2 * q] == nullptr || sides[2 * q + 1] == nullptr)
            return false;
    }
    for (int s = 1; s < 4; ++s)
        if (sides[s]->activeSections != sides[0]->activeSections || sides[0]->activeSections < 1
            || sides[0]->activeSections > CleanSVF::maxChainedSections)
            return false;

    const auto aPushedBefore = a.lastPushed;
    if (! a.noteBufferPushes (numSamples))
        return false;
    if (! b.noteBufferPushes (numSamples))
    {
        // a's pushes were only noted: its processBlock makes them.
        a.lastPushed = aPushedBefore;
        return false;
    }

    float* blocks[4] = { aLeft, aRight, bLeft, bRight };
    const ParameterPush* pushes[2] = { a.twinPushes.data(), b.twinPushes.data() };
    const int counts[2] = { (int) a.twinPushes.size(), (int) b.twinPushes.size() };
    int taken[2] = { 0, 0 };
    bool runFinite[2] {};
    const int done = CleanSVF::processTwinPairs (sides, blocks, pushes, counts, taken, numSamples, runFinite);
    // What the pairs finish on their own is not looked at.
    if (finite != nullptr && done == numSamples)
        for (int q = 0; q < 2; ++q)
            finite[q] = runFinite[q];
    // From a push that lays sections out again on, each pair runs on its own.
    if (done < numSamples)
        for (int q = 0; q < 2; ++q)
            sides[2 * q]->processPushedPair (*sides[2 * q + 1], blocks[2 * q], blocks[2 * q + 1], done, numSamples,
                                             pushes[q] + taken[q], counts[q] - taken[q]);

    a.finishBufferBlock (aLeft, aRight, numSamples);
    b.finishBufferBlock (bLeft, bRight, numSamples);
    return true;
}

bool CreativeFilter::beginChainedBlock (CleanSVF*& left, CleanSVF*& right) noexcept
{
    if (typeChangePending.load() || isCrossfading() || hasModulation() || isRamping())
        return false;
    auto* leftCascade = CleanSVF::asCascade (filters[0].get());
    auto* rightCascade = CleanSVF::asCascade (filters[1].get());
    if (leftCascade == nullptr || rightCascade == nullptr)
        return false;
    // processBlock's first push: smoothers at rest give their targets.
    const auto next = targetValues();
    if (movedSinceLastPush (next))
    {
        lastPushed = next;
        leftCascade->setParameters (next.cutoff, next.resonance, next.drive, next.order);
        rightCascade->setParameters (next.cutoff, next.resonance, next.drive, next.order);
    }
    left = leftCascade;
    right = rightCascade;
    return true;
}

void CreativeFilter::finishChainedBlock() noexcept
{
    publishDisplayValues();
    displayDirty = true;
    clearModulation();
}

bool CreativeFilter::isAtRest() const noexcept
{
    return ! typeChangePending.load() && ! isCrossfading() && filters[0] != nullptr && filters[1] != nullptr
        && filters[0]->isAtRest() && filters[1]->isAtRest();
}

void CreativeFilter::skipSilentBlock (int numSamples) noexcept
{
    for (auto* smoother : { &cutoffSmoother, &resonanceSmoother, &driveSmoother, &orderSmoother })
        smoother->skip (juce::jmax (0, numSamples));
    publishDisplayValues();
    displayDirty = true;
    clearModulation();
}

int CreativeFilter::rampCutoff (FilterTopology& leftFilter, FilterTopology& rightFilter, float* left, float* right,
                                int numSamples, Values next)
{
    // The runs and pushes the general loop makes of a cutoff ramp: a push
    // before the first sample if anything moved, then one wherever the cutoff
    // moved more than 1 Hz from the last one pushed. The values pushed stay
    // in registers until the end (written to the filter's own members at
    // every push, they cost a stalled reload each).
    constexpr int capacity = 32;
    std::array<ParameterPush, capacity> pushes;
    int count = 0, from = 0;
    bool movedInLoop = false;

    Values pushed = lastPushed;
    if (movedSinceLastPush (next))
    {
        pushes[0] = { 0, next.cutoff, next.resonance, next.drive, next.order };
        count = 1;
        pushed = next;
    }

    float pushedCutoff = pushed.cutoff;
    auto ramp = cutoffSmoother;
    for (int i = 1; i < numSamples; ++i)
    {
        const float cutoff = ramp.getNextValue();
        if (std::abs (cutoff - pushedCutoff) > 1.0f)
        {
            if (count == capacity)
            {
                leftFilter.processPushedPair (rightFilter, left, right, from, i, pushes.data(), count);
                from = i;
                count = 0;
            }
            // The values that hold are next's: a push here follows one made
            // of next, or is the first since lastPushed and sets them all.
            pushes[(size_t) count++] = { i, cutoff, next.resonance, next.drive, next.order };
            pushedCutoff = cutoff;
            movedInLoop = true;
        }
    }
    cutoffSmoother = ramp;
    lastPushed = movedInLoop ? Values { pushedCutoff, next.resonance, next.drive, next.order } : pushed;
    leftFilter.processPushedPair (rightFilter, left, right, from, numSamples, pushes.data(), count);
    return numSamples;
}

void CreativeFilter::processMono (float* samples, int numSamples)
{
    if (typeChangePending.exchange (false))
        changeType (pendingType);

    if (isCrossfading())
    {
        processCrossfade (samples, nullptr, numSamples);
        return;
    }

    auto* filter = filters[0].get();
    const bool wasRamping = isRamping();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto values = nextValues (i);

        if (movedSinceLastPush (values))
        {
            lastPushed = values;
            filter->setParameters (values.cutoff, values.resonance, values.drive, values.order);
        }

        samples[i] = filter->processSample (samples[i]);
    }

    guardBlock (samples, nullptr, numSamples);

    if (hasModulation())
        advanceModulatedSmoothers (numSamples);
    else if (wasRamping && ! isRamping())
        settleRamp();

    publishDisplayValues();
    displayDirty = true;
    clearModulation();
}

bool CreativeFilter::isCrossfading() const noexcept
{
    return fadePosition < 1.0f && currentType != previousType && fadeFilters[0] != nullptr;
}

void CreativeFilter::processCrossfade (float* left, float* right, int numSamples)
{
    const int numChannels = right != nullptr ? 2 : 1;
    float* channels[2] = { left, right };

    // Pieces of the prepared size: a longer block never grows the buffer here.
    const int pieceSize = workBuffer.getNumSamples();

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const int count = juce::jmin (pieceSize, numSamples - start);

        for (int c = 0; c < numChannels; ++c)
        {
            float* old = workBuffer.getWritePointer (c);
            float* current = channels[c] + start;
            auto* fading = fadeFilters[c] != nullptr ? fadeFilters[c].get() : fadeFilters[0].get();
            auto* running = filters[c].get();

            for (int i = 0; i < count; ++i)
            {
                old[i] = fading->processSample (current[i]);
                current[i] = running->processSample (current[i]);
            }
        }

        for (int i = 0; i < count; ++i)
        {
            const float t = juce::jmin (fadePosition, 1.0f);

            for (int c = 0; c < numChannels; ++c)
            {
                float& sample = channels[c][start + i];
                sample = t * sample + (1.0f - t) * workBuffer.getSample (c, i);
            }

            fadePosition += fadeIncrement;
        }
    }

    if (fadePosition >= 1.0f)
        finishCrossfade();

    // The guard and the hand-back of borrowed buffers apply to fading blocks as well.
    guardBlock (left, right, numSamples);
    clearModulation();
}

void CreativeFilter::finishCrossfade() noexcept
{
    fadePosition = 1.0f;
    previousType = currentType.load();

    if (freeRetiredSlots() >= 2)
        for (auto& fading : fadeFilters)
            retire (fading);
}

bool CreativeFilter::guardBlock (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return false;

    const float lastLeft = left[numSamples - 1];
    const float lastRight = right != nullptr ? right[numSamples - 1] : lastLeft;

    if (std::isfinite (lastLeft) && std::isfinite (lastRight))
        return false;

    juce::FloatVectorOperations::clear (left, numSamples);
    if (right != nullptr && right != left)
        juce::FloatVectorOperations::clear (right, numSamples);

    // A state that went non-finite would keep the filter silent for good.
    for (auto& filter : filters)
        filter->reset();

    return true;
}

//==============================================================================
CreativeFilter::Values CreativeFilter::currentValues() const noexcept
{
    return { cutoffSmoother.getCurrentValue(), resonanceSmoother.getCurrentValue(),
             driveSmoother.getCurrentValue(), orderSmoother.getCurrentValue() };
}

CreativeFilter::Values CreativeFilter::targetValues() const noexcept
{
    return { cutoffSmoother.getTargetValue(), resonanceSmoother.getTargetValue(),
             driveSmoother.getTargetValue(), orderSmoother.getTargetValue() };
}

CreativeFilter::Values CreativeFilter::nextValues (int index) noexcept
{
    const bool modulated = index < modulationLength;
    const auto next = [&] (const float* modulation, Smoother& smoother)
    {
        return (modulation != nullptr && modulated) ? modulation[index] : smoother.getNextValue();
    };

    const float cutoff = next (cutoffModulation, cutoffSmoother);
    const float resonance = next (resonanceModulation, resonanceSmoother);
    const float drive = next (driveModulation, driveSmoother);
    const float order = next (orderModulation, orderSmoother);
    return { cutoff, resonance, drive, order };
}

bool CreativeFilter::hasModulation() const noexcept
{
    return cutoffModulation != nullptr || resonanceModulation != nullptr
        || driveModulation != nullptr || orderModulation != nullptr;
}

bool CreativeFilter::movedInBuffers (int index) const noexcept
{
    return (cutoffModulation != nullptr && std::abs (cutoffModulation[index] - lastPushed.cutoff) > 1.0f)
        || (resonanceModulation != nullptr && std::abs (resonanceModulation[index] - lastPushed.resonance) > 0.01f)
        || (driveModulation != nullptr && std::abs (driveModulation[index] - lastPushed.drive) > 0.01f)
        || (orderModulation != nullptr && std::abs (orderModulation[index] - lastPushed.order) > 0.01f);
}

bool CreativeFilter::movedSinceLastPush (const Values& values) const noexcept
{
    return std::abs (values.cutoff - lastPushed.cutoff) > 1.0f
        || std::abs (values.resonance - lastPushed.resonance) > 0.01f
        || std::abs (values.drive - lastPushed.drive) > 0.01f
        || std::abs (values.order - lastPushed.order) > 0.01f;
}

void CreativeFilter::snapSmoothers() noexcept
{
    for (auto* smoother : { &cutoffSmoother, &resonanceSmoother, &driveSmoother, &orderSmoother })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
}

void CreativeFilter::advanceModulatedSmoothers (int numSamples) noexcept
{
    if (cutoffModulation != nullptr)    cutoffSmoother.skip (numSamples);
    if (resonanceModulation != nullptr) resonanceSmoother.skip (numSamples);
    if (driveModulation != nullptr)     driveSmoother.skip (numSamples);
    if (orderModulation != nullptr)     orderSmoother.skip (numSamples);
}

void CreativeFilter::clearModulation() noexcept
{
    cutoffModulation = resonanceModulation = driveModulation = orderModulation = nullptr;
    modulationLength = 0;
}

//==============================================================================
void CreativeFilter::publishDisplayValues() noexcept
{
    const auto targets = targetValues();
    publishedTargets[0].store (targets.cutoff, std::memory_order_relaxed);
    publishedTargets[1].store (targets.resonance, std::memory_order_relaxed);
    publishedTargets[2].store (targets.drive, std::memory_order_relaxed);
    publishedTargets[3].store (targets.order, std::memory_order_relaxed);
    publishedSerial.fetch_add (1, std::memory_order_release);
}

void CreativeFilter::refreshDisplay()
{
    const auto serial = publishedSerial.load (std::memory_order_acquire);
    if (displayFilter == nullptr || serial == appliedSerial)
        return;

    appliedSerial = serial;

    const int wantedMode = publishedMode.load();
    if (displayFilter->mode != wantedMode)
        displayFilter->setMode (wantedMode);

    setDisplayFilterValues (*displayFilter, { publishedTargets[0].load (std::memory_order_relaxed),
                                              publishedTargets[1].load (std::memory_order_relaxed),
                                              publishedTargets[2].load (std::memory_order_relaxed),
                                              publishedTargets[3].load (std::memory_order_relaxed) });
}

const FilterTopology* CreativeFilter::getDisplayFilter()
{
    const juce::ScopedLock displayScope (displayLock);
    refreshDisplay();
    return displayFilter.get();
}

bool CreativeFilter::hasPendingFilters() const noexcept
{
    return pendingState.load() == pendingReady;
}

float CreativeFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    const juce::ScopedLock displayScope (displayLock);
    refreshDisplay();

    if (displayFilter != nullptr)
        return displayFilter->getMagnitudeForFrequency (frequency, rate);

    if (filters[0] != nullptr)
        return filters[0]->getMagnitudeForFrequency (frequency, rate);

    return 1.0f;
}

FilterParameterInfo CreativeFilter::getParameterInfo (int knob) const
{
    // Descriptors depend only on the class, so a fresh object of the type answers for the
    // running one without reading an object the audio thread may be swapping.
    return getFilterParameterInfo (knob, typeChangePending.load() ? pendingType : currentType, mode);
}

juce::String CreativeFilter::getParameterName (int knob) const
{
    return getParameterInfo (knob).name;
}

//==============================================================================
bool CreativeFilter::retire (std::unique_ptr<FilterTopology>& topology) noexcept
{
    if (topology == nullptr)
        return true;

    for (auto& slot : retired)
    {
        if (slot.load (std::memory_order_relaxed) == nullptr)
        {
            slot.store (topology.release(), std::memory_order_release);
            return true;
        }
    }

    return false;
}

int CreativeFilter::freeRetiredSlots() const noexcept
{
    int free = 0;
    for (auto& slot : retired)
        free += slot.load (std::memory_order_relaxed) == nullptr ? 1 : 0;
    return free;
}

void CreativeFilter::collectRetired()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr, std::memory_order_acquire);
}
