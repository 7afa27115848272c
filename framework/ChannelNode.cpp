#include "framework/ChannelNode.h"

#include "services/MySharedData.h"

#include <cstring>

namespace
{
float channelNodeDecibelsToGain (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

// The style sheet's colour when the look and feel has one (a plain JUCE look
// and feel, as before the program's own is installed, has none).
juce::Colour channelNodeColourOf (juce::LookAndFeel& lookAndFeel, int id, juce::Colour fallback)
{
    return lookAndFeel.isColourSpecified (id) ? lookAndFeel.findColour (id) : fallback;
}
} // namespace

ChannelNode::ChannelNode (const juce::String& nodeName)
    : volume ("Volume", { -80.0f, 6.0f }),
      pan ("Pan", { -100.0f, 100.0f }),
      mute ("Mute", { 0.0f, 1.0f }),
      solo ("Solo", { 0.0f, 1.0f }),
      sharedData (getSharedData()),
      name (nodeName)
{
    ensureStyleSheet();
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();

    volume.setCurrentAndMaxRange (-80.0f, 6.0f);
    volume.setUnits ("dB");
    volume.setSkewForCentre (-12.0f);
    volume.setDefaultValue (0.0f, false);
    volume.setPlainValue (0.0f);
    if (auto* object = volume.getValueObject())
        object->setAudioRateEnabled (true);

    pan.setCurrentAndMaxRange (-100.0f, 100.0f);
    pan.setUnits ("%");
    pan.setDefaultValue (0.5f, true);
    pan.setPlainValue (0.0f);

    mute.makeSwitch (0);
    mute.setPlainValue (0.0f);
    if (auto* object = mute.getValueObject())
        object->setColour (channelNodeColourOf (lookAndFeel, 10028, juce::Colour (0xffffff00)), false);

    solo.setName ("S", true);
    solo.makeSwitch (0);
    solo.setPlainValue (0.0f);
    if (auto* object = solo.getValueObject())
        object->setColour (channelNodeColourOf (lookAndFeel, 10029, juce::Colour (0xffadd8e6)), false);

    for (auto& queue : scopeQueues)
        queue.store (nullptr);
}

ChannelNode::~ChannelNode() = default;

void ChannelNode::prepare()
{
    // Most nodes (every voice's, every inner processor's) are never metered:
    // their windows get storage only once their levels are asked for.
    if (levelsRequested.load())
        sizeLevelWindows();
}

void ChannelNode::sizeLevelWindows()
{
    if (const float rate = sharedData->getSampleRate(); rate > 0.0f)
        for (auto& window : levelWindows)
            window.setLength ((int) (rate / 10.0f));
}

void ChannelNode::process (juce::AudioBuffer<float>& buffer)
{
    samplesLeftAlone = true;
    const float rate = sharedData->getSampleRate();
    if (rate <= 0.0f)
        return;

    // A rate the windows already have room for takes effect here; a larger
    // one waits for the next prepare rather than allocate on this thread.
    if (levelsRequested.load())
        for (auto& window : levelWindows)
            if (const int wanted = (int) (rate / 10.0f); window.canHoldWithoutAllocating (wanted))
                window.setLength (wanted);

    // Silence nobody meters, with both gains at rest under the same settings.
    if (buffer.hasBeenCleared() && buffer.getNumChannels() >= 2 && restsThroughSilence())
        return;

    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += gainBufferSize)
        processChunk (buffer, start, juce::jmin (gainBufferSize, total - start), rate);
}

void ChannelNode::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, float rate)
{
    const int period = scopePeriod.load();
    const bool trackLevels = levelsRequested.load();
    // The parameters once for both channels.
    const auto targets = computeGainTargets();
    int steadyChannels = 0;

    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        // The gain follows its target even through silence; a cleared
        // buffer stays silent (and cleared) at any gain.
        const auto steady = computeGain (c, numSamples, rate, targets);
        steadyChannels += steady.has_value() ? 1 : 0;
        const float* samples = buffer.getReadPointer (c, start);
        if (! buffer.hasBeenCleared())
        {
            auto* written = buffer.getWritePointer (c, start);
            // Most nodes (each voice has three) sit at unity, where the
            // product is the sample itself.
            if (steady.has_value())
            {
                if (*steady != 1.0f)
                {
                    juce::FloatVectorOperations::multiply (written, *steady, numSamples);
                    samplesLeftAlone = false;
                }
            }
            else
            {
                juce::FloatVectorOperations::multiply (written, gainBuffer.data(), numSamples);
                samplesLeftAlone = false;
            }
        }

        if (trackLevels)
        {
            auto& window = levelWindows[(size_t) c];
            window.pushBlock (samples, numSamples);
            publishedRms[(size_t) c].store (window.getRms(), std::memory_order_relaxed);
            publishedPeak[(size_t) c].store (window.getPeak(), std::memory_order_relaxed);
        }

        if (auto* queue = scopeQueues[(size_t) c].load (std::memory_order_acquire))
        {
            // Both channels share one counter, as the scopes expect.
            for (int i = 0; i < numSamples; ++i)
                if (++scopeCounter >= period)
                {
                    scopeCounter = 0;
                    queue->write (samples + i, 1);
                }
        }
    }

    gainsRest = steadyChannels == 2 && targets.perSample == nullptr;
    restingMute = targets.mute;
    restingPan = targets.pan;
    restingVolume = targets.volume;
}

