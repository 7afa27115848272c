#include <gtest/gtest.h>

#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/Vocoder.h"
#include "effects/time/VocoderUI.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

class VocoderTest : public ::testing::Test
{
protected:
    // Runs the signal through the vocoder's own processing (no dry/wet
    // frame) in blocks of the given size; the output, sample for sample.
    std::vector<float> run (const std::vector<float>& input, int block, int channels = 2, Vocoder* target = nullptr)
    {
        auto& processor = target != nullptr ? *target : vocoder;
        std::vector<float> output (input.size(), 0.0f);
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, input.size() - start);
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, input[start + (size_t) i]);
            processor.processInternal (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                output[start + (size_t) i] = buffer.getSample (0, i);
                if (channels > 1)
                {
                    EXPECT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << "both channels alike";
                }
            }
        }
        return output;
    }

    static std::vector<float> noise (int n)
    {
        juce::Random random (3);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = random.nextFloat() - 0.5f;
        return x;
    }

    static std::vector<float> sine (double hz, int n)
    {
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
        return x;
    }

    kova::test::ScopedDataFolders folders;
    Vocoder vocoder;
};

struct DelayCase
{
    int preparedBlock, hostBlock, channels, frameSize, latency;
};

class VocoderDelay : public VocoderTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P (VocoderDelay, NoShiftGivesTheInputDelayedByTheReportedLatency)
{
    const auto param = GetParam();
    vocoder.prepareToPlay (rate, param.preparedBlock);
    EXPECT_EQ (vocoder.getFrameSize(), param.frameSize);
    EXPECT_EQ (vocoder.getHop(), param.frameSize / 4);
    ASSERT_EQ (vocoder.getLatencySamples(), param.latency);

    const auto input = noise (60000);
    const auto output = run (input, param.hostBlock, param.channels);
    for (int i = 0; i < param.latency; ++i)
        ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-6f) << "silence before the first frame, at " << i;
    // A last, shorter block is an irregular one: it is left silent past its
    // whole hops, so only the whole blocks are compared.
    const size_t whole = input.size() / (size_t) param.hostBlock * (size_t) param.hostBlock;
    float worst = 0.0f;
    for (size_t i = (size_t) param.latency; i < whole; ++i)
        worst = std::max (worst, std::abs (output[i] - input[i - (size_t) param.latency]));
    EXPECT_LT (worst, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Blocks, VocoderDelay, ::testing::Values (
    DelayCase { 512, 512, 2, 512, 384 },
    DelayCase { 256, 256, 1, 256, 192 },    // a mono buffer
    DelayCase { 512, 40960, 2, 512, 384 },  // a host block longer than the rings' quarter
    // Hops straddle block borders: the padding of hop - gcd (block, hop)
    // keeps every block continuous.
    DelayCase { 480, 480, 2, 512, 480 },
    DelayCase { 1000, 1000, 2, 1024, 1016 },
    DelayCase { 1, 1, 2, 4, 3 }));  // the smallest frame that still has a hop

struct ShiftCase
{
    float semitones;
    double inputHz, outputHz;
};

class VocoderShift : public VocoderTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P (VocoderShift, ASineComesOutAtTheShiftedFrequency)
{
    const auto param = GetParam();
    vocoder.prepareToPlay (rate, 1024);
    vocoder.pitchShift.setPlainValue (param.semitones);
    const auto output = run (sine (param.inputHz, 48000), 1024);

    const std::vector<float> steady (output.begin() + 12000, output.end());
    EXPECT_NEAR (kova::test::timefx::frequencyOf (steady, rate), param.outputHz, 0.01 * param.outputHz);
    float peak = 0.0f;
    for (float v : steady)
        peak = std::max (peak, std::abs (v));
    EXPECT_GT (peak, 0.2f) << "the partial keeps its level";
}

