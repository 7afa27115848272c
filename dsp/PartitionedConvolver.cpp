/*
 * Convolves a running signal with a fixed impulse by cutting the impulse into stages, each with
 * its own partition size, and summing what the stages produce. The constructor transforms the
 * impulse's partitions once. After that, process trades samples between the caller and two FIFOs
 * at one shared position, and whenever a block is full, processChunk sends it through the stages
 * and gathers the next block of output. A stage collects blocks until a partition is full,
 * transforms them, then hands out the result block by block.
 */
#include "dsp/PartitionedConvolver.h"

#include "dsp/FourierTransform.h"

#include <algorithm>
#include <complex>
#include <cstring>

// One stretch of the impulse, convolved in partitions of one size. A stage of
// partition P covers the impulse from P - latency onwards, so the P outputs it
// makes each time P new inputs have arrived are due from the very next output
// block on: no stage needs more look-ahead than the head's latency.
struct PartitionedConvolver::Stage
{
    // The partition must be a power of two, since the transform's order is the log2 of twice its
    // size (64 gives order 7). It must also be a multiple of the block size given to push, so that
    // whole blocks fill it exactly.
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
          sum ((size_t) (numChannels * spectrumFloats), 0.0f),
          timeSignal ((size_t) (2 * size)),
          frequencies ((size_t) (2 * size))
    {
        const int length = impulse.getNumSamples();
        for (int c = 0; c < filterChannels; ++c)
        {
            for (int p = 0; p < numPartitions; ++p)
            {
                // The zeros that pad each partition to twice its length are what make half of
                // every output in convolve free of wrap-around. The transform works in place, so
                // the buffer has to be cleared again for each partition.
                std::fill (work.begin(), work.end(), 0.0f);
                const int start = offset + p * size;
                // The last partition may reach past the impulse: with 1000 samples, a start of 960
                // and a size of 1024, 40 samples are copied and the rest stays zero.
                const int count = juce::jlimit (0, size, length - start);
                if (count > 0)
                    std::memcpy (work.data(), impulse.getReadPointer (c, start), sizeof (float) * (size_t) count);
                fft.performRealForward (work.data());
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
        // New blocks fill the later half of the window; the earlier half still holds the previous
        // partition's input.
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (window.data() + (size_t) (c * 2 * size + size + filled),
                         block.getReadPointer (c), sizeof (float) * (size_t) blockSize);
        filled += blockSize;
        readPosition += blockSize;
        // Until the partition is full only the positions move, and addTo reads on through the
        // previous result. With a size of 256 and blocks of 64, three pushes return here and the
        // fourth transforms.
        if (filled < size)
            return;

        // Must advance before convolve, which writes the new spectrum into this slot, over the
        // oldest one.
        newest = (newest + 1) % numPartitions;
        convolve();
        filled = 0;
        readPosition = 0;
    }

    // Both channels go through one complex transform each way: the left in
    // the real part, the right in the imaginary part. The spectra of two
    // real signals separate by their conjugate symmetry, and as the outputs
    // are real, one inverse transform of left + i right gives both back.
    void convolve() noexcept
    {
        const int n = 2 * size;
        const float* left = window.data();
        const float* right = numChannels > 1 ? window.data() + (size_t) n : nullptr;
        for (int i = 0; i < n; ++i)
            timeSignal[(size_t) i] = { left[i], right != nullptr ? right[i] : 0.0f };
        fft.perform (timeSignal.data(), frequencies.data(), false);

        for (int k = 0; k <= size; ++k)
        {
            const auto z = frequencies[(size_t) k];
            // The modulo sends the mirror of bin 0, which would be bin n, back to bin 0.
            const auto mirrored = std::conj (frequencies[(size_t) ((n - k) % n)]);
            const auto l = 0.5f * (z + mirrored);
            float* xl = historyAt (0, newest) + 2 * k;
            xl[0] = l.real();
            xl[1] = l.imag();
            if (numChannels > 1)
            {
                // (z - mirrored) / 2i
                const auto d = z - mirrored;
                float* xr = historyAt (1, newest) + 2 * k;
                xr[0] = 0.5f * d.imag();
                xr[1] = -0.5f * d.real();
            }
        }

        // The newer half of each window becomes the older half of the next.
        for (int c = 0; c < numChannels; ++c)
        {
            float* frame = window.data() + (size_t) (c * 2 * size);
            std::memcpy (frame, frame + size, sizeof (float) * (size_t) size);
        }

        std::fill (sum.begin(), sum.end(), 0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            // A one-channel impulse serves both channels.
            const int filterChannel = juce::jmin (c, filterChannels - 1);
            for (int p = 0; p < numPartitions; ++p)
            {
                // Partition p meets the input of p transforms ago. With three slots and newest at
                // 0, p = 1 reads slot 2 and p = 2 reads slot 1; adding numPartitions keeps the
                // remainder from going negative.
                const int slot = (newest - p + numPartitions) % numPartitions;
                multiplyAdd (sum.data() + (size_t) (c * spectrumFloats), historyAt (c, slot), filterAt (filterChannel, p));
            }
        }

        const float* yl = sum.data();
        const float* yr = numChannels > 1 ? sum.data() + (size_t) spectrumFloats : nullptr;
        for (int k = 0; k <= size; ++k)
        {
            const std::complex<float> l { yl[2 * k], yl[2 * k + 1] };
            const std::complex<float> r = yr != nullptr ? std::complex<float> { yr[2 * k], yr[2 * k + 1] } : std::complex<float>();
            frequencies[(size_t) k] = l + std::complex<float> (0.0f, 1.0f) * r;
            // The upper bins are built from l and r separately, because l + i r is not itself
            // conjugate-symmetric. Bins 0 and size are their own mirrors and are already set.
            if (k > 0 && k < size)
                frequencies[(size_t) (n - k)] = std::conj (l) + std::complex<float> (0.0f, 1.0f) * std::conj (r);
        }
        fft.perform (frequencies.data(), timeSignal.data(), true);

        // Circular convolution wraps into the first half of the result, so only the second half is
        // kept.
        for (int i = 0; i < size; ++i)
        {
            const auto y = timeSignal[(size_t) (size + i)];
            output[(size_t) i] = y.real();
            if (numChannels > 1)
                output[(size_t) (size + i)] = y.imag();
        }
    }

    void multiplyAdd (float* s, const float* x, const float* h) noexcept
    {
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

    // Members are initialised in declaration order and the vectors take their lengths from these
    // constants, so the constants have to stay above them.
    const int size;
    const int spectrumFloats;
    const int numPartitions;
    const int numChannels;
    const int filterChannels;
    FourierTransform fft;
    std::vector<float> filters, history, window, output, work, sum;
    std::vector<std::complex<float>> timeSignal, frequencies;
    int filled = 0;
    // Where the next output block starts in output: the blocks since the
    // last transform, times the block size.
    int readPosition = 0;
    int newest = 0;
};

// Two channels are the limit because a stage packs them into the real and imaginary parts of one
// transform. The latency is rounded up to a power of two, 100 becoming 128, and a length of at
// least 1 ensures there is a stage.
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
    // The stages keep only spectra, so neither buffer has to outlive the constructor.
    const auto& source = impulse.getNumChannels() > 0 && impulse.getNumSamples() > 0 ? impulse : silence;

    int offset = 0;
    int partition = blockSize;
    // Taking growth - 1 partitions before growing puts each stage's offset at its partition minus
    // blockSize. With blocks of 64 and 1000 samples, the stages are three partitions of 64 from 0,
    // three of 256 from 192 and one of 1024 from 960.
    while (offset < impulseLength)
    {
        const int next = partition * growth;
        // The last stage takes everything that remains, rounded up to whole partitions, which also
        // ends the loop.
        const bool last = next > maxPartition || offset + (growth - 1) * partition >= impulseLength;
        const int partitions = last ? (impulseLength - offset + partition - 1) / partition : growth - 1;
        stages.push_back (std::make_unique<Stage> (source, offset, partition, partitions, numChannels));
        offset += partitions * partition;
        partition = next;
    }
}

// Defined here, where Stage is complete, because unique_ptr cannot delete an incomplete type.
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
            // The input is saved before the output overwrites it, which in-place calls rely on.
            // What is read out was computed when the previous block filled, hence the delay of
            // blockSize samples.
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
        // The push comes first because it may transform and sets the position addTo reads from.
        stage->push (inputFifo, blockSize);
        stage->addTo (outputFifo, blockSize);
    }
}
