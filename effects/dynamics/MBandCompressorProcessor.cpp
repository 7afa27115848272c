/*
 * Splits a block into three bands, compresses each and writes their sum back over the input.
 * processInternal() starts the first band, and detectorReady() starts each following band from
 * inside the one before, so that computeWaitingGains() can serve all three at once. alignBand()
 * then evens out the lookaheads to the longest, which updateLatency() reports as the latency.
 * blockMidi, nextBand and waitingCount carry the state of this nesting through one block, and the
 * three rings share one write position. prepareInternal() has to come first, as it sizes the
 * buffers.
 */
#include "effects/dynamics/MBandCompressorProcessor.h"

#include "effects/dynamics/MBandCompressorUI.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

MBandCompressorProcessor::MBandCompressorProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    effectType = effectTypeNumber;
    longestLatencySeconds = CompressorProcessor::maxLookaheadMs * 0.001;
    for (auto& compressor : bandCompressors)
    {
        compressor.loadsDefaultPreset = false;
        compressor.alwaysApplyMix = true; // the band's mix blends its compressed and plain band
        compressor.feedsMeters = false;   // no view reads a band's meters
        // Makes the compressor call detectorReady() in the middle of its block, which the nesting
        // of the bands relies on.
        compressor.detectorRelay = this;
    }

    // Each front under its own per-band name, so no two share an identifier
    // (nor the frame's own "Mix"): sessions keep every band apart.
    const std::pair<const char*, int> mixes[] = { { "Lo Mix", low }, { "Mid Mix", middle }, { "Hi Mix", high } };
    // The order of adding sets the parameter indices: three mixes, then seven settings for each
    // band, 24 in all, so index 4 is "Lo Ratio". The panel picks its knobs by index, and a front
    // inserted earlier would shift them.
    for (const auto& [name, band] : mixes)
    {
        fronts.push_back (std::make_unique<MidiParam> (name, bandCompressors[(size_t) band].mix));
        fronts.back()->setName (name, true);
    }
    const std::pair<const char*, int> prefixes[] = { { "Lo ", low }, { "Mid ", middle }, { "Hi ", high } };
    for (const auto& [prefix, band] : prefixes)
    {
        auto& c = bandCompressors[(size_t) band];
        const std::pair<const char*, MidiParam*> settings[] = { { "Threshold", &c.threshold }, { "Ratio", &c.ratio },
                                                                { "Attack", &c.attack }, { "Release", &c.release },
                                                                { "Lookahead", &c.lookahead }, { "Gain", &c.postGain },
                                                                { "Knee", &c.knee } };
        for (const auto& [name, source] : settings)
        {
            fronts.push_back (std::make_unique<MidiParam> (juce::String (prefix) + name, *source));
            fronts.back()->setName (juce::String (prefix) + name, true);
        }
    }
    for (auto& front : fronts)
    {
        addParam (front.get());
        front->addListener (this);
    }
    registerParameters();
}

MBandCompressorProcessor::~MBandCompressorProcessor()
{
    // The fronts are members and outlive this body, so they must drop their pointer to this object
    // here.
    for (auto& front : fronts)
        front->removeListener (this);
    shutDown();
}

juce::Component* MBandCompressorProcessor::createInternalEditor()
{
    auto* editor = new MBandCompressorUI (this);
    editor->setSize (400, 200);
    return editor;
}

void MBandCompressorProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    // The nested processors are not known to the host, so they get the play head from here.
    for (auto& compressor : bandCompressors)
        compressor.setPlayHead (head);
    crossover.setPlayHead (head);
}

void MBandCompressorProcessor::parameterValueChanged (int index, float value)
{
    InternalPlugin::parameterValueChanged (index, value);
    // The index is not checked: any change, a lookahead or not, works the latency out again.
    updateLatency();
}

