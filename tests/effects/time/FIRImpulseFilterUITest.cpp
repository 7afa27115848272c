#include <gtest/gtest.h>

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
// top right, a knob on the engine's "Mix", the display along the bottom.
TEST_F (EnginePanel, HoldsTheLoadButtonTheMixKnobAndTheDisplay)
{
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 300, 120));
    EXPECT_EQ (panel.getLoadButton().getBounds(), juce::Rectangle<int> (258, 2, 40, 40));
    EXPECT_EQ (panel.getLoadButton().findColour (0x1000100), juce::Colours::black);
    EXPECT_FALSE (panel.getLoadButton().getWantsKeyboardFocus());
    EXPECT_NE (panel.getLoadButton().getNormalImage(), nullptr);
    ASSERT_EQ (panel.getNumKnobs(), 1);
    EXPECT_EQ (panel.getKnob (0)->getParameter(), &engine.mix);
    EXPECT_EQ (panel.getKnob (0)->getBounds(), juce::Rectangle<int> (10, 10, 20, 100));
    EXPECT_EQ (panel.getHistogram().getBounds(), juce::Rectangle<int> (10, 48, 280, 70));
    // As the reverb's editor shows it, the display keeps to the bottom.
    panel.setSize (300, 300);
    EXPECT_EQ (panel.getHistogram().getBounds(), juce::Rectangle<int> (10, 228, 280, 70));
    panel.setSize (300, 120);
    EXPECT_TRUE (panel.getHistogram().isOpaque());

    std::unique_ptr<juce::Component> made (engine.createInternalEditor());
    EXPECT_NE (dynamic_cast<FIRImpulseFilterUI*> (made.get()), nullptr);
}

// Impulses load through the reverb's editor: the engine panel's button loads
// nothing, and its display is a lit field that shows no impulse data, so a
// loaded room leaves the picture as it was.
TEST_F (EnginePanel, ItsButtonLoadsNothingAndItsDisplayIsTheSameWithAnImpulse)
{
    auto& display = panel.getHistogram();
    const auto before = kova::test::render (display);
    ASSERT_TRUE (before.isValid());
    // A vertical gradient: the field is darker at its top than at its foot.
    const auto topColour = before.getPixelAt (display.getWidth() / 2, 3);
    const auto footColour = before.getPixelAt (display.getWidth() / 2, display.getHeight() - 4);
    EXPECT_NE (topColour, footColour);
    EXPECT_EQ (before.getPixelAt (40, 20), before.getPixelAt (200, 20)) << "the field is even across";

    panel.getLoadButton().triggerClick();
    kova::test::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (engine.getImpulseFile(), juce::File());
    EXPECT_EQ (engine.getImpulseLength(), 0);

    const auto file = folders.userRoot().getChildFile ("Stone Vault.wav");
    writeImpulse (file, room());
    ASSERT_TRUE (engine.loadImpulseResponse (file));
    EXPECT_GT (engine.getImpulseLength(), 0);
    kova::test::runMessageLoopUntil ([] { return false; }, 600);
    const auto after = kova::test::render (display);
    for (int y = 0; y < after.getHeight(); y += 3)
        for (int x = 0; x < after.getWidth(); x += 5)
            ASSERT_EQ (after.getPixelAt (x, y), before.getPixelAt (x, y)) << x << ", " << y;
}

// The panel with a room loaded, as staff see it.
TEST_F (EnginePanel, SnapshotWithARoomLoaded)
{
    const auto file = folders.userRoot().getChildFile ("Stone Vault.wav");
    writeImpulse (file, room());
    ASSERT_TRUE (engine.loadImpulseResponse (file));
    const auto image = kova::test::snapshot (frame);
    ASSERT_TRUE (image.isValid());
    // The load button's folder icon stands out from the panel behind it.
    EXPECT_NE (image.getPixelAt (278, 22), image.getPixelAt (200, 30));
}
