#include <gtest/gtest.h>

#include "effects/InternalEffectFactory.h"
#include "effects/time/GlitchProcessor.h"
#include "effects/time/LumiscopeAP.h"
#include "effects/time/LumiscopeUI.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/ComponentTestSupport.h"
#include "support/ScopedSeedColour.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <memory>
#include <string>

namespace
{
constexpr double lumiscopeRate = 48000.0;
constexpr int lumiscopeBlock = 512;

// A host transport that plays on by the samples it is told about, and hands
// its position to the shared play head as the synth would each lumiscopeBlock.
struct RunningTransport : juce::AudioPlayHead
{
    RunningTransport() { moveTo (0); }
    ~RunningTransport() override
    {
        // The run's default: bar start, playing.
        position.setTimeInSamples (0);
        position.setPpqPosition (0.0);
        shared->playHead.updateFromPlugin (this);
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void moveTo (juce::int64 sample)
    {
        position.setTimeSignature (TimeSignature { 4, 4 });
        position.setBpm (120.0);
        position.setIsPlaying (true);
        position.setTimeInSamples (sample);
        position.setPpqPosition ((double) sample / lumiscopeRate * 2.0);
        position.setPpqPositionOfLastBarStart (std::floor ((double) sample / lumiscopeRate * 2.0 / 4.0) * 4.0);
        shared->playHead.updateFromPlugin (this);
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    PositionInfo position;
};

class LumiscopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rateBefore = shared->deviceSetup.sampleRate;
        shared->deviceSetup.sampleRate = lumiscopeRate;
        lumiscope->prepareToPlay (lumiscopeRate, lumiscopeBlock);
    }
    void TearDown() override
    {
        lumiscope.reset();
        shared->deviceSetup.sampleRate = rateBefore;
    }

    // Blocks of a sine through the whole processor, as a host plays it.
    void play (double seconds, float amplitude = 0.8f, double hz = 220.0)
    {
        juce::AudioBuffer<float> buffer (2, lumiscopeBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < (int) (seconds * lumiscopeRate / lumiscopeBlock); ++b)
        {
            for (int i = 0; i < lumiscopeBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, amplitude * (float) std::sin (phase + juce::MathConstants<double>::twoPi * hz * i / lumiscopeRate + c * 0.5));
            lumiscope->processBlock (buffer, midi);
            phase += juce::MathConstants<double>::twoPi * hz * lumiscopeBlock / lumiscopeRate;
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

    // The column whose lit pixels reach highest: where a spectrum peaks.
    static int peakColumn (const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.15f)
    {
        int best = -1, bestTop = area.getBottom();
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (int y = area.getY(); y < bestTop; ++y)
                if (const auto pixel = image.getPixelAt (x, y); pixel.getBrightness() * pixel.getFloatAlpha() > threshold)
                {
                    best = x;
                    bestTop = y;
                    break;
                }
        return best;
    }

    kova::test::ScopedDataFolders folders;
    // The Lumiscope's editor sets no seed of its own: it is drawn in the look
    // the last editor made left behind. Its pictures start from the start look.
    kova::test::ScopedSeedColour look;
    std::shared_ptr<MySharedData> shared = getSharedData();
    double rateBefore = 0.0;
    double phase = 0.0;
    std::unique_ptr<LumiscopeAP> lumiscope = std::make_unique<LumiscopeAP>();
};

TEST_F (LumiscopeTest, TheFactoryMakesItAsTypeTwentyOneWithoutParametersOfItsOwn)
{
    auto made = createInternalEffect (21);
    ASSERT_NE (dynamic_cast<LumiscopeAP*> (made.get()), nullptr);
    EXPECT_EQ (made->getName(), "Lumiscope");
    EXPECT_EQ (made->effectType, 21);
    EXPECT_EQ (made->getLatencySamples(), 0);
    EXPECT_EQ (made->getTotalNumInputChannels(), 2);
    EXPECT_EQ (made->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (lumiscope->analyser.getFftSize(), 8192) << "prepared at 48 kHz: a tenth of a second, rounded up";
    EXPECT_TRUE (lumiscope->analyser.isHistoryEnabled());
}

TEST_F (LumiscopeTest, TheAnalysedBlockIsLeftUnchangedAndReachesTheAnalyser)
{
    juce::Random random (9);
    juce::AudioBuffer<float> buffer (2, lumiscopeBlock), original (2, lumiscopeBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < lumiscopeBlock; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        original.makeCopyOf (buffer);
        lumiscope->processInternal (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < lumiscopeBlock; ++i)
                ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    }
    EXPECT_GT (lumiscope->analyser.getNumReadySamples(), 0);
    EXPECT_GT (lumiscope->analyser.getBarRingWritePosition(), 0) << "the bar is recorded for the history";
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return lumiscope->history.isThreadRunning(); }));
}

// Through the whole processor, as a host runs it: every sample leaves as it
// came, at lumiscopeBlock sizes below, at and above the prepared one, in mono and in
// stereo, and the audio thread allocates nothing doing it.
TEST_F (LumiscopeTest, TheAudioPassesBitExactAtEveryBlockSizeMonoAndStereo)
{
    for (int channels : { 1, 2 })
        for (int size : { 1, 100, lumiscopeBlock, 3 * lumiscopeBlock + 17 })
        {
            SCOPED_TRACE ("channels " + std::to_string (channels) + ", block " + std::to_string (size));
            LumiscopeAP effect;
            auto layout = effect.getBusesLayout();
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            layout.inputBuses.set (0, set);
            layout.outputBuses.set (0, set);
            ASSERT_TRUE (effect.setBusesLayout (layout));
            effect.prepareToPlay (lumiscopeRate, lumiscopeBlock);

            juce::Random random (channels * 100 + size);
            juce::AudioBuffer<float> buffer (channels, size), original (channels, size);
            juce::MidiBuffer midi;
            const int readyBefore = effect.analyser.getNumReadySamples();
            const int blocks = (int) (0.3 * lumiscopeRate) / size + 1;
            for (int b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
                original.makeCopyOf (buffer);
                // Past the framework's fade-in of a new processor.
                const bool measured = b * size > (int) (0.1 * lumiscopeRate);
                kova::test::ScopedAllocationCounter counter;
                effect.processBlock (buffer, midi);
                if (! measured)
                    continue;
                EXPECT_EQ (counter.getAllocations(), 0u);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < size; ++i)
                        ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i)) << "channel " << c << ", sample " << i;
            }
            EXPECT_GT (effect.analyser.getNumReadySamples(), readyBefore) << "the analyser got the audio";
        }
}