int MBandCompressorProcessor::longestLookahead() const
{
    int longest = 0;
    for (auto& compressor : bandCompressors)
        longest = juce::jmax (longest, compressor.getLookaheadSamples());
    return longest;
}

void MBandCompressorProcessor::updateLatency()
{
    if (getSampleRate() <= 0.0)
        return;
    setLatencySamples (longestLookahead());
}

// Lookaheads of 0, 100 and 441 samples give the bands delays of 441, 341 and 0. The write position
// is read here but not moved; processInternal() advances it once after the last band, so that all
// three rings stay in step.
void MBandCompressorProcessor::alignBand (int band, int delay, int numSamples)
{
    auto& ring = alignmentRings[(size_t) band];
    const int length = ring.getNumSamples();
    if (length == 0)
        return;
    // A delay equal to the length would wrap round to the slot just written and give no delay at
    // all, so length - 1 is the most a ring can do.
    delay = juce::jlimit (0, length - 1, delay);
    if (delay == 0)
    {
        // The band passes as it is; the ring keeps its latest samples for
        // when a delay is asked for (the last ones written win).
        const int kept = juce::jmin (numSamples, length);
        // A block longer than the ring keeps its tail: with 512 samples and a ring of 442, the
        // first 70 are skipped and writing starts 70 slots on, where the loop further down would
        // have put them.
        const int from = numSamples - kept;
        const int at = (alignmentWritePos + from) % length;
        // The copy splits where the ring wraps, the rest going to its start.
        const int first = juce::jmin (kept, length - at);
        for (int c = 0; c < 2; ++c)
        {
            const float* data = bands[(size_t) band].getReadPointer (c, from);
            ring.copyFrom (c, at, data, first);
            if (kept > first)
                ring.copyFrom (c, 0, data + first, kept - first);
        }
        return;
    }
    for (int c = 0; c < 2; ++c)
    {
        float* data = bands[(size_t) band].getWritePointer (c);
        float* history = ring.getWritePointer (c);
        int write = alignmentWritePos;
        for (int i = 0; i < numSamples; ++i)
        {
            // Stored before data[i] is overwritten, since the delay works in place.
            history[write] = data[i];
            // With length 442, write 3 and delay 10, this reads slot 435.
            const int read = write >= delay ? write - delay : write - delay + length;
            data[i] = history[read];
            if (++write == length)
                write = 0;
        }
    }
}

void MBandCompressorProcessor::runNextBand()
{
    // Moved on before the compressor runs, because detectorReady() calls back into this method
    // during that run and would otherwise start the same band again.
    const auto b = (size_t) nextBand++;
    // In place on the band's buffer where the band's frame has nothing else to do.
    if (! bandCompressors[b].processNestedBlock (bandViews[b], *blockMidi, bandsBounded))
        bandCompressors[b].processBlock (bandViews[b], *blockMidi);
}

void MBandCompressorProcessor::detectorReady (CompressorProcessor& compressor, int numSamples)
{
    // Full: the waiting gains are worked out first to free the slots.
    if (waitingCount >= (int) waiting.size())
        computeWaitingGains();
    waiting[(size_t) waitingCount] = &compressor;
    waitingSamples[(size_t) waitingCount++] = numSamples;
    // Outside a block of ours (or with every band started) there is nothing
    // to run first.
    while (blockMidi != nullptr && nextBand < 3)
        runNextBand();
    // The innermost band gets here first and serves all that wait. The outer ones then find the
    // count at zero and go on to finish their own blocks.
    computeWaitingGains();
}

void MBandCompressorProcessor::computeWaitingGains()
{
    if (waitingCount == 0)
        return;
    // The joint computation takes a single length, so bands with differing lengths are done one at
    // a time.
    bool sameLength = true;
    for (int i = 1; i < waitingCount; ++i)
        sameLength = sameLength && waitingSamples[(size_t) i] == waitingSamples[0];
    if (sameLength)
        CompressorProcessor::computeDetectorGainsTogether (waiting.data(), waitingCount, waitingSamples[0]);
    else
        for (int i = 0; i < waitingCount; ++i)
            CompressorProcessor::computeDetectorGainsTogether (&waiting[(size_t) i], 1, waitingSamples[(size_t) i]);
    waitingCount = 0;
}

void MBandCompressorProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    for (auto* band : { &bands[0], &bands[1], &bands[2] })
    {
        band->setSize (2, block);
        band->clear();
    }
    for (auto& compressor : bandCompressors)
        compressor.prepareToPlay (sampleRate, block);
    crossover.prepareToPlay (sampleRate, block);
    // Room for the longest lookahead any band can be given.
    const int longestPossible = (int) (CompressorProcessor::maxLookaheadMs * sampleRate * 0.001) + 1;
    for (auto& ring : alignmentRings)
    {
        ring.setSize (2, longestPossible);
        ring.clear();
    }
    alignmentWritePos = 0;
    // Comes after the compressors are prepared, as the latency is read from their lookaheads.
    updateLatency();
}

void MBandCompressorProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    // A block longer than the prepared size would overrun the band buffers, so it is left as it
    // came.
    if (n == 0 || channels == 0 || n > bands[0].getNumSamples())
        return;

    // The crossover's four bands make three: its two middle ones are one band.
    {
        // Ordered low, middle, high with two channels each, the reverse of the Band values.
        float* const outputs[6] = { bands[low].getWritePointer (0), bands[low].getWritePointer (1),
                                    bands[middle].getWritePointer (0), bands[middle].getWritePointer (1),
                                    bands[high].getWritePointer (0), bands[high].getWritePointer (1) };
        // A mono buffer feeds its one channel to both inputs.
        bandsBounded = crossover.splitThreeBlock (buffer.getReadPointer (0), buffer.getReadPointer (juce::jmin (1, channels - 1)),
                                                  n, outputs, loudestEffectInput);
    }
    crossover.recoverCrossover();

    const int longest = longestLookahead();
    std::array<int, 3> own {};
    for (size_t b = 0; b < 3; ++b)
    {
        own[b] = bandCompressors[b].getLookaheadSamples();
        // A view covers just the n samples of this block, while the band buffer behind it may be
        // longer. Nothing is copied.
        bandViews[b].setDataToReferTo (bands[b].getArrayOfWritePointers(), 2, 0, n);
    }
    blockMidi = &midi;
    blockSamples = n;
    waitingCount = 0;
    nextBand = 0;
    // One pass is enough when band 0 starts the others through detectorReady(). The loop picks up
    // bands left over when a compressor did not call it.
    while (nextBand < 3)
        runNextBand();
    computeWaitingGains(); // none wait unless a band's block ended without finishing
    // With this null, detectorReady() starts no further bands.
    blockMidi = nullptr;
    for (int b = 0; b < 3; ++b)
        alignBand (b, longest - own[(size_t) b], n);
    if (const int length = alignmentRings[0].getNumSamples(); length > 0)
        alignmentWritePos = (alignmentWritePos + n) % length;

    // Low plus middle, then high, in one pass.
    for (int c = 0; c < channels; ++c)
    {
        float* out = buffer.getWritePointer (c);
        const float* l = bands[low].getReadPointer (c);
        const float* m = bands[middle].getReadPointer (c);
        const float* h = bands[high].getReadPointer (c);
        int i = 0;
       #if defined (__SSE2__)
        // Four samples at a time, added in the same order as in the loop below, so both give the
        // same rounding. For n = 10 this does 8 and the loop the last 2; without SSE2 the loop
        // does them all.
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (out + i, _mm_add_ps (_mm_add_ps (_mm_loadu_ps (l + i), _mm_loadu_ps (m + i)), _mm_loadu_ps (h + i)));
       #endif
        for (; i < n; ++i)
            out[i] = (l[i] + m[i]) + h[i];
    }
}
