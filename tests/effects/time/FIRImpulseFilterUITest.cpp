#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/time/ConvolutionProcessor.h"
#include "effects/time/FIRImpulseFilterUI.h"
#include "effects/time/IR_Histogram.h"
#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/StyledFrame.h"
#include "support/TestEnvironment.h"

namespace
{
void writeImpulse (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// One second: a tick at -20 dB at each end, so nothing is trimmed, and a
// burst at full level at `peakAt` of the way through; silence elsewhere.
juce::AudioBuffer<float> knownImpulse (float peakAt)
{
    juce::AudioBuffer<float> impulse (1, 48000);
    impulse.clear();
    impulse.setSample (0, 0, 0.1f);
    impulse.setSample (0, 47999, 0.1f);
    const int burst = (int) (peakAt * 48000.0f);
    for (int i = 0; i < 48; ++i)
        impulse.setSample (0, burst + i, (i % 2 == 0) ? 0.9f : -0.9f);
    return impulse;
}

// A small room: the direct sound, a few early reflections, then noise under
// an exponential decay that builds up over the first 40 ms.
juce::AudioBuffer<float> room()
{
    juce::AudioBuffer<float> impulse (1, 72000);
    juce::Random random (11);
    for (int i = 0; i < impulse.getNumSamples(); ++i)
        impulse.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f * std::exp (-7.0f * (float) i / 72000.0f)
                                     * juce::jmin (1.0f, (float) i / 1920.0f));
    impulse.setSample (0, 0, 1.0f);
    for (const auto& [at, level] : { std::pair { 610, 0.7f }, { 1150, -0.55f }, { 1700, 0.45f }, { 2300, -0.4f }, { 3100, 0.3f } })
        impulse.setSample (0, at, level);
    return impulse;
}

int peakColumn (const std::vector<float>& levels)
{
    return (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
}

struct EnginePanel : ::testing::Test
{
    EnginePanel() { frame.addAndMakeVisible (panel); }

    kova::test::ScopedDataFolders folders;
    ConvolutionProcessor engine;
    kova::test::StyledFrame frame { 300, 120 };
    FIRImpulseFilterUI panel { engine };
};
} // namespace

// The panel as built: a black, unfocusable load button with the folder icon
// top right, a knob on the engine's "Mix", the histogram along the bottom.
TEST_F (EnginePanel, HoldsTheLoadButtonTheMixKnobAndTheHistogram)
{
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 300, 120));
    EXPECT_EQ (panel.getLoadButton().getBounds(), juce::Rectangle<int> (258, 2, 40, 40));
    EXPECT_EQ (panel.getLoadButton().findColour (0x1000100), juce::Colours::black);
    EXPECT_FALSE (panel.getLoadButton().getWantsKeyboardFocus());
    EXPECT_NE (panel.getLoadButton().getNormalImage(), nullptr);
    ASSERT_EQ (panel.getNumKnobs(), 1);
    EXPECT_EQ (panel.getKnob (0)->getParameter(), &engine.mix);
    EXPECT_EQ (panel.getKnob (0)->getBounds(), juce::Rectangle<int> (10, 10, 20, 100));
    EXPECT_EQ (panel.getHistogram().getBounds(), juce::Rectangle<int> (36, 48, 254, 70));
    // Larger, as the reverb's editor shows it, the display takes the height.
    panel.setSize (300, 300);
    EXPECT_EQ (panel.getHistogram().getBounds(), juce::Rectangle<int> (36, 48, 254, 250));
    panel.setSize (300, 120);
    EXPECT_TRUE (panel.getHistogram().isOpaque());

    std::unique_ptr<juce::Component> made (engine.createInternalEditor());
    EXPECT_NE (dynamic_cast<FIRImpulseFilterUI*> (made.get()), nullptr);
}

