#include <gtest/gtest.h>

#include "editors/KovaUI.h"
#include "editors/SynthOscScope.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "ui/AP_Editor.h"
#include "ui/AP_Layout.h"
#include "ui/QL_Slider.h"
#include "../ui/RepaintCounter.h"
#include "../ui/StyledFrame.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

// The output scope draws its frames at the display's vertical blank and
// repaints only the part of itself a frame changed, so the editor lying over
// it redraws there and not across the whole window.

namespace
{
using kova::test::render;

// A scope whose vertical blanks the test gives by hand, each a frame's time
// (25 ms) and a little after the last.
class TickedScope : public SynthOscScope
{
public:
    explicit TickedScope (KovaAP& synth) : SynthOscScope (synth)
    {
        setClock ([this] { return now; });
    }

    void tick()
    {
        now += 0.026;
        handleVerticalBlank();
    }

private:
    double now = 0.0;
};

struct Scene
{
    explicit Scene (KovaAP& synth) : scope (synth)
    {
        frame.addAndMakeVisible (scope);
        scope.setBounds (frame.getLocalBounds());
        counter = new RepaintCounter();
        scope.setCachedComponentImage (counter); // the scope owns it
    }

    kova::test::StyledFrame frame { 1078, 715 };
    TickedScope scope;
    RepaintCounter* counter = nullptr;
};

// Every pixel of the scope's picture in which two frames differ, and which
// the scope shows (1 pixel in from its edges, its last row and column cut
// off), lies in `area`.
bool changesLieIn (const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& area)
{
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.height - 2; ++y)
    {
        const auto* p = reinterpret_cast<const juce::uint32*> (a.getLinePointer (y));
        const auto* q = reinterpret_cast<const juce::uint32*> (b.getLinePointer (y));
        for (int x = 0; x < a.width - 2; ++x)
            if (p[x] != q[x] && ! area.containsPoint ({ x + 1, y + 1 }))
                return false;
    }
    return true;
}

double areaOf (const juce::RectangleList<int>& list)
{
    double sum = 0.0;
    for (const auto& r : list)
        sum += (double) r.getWidth() * r.getHeight();
    return sum;
}

struct PlayCase
{
    double rate;
    int block;
};

// The rows with trace ink in one column of the picture, top and bottom.
juce::Range<int> inkedRows (const juce::Image& image, int x, juce::Colour backdrop)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto c = image.getPixelAt (x, y);
        const int distance = std::abs (c.getRed() - backdrop.getRed()) + std::abs (c.getGreen() - backdrop.getGreen())
                           + std::abs (c.getBlue() - backdrop.getBlue());
        if (c.getAlpha() > 100 && distance > 60)
        {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    return { top, bottom };
}
} // namespace

// Twelve notes played at each rate and block size, and hostile values fed
// to the queue: every frame repaints the areas where its picture changed,
// inside the scope, and never the whole scope.
TEST (SynthOscScopeTest, EachFrameRepaintsWhereItsPictureChangedAndNowhereElse)
{
    const PlayCase cases[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 }, { 96000.0, 64 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block));
        KovaAP synth;
        synth.setPlayConfigDetails (0, 2, c.rate, c.block);
        synth.prepareToPlay (c.rate, c.block);
        Scene scene (synth);

        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        for (int v = 0; v < 12; ++v)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + v * 2, (juce::uint8) 100), 0);
        double owed = 0.0;
        int framesDrawn = 0, framesFed = 0;
        double repainted = 0.0;
        const double whole = (double) scene.scope.getWidth() * scene.scope.getHeight();
        for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
        {
            // 25 ms of audio a frame, in whole blocks.
            bool fed = false;
            for (owed += 0.025 * c.rate; owed >= c.block; owed -= c.block, fed = true)
            {
                buffer.clear();
                synth.processBlock (buffer, midi);
                midi.clear();
            }
            framesFed += fed ? 1 : 0;
            const auto before = scene.scope.getLastImage().createCopy();
            scene.counter->areas.clear();
            const int wholeBefore = scene.counter->wholeCount;
            scene.scope.tick();

            EXPECT_EQ (scene.counter->wholeCount, wholeBefore) << "a frame never repaints the whole scope";
            const auto& change = scene.scope.getLastChange();
            ASSERT_TRUE (changesLieIn (before, scene.scope.getLastImage(), scene.counter->areas)) << "frame " << frameIndex;
            EXPECT_TRUE (scene.scope.getLocalBounds().reduced (1).contains (scene.counter->areas.getBounds())
                         || scene.counter->areas.isEmpty());
            if (! scene.counter->areas.isEmpty())
            {
                ++framesDrawn;
                EXPECT_EQ (areaOf (scene.counter->areas), areaOf (change));
                repainted += areaOf (scene.counter->areas);
            }
        }
        EXPECT_GE (framesDrawn, framesFed - 1) << "the notes move the scope";
        // The trail of twelve notes spreads over most of the scope's height;
        // with a frame's worth of sound a frame, the rows above and below it
        // stay out (a block longer than a frame moves the whole trail).
        if (c.block <= 512)
        {
            EXPECT_LT (repainted / (framesDrawn * whole), 0.95) << "a frame repaints its change, not the scope";
        }
    }

    // Hostile values and a flood larger than the queue draw finite frames
    // that still repaint only what they changed.
    KovaAP synth;
    Scene scene (synth);
    auto& queue = synth.getOscilloscopeQueue();
    std::vector<float> flood (100000);
    for (size_t i = 0; i < flood.size(); ++i)
        flood[i] = i % 4 == 0 ? std::numeric_limits<float>::quiet_NaN()
                 : i % 4 == 1 ? std::numeric_limits<float>::infinity()
                 : i % 4 == 2 ? -1.0e30f : (float) std::sin ((double) i * 0.2);
    for (int frameIndex = 0; frameIndex < 10; ++frameIndex)
    {
        queue.write (flood.data() + frameIndex * 700, frameIndex % 2 == 0 ? 700 : 30000);
        const auto before = scene.scope.getLastImage().createCopy();
        scene.counter->areas.clear();
        scene.scope.tick();
        ASSERT_TRUE (changesLieIn (before, scene.scope.getLastImage(), scene.counter->areas));
    }
    EXPECT_GT (scene.counter->count, 0);
}

