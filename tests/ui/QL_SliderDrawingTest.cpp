/*
 * Paints QL_Slider into off-screen images and checks single pixels, the knob's cached layers and
 * the cache that knobs share. Each test sets state on a MidiParam and its value object, or on the
 * shared data, then calls paintKnob(), which runs paint() directly and needs no window. The
 * modulation trail is the exception: it is sampled over time, so tests that look at it pump the
 * message loop first. Many checks compare a picture with one taken before the change, which keeps
 * them independent of the exact artwork.
 */
#include <gtest/gtest.h>

#include "framework/AudioMod.h"
#include "framework/MidiParam.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/QL_Slider.h"
#include "ui/SharedKnobCache.h"

#include <cmath>

using kova::test::runMessageLoopUntil;

namespace
{
// The knob's own drawing, without its caption.
juce::Image paintKnob (QL_Slider& knob)
{
    // The image starts fully transparent, so alpha 0 afterwards means that paint() left the pixel
    // alone. Child components aren't drawn by a direct paint() call, which keeps the caption out.
    juce::Image image (juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);
    juce::Graphics g (image);
    knob.paint (g);
    return image;
}

// A pixel on the value arc's ring, at the angle of the value.
juce::Colour arcPixel (const juce::Image& image, float value)
{
    return kova::test::knobPixel (image, value, 0.9f);
}

// The pixel's distance from yellow-free: how much more red and green than blue it has.
int yellowness (juce::Colour c)
{
    // Greys give 0, yellows a positive number and blues a negative one: (200, 200, 50) gives 150.
    // Tests compare two pictures with it, since the fixture's blue starts below zero.
    return (c.getRed() + c.getGreen()) / 2 - c.getBlue();
}

// Gives each test a parameter at the middle of its range with a mostly blue colour, far from the
// red, yellow and green that the tests look for.
struct KnobDrawing : ::testing::Test
{
    KnobDrawing()
    {
        param.setValueNormalised (0.5f, true);
        object().colour = juce::Colour (0xff2040e0);
    }

    // The shared data can outlive the test. Link mode left on would put an overlay on the knobs of
    // later tests, and selectedModulator would still refer to a modulator that the test body
    // owned.
    ~KnobDrawing() override
    {
        shared->modLinkMode = false;
        shared->selectedModulator = nullptr;
    }

    // The value object belongs to the parameter, so the reference is good for as long as param
    // lives.
    ParameterValueObject& object() { return *param.getValueObject(); }

