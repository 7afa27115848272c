#include <gtest/gtest.h>

#include "effects/time/LumiscopeAP.h"
#include "effects/time/LumiscopeUI.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

class LumiscopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rateBefore = shared->deviceSetup.sampleRate;
        shared->deviceSetup.sampleRate = rate;
        lumiscope.prepareToPlay (rate, block);
    }
    void TearDown() override { shared->deviceSetup.sampleRate = rateBefore; }

    // Blocks of a sine through the whole processor, as a host plays it.
    void play (double seconds, float amplitude = 0.8f, double hz = 220.0)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < (int) (seconds * rate / block); ++b)
        {
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, amplitude * (float) std::sin (phase + c * 0.5));
            lumiscope.processBlock (buffer, midi);
            phase += juce::MathConstants<double>::twoPi * hz * block / rate;
        }
    }

    // Pixels of the area brighter than the threshold (weighed by their
    // opacity), and the rows they span.
    static std::pair<int, int> litPixels (const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.4f)
    {
        int lit = 0, top = area.getBottom(), bottom = area.getY();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto pixel = image.getPixelAt (x, y); pixel.getBrightness() * pixel.getFloatAlpha() > threshold)
                {
                    ++lit;
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }
        return { lit, lit > 0 ? bottom - top + 1 : 0 };
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    double rateBefore = 0.0;
    double phase = 0.0;
    LumiscopeAP lumiscope;
};

TEST_F (LumiscopeTest, TheAudioPassesUnchangedWhileTheAnalyserAndItsHistoryGetIt)
{
    juce::Random random (9);
    juce::AudioBuffer<float> buffer (2, block), original (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        original.makeCopyOf (buffer);
        lumiscope.processInternal (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    }
    EXPECT_GT (lumiscope.analyser.getNumReadySamples(), 0);
    EXPECT_GT (lumiscope.analyser.getBarRingWritePosition(), 0) << "the bar is recorded for the history";
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return lumiscope.history.isThreadRunning(); }));
    EXPECT_EQ (lumiscope.getLatencySamples(), 0);
}

TEST_F (LumiscopeTest, WithoutADeviceRateNothingIsAnalysedAndTheHistoryWaits)
{
    shared->deviceSetup.sampleRate = 0.0;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < block; ++i)
        buffer.setSample (0, i, 0.5f);
    lumiscope.processInternal (buffer, midi);
    EXPECT_EQ (lumiscope.analyser.getNumReadySamples(), 0);
    kova::test::runMessageLoop (300);
    EXPECT_FALSE (lumiscope.history.isThreadRunning());
}

TEST_F (LumiscopeTest, TheScopeDrawsTheSignalAcrossItsHeightAndSilenceAsAFlatLine)
{
    OscScope scope (&lumiscope);
    scope.setSize (400, 200);
    EXPECT_EQ (scope.getNumPoints(), 200);
    scope.setSize (40, 300);
    EXPECT_EQ (scope.getNumPoints(), 200) << "too narrow: the size stays";
    scope.setSize (400, 200);

    play (1.0);
    kova::test::render (scope);
    const auto [lit, rows] = litPixels (scope.getLastFrame(), { 0, 0, 400, 200 });
    EXPECT_GT (lit, 300);
    EXPECT_GT (rows, 150) << "a loud sine fills 90 % of the height";

    // Silence: after the old trace has faded, one flat line in the middle.
    play (1.0, 0.0f);
    for (int frame = 0; frame < 60; ++frame)
        kova::test::render (scope);
    const auto [flatLit, flatRows] = litPixels (scope.getLastFrame(), { 0, 0, 400, 200 }, 0.2f);
    EXPECT_GT (flatLit, 100);
    EXPECT_LE (flatRows, 3);
    EXPECT_GT (scope.getLastFrame().getPixelAt (200, 100).getAlpha(), 100);
}

TEST_F (LumiscopeTest, SnapshotsOfEachViewWithASignalRunning)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    std::unique_ptr<juce::AudioProcessorEditor> frame (lumiscope.createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    LumiscopeUI* editor = nullptr;
    for (auto* child : frame->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* found = dynamic_cast<LumiscopeUI*> (inner))
                editor = found;
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor->isActiveOnScreen(); }));
    EXPECT_EQ (editor->getViewSelector().getBounds(), juce::Rectangle<int> (270, 4, 60, 17));
    EXPECT_EQ (editor->getSpectrumView().getRenderSize(), juce::Point<int> (300, 150));

    editor->getViewSelector().setSelectedId (LumiscopeUI::inputView, juce::sendNotificationSync);
    EXPECT_TRUE (editor->getScope().isVisible());
    EXPECT_FALSE (editor->getSpectrogram().isVisible());
    const auto area = editor->getScreenBounds() - frame->getScreenPosition();
    for (int round = 0; round < 5; ++round)
    {
        play (0.2);
        kova::test::render (*frame);
    }
    const auto input = kova::test::snapshot (*frame, "_input");
    EXPECT_GT (litPixels (input, area.reduced (0, 24)).second, area.getHeight() / 2) << "the trace shows";

    editor->getViewSelector().setSelectedId (LumiscopeUI::fftView, juce::sendNotificationSync);
    EXPECT_FALSE (editor->getScope().isVisible());
    EXPECT_FALSE (editor->getSpectrogram().isVisible());
    int spectrumLit = 0;
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] {
        play (0.05);
        spectrumLit = litPixels (kova::test::render (*frame), area.reduced (0, 24), 0.3f).first;
        return spectrumLit > 200;
    })) << spectrumLit << " pixels of spectrum";
    kova::test::snapshot (*frame, "_fft");

    editor->getViewSelector().setSelectedId (LumiscopeUI::histogramView, juce::sendNotificationSync);
    EXPECT_TRUE (editor->getSpectrogram().isVisible());
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] {
        play (0.05);
        kova::test::render (*frame);
        return lumiscope.history.getCurrentFrameIndex() > 20;
    }));
    kova::test::snapshot (*frame, "_histogram");
    frame->removeFromDesktop();
}
} // namespace