// Another effect in the same process, its editor open and its audio running,
// changes nothing the Lumiscope analyses: the same tone gives the same
// spectrum, bit for bit, before and after. The spectrum is the tone's: one
// peak where 220 Hz lies on the axis, and far above everything two octaves up
// (a jump in the analysed stretch would raise that floor).
TEST_F (LumiscopeTest, AnotherEffectsEditorAndAudioLeaveTheSpectrumBitForBit)
{
    constexpr int numPoints = 300;
    // Fewer samples than the analyser's queue holds, more than its transform
    // reads, and past the processor's fade-in.
    auto spectrumOfTheTone = [&]
    {
        phase = 0.0;
        play (0.3);
        return lumiscope->analyser.getSpectrum (numPoints, true);
    };
    const auto alone = spectrumOfTheTone();
    ASSERT_EQ (alone.size(), numPoints);

    const int toneAt = juce::roundToInt (spectrumFrequencyRange.convertTo0to1 (220.0f) * (float) numPoints);
    int peak = 0;
    for (int j = 1; j < numPoints; ++j)
        if (alone[j] > alone[peak])
            peak = j;
    EXPECT_NEAR (peak, toneAt, 2);
    EXPECT_GT (alone[peak], 2.5f) << "a tone of 0.8 over 8192 samples";
    const int twoOctavesUp = juce::roundToInt (spectrumFrequencyRange.convertTo0to1 (880.0f) * (float) numPoints);
    for (int j = twoOctavesUp; j < numPoints; ++j)
        ASSERT_LT (alone[j], alone[peak] - 4.0f) << "point " << j << ": 80 dB below the peak";

    {
        GlitchProcessor glitch;
        glitch.prepareToPlay (lumiscopeRate, lumiscopeBlock);
        std::unique_ptr<juce::AudioProcessorEditor> editor (glitch.createEditor());
        juce::AudioBuffer<float> buffer (2, lumiscopeBlock);
        juce::MidiBuffer midi;
        juce::Random random (3);
        for (int b = 0; b < 50; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < lumiscopeBlock; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);
            glitch.processBlock (buffer, midi);
        }
        kova::test::render (*editor);
    }

    const auto after = spectrumOfTheTone();
    ASSERT_EQ (after.size(), numPoints);
    for (int j = 0; j < numPoints; ++j)
        ASSERT_EQ (after[j], alone[j]) << "point " << j;
    EXPECT_EQ (lumiscope->analyser.getFftSize(), 8192);
    EXPECT_EQ (lumiscope->analyser.getWindowKind(), FFTProcessor::hannWindow);
}

