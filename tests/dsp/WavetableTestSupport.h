#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <vector>

#include "dsp/WavetableManager.h"

namespace kova::test
{
// Runs the message loop (so the store's start message is delivered) until the
// store holds the named table, or the timeout passes. Returns the table or null.
inline WavetableGrid::Ptr waitForWavetable (const WavetableManager& manager, const juce::String& name, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto grid = manager.findWavetable (name))
            return grid;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return manager.findWavetable (name);
}

// Magnitudes of bins 0 … n/2 of a real block whose length is a power of two.
inline std::vector<float> magnitudeSpectrum (const float* samples, int n)
{
    juce::dsp::FFT fft (juce::roundToInt (std::log2 ((double) n)));
    std::vector<float> work ((size_t) n * 2, 0.0f);
    std::copy (samples, samples + n, work.begin());
    fft.performFrequencyOnlyForwardTransform (work.data(), true);
    work.resize ((size_t) n / 2 + 1);
    return work;
}

// Writes a mono 32-bit float WAV file.
inline void writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate = 48000.0)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                          sampleRate, 1, 32, {}, 0));
    jassert (writer != nullptr);
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
}

// A scratch folder that is removed with the object.
struct TemporaryFolder
{
    juce::File folder = juce::File::createTempFile ("kova_wavetables");
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
};
} // namespace kova::test
