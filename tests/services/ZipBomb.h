#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace kova::test
{
// An archive of one entry of `bytes` zeros (a few KiB packed), whose stated
// size is then rewritten to `statedSize` in both of the zip's headers.
inline juce::File makeZipBomb (const juce::File& archive, const juce::String& name, size_t bytes, juce::int64 statedSize)
{
    juce::MemoryBlock zeros (bytes, true);
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (zeros, true), 9, name, juce::Time::getCurrentTime());
    archive.deleteFile(); // a file output stream appends to what is there
    {
        juce::FileOutputStream out (archive);
        EXPECT_TRUE (builder.writeToStream (out, nullptr));
    }
    juce::MemoryBlock data;
    EXPECT_TRUE (archive.loadFileAsData (data));
    auto* b = static_cast<juce::uint8*> (data.getData());
    const auto put32 = [&] (size_t at, juce::int64 value)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (juce::uint8) ((value >> (8 * i)) & 0xff);
    };
    int patched = 0;
    for (size_t i = 0; i + 46 < data.getSize(); ++i)
    {
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 3 && b[i + 3] == 4)
        {
            put32 (i + 22, statedSize);
            ++patched;
        }
        else if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 1 && b[i + 3] == 2)
        {
            put32 (i + 24, statedSize);
            ++patched;
        }
    }
    EXPECT_EQ (patched, 2);
    EXPECT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));
    return archive;
}
} // namespace kova::test