// The one look of the process is seeded by every editor as it is made; the
// Lumiscope's sets no seed, so it opens in the colours the last editor left,
// whichever that was.
TEST_F (LumiscopeTest, ItsEditorSetsNoSeedAndOpensInTheLookTheLastEditorLeft)
{
    auto* sheet = look.getSheet();
    ASSERT_NE (sheet, nullptr);
    GlitchProcessor glitch;
    std::unique_ptr<juce::AudioProcessorEditor> glitchEditor (glitch.createEditor());
    const auto glitchSeed = sheet->getPalette().seed;
    ASSERT_NE (glitchSeed, StyleSheet::getStartColour()) << "the glitch editor seeds the look its own colour";

    for (const auto seed : { glitchSeed, StyleSheet::getStartColour(), juce::Colour (0xffe0b060) })
    {
        SCOPED_TRACE (seed.toString());
        sheet->setSeedColour (seed);
        std::unique_ptr<juce::AudioProcessorEditor> frame (lumiscope->createEditor());
        EXPECT_EQ (sheet->getPalette().seed, seed);
        EXPECT_EQ (frame->findColour (10021), seed) << "the frame is drawn with the look as it was";
    }
}

TEST_F (LumiscopeTest, WithoutADeviceRateNothingIsAnalysedAndTheHistoryIsNotAsked)
{
    shared->deviceSetup.sampleRate = 0.0;
    juce::AudioBuffer<float> buffer (2, lumiscopeBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < lumiscopeBlock; ++i)
        buffer.setSample (0, i, 0.5f);
    lumiscope->processInternal (buffer, midi);
    EXPECT_EQ (lumiscope->analyser.getNumReadySamples(), 0);
    EXPECT_EQ (lumiscope->analyser.getBarRingWritePosition(), 0);
    EXPECT_FALSE (lumiscope->isHistoryWanted());
}

// The scope samples the output every 2 ms (96 samples at 48 kHz). A sine of
// 20 Hz then gives 25 points per cycle: consecutive points obey the sine's
// recurrence x[k+1] = 2 cos(w) x[k] - x[k-1] and reach its amplitude.
TEST_F (LumiscopeTest, TheScopeTraceFollowsTheOutputSine)
{
    OscScope scope (lumiscope.get());
    scope.setSize (400, 200);
    ASSERT_EQ (scope.getNumPoints(), 200);
    ASSERT_EQ (lumiscope->outNode.getScopeInterval(), 96);

    // Fewer values than the scope queue holds (256): none is dropped.
    play (0.5, 0.7f, 20.0);
    kova::test::render (scope);
    const auto trace = scope.getTrace();
    ASSERT_EQ (trace.size(), 200);

    const double w = juce::MathConstants<double>::twoPi * 20.0 * 96.0 / lumiscopeRate;
    float highest = 0.0f, lowest = 0.0f;
    for (int k = 1; k + 1 < trace.size(); ++k)
        ASSERT_NEAR (trace[k + 1], 2.0 * std::cos (w) * trace[k] - trace[k - 1], 1.0e-3) << k;
    for (float v : trace)
    {
        highest = juce::jmax (highest, v);
        lowest = juce::jmin (lowest, v);
    }
    EXPECT_NEAR (highest, 0.7f, 0.02f);
    EXPECT_NEAR (lowest, -0.7f, 0.02f);
}

TEST_F (LumiscopeTest, TheScopeDrawsTheSignalAcrossItsHeightAndSilenceAsAFlatLine)
{
    OscScope scope (lumiscope.get());
    scope.setSize (400, 200);
    EXPECT_EQ (scope.getNumPoints(), 200);
    scope.setSize (40, 300);
    EXPECT_EQ (scope.getNumPoints(), 200) << "too narrow: the size stays";
    scope.setSize (400, 200);

    play (1.0);
    kova::test::render (scope);
    // The thin strokes to the peaks are faint: a low threshold finds them.
    const auto [lit, rows] = litPixels (scope.getLastFrame(), { 0, 0, 400, 200 }, 0.1f);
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

// The history's thread computes frames while the transport plays and the
// views render; deleting the processor then stops everything without the
// thread being killed, and the views left behind draw only their background.
TEST_F (LumiscopeTest, DeletingTheProcessorWhileItsThreadsRunLeavesViewsThatDrawNothing)
{
    RunningTransport transport;
    lumiscope->setPlayHead (&transport);
    LumiscopeUI panel (lumiscope.get());
    panel.setSize (600, 300);

    juce::int64 now = 0;
    juce::AudioBuffer<float> buffer (2, lumiscopeBlock);
    juce::MidiBuffer midi;
    auto feed = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < lumiscopeBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1100.0 * (double) (now + i) / lumiscopeRate));
            transport.moveTo (now);
            lumiscope->processBlock (buffer, midi);
            now += lumiscopeBlock;
            transport.moveTo (now);
        }
    };
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] {
        feed (4);
        kova::test::render (panel);
        return lumiscope->history.getCurrentFrameIndex() > 10;
    })) << "the history computes frames while the transport plays";
    EXPECT_TRUE (lumiscope->history.isThreadRunning());
    EXPECT_GT (litPixels (kova::test::render (panel.getScope()), panel.getLocalBounds()).first, 100);

    lumiscope.reset();
    kova::test::runMessageLoop (50);

    for (int id : { LumiscopeUI::inputView, LumiscopeUI::fftView, LumiscopeUI::histogramView })
    {
        SCOPED_TRACE (id);
        panel.getViewSelector().setSelectedId (id, juce::sendNotificationSync);
        const auto image = kova::test::render (panel);
        EXPECT_EQ (litPixels (image, panel.getLocalBounds().withTrimmedTop (24), 0.3f).first, 0);
    }
    panel.getSpectrogram().setSize (300, 200);
    EXPECT_EQ (litPixels (kova::test::render (panel.getSpectrogram()), { 0, 30, 300, 170 }, 0.3f).first, 0);
}

