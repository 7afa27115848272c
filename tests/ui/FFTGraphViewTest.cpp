#include <gtest/gtest.h>

#include "framework/AnalyserTestSupport.h"
#include "framework/FFTProcessor.h"
#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/FFTGraphView.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>

using kova::test::render;
using kova::test::runMessageLoopUntil;

namespace
{
constexpr double fftGraphViewRate = 48000.0;
constexpr int fftGraphViewBlockSize = 512;

// An analyser prepared at 48 kHz (also the shared rate): 8192-point spectra.
struct AnalyserRig
{
    AnalyserRig()
    {
        analyser.setPlayHead (&head);
        kova::test::prepareAnalyser (analyser, fftGraphViewRate, fftGraphViewBlockSize);
    }

    // Through the processor's block frame, as the audio thread would.
    void play (const juce::AudioBuffer<float>& audio)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += fftGraphViewBlockSize)
        {
            const int length = juce::jmin (fftGraphViewBlockSize, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getNumChannels(), length);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                block.copyFrom (c, 0, audio, c, start, length);
            analyser.processBlock (block, midi);
        }
    }

    kova::test::SharedTiming timing { (float) fftGraphViewRate };
    kova::test::ManualPlayHead head { fftGraphViewRate, 120.0 };
    FFTProcessor analyser;
};

// Plays a generated signal into the analyser block after block on its own
// thread, standing in for the audio thread, until it is stopped.
class FFTGraphViewFeeder : public juce::Thread
{
public:
    FFTGraphViewFeeder (FFTProcessor& analyserToFeed, std::function<float (juce::int64)> signalToPlay)
        : juce::Thread ("Test Feeder"), analyser (analyserToFeed), signal (std::move (signalToPlay))
    {
        startThread();
    }

    ~FFTGraphViewFeeder() override { stopThread (2000); }

    void run() override
    {
        juce::AudioBuffer<float> block (2, fftGraphViewBlockSize);
        juce::MidiBuffer midi;
        while (! threadShouldExit())
        {
            for (int i = 0; i < fftGraphViewBlockSize; ++i)
            {
                const float value = signal (position++);
                block.setSample (0, i, value);
                block.setSample (1, i, value);
            }
            analyser.processBlock (block, midi);
            wait (2);
        }
    }

private:
    FFTProcessor& analyser;
    std::function<float (juce::int64)> signal;
    juce::int64 position = 0;
};

// A graph as the owners hold one: it sizes the view from its resized and
// shows it in its paint.
struct SpectrumHost : juce::Component
{
    explicit SpectrumHost (FFTProcessor& analyser) : view (&analyser) {}

    void resized() override { view.fitToArea (getWidth(), getHeight()); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (background);
        view.drawSpectrum (g);
    }

    juce::Colour background = juce::Colours::transparentBlack;
    FFTGraphView view;
};

// The curve is stroked almost opaque; the trail under it is faint.
bool isCurve (juce::Colour pixel) { return pixel.getAlpha() > 100; }

// The column where the stroked curve reaches highest; -1 without a curve.
// The outermost columns hold the curve's closing edges and are left out.
int highestCurveColumn (const juce::Image& image)
{
    int column = -1, highest = INT_MAX;
    for (int x = 2; x < image.getWidth() - 2; ++x)
        for (int y = 0; y < juce::jmin (highest, image.getHeight()); ++y)
            if (isCurve (image.getPixelAt (x, y)))
            {
                highest = y;
                column = x;
                break;
            }
    return column;
}

// The topmost curve row of a column; -1 when the curve does not cross it.
int curveRow (const juce::Image& image, int x)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (isCurve (image.getPixelAt (x, y)))
            return y;
    return -1;
}

bool hasCurve (SpectrumHost& host) { return highestCurveColumn (render (host)) >= 0; }

// Where the view puts a frequency: its display points lie evenly on the
// spectrum axis across the width.
float xOfFrequency (float hz, int width) { return spectrumFrequencyRange.convertTo0to1 (hz) * (float) width; }

