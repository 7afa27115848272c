#include <gtest/gtest.h>

#include "framework/AnalyserTestSupport.h"
#include "framework/FFTProcessor.h"
#include "framework/FFT_History.h"
#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/Spectrogram.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using kova::test::render;

namespace
{
constexpr double analysisRate = 48000.0;
constexpr int spectrogramHop = 750; // 120 BPM, 4/4, 48 kHz: 96000 samples a bar, 128 frames

// An analyser keeping its bar ring and a history on the same hand-moved
// transport; the test plays audio and lets the history catch up after each
// block, in place of its worker.
struct SpectrogramHistoryRig
{
    SpectrogramHistoryRig()
    {
        analyser.setPlayHead (&head);
        kova::test::prepareAnalyser (analyser, analysisRate, 500);
        analyser.setFftSize (1024);
        analyser.setHistoryEnabled (true);
        history = std::make_unique<FFT_History> (analyser, &head);
    }

    void play (int numSamples, const std::function<float (juce::int64)>& signal, int blockSize = 250)
    {
        juce::MidiBuffer midi;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int length = juce::jmin (blockSize, numSamples - done);
            juce::AudioBuffer<float> block (2, length);
            for (int i = 0; i < length; ++i)
            {
                const float value = signal (now + i);
                block.setSample (0, i, value);
                block.setSample (1, i, value);
            }
            head.moveTo (now);
            analyser.processInternal (block, midi);
            now += length;
            head.moveTo (now);
            history->computeReadyFrames();
        }
    }

    // Until the history has computed one more frame.
    void playOneFrame (const std::function<float (juce::int64)>& signal)
    {
        const int before = history->getCurrentFrameIndex();
        for (int i = 0; i < 40 && history->getCurrentFrameIndex() == before; ++i)
            play (50, signal, 50);
    }

    kova::test::SharedTiming timing { (float) analysisRate };
    kova::test::ManualPlayHead head { analysisRate, 120.0 };
    FFTProcessor analyser;
    std::unique_ptr<FFT_History> history;
    juce::int64 now = 0;
};

std::function<float (juce::int64)> spectrogramSine (float hz)
{
    return [hz] (juce::int64 sample)
    {
        return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) sample / analysisRate);
    };
}

int drawnColumns (const juce::Image& image)
{
    int count = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        count += image.getPixelAt (x, image.getHeight() / 2).getAlpha() == 255 ? 1 : 0;
    return count;
}

void selectMode (Spectrogram& view, int mode)
{
    auto* box = dynamic_cast<juce::ComboBox*> (view.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    box->setSelectedId (mode, juce::dontSendNotification);
}

// The frequency at the middle of a column's brightest rows.
float brightestFrequency (const juce::Image& image, int x)
{
    const int rows = image.getHeight();
    float brightest = 0.0f;
    for (int y = 0; y < rows; ++y)
        brightest = juce::jmax (brightest, image.getPixelAt (x, y).getBrightness());

    float sum = 0.0f;
    int count = 0;
    for (int y = 0; y < rows; ++y)
        if (image.getPixelAt (x, y).getBrightness() >= 0.9f * brightest)
        {
            sum += (float) y;
            ++count;
        }
    const float row = count > 0 ? sum / (float) count : 0.0f;
    return spectrumFrequencyRange.convertFrom0to1 (1.0f - row / (float) rows);
}
} // namespace

TEST (Spectrogram, AddsOneColumnPerHistoryFrame)
{
    SpectrogramHistoryRig rig;
    Spectrogram view (rig.history.get());
    view.setSize (256, 300);
    EXPECT_EQ (view.getImage().getWidth(), 128) << "one column per frame of the bar";
    EXPECT_EQ (view.getImage().getHeight(), 300);

    render (view);
    EXPECT_EQ (drawnColumns (view.getImage()), 0);

    for (int frame = 1; frame <= 6; ++frame)
    {
        rig.playOneFrame (spectrogramSine (1000.0f));
        ASSERT_EQ (rig.history->getCurrentFrameIndex(), frame);
        render (view);
        // A frame's column reaches up to the start of the next, which the
        // next frame then draws over.
        EXPECT_EQ (drawnColumns (view.getImage()), frame + 1) << frame;
    }

    // Several frames between two paints: each gets its column at once.
    for (int i = 0; i < 5; ++i)
        rig.playOneFrame (spectrogramSine (1000.0f));
    render (view);
    EXPECT_EQ (drawnColumns (view.getImage()), 12);
}