    std::shared_ptr<MySharedData> shared = getSharedData();
    MidiParam param { "Cutoff", { 0.0f, 1.0f } };
};

// Strongly red: where the value arc is drawn while the value is being recorded.
bool sliderDrawingIsRed (juce::Colour c)
{
    // Red must lead both other channels by more than 50, so neither the blue arc nor a grey part
    // of the knob counts.
    return c.getRed() > c.getGreen() + 50 && c.getRed() > c.getBlue() + 50;
}

TEST_F (KnobDrawing, TheValueArcCoversTheSweepUpToTheValue)
{
    for (const float value : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        param.setValueNormalised (value, true);
        QL_Slider knob (&param);
        knob.setSize (60, 60);
        const auto image = paintKnob (knob);

        // Inside the arc: the knob's hue, brighter the higher the value.
        if (value > 0.0f)
        {
            // Half the value is the middle of the filled arc, well away from its ends.
            const auto arc = arcPixel (image, value / 2.0f);
            // The brightness rises with the value: 0.3 gives 0.35 + 0.65 * 0.3 = 0.545, and 1.0
            // gives full brightness.
            EXPECT_NEAR (arc.getBrightness(), 0.35f + 0.65f * value, 0.08f) << value;
            EXPECT_NEAR (arc.getHue(), object().getColour().getHue(), 0.03f) << value;
        }

        // While recording the arc is red: red up to the value and nowhere past it.
        object().recordingFlag = true;
        // Painted with the flag on and then reset at once, so the next value's first picture shows
        // the normal colour.
        const auto recording = paintKnob (knob);
        object().recordingFlag = false;
        for (float at = 0.02f; at < 1.0f; at += 0.04f)
        {
            // Points within 0.03 of the value are skipped, since the arc's smoothed end falls
            // there. For 0.3 the samples at 0.26 and 0.34 are checked and 0.30 is not. For 0 no
            // sample may be red.
            if (std::abs (at - value) > 0.03f)
            {
                EXPECT_EQ (sliderDrawingIsRed (arcPixel (recording, at)), at < value) << "value " << value << " at " << at;
            }
        }
    }
}

TEST_F (KnobDrawing, ThePointerSitsAtTheValuesStep)
{
    // The sweep is divided into 128 steps, 0 to 127, which also number the cached body images.
    // Values above 1 stay at the last step, so they can't index past the end.
    EXPECT_EQ (QL_Slider::getAngleStep (0.0f), 0);
    EXPECT_EQ (QL_Slider::getAngleStep (0.5f), 64);
    EXPECT_EQ (QL_Slider::getAngleStep (1.0f), 127);
    EXPECT_EQ (QL_Slider::getAngleStep (1.5f), 127);

    for (const float value : { 0.0f, 1.0f })
    {
        param.setValueNormalised (value, true);
        QL_Slider knob (&param);
        knob.setSize (60, 60);
        const auto image = paintKnob (knob);
        // Layer 3 is the pointer and layer 1 the body. Both remember the step they were last
        // rendered for, which is how a later paint knows whether they are still right.
        EXPECT_EQ (knob.getKnobLayers()[3].lastStep, QL_Slider::getAngleStep (value));
        EXPECT_EQ (knob.getKnobLayers()[1].lastStep, QL_Slider::getAngleStep (value));
        EXPECT_GT (kova::test::knobPointerBrightness (image, value), 0.7f) << value;
        // The opposite end of the sweep must stay dark, so a picture with pointers at both ends
        // would fail.
        EXPECT_LT (kova::test::knobPointerBrightness (image, 1.0f - value), 0.45f) << value;
    }
}

TEST_F (KnobDrawing, ARotaryKnobNeedsRoomForItsBox)
{
    struct Case { int w, h; bool drawn; };
    // The first row is the smallest size that works. The next two miss it by one pixel, one in
    // width and one in height, while the other side has plenty of room.
    const Case cases[] = {
        { 26, 28, true }, { 25, 40, false }, { 40, 27, false }, { 60, 60, true },
    };
    for (const auto& c : cases)
    {
        QL_Slider knob (&param);
        knob.setSize (c.w, c.h);
        const auto image = paintKnob (knob);
        const auto box = kova::test::knobBox (c.w, c.h);
        // The row is kept inside the image, because the centre of the knob's box could fall below
        // a very low one.
        const auto middle = image.getPixelAt ((int) box.getCentreX(), juce::jmin (c.h - 1, (int) box.getCentreY()));
        EXPECT_EQ (middle.getAlpha() == 255, c.drawn) << c.w << " x " << c.h;
        if (! c.drawn)
        {
            // Too small means nothing is drawn at all, so the whole image is searched for a stray
            // pixel.
            bool blank = true;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    blank = blank && image.getPixelAt (x, y).getAlpha() == 0;
            EXPECT_TRUE (blank) << c.w << " x " << c.h;
        }
    }
}

TEST_F (KnobDrawing, KnobsOfTwoColoursShareOneCachedBodyWithTheirOwnTint)
{
    MidiParam other { "Resonance", { 0.0f, 1.0f } };
    // Both knobs stand at 0.5 and so need the same body, number 64. Only the colour differs
    // between them.
    other.setValueNormalised (0.5f, true);
    other.getValueObject()->colour = juce::Colour (0xffe02020);

    QL_Slider blue (&param), red (&other);
    blue.setSize (60, 60);
    red.setSize (60, 60);

    // Keeping the pointer here holds the cache alive for the rest of the test.
    const auto cache = getSharedKnobCache();
    paintKnob (blue);
    ASSERT_TRUE (cache->filled);
    // Compares the identity of the pixel data, not its content. A body that was rendered again
    // would look the same but have different pixel data.
    const auto* cached = cache->images[64].getPixelData();
    paintKnob (red);
    EXPECT_EQ (cache->images[64].getPixelData(), cached) << "the second knob used the same cached body";

    // The body's rim, below the centre: each in its own hue.
    const auto& blueBody = blue.getKnobLayers()[1].tinted;
    const auto& redBody = red.getKnobLayers()[1].tinted;
    ASSERT_TRUE (blueBody.isValid() && redBody.isValid());
    const int x = blueBody.getWidth() / 2, y = 3; // the lit top of the rim
    EXPECT_NEAR (blueBody.getPixelAt (x, y).getHue(), param.getValueObject()->getColour().getHue(), 0.03f);
    EXPECT_NEAR (redBody.getPixelAt (x, y).getHue(), juce::Colour (0xffe02020).getHue(), 0.03f);
    // Tinting changes the colour but not the shape, so alpha has to match.
    EXPECT_EQ (blueBody.getPixelAt (x, y).getAlpha(), redBody.getPixelAt (x, y).getAlpha());
}

TEST_F (KnobDrawing, TheCacheIsBuiltAgainAfterTheLastKnobHasGone)
{
    // A weak pointer can watch the cache without keeping it alive. A shared one here would defeat
    // the test.
    std::weak_ptr<SharedKnobCache> first;
    {
        QL_Slider knob (&param);
        knob.setSize (60, 60);
        paintKnob (knob);
        // The temporary shared pointer is gone at the end of this statement, which leaves the knob
        // to hold the cache.
        first = getSharedKnobCache();
        EXPECT_TRUE (first.lock()->filled);
    }
    // The cache goes away with its last knob, so no global reference to it may remain.
    EXPECT_TRUE (first.expired());

    QL_Slider knob (&param);
    knob.setSize (60, 60);
    const auto cache = getSharedKnobCache();
    // Creating and sizing a knob gives an empty cache. The bodies are rendered in the first paint.
    EXPECT_FALSE (cache->filled);
    const auto image = paintKnob (knob);
    EXPECT_TRUE (cache->filled);
    EXPECT_TRUE (cache->images[127].isValid());
    EXPECT_GT (kova::test::knobPointerBrightness (image, 0.5f), 0.7f);
}

TEST_F (KnobDrawing, OnlyTheRangeThatDiffersFromTheFullRangeIsShownInYellow)
{
    MidiParam depth { "Depth", { 0.0f, 10.0f } };
    depth.getValueObject()->colour = juce::Colour (0xff2040e0);
    // The value is kept at the bottom, so that its arc doesn't cover the place where the range is
    // checked.
    depth.setValueNormalised (0.0f, true);
    QL_Slider knob (&depth);
    knob.setSize (60, 60);

    const auto full = paintKnob (knob);
    // Of the full range 0 to 10 this is 0.25 to 0.75. The sample at 0.5 lies inside it and the one
    // at 0.9 outside, while the value arc ends at 0.25, short of both.
    depth.setRange (2.5f, 7.5f); // the value moves up to 0.25 with it
    const auto part = paintKnob (knob);

    EXPECT_GT (yellowness (arcPixel (part, 0.5f)), yellowness (arcPixel (full, 0.5f)) + 15) << "inside the range";
    EXPECT_NEAR (yellowness (arcPixel (part, 0.9f)), yellowness (arcPixel (full, 0.9f)), 3) << "outside the range";
}

TEST_F (KnobDrawing, ARotaryKnobShowsItsModulationAndItsTrail)
{
    param.setValueNormalised (0.3f, true);
    // The tint and the trail colour are chosen to be told apart: the first scores 192 in
    // greenness, the second 191 in pinkness.
    param.setModulationTint (juce::Colour (0xff20e020));
    object().setAudioRateColour (juce::Colour (0xffff40c0));
    QL_Slider knob (&param);
    knob.setSize (60, 60);
    const auto still = paintKnob (knob);
    auto greenness = [] (juce::Colour c) { return c.getGreen() - (c.getRed() + c.getBlue()) / 2; };
    auto pinkness = [] (juce::Colour c) { return c.getRed() - c.getGreen(); };

    // Modulated up to 0.7: the span past the value takes the modulation tint, nothing else moves.
    object().displayedModulation = 0.4f;
    // The value is 0.3 and the modulation 0.4, so the span runs from 0.3 to 0.7. The samples at
    // 0.5, 0.15 and 0.85 lie inside it, before it and past it.
    const auto modulated = paintKnob (knob);
    object().displayedModulation = 0.0f;
    EXPECT_GT (greenness (arcPixel (modulated, 0.5f)), greenness (arcPixel (still, 0.5f)) + 30);
    EXPECT_EQ (arcPixel (modulated, 0.15f), arcPixel (still, 0.15f)) << "inside the value arc";
    EXPECT_EQ (arcPixel (modulated, 0.85f), arcPixel (still, 0.85f)) << "past the modulated end";

    // Audio-rate modulation of -0.1 … +0.2 leaves a trail from 0.2 to 0.5 in its colour.
    object().audioRateMaximum = 0.2f;
    object().audioRateMinimum = -0.1f;
    // The trail gains samples while the message loop runs. Waiting until it is full makes the
    // picture independent of how fast they arrive.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.getModulationTrail().count >= QL_Slider::ModulationTrail::size; }));
    const auto trailing = paintKnob (knob);
    object().audioRateMaximum = 0.0f;
    object().audioRateMinimum = 0.0f;
    EXPECT_GT (pinkness (arcPixel (trailing, 0.45f)), pinkness (arcPixel (still, 0.45f)) + 30);
    EXPECT_EQ (arcPixel (trailing, 0.6f), arcPixel (still, 0.6f)) << "past the trail";

    // Once the modulation stops, the frozen trail fades to nothing.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.getModulationTrail().frozenCount > 0; }));
    const float fade = knob.getModulationTrail().fade;
    const auto fading = paintKnob (knob);
    EXPECT_LT (pinkness (arcPixel (fading, 0.45f)), pinkness (arcPixel (trailing, 0.45f))) << "fade " << fade;
    // The fade takes longer than the other waits, hence the larger limit. Afterwards the pixel
    // must equal the still picture exactly, with no remains of the trail.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.getModulationTrail().frozenCount == 0; }, 20000));
    EXPECT_EQ (arcPixel (paintKnob (knob), 0.45f), arcPixel (still, 0.45f));
}

TEST_F (KnobDrawing, ALongKnobIsABarUnlessForcedRotary)
{
    struct Case { const char* name; int w, h; bool reversed; juce::Point<int> filled, empty; };
    // At 0.5 half of the bar is filled: 100 of 200 pixels, from the left, from the right when
    // reversed, and from the bottom when tall. The two points lie in the middle of each half.
    const Case cases[] = {
        { "wide", 200, 40, false, { 50, 20 }, { 150, 20 } },
        { "wide reversed", 200, 40, true, { 150, 20 }, { 50, 20 } },
        { "tall", 40, 200, false, { 20, 150 }, { 20, 50 } },
    };
    for (const auto& c : cases)
    {
        param.setValueNormalised (0.5f, true);
        QL_Slider knob (&param);
        knob.reversed = c.reversed;
        knob.setSize (c.w, c.h);
        const auto image = paintKnob (knob);
        const auto background = knob.findColour (10034);
        EXPECT_EQ (image.getPixelAt (c.empty.x, c.empty.y), background) << c.name;
        EXPECT_NE (image.getPixelAt (c.filled.x, c.filled.y), background) << c.name;
        EXPECT_EQ (image.getPixelAt (c.filled.x, c.filled.y).getAlpha(), 255) << c.name;
    }

    QL_Slider knob (&param);
    // The same 200 by 40 shape as the first case, so only the flag can make the difference. The
    // round knob stays in the middle and leaves the sides transparent.
    knob.forceRotary = true;
    knob.setSize (200, 40);
    const auto image = paintKnob (knob);
    EXPECT_EQ (image.getPixelAt (5, 20).getAlpha(), 0) << "nothing beside the knob";
    EXPECT_EQ (image.getPixelAt (100, 15).getAlpha(), 255) << "the body in the middle";
}

TEST_F (KnobDrawing, ABarShowsItsModulationAndRecording)
{
    param.setValueNormalised (0.25f, true);
    QL_Slider knob (&param);
    knob.setSize (200, 40);

    const auto still = paintKnob (knob);
    // The value 0.25 fills 50 of 200 pixels, and 0.5 more moves the modulated end to 0.75, which
    // is 150.
    object().displayedModulation = 0.5f;
    const auto modulated = paintKnob (knob);
    // Yellow grows toward the modulated end (150 px) and is absent before the value.
    EXPECT_GT (yellowness (modulated.getPixelAt (145, 20)), yellowness (still.getPixelAt (145, 20)) + 30);
    // x = 20 lies inside the filled part, which the modulation must leave as it was.
    EXPECT_EQ (modulated.getPixelAt (20, 20), still.getPixelAt (20, 20));

    object().recordingFlag = true;
    const auto recording = paintKnob (knob);
    object().recordingFlag = false;
    const auto red = recording.getPixelAt (20, 20);
    EXPECT_GT (red.getRed(), red.getGreen() + 60);
    EXPECT_GT (red.getRed(), red.getBlue() + 60);
}

TEST_F (KnobDrawing, LinkModeShowsWhetherTheKnobCanTakeTheLink)
{
    // These pointers keep the modulators alive while the shared data refers to them.
    AutoMod::Ptr audio (new AudioMod());
    AutoMod::Ptr wave (new WaveGenMod());
    // The knob's decision depends on this type number, so the test first makes sure that its two
    // modulators fall on different sides of it.
    ASSERT_EQ (audio->getModType(), 8);
    ASSERT_NE (wave->getModType(), 8);

    struct Case { const char* name; AutoMod* modulator; bool audioRate; juce::Colour expected; };
    // An audio modulator needs a value with audio rate. Without it the knob is dimmed with
    // half-transparent black, and the other two combinations get the light overlay that marks a
    // possible target.
    const Case cases[] = {
        { "audio modulator, value without audio rate", audio.get(), false, juce::Colours::black.withAlpha (0.5f) },
        { "audio modulator, value with audio rate", audio.get(), true, juce::Colours::white.withAlpha (0.125f) },
        { "other modulator", wave.get(), false, juce::Colours::white.withAlpha (0.125f) },
    };
    for (const auto& c : cases)
    {
        object().setAudioRateEnabled (c.audioRate);
        shared->selectedModulator = c.modulator;
        shared->modLinkMode = true;
        QL_Slider knob (&param);
        knob.setSize (60, 60);
        const auto image = paintKnob (knob);
        // A corner outside the knob's artwork shows the overlay alone.
        const auto corner = image.getPixelAt (1, 1);
        EXPECT_NEAR (corner.getAlpha(), c.expected.getAlpha(), 2) << c.name;
        EXPECT_NEAR (corner.getBrightness(), c.expected.getBrightness(), 0.02f) << c.name;
    }
    // The second part needs the refused combination again: an audio modulator and a value without
    // audio rate.
    object().setAudioRateEnabled (false);

    // Dimmed means nothing else: the drawing under it is unchanged.
    shared->selectedModulator = audio.get();
    QL_Slider knob (&param);
    knob.setSize (60, 60);
    shared->modLinkMode = false;
    const auto plain = paintKnob (knob);
    shared->modLinkMode = true;
    const auto dimmed = paintKnob (knob);
    const auto under = plain.getPixelAt (30, 25), over = dimmed.getPixelAt (30, 25);
    // Black at alpha 0.5 halves what lies beneath, so a channel of 200 becomes 100. The margin of
    // 2 covers rounding.
    EXPECT_NEAR (over.getRed(), under.getRed() / 2, 2);
    EXPECT_NEAR (over.getBlue(), under.getBlue() / 2, 2);
}

TEST_F (KnobDrawing, LayersAreRenderedAgainOnlyWhenSomethingChanged)
{
    // The position is set as well as the size, because the "moved" step depends on it changing.
    QL_Slider knob (&param);
    knob.setBounds (0, 0, 60, 60);
    paintKnob (knob);

    // A marker pixel in each cached layer survives until that layer is rendered again.
    const auto marker = juce::Colour (0xff00ff00);
    // The body (layer 1) is the cached rotation tinted once per step, size and colour.
    auto imageOf = [&] (int layer) -> const juce::Image&
    {
        const auto& l = knob.getKnobLayers()[(size_t) layer];
        return layer == 1 ? l.tinted : l.image;
    };
    // Copies of a juce::Image share their pixels, so writing through the temporary copy changes
    // the knob's own layer.
    auto mark = [&] (int layer) { juce::Image (imageOf (layer)).setPixelAt (0, 0, marker); };
    auto marked = [&] (int layer) { return imageOf (layer).getPixelAt (0, 0) == marker; };
    auto markAll = [&] { for (int layer : { 0, 1, 2, 3 }) mark (layer); };

    struct Step { const char* name; std::function<void()> change; bool track, body, highlight, pointer; };
    // True means the marker survived, so the layer was reused. The track doesn't depend on the
    // value, body and pointer follow its step, and the highlight follows the position. The change
    // from 0.5 to 0.501 is far smaller than one step, about 0.008. Steps build on each other, so
    // their order matters.
    const Step steps[] = {
        { "nothing changed", [] {}, true, true, true, true },
        { "value within the same step", [&] { param.setValueNormalised (0.501f, true); }, true, true, true, true },
        { "value at another step", [&] { param.setValueNormalised (0.75f, true); }, true, false, true, false },
        { "moved", [&] { knob.setTopLeftPosition (10, 10); }, true, true, false, true },
        { "resized", [&] { knob.setSize (70, 70); }, false, false, false, false },
        { "recoloured", [&] { object().colour = juce::Colour (0xff20e040); }, false, false, false, false },
    };
    for (const auto& step : steps)
    {
        // The markers are set again for each step, since the step before may have rendered a layer
        // afresh and wiped its marker.
        markAll();
        step.change();
        paintKnob (knob);
        EXPECT_EQ (marked (0), step.track) << step.name;
        EXPECT_EQ (marked (1), step.body) << step.name;
        EXPECT_EQ (marked (2), step.highlight) << step.name;
        EXPECT_EQ (marked (3), step.pointer) << step.name;
    }
}

TEST_F (KnobDrawing, LayerImagesAreCappedAtTheirLimit)
{
    QL_Slider knob (&param);
    // Larger than the limit in both directions but nearly square, so it is still drawn as a knob
    // and not as a bar. The body is left out, as its picture is the tinted copy.
    knob.setSize (200, 180);
    paintKnob (knob);
    for (int layer : { 0, 2, 3 })
    {
        EXPECT_EQ (knob.getKnobLayers()[(size_t) layer].image.getWidth(), 120) << layer;
        EXPECT_EQ (knob.getKnobLayers()[(size_t) layer].image.getHeight(), 120) << layer;
    }
}

TEST_F (KnobDrawing, ASwitchShowsTheIconOfItsState)
{
    // Off: a wide bar; on: a tall one, both filled white.
    juce::Path wide, tall;
    // The two shapes cross in the middle, so a point 12 pixels from the centre lies on one of them
    // but not on the other.
    wide.addRectangle (0.0f, 0.0f, 30.0f, 4.0f);
    tall.addRectangle (0.0f, 0.0f, 4.0f, 30.0f);
    object().setIconPath (wide);
    object().setSecondIconPath (tall);
    object().firstIconFill = object().secondIconFill = juce::FillType (juce::Colours::white);
    object().switchFlag = true;

    QL_Slider knob (&param);
    knob.setSize (60, 60);
    ASSERT_TRUE (knob.isSwitch());

    // The icon area starts below the 12-pixel name strip, inset by 2.
    const juce::Point<int> centre (30, 12 + 2 + (60 - 12 - 4) / 2);
    for (const float value : { 0.0f, 1.0f })
    {
        param.setValueNormalised (value, true);
        const auto image = paintKnob (knob);
        const bool on = value == 1.0f;
        EXPECT_EQ (image.getPixelAt (centre.x + 12, centre.y).getBrightness() > 0.9f, ! on) << value;
        EXPECT_EQ (image.getPixelAt (centre.x, centre.y + 12).getBrightness() > 0.9f, on) << value;
        // The icon replaces the caption, so the label has to be hidden in both states.
        EXPECT_FALSE (knob.getLabel().isVisible());
    }
}

TEST_F (KnobDrawing, WithoutAParameterOrValueObjectItDrawsAPanel)
{
    // A null parameter is allowed and must not crash the layout or paint().
    QL_Slider knob (nullptr);
    knob.setSize (40, 40);
    const auto image = paintKnob (knob);
    const auto expected = knob.findColour (10034).withAlpha (0.75f);
    for (const auto at : { juce::Point<int> (0, 0), juce::Point<int> (20, 20), juce::Point<int> (39, 39) })
        EXPECT_NEAR (image.getPixelAt (at.x, at.y).getAlpha(), expected.getAlpha(), 2);
}

// A panel behind the knobs, so the pictures look as they do in an editor.
struct SliderDrawingBackdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (findColour (10000)); }
};