// A sine of known level draws between 40 % and 60 % of the height, its
// negative peaks at the top; after the sound stops and the trail settles,
// vertical blanks repaint nothing at all.
TEST (SynthOscScopeTest, ASineDrawsAtItsHeightAndSilenceRepaintsNothing)
{
    KovaAP synth;
    Scene scene (synth);
    auto& queue = synth.getOscilloscopeQueue();
    const int n = scene.scope.getNumSamples();
    ASSERT_EQ (n, 539);
    std::vector<float> sine ((size_t) n);
    for (int i = 0; i < n; ++i)
        sine[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * i / 100.0);
    queue.write (sine.data(), n);
    scene.scope.tick();

    const auto& image = scene.scope.getLastImage();
    const auto backdrop = scene.scope.findColour (10034);
    const int h = image.getHeight();
    // The newest sample is at x 0, so sample i sits at x = 2 i.
    int checked = 0;
    for (int column = 0; column < 400; column += 25)
    {
        const auto rows = inkedRows (image, 1 + column * 2, backdrop);
        if (rows.getStart() < 0)
            continue;
        ++checked;
        EXPECT_GE (rows.getStart(), (int) (0.4 * h) - 4) << column;
        EXPECT_LE (rows.getEnd(), (int) (0.6 * h) + 4) << column;
    }
    EXPECT_GE (checked, 12);
    // Across the columns the ink reaches both ends of the band.
    int top = h, bottom = 0;
    for (int x = 1; x < image.getWidth() - 1; x += 3)
        if (const auto rows = inkedRows (image, x, backdrop); rows.getStart() >= 0)
        {
            top = juce::jmin (top, rows.getStart());
            bottom = juce::jmax (bottom, rows.getEnd());
        }
    EXPECT_NEAR (top, 0.4 * h, 5.0);
    EXPECT_NEAR (bottom, 0.6 * h, 5.0);

    // Frames change pixels along the trace while the sine moves on.
    for (int frameIndex = 0; frameIndex < 5; ++frameIndex)
    {
        const auto before = image.createCopy();
        queue.write (sine.data() + frameIndex * 7, 25);
        scene.scope.tick();
        EXPECT_FALSE (scene.scope.getLastChange().isEmpty());
        EXPECT_TRUE (scene.scope.getLastChange().intersectsRectangle ({ 0, (int) (0.4 * h), image.getWidth(), (int) (0.2 * h) }));
        EXPECT_FALSE (changesLieIn (before, image, {})) << "some pixels changed";
    }

    // Silence: the trail fades and settles, then nothing is repainted.
    const std::vector<float> quiet (25, 0.0f);
    for (int frameIndex = 0; frameIndex < SynthOscScope::settledFrames + 30; ++frameIndex)
    {
        queue.write (quiet.data(), 25);
        scene.scope.tick();
    }
    const int settled = scene.counter->count;
    for (int frameIndex = 0; frameIndex < 80; ++frameIndex)
    {
        queue.write (quiet.data(), 25);
        scene.scope.tick();
    }
    EXPECT_EQ (scene.counter->count, settled);
}