ChannelNode::GainTargets ChannelNode::computeGainTargets()
{
    GainTargets targets;
    targets.mute = mute.getPlainValue();
    targets.pan = pan.getValue();
    targets.volume = volume.getPlainValue();
    if (targets.mute < 0.5f)
    {
        const float p = juce::jlimit (0.0f, 1.0f, targets.pan);
        // The same volume gives the same gain: worked out again only when it moved.
        const float dB = targets.volume;
        if (! (dB == lastVolumeDb))
        {
            lastVolumeGain = channelNodeDecibelsToGain (dB);
            lastVolumeDb = dB;
        }
        targets.target[0] = lastVolumeGain * (p <= 0.5f ? 1.0f : 2.0f * (1.0f - p));
        targets.target[1] = lastVolumeGain * (p >= 0.5f ? 1.0f : 2.0f * p);
    }

    if (auto* object = volume.getValueObject(); object != nullptr && object->outputComputed)
    {
        targets.perSample = object->getAudioRateOutput();
        targets.perSampleCapacity = object->getAudioRateCapacity();
    }
    return targets;
}

std::optional<float> ChannelNode::computeGain (int channel, int numSamples, float sampleRate, const GainTargets& targets)
{
    numSamples = juce::jlimit (0, gainBufferSize, numSamples);
    const float target = targets.target[(size_t) (channel & 1)];
    const float* perSample = targets.perSample;

    const float maxStep = 1.0f / (0.02f * sampleRate);
    auto& follower = gainFollower[(size_t) (channel & 1)];
    // A steady gain the follower already sits within one step of passes the
    // limiter unchanged: nothing to walk through sample by sample.
    if (perSample == nullptr && numSamples > 0 && target >= follower - maxStep && target <= follower + maxStep)
    {
        follower = target;
        return target;
    }

    juce::FloatVectorOperations::fill (gainBuffer.data(), target, numSamples);
    if (perSample != nullptr)
        for (int i = 0; i < juce::jmin (numSamples, targets.perSampleCapacity); ++i)
            gainBuffer[(size_t) i] *= channelNodeDecibelsToGain (perSample[i]);
    slewLimit (gainBuffer.data(), numSamples, maxStep, follower);
    return std::nullopt;
}

bool ChannelNode::restsThroughSilence() const
{
    if (! gainsRest || levelsRequested.load() || scopeQueues[0].load (std::memory_order_relaxed) != nullptr
        || scopeQueues[1].load (std::memory_order_relaxed) != nullptr)
        return false;
    const auto* object = volume.getValueObject();
    const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; };
    return (object == nullptr || ! object->outputComputed) && same (mute.getPlainValue(), restingMute)
        && same (pan.getValue(), restingPan) && same (volume.getPlainValue(), restingVolume);
}

float ChannelNode::readLevel (int channel, const std::array<std::atomic<float>, 2>& readings)
{
    // The first request sizes the windows here, before the audio thread,
    // which touches them only once the flag is set, starts filling them.
    if (! levelsRequested.load())
    {
        sizeLevelWindows();
        levelsRequested.store (true);
    }
    const auto read = [&readings] (int c) { return readings[(size_t) c].load (std::memory_order_relaxed); };
    if (channel == -1)
        return 0.5f * (read (0) + read (1));
    if (channel == 0 || channel == 1)
        return read (channel);
    return 0.0f;
}

float ChannelNode::getRmsLevel (int channel)  { return readLevel (channel, publishedRms); }
float ChannelNode::getPeakLevel (int channel) { return readLevel (channel, publishedPeak); }

LockFreeQueue::Ptr ChannelNode::getScopeQueue (int channel)
{
    const auto index = (size_t) (channel == 1 ? 1 : 0);
    if (scopeQueueOwners[index] == nullptr)
    {
        LockFreeQueue::Ptr queue (new LockFreeQueue());
        queue->resize (256);
        scopeQueueOwners[index] = queue;
        scopeQueues[index].store (queue.get(), std::memory_order_release);
    }
    return scopeQueueOwners[index];
}

void ChannelNode::loadState (juce::ValueTree tree)
{
    for (auto* parameter : { &volume, &pan, &mute, &solo })
        parameter->readValueState (tree);
}

void ChannelNode::saveState (juce::ValueTree tree) const
{
    for (auto* parameter : { &volume, &pan, &mute, &solo })
        parameter->writeValueState (tree);
}

void ChannelNode::handleMidi (const juce::MidiBuffer& midi)
{
    // No event, nothing to learn or follow (nearly every block).
    if (midi.isEmpty())
        return;
    for (auto* parameter : { &volume, &pan, &mute, &solo })
        parameter->handleMidiBuffer (midi, {}, {}, -1.0f);
}