TEST_F (KnobDrawing, Pictures)
{
    SliderDrawingBackdrop backdrop;
    backdrop.setSize (400, 300);
    // Takes one picture and leaves the modulation at zero again, so the order of the calls below
    // doesn't matter.
    auto picture = [&] (const juce::String& name, int w, int h, int style, float value, float modulation)
    {
        param.setValueNormalised (value, true);
        object().displayedModulation = modulation;
        // As in an editor: the modulating modulator's colour tints the modulation and its trail.
        param.setModulationTint (juce::Colour (0xffff9020));
        object().setAudioRateColour (juce::Colour (0xffffd040));
        QL_Slider knob (&param);
        knob.style = style;
        // The backdrop doesn't own the knob, which lives in this lambda, so it is taken out again
        // before the lambda ends.
        backdrop.addAndMakeVisible (knob);
        knob.setBounds (10, 10, w, h);
        if (modulation != 0.0f)
        {
            // Let the trail sample a moving modulation for a while.
            int ticks = 0;
            // The condition also does the work: each poll moves both limits by a sine of up to
            // 0.15 either way, while they stay 0.2 apart. The trail thus collects samples at
            // different places, and 12 are enough for the picture.
            EXPECT_TRUE (runMessageLoopUntil ([&]
            {
                const float swing = 0.15f * std::sin ((float) ++ticks * 0.7f);
                object().audioRateMaximum = 0.1f + swing;
                object().audioRateMinimum = -0.1f + swing;
                return knob.getModulationTrail().count >= 12;
            }));
            object().audioRateMaximum = 0.0f;
            object().audioRateMinimum = 0.0f;
        }
        const auto image = kova::test::snapshot (knob, name);
        EXPECT_EQ (image.getWidth(), w);
        backdrop.removeChildComponent (&knob);
        object().displayedModulation = 0.0f;
    };

    for (const float value : { 0.0f, 0.5f, 1.0f })
    {
        const auto name = "knob-" + juce::String (value, 1);
        picture (name, 60, 60, 7, value, 0.0f);
        // At 1.0 there is no room upwards, so the modulation goes down to 0.7 instead.
        picture (name + "-modulated", 60, 60, 7, value, value > 0.5f ? -0.3f : 0.3f);
    }
    picture ("bar", 200, 40, 7, 0.4f, 0.0f);
    picture ("bar-modulated", 200, 40, 7, 0.4f, 0.25f);
    picture ("fader", 40, 160, 1, 0.6f, 0.0f);
    picture ("fader-modulated", 40, 160, 1, 0.6f, -0.2f);
}
} // namespace