// The whole editor over the scope, repainted only where frames changed the
// scope (as the window does), shows what it shows when drawn afresh: the
// knobs and their captions over the trail are intact.
TEST (SynthOscScopeTest, TheEditorRepaintedOnlyWhereTheScopeChangedMatchesAFreshDrawing)
{
    KovaAP synth;
    synth.setPlayConfigDetails (0, 2, 48000.0, 512);
    synth.prepareToPlay (48000.0, 512);
    kova::test::StyledFrame frame (KovaUI::defaultWidth, KovaUI::defaultHeight);
    KovaUI ui (synth);
    frame.addAndMakeVisible (ui);
    ui.setBounds (frame.getLocalBounds());
    auto& scope = ui.getOscilloscope();
    auto screen = render (frame);

    // Frames of a sine, each repainted into the screen only where it changed the scope.
    auto& queue = synth.getOscilloscopeQueue();
    juce::RectangleList<int> everChanged;
    double phase = 0.0;
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
    {
        float values[25];
        for (auto& v : values)
        {
            v = (float) (0.7 * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * 0.031;
        }
        queue.write (values, 25);
        ASSERT_TRUE (scope.advanceFrame());
        for (const auto& area : scope.getLastChange())
        {
            everChanged.add (area);
            screen.clear (area);
            juce::Graphics g (screen);
            g.reduceClipRegion (area);
            frame.paintEntireComponent (g, true);
        }
    }
    const auto fresh = render (frame);

    // Every knob, with its caption, shown over the changed part of the scope
    // looks as drawn afresh.
    int knobsChecked = 0;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (! child->isVisible())
                continue;
            if (dynamic_cast<QL_Slider*> (child) == nullptr)
            {
                visit (*child);
                continue;
            }
            const auto box = frame.getLocalArea (&parent, child->getBounds()).getIntersection (frame.getLocalBounds());
            if (box.isEmpty() || ! everChanged.intersectsRectangle (box))
                continue;
            ++knobsChecked;
            int differing = 0;
            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                    differing += screen.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << child->getName() << " at " << box.toString();
        }
    };
    visit (ui);
    EXPECT_GE (knobsChecked, 2) << "knobs with captions lie over the trail";
}

namespace
{
// Counts its paints and draws nothing.
struct PaintProbe : juce::Component
{
    PaintProbe() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// The frame scales the editor, so a repaint's clip cuts through pixels at
// its edges and the smoothing there may round a step apart from a whole
// drawing; a stale or missing picture differs by far more.
bool differs (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) > 2 || std::abs (a.getGreen() - b.getGreen()) > 2
        || std::abs (a.getBlue() - b.getBlue()) > 2 || std::abs (a.getAlpha() - b.getAlpha()) > 2;
}
} // namespace