INSTANTIATE_TEST_SUITE_P (Semitones, VocoderShift, ::testing::Values (
    ShiftCase { 12.0f, 1000.0, 2000.0 },
    ShiftCase { -12.0f, 1000.0, 500.0 },
    ShiftCase { 7.0f, 600.0, 600.0 * std::pow (2.0, 7.0 / 12.0) }));

TEST_F (VocoderTest, TheSecondPitchShiftChangesNothing)
{
    Vocoder other;
    for (auto* v : { &vocoder, &other })
    {
        v->prepareToPlay (rate, 512);
        v->pitchShift.setPlainValue (5.0f);
    }
    other.pitchShift2.setPlainValue (12.0f);
    const auto input = noise (20000);
    EXPECT_EQ (run (input, 512), run (input, 512, 2, &other));
}

TEST_F (VocoderTest, ANonFiniteSampleCountsAsSilenceAndTheShiftGoesOn)
{
    vocoder.prepareToPlay (rate, 1024);
    vocoder.pitchShift.setPlainValue (12.0f);
    auto input = sine (1000.0, 48000);
    input[5000] = std::numeric_limits<float>::quiet_NaN();
    input[5001] = std::numeric_limits<float>::infinity();
    const auto output = run (input, 1024);
    for (float v : output)
        ASSERT_TRUE (std::isfinite (v));
    const std::vector<float> steady (output.begin() + 12000, output.end());
    EXPECT_NEAR (kova::test::timefx::frequencyOf (steady, rate), 2000.0, 20.0);
}
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

TEST_F (VocoderTest, AParameterChangeIsAnnouncedOnlyOnceADeviceRateIsKnown)
{
    auto shared = getSharedData();
    const double before = shared->deviceSetup.sampleRate;
    ChangeCounter counter;
    vocoder.addChangeListener (&counter);
    for (double deviceRate : { 0.0, 48000.0 })
    {
        shared->deviceSetup.sampleRate = deviceRate;
        counter.count = 0;
        vocoder.pitchShift.setPlainValue (deviceRate == 0.0 ? 3.0f : -3.0f);
        kova::test::runMessageLoop (50);
        EXPECT_EQ (counter.count > 0, deviceRate != 0.0) << "device rate " << deviceRate;
    }
    vocoder.removeChangeListener (&counter);
    shared->deviceSetup.sampleRate = before;
}

TEST_F (VocoderTest, SnapshotOfTheEditorWithASignalRunning)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    vocoder.prepareToPlay (rate, 512);
    vocoder.pitchShift.setPlainValue (12.0f);
    std::unique_ptr<juce::AudioProcessorEditor> frame (vocoder.createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    VocoderUI* editor = nullptr;
    for (auto* child : frame->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* found = dynamic_cast<VocoderUI*> (inner))
                editor = found;
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds().getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 250);
    ASSERT_EQ (editor->getKnobs().size(), 3);
    const juce::Rectangle<int> expected[] = { { 10, 10, 80, 80 }, { 120, 10, 80, 80 }, { 240, 10, 80, 80 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (editor->getKnobs()[i]->getBounds(), expected[i]);
        EXPECT_EQ (editor->getKnobs()[i]->getParameter(), vocoder.getParam (i)) << "knob " << i;
    }
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor->isActiveOnScreen(); }));

    const auto output = run (sine (440.0, 24000), 512);
    EXPECT_NEAR (kova::test::timefx::frequencyOf ({ output.begin() + 6000, output.end() }, rate), 880.0, 9.0);
    kova::test::runMessageLoop (50);
    const auto image = kova::test::snapshot (*frame);
    // The pitch knob at +12 of -24..24 (three quarters of its sweep) looks
    // different from a knob at its centre.
    const auto knobArea = editor->getKnobs()[1]->getScreenBounds() - frame->getScreenPosition();
    const auto knobImage = image.getClippedImage (knobArea);
    EXPECT_GT (kova::test::knobPointerBrightness (knobImage, 0.75f), kova::test::knobPointerBrightness (knobImage, 0.25f));
    frame->removeFromDesktop();
}
} // namespace