// The histogram's tallest column is where the impulse peaks, its silent
// stretch draws no column, and a newly loaded impulse replaces it within
// the display's refresh.
TEST_F (EnginePanel, TheHistogramShowsThePeakAndTheSilenceOfTheLoadedImpulse)
{
    EXPECT_TRUE (panel.getHistogram().getColumnLevels().empty()) << "nothing loaded, nothing drawn";

    const auto file = folders.userRoot().getChildFile ("known.wav");
    writeImpulse (file, knownImpulse (0.25f));
    ASSERT_TRUE (engine.loadImpulseResponse (file));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! panel.getHistogram().getColumnLevels().empty(); }, 5000));

    const auto levels = panel.getHistogram().getColumnLevels();
    const int columns = (int) levels.size();
    ASSERT_EQ (columns, 250);
    EXPECT_NEAR (peakColumn (levels), columns / 4, 1);
    EXPECT_FLOAT_EQ (levels[(size_t) peakColumn (levels)], 1.0f);
    // The ticks at both ends sit about 19 dB under the burst: a third down.
    EXPECT_NEAR (levels.front(), 1.0f - 19.1f / 60.0f, 0.02f);
    EXPECT_NEAR (levels.back(), 1.0f - 19.1f / 60.0f, 0.02f);
    for (int c = 2; c < columns / 4 - 2; ++c)
        EXPECT_EQ (levels[(size_t) c], 0.0f) << c;
    for (int c = columns / 4 + 2; c < columns - 2; ++c)
        EXPECT_EQ (levels[(size_t) c], 0.0f) << c;

    // Drawn: the peak column is lit to the top, a silent one is not, and
    // silent columns look alike all the way down.
    const auto image = kova::test::render (panel.getHistogram());
    const int peakX = 2 + peakColumn (levels), silentX = 2 + columns / 2, otherSilentX = 2 + columns * 3 / 4;
    EXPECT_NE (image.getPixelAt (peakX, 4), image.getPixelAt (silentX, 4));
    for (int y = 18; y < image.getHeight() - 3; ++y)
        EXPECT_EQ (image.getPixelAt (silentX, y), image.getPixelAt (otherSilentX, y)) << y;

    // A damaged file changes nothing; a new impulse moves the peak.
    const auto damaged = folders.userRoot().getChildFile ("damaged.wav");
    damaged.replaceWithText ("RIFF not really");
    EXPECT_FALSE (engine.loadImpulseResponse (damaged));
    kova::test::runMessageLoopUntil ([] { return false; }, 600);
    EXPECT_EQ (panel.getHistogram().getColumnLevels(), levels);

    writeImpulse (file, knownImpulse (0.75f));
    ASSERT_TRUE (engine.loadImpulseResponse (file));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] {
        return std::abs (peakColumn (panel.getHistogram().getColumnLevels()) - columns * 3 / 4) <= 1; }, 5000));

    // The engine keeps its impulse through a reset, and so does the display.
    engine.reset();
    kova::test::runMessageLoopUntil ([] { return false; }, 600);
    EXPECT_FALSE (panel.getHistogram().getColumnLevels().empty());
}

// Columns narrower or wider than the outline's stretches, and hostile outlines.
TEST (IR_Histogram, ColumnLevelsForAnyWidth)
{
    std::vector<float> peaks (1024, 0.0f);
    peaks[512] = 1.0f;
    peaks[0] = 0.001f; // -60 dB: the foot
    for (const int width : { 1, 7, 276, 1024, 3000 })
    {
        const auto levels = IR_Histogram::columnLevels (peaks, width);
        ASSERT_EQ ((int) levels.size(), width);
        EXPECT_FLOAT_EQ (levels[(size_t) (width / 2)], 1.0f) << width;
        EXPECT_EQ (std::count_if (levels.begin(), levels.end(), [] (float l) { return l > 0.0f; }),
                   width >= 1024 ? (std::ptrdiff_t) (width / 1024 + (width % 1024 ? 1 : 0)) : 1) << width;
    }
    EXPECT_TRUE (IR_Histogram::columnLevels ({}, 100).empty());
    EXPECT_TRUE (IR_Histogram::columnLevels (peaks, 0).empty());
    const auto silent = IR_Histogram::columnLevels (std::vector<float> (64, 0.0f), 32);
    EXPECT_EQ (std::count (silent.begin(), silent.end(), 0.0f), 32);
}

// The load button asks the (injected) file chooser; a known kind of file
// goes to the engine, others and a dismissed dialog change nothing.
TEST_F (EnginePanel, TheLoadButtonLoadsAChosenImpulseFile)
{
    const auto wav = folders.userRoot().getChildFile ("Hall.WAV");
    writeImpulse (wav, room());
    const auto flac = folders.userRoot().getChildFile ("hall.flac");
    wav.copyFileTo (flac);

    juce::File answer;
    int asked = 0;
    panel.setChooserLauncher ([&] (std::function<void (const juce::File&)> done) { ++asked; done (answer); });

    for (const auto& ignored : { juce::File(), flac })
    {
        answer = ignored;
        panel.getLoadButton().triggerClick();
        kova::test::runMessageLoopUntil ([&] { return asked > 0 && engine.getImpulseFile() != juce::File(); }, 200);
        EXPECT_EQ (engine.getImpulseFile(), juce::File()) << ignored.getFullPathName();
    }
    answer = wav;
    panel.getLoadButton().triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return engine.getImpulseFile() == wav; }, 5000));
    EXPECT_EQ (asked, 3);
    EXPECT_GT (engine.getImpulseLength(), 0);

    // Its owner may take the files instead.
    juce::File taken;
    panel.onImpulseChosen = [&] (const juce::File& f) { taken = f; };
    panel.impulseFileChosen (wav);
    EXPECT_EQ (taken, wav);
}

// The panel with a room loaded, as staff see it.
TEST_F (EnginePanel, SnapshotWithARoomLoaded)
{
    const auto file = folders.userRoot().getChildFile ("Stone Vault.wav");
    writeImpulse (file, room());
    ASSERT_TRUE (engine.loadImpulseResponse (file));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! panel.getHistogram().getColumnLevels().empty(); }, 5000));
    const auto image = kova::test::snapshot (frame);
    ASSERT_TRUE (image.isValid());
    // The decay: the histogram's early columns reach higher than its late ones.
    const auto levels = panel.getHistogram().getColumnLevels();
    EXPECT_GT (levels[10], levels[levels.size() - 10] + 0.3f);
}