TEST_F (LumiscopeTest, SnapshotsOfEachViewWithASignalRunning)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    // The views draw from frames a thread of their own computes: a loaded
    // machine may take long to catch up.
    constexpr int slowLimitMs = 30000;
    RunningTransport transport;
    lumiscope->setPlayHead (&transport);
    std::unique_ptr<juce::AudioProcessorEditor> frame (lumiscope->createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    LumiscopeUI* editor = nullptr;
    for (auto* child : frame->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* found = dynamic_cast<LumiscopeUI*> (inner))
                editor = found;
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor->isActiveOnScreen(); }));
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! editor->getSpectrogram().isVisible(); }))
        << "on screen, only the selected view shows";
    EXPECT_EQ (editor->getViewSelector().getBounds(), juce::Rectangle<int> (270, 4, 60, 17));
    EXPECT_EQ (editor->getSpectrumView().getRenderSize(), juce::Point<int> (300, 150));

    editor->getViewSelector().setSelectedId (LumiscopeUI::inputView, juce::sendNotificationSync);
    EXPECT_TRUE (editor->getScope().isVisible());
    EXPECT_FALSE (editor->getSpectrogram().isVisible());
    const auto area = editor->getScreenBounds() - frame->getScreenPosition();
    for (int round = 0; round < 5; ++round)
    {
        // Faster than real time, but never more than the analyser's queue
        // holds beside what its view has not read yet: a full queue drops the
        // newest samples, and the stretch the spectrum reads would jump.
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return lumiscope->analyser.getNumReadySamples() < lumiscope->analyser.getFftSize() / 4; }))
            << "the spectrum view reads the analyser";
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
        // Dim enough for the lit curve, and above the start look's background.
        spectrumLit = litPixels (kova::test::render (*frame), area.reduced (0, 24), 0.15f).first;
        return spectrumLit > 200;
    }, slowLimitMs)) << spectrumLit << " pixels of spectrum";
    kova::test::snapshot (*frame, "_fft");
    // The spectrum peaks where the tone is: three octaves up moves the peak
    // well to the right once the trail of the lower tone has faded.
    const auto spectrumArea = area.reduced (0, 24);
    const int lowPeak = peakColumn (kova::test::render (*frame), spectrumArea);
    ASSERT_GE (lowPeak, 0);
    int highPeak = -1;
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] {
        play (0.05, 0.8f, 1760.0);
        highPeak = peakColumn (kova::test::render (*frame), spectrumArea);
        return highPeak > lowPeak + spectrumArea.getWidth() / 8;
    }, slowLimitMs)) << "the peak at 220 Hz stood at x " << lowPeak << ", at 1760 Hz at " << highPeak;

    editor->getViewSelector().setSelectedId (LumiscopeUI::histogramView, juce::sendNotificationSync);
    EXPECT_TRUE (editor->getSpectrogram().isVisible());
    juce::int64 now = 0;
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] {
        for (int b = 0; b < 4; ++b, now += lumiscopeBlock)
        {
            transport.moveTo (now);
            play ((double) lumiscopeBlock / lumiscopeRate);
        }
        transport.moveTo (now);
        kova::test::render (*frame);
        return lumiscope->history.getCurrentFrameIndex() > 20;
    }, slowLimitMs));
    kova::test::snapshot (*frame, "_histogram");
    frame->removeFromDesktop();
    frame.reset();
    lumiscope->setPlayHead (nullptr);
}
} // namespace