// In the editor frame the scope paints the frame's background under its
// picture itself, so its frames paint nothing under it, and it leaves out
// what the panels over it hide, so those are not redrawn there; the window
// repainted only where the frames asked shows what a fresh drawing shows.
TEST (SynthOscScopeTest, InTheEditorFramesPaintNothingUnderTheScopeNorThePanelsThatHideIt)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const int block = rate == 96000.0 ? 8192 : (rate == 44100.0 ? 32 : 512);
        KovaAP synth;
        synth.setPlayConfigDetails (0, 2, rate, block);
        synth.prepareToPlay (rate, block);
        std::unique_ptr<juce::AudioProcessorEditor> frame (synth.createEditor());
        ASSERT_NE (frame, nullptr);
        auto* ui = dynamic_cast<KovaUI*> (dynamic_cast<AP_Editor&> (*frame).getContent());
        ASSERT_NE (ui, nullptr);
        auto& scope = ui->getOscilloscope();
        double now = 0.0;
        scope.setClock ([&now] { return now; });
        EXPECT_TRUE (scope.paintsItsBackdrop());
        EXPECT_TRUE (scope.isOpaque());

        // Under the scope, over the middle of the oscillator panel, and over
        // the browser (through which the scope shows).
        PaintProbe under, overPanel, overBrowser;
        ui->addAndMakeVisible (under, 0);
        under.setBounds (ui->getLocalBounds());
        ui->addAndMakeVisible (overPanel);
        overPanel.setBounds (ui->getOscillatorPanel().getBounds().withSizeKeepingCentre (60, 60));
        ui->addAndMakeVisible (overBrowser);
        overBrowser.setBounds (ui->getBrowser().getBounds().withSizeKeepingCentre (200, 200));
        ASSERT_EQ (ui->getIndexOfChildComponent (&under), ui->getIndexOfChildComponent (&scope) - 1);

        auto screen = render (*frame);
        under.paints = overPanel.paints = overBrowser.paints = 0;

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int v = 0; v < 12; ++v)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + v * 2, (juce::uint8) 100), 0);
        juce::RectangleList<int> everRepainted;
        int framesRepainted = 0;
        bool measured = false;
        double owed = 0.0;
        for (int frameIndex = 0; frameIndex < 40; ++frameIndex)
        {
            for (owed += 0.025 * rate; owed >= block; owed -= block)
            {
                buffer.clear();
                synth.processBlock (buffer, midi);
                midi.clear();
            }
            now += 0.026;
            scope.handleVerticalBlank();
            // Frames after a change in what lies over the scope (the probes'
            // arrival) repaint all they change until it has been measured.
            if (! measured && ! scope.getHiddenArea().isEmpty())
            {
                measured = true;
                under.paints = overPanel.paints = overBrowser.paints = 0;
                framesRepainted = 0;
            }
            framesRepainted += scope.getLastRepaint().isEmpty() ? 0 : 1;
            // As the window does: only where the frame asked.
            for (const auto& area : scope.getLastRepaint())
            {
                const auto onFrame = frame->getLocalArea (&scope, area);
                everRepainted.add (onFrame);
                screen.clear (onFrame);
                juce::Graphics g (screen);
                g.reduceClipRegion (onFrame);
                frame->paintEntireComponent (g, true);
            }
            for (const auto& area : scope.getLastChange())
                EXPECT_TRUE (scope.getLocalBounds().contains (area));
        }
        EXPECT_TRUE (measured);
        EXPECT_GE (framesRepainted, 6) << "the notes move the scope";
        const auto hiddenPoint = scope.getLocalPoint (ui, overPanel.getBounds().getCentre());
        EXPECT_TRUE (scope.getHiddenArea().containsPoint (hiddenPoint)) << "the oscillator panel hides the scope";
        EXPECT_FALSE (scope.getHiddenArea().containsPoint (scope.getLocalPoint (ui, overBrowser.getBounds().getCentre())))
            << "the scope shows through the browser";
        EXPECT_EQ (under.paints, 0) << "nothing under the scope is painted for its frames";
        EXPECT_EQ (overPanel.paints, 0) << "where the panel hides the scope nothing is repainted";
        EXPECT_GT (overBrowser.paints, 0) << "where the scope shows its frames repaint";

        // The browser, through which the scope shows, and every knob over
        // a repainted part look as drawn afresh.
        const auto fresh = render (*frame);
        std::vector<juce::Rectangle<int>> boxes { frame->getLocalArea (ui, ui->getBrowser().getBounds()) };
        std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
                if (child->isVisible())
                {
                    if (dynamic_cast<QL_Slider*> (child) != nullptr)
                        boxes.push_back (frame->getLocalArea (&parent, child->getBounds()));
                    else
                        visit (*child);
                }
        };
        visit (*ui);
        int checked = 0;
        for (const auto& b : boxes)
        {
            const auto box = b.getIntersection (frame->getLocalBounds());
            if (box.isEmpty() || ! everRepainted.intersectsRectangle (box))
                continue;
            ++checked;
            int differing = 0;
            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                    differing += differs (screen.getPixelAt (x, y), fresh.getPixelAt (x, y)) ? 1 : 0;
            EXPECT_EQ (differing, 0) << "at " << box.toString();
        }
        EXPECT_GE (checked, 1);
        ui->removeChildComponent (&under);
        ui->removeChildComponent (&overPanel);
        ui->removeChildComponent (&overBrowser);
    }
}

// Away from the editor frame (nothing it knows paints under it) the scope
// stays see-through and paints its picture alone.
TEST (SynthOscScopeTest, OutsideTheEditorFrameTheScopeIsSeeThrough)
{
    KovaAP synth;
    Scene scene (synth);
    EXPECT_FALSE (scene.scope.paintsItsBackdrop());
    EXPECT_FALSE (scene.scope.isOpaque());
    EXPECT_TRUE (scene.scope.getHiddenArea().isEmpty());
}

