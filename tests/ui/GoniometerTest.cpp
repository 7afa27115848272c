#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/Goniometer.h"

#include <cmath>

namespace
{
bool goniometerHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A 200 × 200 goniometer on a desktop window, with an editor painting so
// that it counts as on screen.
struct GoniometerOnScreen : ::testing::Test
{
    GoniometerOnScreen()
    {
        shared->editorPainting = true;
        window.setSize (200, 200);
        scope.setSize (200, 200);
        window.addAndMakeVisible (scope);
        if (goniometerHasDisplay())
            window.addToDesktop (0);
    }
    ~GoniometerOnScreen() override { shared->editorPainting = paintingBefore; }

    void send (const std::function<float (int)>& first, const std::function<float (int)>& second, int count)
    {
        std::vector<float> a ((size_t) count), b ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            a[(size_t) i] = first (i);
            b[(size_t) i] = second (i);
        }
        left->write (a.data(), count);
        right->write (b.data(), count);
    }

    // The view shows a frame one paint after rendering it.
    juce::Image nextFrame()
    {
        kova::test::render (window);
        return kova::test::render (window);
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    LockFreeQueue::Ptr left = new LockFreeQueue(), right = new LockFreeQueue();
    juce::Component window;
    Goniometer scope { left, right };
};

float goniometerSine (int i) { return 0.8f * std::sin ((float) i * juce::MathConstants<float>::twoPi / 50.0f); }

// Lit: clearly brighter than the empty corner of the plot.
bool lit (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getBrightness() > image.getPixelAt (100, 175).getBrightness() + 0.15f;
}

// Each sample lands at (w/2 + w/4 · first, h/2 + h/4 · second): a signal the
// same in both channels lies on the falling diagonal through the centre, one
// with the channels in opposite phase on the rising one; neither on an axis.
void expectOnDiagonal (GoniometerOnScreen& fixture, float sign)
{
    fixture.send (goniometerSine, [sign] (int i) { return sign * goniometerSine (i); }, 400);
    const auto image = fixture.nextFrame();
    EXPECT_EQ (fixture.left->getNumReady(), 0) << "every ready sample is plotted";

    const int s = (int) sign;
    for (const int d : { -30, -15, 15, 30 })
    {
        EXPECT_TRUE (lit (image, 100 + d, 100 + s * d)) << "on its diagonal at " << d;
        EXPECT_FALSE (lit (image, 100 + d, 100 - s * d)) << "off the other diagonal at " << d;
        EXPECT_FALSE (lit (image, 100, 100 + d)) << "not on the vertical axis at " << d;
        EXPECT_FALSE (lit (image, 100 + d, 100)) << "not on the horizontal axis at " << d;
    }
}

TEST_F (GoniometerOnScreen, ChannelsInPhaseLandOnTheFallingDiagonal)
{
    if (! goniometerHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    expectOnDiagonal (*this, 1.0f);
}

TEST_F (GoniometerOnScreen, ChannelsInOppositePhaseLandOnTheRisingDiagonal)
{
    if (! goniometerHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    expectOnDiagonal (*this, -1.0f);
}

TEST_F (GoniometerOnScreen, NineteenSamplesStayQueuedAndDrawNothing)
{
    if (! goniometerHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    send (goniometerSine, goniometerSine, 19);
    const auto image = nextFrame();
    EXPECT_EQ (left->getNumReady(), 19);
    EXPECT_EQ (right->getNumReady(), 19);
    EXPECT_FALSE (lit (image, 130, 130));
    EXPECT_EQ (scope.getLevelAverage(), 0.0f);

    send (goniometerSine, goniometerSine, 1);
    nextFrame();
    EXPECT_EQ (left->getNumReady(), 0) << "the twentieth sample lets them through";
    EXPECT_GT (scope.getLevelAverage(), 0.0f);
}

TEST_F (GoniometerOnScreen, DrawsNothingOffScreen)
{
    shared->editorPainting = false;
    send (goniometerSine, goniometerSine, 400);
    nextFrame();
    EXPECT_EQ (left->getNumReady(), 400) << "no editor painting: nothing read";
}

TEST_F (GoniometerOnScreen, ASmallSizeKeepsTheBuffersAndCanvas)
{
    scope.setSize (80, 300);
    EXPECT_EQ (scope.getBackBuffer().getBounds(), juce::Rectangle<int> (200, 200));
    EXPECT_EQ (scope.getCanvas().getBounds(), juce::Rectangle<int> (200, 200));
    scope.setSize (150, 120);
    EXPECT_EQ (scope.getBackBuffer().getBounds(), juce::Rectangle<int> (150, 120));
}

TEST_F (GoniometerOnScreen, SnapshotOfAStereoSignal)
{
    if (! goniometerHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    // A wide stereo signal arriving frame after frame, so earlier frames
    // leave their trail; the last paint shows the last frame rendered.
    juce::Random noise (7);
    int offset = 0;
    for (int frame = 0; frame < 8; ++frame, offset += 300)
    {
        send ([&] (int i) { return 0.7f * std::sin ((float) (i + offset) * 0.09f) + 0.1f * noise.nextFloat(); },
              [&] (int i) { return 0.5f * std::sin ((float) (i + offset) * 0.09f + 1.3f) + 0.1f * noise.nextFloat(); }, 300);
        kova::test::render (window);
    }
    const auto image = kova::test::snapshot (scope);
    EXPECT_GT (scope.getLevelAverage(), 0.5f);
    int litPixels = 0;
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x)
            litPixels += lit (image, x, y) ? 1 : 0;
    EXPECT_GT (litPixels, 200) << "an ellipse of samples around the centre";
}
} // namespace