juce::Button& buttonNamed (FFTGraphView& view, const juce::String& name)
{
    auto* button = dynamic_cast<juce::Button*> (view.getOptions().findChildWithID (name));
    EXPECT_NE (button, nullptr) << name;
    return *button;
}

void fftGraphViewClick (juce::Button& button)
{
    bool clicked = false;
    auto previous = button.onClick;
    button.onClick = [&] { previous(); clicked = true; };
    button.triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return clicked; }));
    button.onClick = previous;
}

float saw (juce::int64 sample, float hz)
{
    const double phase = std::fmod ((double) sample * hz / fftGraphViewRate, 1.0);
    return 0.3f * (float) (2.0 * phase - 1.0);
}
} // namespace

TEST (FFTGraphView, FitToAreaRendersAtHalfTheHostsSize)
{
    struct Case { int width, height, renderWidth, renderHeight, points; };
    const Case cases[] = {
        { 400, 300, 200, 150, 200 },
        { 30, 30, 20, 20, 128 },      // the smallest images and arrays
        { 3000, 100, 1024, 50, 512 },  // at most 1024 pixels, 512 points
        { 100, 2600, 50, 1024, 128 },
        { 1200, 80, 600, 40, 512 },
    };

    AnalyserRig rig;
    FFTGraphView view (&rig.analyser);
    EXPECT_EQ (view.getNumPoints(), 0) << "an unfitted view has nothing to render";
    EXPECT_EQ (view.getRenderSize(), juce::Point<int> (150, 150));

    for (const auto& c : cases)
    {
        view.fitToArea (c.width, c.height);
        EXPECT_EQ (view.getViewSize(), juce::Point<int> (c.width, c.height));
        EXPECT_EQ (view.getRenderSize(), juce::Point<int> (c.renderWidth, c.renderHeight)) << c.width << " x " << c.height;
        EXPECT_EQ (view.getNumPoints(), c.points) << c.width << " x " << c.height;
    }
}

TEST (FFTGraphView, PeaksAtTheSinesFrequency)
{
    AnalyserRig rig;
    SpectrumHost host (rig.analyser);
    host.setSize (400, 300);
    // A full analysis length of a 1 kHz sine waits in the analyser before the
    // render thread starts with the message loop.
    rig.play (kova::test::makeSine (1000.0f, fftGraphViewRate, rig.analyser.getFftSize()));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return hasCurve (host); }));
    const auto image = render (host);
    const float expected = xOfFrequency (1000.0f, host.getWidth());
    EXPECT_NEAR ((float) highestCurveColumn (image), expected, 6.0f);
    // Well above the bottom, where silent points lie.
    EXPECT_LT (curveRow (image, juce::roundToInt (expected)), 220);
    EXPECT_GT (curveRow (image, juce::roundToInt (xOfFrequency (100.0f, host.getWidth()))), 280);
}

TEST (FFTGraphView, PeaksFallAQuarterUnitPerPassAfterTheToneStops)
{
    AnalyserRig rig;
    SpectrumHost host (rig.analyser);
    host.setSize (400, 300);
    const int size = rig.analyser.getFftSize();
    rig.play (kova::test::makeSine (1000.0f, fftGraphViewRate, size));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return hasCurve (host); }));

    const int x = juce::roundToInt (xOfFrequency (1000.0f, host.getWidth()));
    int row = curveRow (render (host), x);
    // A quarter of a decade on a height of eight, in the 300-pixel host.
    const float step = 0.25f / 8.0f * 300.0f;
    juce::AudioBuffer<float> silence (2, size);
    silence.clear();
    for (int pass = 1; pass <= 3; ++pass)
    {
        {
            // A whole analysis length of silence, read by one single pass.
            const juce::ScopedLock sl (rig.analyser.getLock());
            rig.play (silence);
        }
        ASSERT_TRUE (runMessageLoopUntil ([&] { return curveRow (render (host), x) != row; })) << pass;
        const int next = curveRow (render (host), x);
        EXPECT_NEAR ((float) (next - row), step, 1.5f) << pass;
        row = next;
    }
}

