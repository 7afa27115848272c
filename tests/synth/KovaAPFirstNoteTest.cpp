#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"

#include <cmath>
#include <memory>
#include <vector>

// A host that opens the synth and plays at once: the note sent with the very
// first block after prepare must be heard within the first tens of
// milliseconds (the fade-in after a prepare is 50 ms), whatever the tables'
// state in the store, at the usual rates and at short and long blocks.
namespace
{
struct FirstNote
{
    double firstAudibleMs = -1.0; // the first sample above -40 dBFS
    double rmsFrom50To150Ms = 0.0;
    bool finite = true;
};

FirstNote playFirstNote (double rate, int blockSize)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (0, 2, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);

    const int total = (int) (0.2 * rate) + blockSize;
    std::vector<float> left ((size_t) total + (size_t) blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    FirstNote heard;
    for (int start = 0; start < total; start += blockSize)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = buffer.getSample (0, i);
            heard.finite = heard.finite && std::isfinite (x) && std::isfinite (buffer.getSample (1, i));
            left[(size_t) (start + i)] = x;
            if (heard.firstAudibleMs < 0.0 && std::abs (x) > 0.01f)
                heard.firstAudibleMs = 1000.0 * (start + i) / rate;
        }
    }

    double sum = 0.0;
    const int from = (int) (0.05 * rate), to = (int) (0.15 * rate);
    for (int i = from; i < to; ++i)
        sum += (double) left[(size_t) i] * left[(size_t) i];
    heard.rmsFrom50To150Ms = std::sqrt (sum / (to - from));
    processor->releaseResources();
    return heard;
}

class KovaAPFirstNoteTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

TEST_F (KovaAPFirstNoteTest, TheNoteSentWithTheFirstBlockAfterPrepareIsHeardAtOnce)
{
    struct Case { double rate; int blockSize; };
    const Case cases[] = { { 48000.0, 512 }, { 44100.0, 32 }, { 48000.0, 128 }, { 96000.0, 8192 }, { 44100.0, 2048 } };
    for (const auto& c : cases)
    {
        const auto heard = playFirstNote (c.rate, c.blockSize);
        EXPECT_TRUE (heard.finite) << c.rate << " Hz, " << c.blockSize;
        EXPECT_GE (heard.firstAudibleMs, 0.0) << c.rate << " Hz, " << c.blockSize << ": the note was never heard";
        EXPECT_LT (heard.firstAudibleMs, 50.0) << c.rate << " Hz, " << c.blockSize;
        EXPECT_GT (heard.rmsFrom50To150Ms, 0.01) << c.rate << " Hz, " << c.blockSize;
    }
}

// A host that starts playing and opens the editor at once: the editor's
// modulator views and the instance's settings load land on the message
// thread after the first blocks, and the notes already held keep sounding
// through them.
TEST_F (KovaAPFirstNoteTest, NotesHeldWhileTheEditorOpensKeepSounding)
{
    struct Case { double rate; int blockSize; };
    for (const auto c : { Case { 48000.0, 512 }, Case { 44100.0, 32 }, Case { 96000.0, 8192 } })
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        processor->setPlayConfigDetails (0, 2, c.rate, c.blockSize);
        processor->prepareToPlay (c.rate, c.blockSize);
        auto* plugin = dynamic_cast<InternalPlugin*> (processor.get());
        ASSERT_NE (plugin, nullptr);

        juce::AudioBuffer<float> buffer (2, c.blockSize);
        juce::MidiBuffer midi;
        for (int note : { 48, 55, 60, 64 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        processor->processBlock (buffer, midi);
        midi.clear();

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        // Blocks go on between the messages until the load is over and the
        // held chord has had a tenth of a second.
        const int wanted = juce::jmax (9, (int) (0.1 * c.rate) / c.blockSize + 1);
        int blocks = 0;
        EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            return ++blocks >= wanted && ! plugin->isLoading();
        }, 30000));
        for (int b = 0; b < 3; ++b)
        {
            kova::test::runMessageLoop (5);
            buffer.clear();
            processor->processBlock (buffer, midi);
        }
        EXPECT_GT (buffer.getRMSLevel (0, 0, c.blockSize), 0.01)
            << c.rate << " Hz, blocks of " << c.blockSize << ": the held chord fell silent";
        editor.reset();
        processor->releaseResources();
    }
}