namespace
{
// The scope painted alone, as the window would show it.
juce::Image paintScope (SynthOscScope& scope)
{
    juce::Image out (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);
    juce::Graphics g (out);
    scope.paintEntireComponent (g, true);
    return out;
}

// Every pixel of `painted` inside the margin as the renderer lays `picture`
// over `backdrop`, and the margin in `backdrop`; counts those that are not.
int countWrongPixels (const juce::Image& painted, const juce::Image& picture, juce::Colour backdrop)
{
    juce::Image expected (juce::Image::ARGB, painted.getWidth(), painted.getHeight(), true);
    {
        juce::Graphics g (expected);
        g.fillAll (backdrop);
        g.reduceClipRegion (expected.getBounds().reduced (1));
        g.drawImageAt (picture, 1, 1);
    }
    int wrong = 0;
    for (int y = 0; y < painted.getHeight(); ++y)
        for (int x = 0; x < painted.getWidth(); ++x)
            wrong += painted.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB() ? 1 : 0;
    return wrong;
}
} // namespace

// In the editor frame the scope keeps its picture already laid on the
// frame's background, so a paint copies it (no fill, no blend of each
// pixel): it must show exactly what filling and blending showed, follow
// each frame's change and a new background colour, and stay sound at sizes
// its picture does not have.
TEST (SynthOscScopeTest, InTheEditorFrameAPaintCopiesThePictureAlreadyLaidOnTheBackground)
{
    KovaAP synth;
    synth.setPlayConfigDetails (0, 2, 48000.0, 512);
    synth.prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> frame (synth.createEditor());
    ASSERT_NE (frame, nullptr);
    auto* ui = dynamic_cast<KovaUI*> (dynamic_cast<AP_Editor&> (*frame).getContent());
    ASSERT_NE (ui, nullptr);
    auto& scope = ui->getOscilloscope();
    auto* layout = scope.findParentComponentOfClass<AP_Layout>();
    ASSERT_NE (layout, nullptr);
    ASSERT_TRUE (scope.paintsItsBackdrop());

    auto& queue = synth.getOscilloscopeQueue();
    double phase = 0.0;
    auto drawFrames = [&] (int count, float level)
    {
        for (int i = 0; i < count; ++i)
        {
            float values[25];
            for (auto& v : values)
            {
                v = (float) (level * std::sin (phase));
                phase += juce::MathConstants<double>::twoPi * 0.031;
            }
            queue.write (values, 25);
            ASSERT_TRUE (scope.advanceFrame());
        }
    };

    drawFrames (12, 0.8f);
    const auto background = layout->findColour (10000);
    ASSERT_TRUE (background.isOpaque());
    const auto& composite = scope.getPictureOnBackdrop();
    EXPECT_EQ (composite.getFormat(), juce::Image::RGB);
    EXPECT_EQ (composite.getBounds(), scope.getLocalBounds());
    auto painted = paintScope (scope);
    EXPECT_EQ (countWrongPixels (painted, scope.getLastImage(), background), 0);
    // The trail shows: the picture is not just the background.
    int traced = 0;
    for (int y = 0; y < painted.getHeight(); y += 3)
        for (int x = 0; x < painted.getWidth(); x += 3)
            traced += painted.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (traced, 500);

    // Later frames change only some rows of the composite: still exact, and
    // hostile samples (NaN, infinities, huge values) draw a finite picture.
    queue.write (std::vector<float> { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 0.5f, 0.2f, 0.1f,
                                      0.0f, -0.3f, 0.4f, 0.9f }.data(), 12);
    scope.advanceFrame();
    drawFrames (5, 0.3f);
    EXPECT_EQ (countWrongPixels (paintScope (scope), scope.getLastImage(), background), 0);

    // A new background colour is laid under the picture at the next paint.
    const juce::Colour other (0xff203a50);
    layout->setColour (10000, other);
    EXPECT_EQ (countWrongPixels (paintScope (scope), scope.getLastImage(), other), 0);
    drawFrames (3, 0.6f);
    EXPECT_EQ (countWrongPixels (paintScope (scope), scope.getLastImage(), other), 0);

    // Sizes the scope ignores (too small) and odd ones: the paint covers
    // the scope whatever size its picture has.
    for (const auto size : { juce::Point<int> (40, 12), juce::Point<int> (301, 177), juce::Point<int> (1, 1) })
    {
        scope.setSize (size.x, size.y);
        const auto out = paintScope (scope);
        EXPECT_EQ (out.getWidth(), size.x);
        EXPECT_EQ (scope.getPictureOnBackdrop().getBounds(), scope.getLocalBounds()) << size.toString();
        if (size.x > 2 && size.y > 2)
        {
            EXPECT_EQ (out.getPixelAt (0, 0).getARGB(), other.getARGB()) << size.toString();
        }
    }
}