TEST (FFTGraphView, HostsBelowFiftyPixelsDrawNothing)
{
    AnalyserRig rig;
    SpectrumHost host (rig.analyser);
    host.setSize (400, 300);
    rig.play (kova::test::makeSine (1000.0f, fftGraphViewRate, rig.analyser.getFftSize()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return hasCurve (host); }));

    host.setSize (30, 30);
    EXPECT_EQ (host.view.getRenderSize(), juce::Point<int> (20, 20));
    EXPECT_EQ (host.view.getNumPoints(), 128);
    const auto small = render (host);
    for (int y = 0; y < small.getHeight(); ++y)
        for (int x = 0; x < small.getWidth(); ++x)
            ASSERT_EQ (small.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    host.setSize (60, 60);
    EXPECT_TRUE (hasCurve (host)) << "the last frame's curve shows again, scaled to the host";
}

TEST (FFTGraphView, OptionButtonsSetTheAnalysisLengthTypeAndColours)
{
    AnalyserRig rig;
    FFTGraphView view (&rig.analyser);
    auto& options = view.getOptions();
    options.setSize (150, 150);

    std::vector<std::pair<int, int>> changes;
    options.onChange = [&] (int type, int colourMode) { changes.emplace_back (type, colourMode); };

    // 50, 100 and 250 ms at 48 kHz, rounded up to powers of two.
    const std::pair<const char*, int> lengths[] = { { "S", 4096 }, { "L", 16384 }, { "M", 8192 } };
    for (const auto& [name, size] : lengths)
    {
        fftGraphViewClick (buttonNamed (view, name));
        EXPECT_EQ (rig.analyser.getFftSize(), size) << name;
    }
    EXPECT_EQ (options.getLength(), 1);
    EXPECT_TRUE (changes.empty()) << "the length is the analyser's business only";

    fftGraphViewClick (buttonNamed (view, "Diff"));
    fftGraphViewClick (buttonNamed (view, "Highlight"));
    fftGraphViewClick (buttonNamed (view, "In/Out"));
    const std::vector<std::pair<int, int>> expected { { 2, 0 }, { 2, 2 }, { 1, 2 } };
    EXPECT_EQ (changes, expected);

    // Each row lays out three buttons side by side, rows one below the other.
    const auto out = buttonNamed (view, "Out").getBounds();
    EXPECT_EQ (out, juce::Rectangle<int> (4, 39, 47, 19));
    EXPECT_EQ (buttonNamed (view, "Diff").getBounds().getX(), 98);
    EXPECT_EQ (buttonNamed (view, "Spectrum").getY(), 39 + 19 + 19 + 4);
    EXPECT_EQ (buttonNamed (view, "S").getY(), 39 + 2 * (19 + 19 + 4));
}

TEST (FFTGraphView, DifferenceTypeAndHighlightColoursChangeTheCurve)
{
    AnalyserRig rig;
    SpectrumHost host (rig.analyser);
    host.setSize (400, 300);
    auto& view = host.view;
    view.getOptions().onChange = [&] (int type, int) { view.setDifferenceMode (type == 2); };
    fftGraphViewClick (buttonNamed (view, "Diff"));

    // Reference and processed alike: no difference, a flat line halfway up.
    // The pairs go in before the render thread starts (it starts from the
    // message loop), so its one frame reads both queues whole and alike.
    const auto pair = kova::test::makeSine (1000.0f, fftGraphViewRate, fftGraphViewBlockSize);
    for (int i = 0; i < 16; ++i)
        rig.analyser.pushBlockPair (pair, pair);
    const auto isFlat = [&]
    {
        const auto image = render (host);
        for (const int x : { 100, 200, 300 })
            if (std::abs (curveRow (image, x) - 150) > 2)
                return false;
        return true;
    };
    ASSERT_TRUE (runMessageLoopUntil (isFlat));
    const auto flat = render (host);

    const auto centre = flat.getPixelAt (200, curveRow (flat, 200));
    EXPECT_GT (centre.getGreen(), centre.getRed()) << "the default colours are green in the middle";

    // A highlight takes effect only with the "Highlight" colours chosen.
    view.setHighlight (juce::Colours::red, 0.5f, 0.25f);
    const auto unchanged = render (host).getPixelAt (200, 150);
    EXPECT_GT (unchanged.getGreen(), unchanged.getRed());

    fftGraphViewClick (buttonNamed (view, "Highlight"));
    view.setHighlight (juce::Colours::red, 0.5f, 0.25f);
    const auto red = render (host).getPixelAt (200, curveRow (render (host), 200));
    EXPECT_GT (red.getRed(), 2 * red.getGreen());
    EXPECT_GT (red.getRed(), 2 * red.getBlue());
}

