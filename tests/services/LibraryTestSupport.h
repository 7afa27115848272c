/*
 * Helpers for the library tests that read and write value trees and small audio files on disk, and
 * wait for a LibraryManager to go quiet. Reading, audio writing and waiting report failure through
 * their results, an invalid tree, an empty File or false, so the calling test has to check them.
 */
#pragma once

#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/SafeValueTreeReader.h"
#include "services/StandInService.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kova::test
{
inline juce::ValueTree readTreeFile (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? SafeValueTreeReader::readFromStream (stream) : juce::ValueTree();
}

inline void writeTreeFile (const juce::File& file, const juce::ValueTree& tree)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream opens an existing file at its end, so old bytes have to go first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    tree.writeToStream (stream);
}

// The manager's reader done and its scanner idle.
inline bool waitUntilSettled (LibraryManager& manager)
{
    return manager.waitUntilLoaded (15000) && pollUntil ([&] { return ! manager.isScanning(); });
}

// A mono 16-bit file of silence with a quiet tone, `seconds` long at 8 kHz.
inline juce::File writeAudioFile (const juce::File& file, juce::AudioFormat& format, double seconds)
{
    constexpr double rate = 8000.0;
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    // The writer owns the stream from here on. On the failure path above, the unique_ptr still
    // holds it and frees it.
    stream.release();

    const auto total = (juce::int64) std::llround (seconds * rate);
    juce::AudioBuffer<float> block (1, 4000);
    for (juce::int64 done = 0; done < total; done += block.getNumSamples())
    {
        // The last block may be short: 0.7 s is 5600 samples, written as 4000 and 1600.
        const int count = (int) std::min<juce::int64> (block.getNumSamples(), total - done);
        for (int i = 0; i < count; ++i)
            block.setSample (0, i, 0.1f * std::sin ((float) (done + i) * 0.3f));
        writer->writeFromAudioSampleBuffer (block, 0, count);
    }
    return file;
}
} // namespace kova::test