// However far the history went round between two paints, each column then
// shows its frame's newest data: advances of none, one, a lap but one, a
// whole lap, a lap and a few and several laps, each played as a tone of its
// own.
TEST (Spectrogram, EveryColumnShowsTheNewestFrameAfterAnyAdvance)
{
    SpectrogramHistoryRig rig;
    Spectrogram view (rig.history.get());
    view.setSize (256, 300);
    const int lap = FFT_History::framesPerBar;
    ASSERT_EQ (view.getImage().getWidth(), lap);

    struct Step { int frames; float hz; };
    const Step steps[] = { { 0, 0.0f }, { 1, 300.0f }, { lap - 1, 600.0f }, { lap, 1200.0f },
                           { lap + 5, 2400.0f }, { 3 * lap, 4800.0f } };
    // The tone each column's frame holds; -1 where its window spans the
    // change from one tone to the next.
    std::vector<float> expected ((size_t) lap, 0.0f);
    for (const auto& step : steps)
    {
        for (int f = 0; f < step.frames; ++f)
        {
            const int index = rig.history->getCurrentFrameIndex();
            rig.playOneFrame (spectrogramSine (step.hz));
            ASSERT_EQ (rig.history->getCurrentFrameIndex(), (index + 1) % lap);
            expected[(size_t) index] = f == 0 ? -1.0f : step.hz;
        }
        render (view);

        // A column's right edge reaches into the next one, which the next
        // frame draws over: the column after the newest is not checked.
        const int next = rig.history->getCurrentFrameIndex();
        int checked = 0;
        for (int column = 0; column < lap; ++column)
        {
            if (column == next || expected[(size_t) column] <= 0.0f)
                continue;
            ++checked;
            EXPECT_NEAR (brightestFrequency (view.getImage(), column), expected[(size_t) column], 0.2f * expected[(size_t) column])
                << "after " << step.frames << " frames, column " << column;
        }
        const int pure = (int) std::count_if (expected.begin(), expected.end(), [] (float hz) { return hz > 0.0f; });
        EXPECT_EQ (checked, pure - (expected[(size_t) next] > 0.0f ? 1 : 0)) << step.frames;
    }
    EXPECT_EQ (rig.history->getFramePosition(), 1 + (lap - 1) + lap + (lap + 5) + 3 * lap);
}

TEST (Spectrogram, ColumnsShowAToneAtItsFrequency)
{
    // Magnitude reads FFT bins, the mel modes their own axis: both put the
    // tone on the same frequency grid.
    for (const int mode : { (int) Spectrogram::fftMagnitude, (int) Spectrogram::melFft })
    {
        SpectrogramHistoryRig rig;
        Spectrogram view (rig.history.get());
        view.setSize (256, 300);
        selectMode (view, mode);
        rig.play (12 * spectrogramHop + 1024, spectrogramSine (1000.0f));
        ASSERT_GE (rig.history->getCurrentFrameIndex(), 10);
        render (view);

        for (const int column : { 4, 8 })
            EXPECT_NEAR (brightestFrequency (view.getImage(), column), 1000.0f, 120.0f) << "mode " << mode;
        // Far from the tone the columns stay dark.
        EXPECT_LT (view.getImage().getPixelAt (4, 10).getBrightness(), 0.2f) << "mode " << mode;
    }
}

TEST (Spectrogram, PhaseModeDrawsSilentBinsBlack)
{
    SpectrogramHistoryRig rig;
    Spectrogram view (rig.history.get());
    view.setSize (256, 300);
    selectMode (view, Spectrogram::fftPhase);
    rig.play (6 * spectrogramHop + 1024, [] (juce::int64) { return 0.0f; });
    render (view);

    const auto& image = view.getImage();
    ASSERT_GT (drawnColumns (image), 4);
    for (int y = 0; y < image.getHeight(); ++y)
        ASSERT_EQ (image.getPixelAt (2, y), juce::Colours::black) << y;
}

TEST (Spectrogram, SmallSizesKeepTheImageAndNewSizesStartEmpty)
{
    SpectrogramHistoryRig rig;
    Spectrogram view (rig.history.get());
    view.setSize (256, 300);
    rig.play (4 * spectrogramHop + 1024, spectrogramSine (1000.0f));
    render (view);
    const int drawn = drawnColumns (view.getImage());
    ASSERT_GT (drawn, 3);

    view.setSize (20, 20);
    EXPECT_EQ (view.getImage().getBounds(), juce::Rectangle<int> (0, 0, 128, 300));
    EXPECT_EQ (drawnColumns (view.getImage()), drawn);

    // A new size starts empty; the old columns do not come back, new ones do.
    view.setSize (256, 200);
    EXPECT_EQ (view.getImage().getHeight(), 200);
    render (view);
    EXPECT_EQ (drawnColumns (view.getImage()), 0);
    rig.playOneFrame (spectrogramSine (1000.0f));
    render (view);
    EXPECT_EQ (drawnColumns (view.getImage()), 2);
}

TEST (Spectrogram, SnapshotOfASweep)
{
    SpectrogramHistoryRig rig;
    StyleSheet sheet;
    Spectrogram view (rig.history.get());
    view.setLookAndFeel (&sheet);
    view.setSize (512, 256);

    // An exponential sweep from 100 Hz to 8 kHz over most of a bar.
    const double length = 90000.0;
    double phase = 0.0;
    rig.play (95000, [&] (juce::int64 sample)
    {
        const double t = juce::jmin ((double) sample, length) / length;
        phase += juce::MathConstants<double>::twoPi * 100.0 * std::pow (80.0, t) / analysisRate;
        return 0.5f * (float) std::sin (phase);
    });
    ASSERT_GT (rig.history->getCurrentFrameIndex(), 100);

    kova::test::snapshot (view);
    const auto& image = view.getImage();
    const float early = brightestFrequency (image, 10), late = brightestFrequency (image, 100);
    EXPECT_GT (late, 4.0f * early) << early << " Hz then " << late << " Hz";
    view.setLookAndFeel (nullptr);
}