TEST (FFTGraphView, DeletingTheViewWhileItRendersIsSafe)
{
    AnalyserRig rig;
    FFTGraphViewFeeder feeder (rig.analyser, [] (juce::int64 sample) { return saw (sample, 440.0f); });

    for (int round = 0; round < 5; ++round)
    {
        auto host = std::make_unique<SpectrumHost> (rig.analyser);
        host->setSize (300 + 40 * round, 200);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host->view.isThreadRunning(); }));
        // Deleted at a different moment of its loop each round.
        if (round % 2 == 0)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return hasCurve (*host); }));
        }
        host.reset();
    }

    // A view deleted in the turn that made it never starts its thread: the
    // start message, handled before this test's own, finds it gone.
    auto doomed = std::make_unique<FFTGraphView> (&rig.analyser);
    doomed.reset();
    bool later = false;
    juce::MessageManager::callAsync ([&] { later = true; });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return later; }));

    // The analyser still serves a new view.
    SpectrumHost last (rig.analyser);
    last.setSize (300, 200);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return hasCurve (last); }));
}

TEST (FFTGraphView, AnAnalyserRemovedWhileItsViewRendersIsNoLongerRead)
{
    // As when an effect leaves the rack while a spectrum of it is on screen.
    auto rig = std::make_unique<AnalyserRig>();
    SpectrumHost host (rig->analyser);
    host.setSize (300, 200);
    const auto handle = rig->analyser.getViewHandle();
    {
        FFTGraphViewFeeder feeder (rig->analyser, [] (juce::int64 sample) { return saw (sample, 440.0f); });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return hasCurve (host); }));
    }

    rig.reset();
    EXPECT_FALSE (handle->use ([] (FFTProcessor&) {})) << "the handle outlives the analyser, empty";

    // The render thread keeps running over the gone analyser (a use after
    // free here shows under the address sanitiser); the last frame stays and
    // the length buttons do nothing.
    kova::test::runMessageLoop (200);
    EXPECT_TRUE (host.view.isThreadRunning());
    EXPECT_TRUE (hasCurve (host));
    fftGraphViewClick (buttonNamed (host.view, "L"));
    EXPECT_EQ (host.view.getOptions().getLength(), 2);
}

TEST (FFTGraphView, SnapshotOfASaw)
{
    AnalyserRig rig;
    SpectrumHost host (rig.analyser);
    host.setSize (400, 240);
    FFTGraphViewFeeder feeder (rig.analyser, [] (juce::int64 sample) { return saw (sample, 220.0f); });

    // The trail builds up under the curve while the saw plays.
    const auto trailPixels = [&]
    {
        const auto image = render (host);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 30 ? 1 : 0;
        return count;
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.view.isSignalPresent() && trailPixels() > 8000; }));

    // The fundamental is the saw's strongest partial.
    EXPECT_NEAR ((float) highestCurveColumn (render (host)), xOfFrequency (220.0f, host.getWidth()), 6.0f);

    host.background = juce::Colour (0xff101018);
    kova::test::snapshot (host);
}
