#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cstring>

// One stretch of the impulse, convolved in partitions of one size. A stage of
// partition P covers the impulse from P - latency onwards, so the P outputs it
// makes each time P new inputs have arrived are due from the very next output
// block on: no stage needs more look-ahead than the head's latency.
struct PartitionedConvolver::Stage
{
    Stage (const juce::AudioBuffer<float>& impulse, int offset, int partition, int partitions, int channels)
        : size (partition),
          spectrumFloats (2 * partition + 2),
          numPartitions (partitions),
          numChannels (channels),
          filterChannels (juce::jmin (impulse.getNumChannels(), channels)),
          fft (juce::roundToInt (std::log2 (2 * partition))),
          filters ((size_t) (filterChannels * numPartitions * spectrumFloats), 0.0f),
          history ((size_t) (numChannels * numPartitions * spectrumFloats), 0.0f),
          window ((size_t) (numChannels * 2 * size), 0.0f),
          output ((size_t) (numChannels * size), 0.0f),
          work ((size_t) (4 * size), 0.0f),
          sum ((size_t) spectrumFloats, 0.0f)
    {
        const int length = impulse.getNumSamples();
        for (int c = 0; c < filterChannels; ++c)
        {
            for (int p = 0; p < numPartitions; ++p)
            {
                std::fill (work.begin(), work.end(), 0.0f);
                const int start = offset + p * size;
                const int count = juce::jlimit (0, size, length - start);
                if (count > 0)
                    std::memcpy (work.data(), impulse.getReadPointer (c, start), sizeof (float) * (size_t) count);
                fft.performRealOnlyForwardTransform (work.data(), true);
                std::memcpy (filterAt (c, p), work.data(), sizeof (float) * (size_t) spectrumFloats);
            }
        }
    }

    float* filterAt (int channel, int partition) noexcept
    {
        return filters.data() + (size_t) ((channel * numPartitions + partition) * spectrumFloats);
    }

    float* historyAt (int channel, int slot) noexcept
    {
        return history.data() + (size_t) ((channel * numPartitions + slot) * spectrumFloats);
    }

    void reset() noexcept
    {
        std::fill (history.begin(), history.end(), 0.0f);
        std::fill (window.begin(), window.end(), 0.0f);
        std::fill (output.begin(), output.end(), 0.0f);
        filled = 0;
        readPosition = 0;
        newest = 0;
    }

    // Takes one block of every channel; transforms when a partition is full.
    void push (const juce::AudioBuffer<float>& block, int blockSize) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (window.data() + (size_t) (c * 2 * size + size + filled),
                         block.getReadPointer (c), sizeof (float) * (size_t) blockSize);
        filled += blockSize;
        readPosition += blockSize;
        if (filled < size)
            return;

        newest = (newest + 1) % numPartitions;
        for (int c = 0; c < numChannels; ++c)
            convolveChannel (c);
        filled = 0;
        readPosition = 0;
    }

    void convolveChannel (int c) noexcept
    {
        float* frame = window.data() + (size_t) (c * 2 * size);
        std::memcpy (work.data(), frame, sizeof (float) * (size_t) (2 * size));
        fft.performRealOnlyForwardTransform (work.data(), true);
        std::memcpy (historyAt (c, newest), work.data(), sizeof (float) * (size_t) spectrumFloats);
        // The newer half becomes the older half of the next frame.
        std::memcpy (frame, frame + size, sizeof (float) * (size_t) size);

        std::fill (sum.begin(), sum.end(), 0.0f);
        const int filterChannel = juce::jmin (c, filterChannels - 1);
        for (int p = 0; p < numPartitions; ++p)
        {
            const int slot = (newest - p + numPartitions) % numPartitions;
            multiplyAdd (historyAt (c, slot), filterAt (filterChannel, p));
        }

        std::memcpy (work.data(), sum.data(), sizeof (float) * (size_t) spectrumFloats);
        fft.performRealOnlyInverseTransform (work.data());
        std::memcpy (output.data() + (size_t) (c * size), work.data() + size, sizeof (float) * (size_t) size);
    }

    void multiplyAdd (const float* x, const float* h) noexcept
    {
        float* s = sum.data();
        const int bins = size + 1;
        for (int k = 0; k < bins; ++k)
        {
            const float xr = x[2 * k], xi = x[2 * k + 1];
            const float hr = h[2 * k], hi = h[2 * k + 1];
            s[2 * k] += xr * hr - xi * hi;
            s[2 * k + 1] += xr * hi + xi * hr;
        }
    }

    // This stage's share of the output block that the last push completed.
    void addTo (juce::AudioBuffer<float>& block, int blockSize) const noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::add (block.getWritePointer (c),
                                              output.data() + (size_t) (c * size + readPosition), blockSize);
    }

    const int size;
    const int spectrumFloats;
    const int numPartitions;
    const int numChannels;
    const int filterChannels;
    juce::dsp::FFT fft;
    std::vector<float> filters, history, window, output, work, sum;
    int filled = 0;
    // Where the next output block starts in output: the blocks since the
    // last transform, times the block size.
    int readPosition = 0;
    int newest = 0;
};

PartitionedConvolver::PartitionedConvolver (const juce::AudioBuffer<float>& impulse, int channels, int latency)
    : numChannels (juce::jlimit (1, 2, channels)),
      blockSize (juce::jlimit (16, maxPartition, juce::nextPowerOfTwo (juce::jmax (1, latency)))),
      impulseLength (juce::jmax (1, impulse.getNumSamples()))
{
    inputFifo.setSize (numChannels, blockSize);
    outputFifo.setSize (numChannels, blockSize);
    inputFifo.clear();
    outputFifo.clear();

    // A buffer without channels or samples is silence.
    juce::AudioBuffer<float> silence (1, 1);
    silence.clear();
    const auto& source = impulse.getNumChannels() > 0 && impulse.getNumSamples() > 0 ? impulse : silence;

    int offset = 0;
    int partition = blockSize;
    while (offset < impulseLength)
    {
        const int next = partition * growth;
        const bool last = next > maxPartition || offset + (growth - 1) * partition >= impulseLength;
        const int partitions = last ? (impulseLength - offset + partition - 1) / partition : growth - 1;
        stages.push_back (std::make_unique<Stage> (source, offset, partition, partitions, numChannels));
        offset += partitions * partition;
        partition = next;
    }
}

PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::reset() noexcept
{
    inputFifo.clear();
    outputFifo.clear();
    fifoPosition = 0;
    for (auto& stage : stages)
        stage->reset();
}

void PartitionedConvolver::process (const float* const* input, float* const* output, int channels, int numSamples) noexcept
{
    channels = juce::jmin (channels, numChannels);
    int done = 0;
    while (done < numSamples)
    {
        const int count = juce::jmin (numSamples - done, blockSize - fifoPosition);
        for (int c = 0; c < channels; ++c)
        {
            inputFifo.copyFrom (c, fifoPosition, input[c] + done, count);
            std::memcpy (output[c] + done, outputFifo.getReadPointer (c, fifoPosition), sizeof (float) * (size_t) count);
        }
        // A channel the caller does not feed is silence.
        for (int c = channels; c < numChannels; ++c)
            inputFifo.clear (c, fifoPosition, count);

        fifoPosition += count;
        done += count;
        if (fifoPosition == blockSize)
        {
            processChunk();
            fifoPosition = 0;
        }
    }
}

void PartitionedConvolver::processChunk() noexcept
{
    outputFifo.clear();
    for (auto& stage : stages)
    {
        stage->push (inputFifo, blockSize);
        stage->addTo (outputFifo, blockSize);
    }
}
