/*
 * Drives a QL_Slider with simulated drags and checks what reaches the MidiParam bound to it: its
 * value, its gesture state and the shared record of the last touched parameter. The fixture starts
 * its parameter at 0.5 and each of its tests builds knobs on it. Where a test looks at the drawn
 * pointer, it runs the message loop before rendering, so that the change has reached the knob. The
 * tests outside the fixture bring their own parameter, or none, to cover a null, a deleted and a
 * replaced one.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "ui/QL_Slider.h"

#include <thread>

using kova::test::dragOn;
using kova::test::render;
using kova::test::runMessageLoop;

namespace
{
// A bright result means the pointer stands at the normalised position asked for, so tests probe
// both ends of the range: one has to be bright and the other dark.
float pointerBrightnessAt (const juce::Image& image, float value)
{
    return kova::test::knobPointerBrightness (image, value);
}

struct KnobFixture : ::testing::Test
{
    // Halfway leaves room to move in both directions, and several expected values below are
    // counted from it.
    KnobFixture() { param.setValueNormalised (0.5f, true); }

    std::shared_ptr<MySharedData> shared = getSharedData();
    MidiParam param { "Cutoff", { 0.0f, 1.0f } };
};

TEST_F (KnobFixture, TakesItsNameFromTheParameterAndStartsAsARotaryKnob)
{
    QL_Slider knob (&param);
    EXPECT_EQ (knob.getName(), "Cutoff");
    EXPECT_EQ (knob.getParameter(), &param);
    EXPECT_EQ (knob.style, 7);
}

TEST_F (KnobFixture, DraggingMovesTheParameterInsideOneGesture)
{
    struct Case { const char* name; float start; juce::Point<float> to; juce::ModifierKeys mods; float expected;
                  // Passed to dragOn apart from mods, to tell a key that goes down during the drag
                  // from one held at the press.
                  juce::ModifierKeys pressedWhileDragging = {}; };
    // A full range takes 300 px, and right and up both count as increase: 60 / 300 adds 0.2 to
    // 0.5, 30 / 300 adds 0.1. Holding a modifier divides the movement by ten, so 60 px adds only
    // 0.02.
    const Case cases[] = {
        { "right 60 px", 0.5f, { 90.0f, 30.0f }, {}, 0.7f },
        { "up 30 px", 0.5f, { 30.0f, 0.0f }, {}, 0.6f },
        { "left 300 px clamps", 0.5f, { -270.0f, 30.0f }, {}, 0.0f },
        { "shift: 300 px is a tenth", 0.0f, { 330.0f, 30.0f }, juce::ModifierKeys::shiftModifier, 0.1f },
        { "ctrl pressed while dragging: 60 px is a fiftieth", 0.5f, { 90.0f, 30.0f }, {}, 0.52f, juce::ModifierKeys::ctrlModifier },
        { "alt pressed while dragging: 60 px is a fiftieth", 0.5f, { 90.0f, 30.0f }, {}, 0.52f, juce::ModifierKeys::altModifier },
    };

    for (const auto& c : cases)
    {
        param.setValueNormalised (c.start, true);
        QL_Slider knob (&param);
        knob.setSize (60, 60);
        // The same parameter serves each case, so without this the check below could pass on the
        // previous drag's record.
        shared->lastTouchedParameter = nullptr;

        dragOn (knob, { 30.0f, 30.0f }, c.to, c.mods, c.pressedWhileDragging);
        EXPECT_NEAR (param.getValue(), c.expected, 1.0e-4f) << c.name;
        EXPECT_FALSE (param.isGestureActive()) << c.name;
        EXPECT_EQ (shared->lastTouchedParameter.get(), &param) << c.name;
    }
}

TEST_F (KnobFixture, LongFadersFollowThePointer)
{
    struct Case { const char* name; int style; int w, h; bool reversed; juce::Point<float> at; float expected; };
    // The value is the pointer's share of the longer side: 50 / 200 is 0.25. Upright ones count
    // from the bottom, 1 - 150 / 200, and reversed turns 0.25 into 0.75.
    const Case cases[] = {
        { "wide knob", 7, 200, 40, false, { 50.0f, 20.0f }, 0.25f },
        { "tall knob", 7, 40, 200, false, { 20.0f, 150.0f }, 0.25f },
        { "vertical fader", 1, 40, 100, false, { 20.0f, 75.0f }, 0.25f },
        { "reversed wide knob", 7, 200, 40, true, { 50.0f, 20.0f }, 0.75f },
    };

    for (const auto& c : cases)
    {
        QL_Slider knob (&param);
        knob.style = c.style;
        knob.reversed = c.reversed;
        knob.setSize (c.w, c.h);
        // Press and release share one point; a relative drag of no length would leave the value
        // where it was.
        dragOn (knob, c.at, c.at);
        EXPECT_NEAR (param.getValue(), c.expected, 1.0e-4f) << c.name;
    }
}

TEST_F (KnobFixture, ForceRotaryDragsAWideKnobRelatively)
{
    QL_Slider knob (&param);
    knob.forceRotary = true;
    knob.setSize (200, 40);
    // 30 px right adds 30 / 300 to 0.5. Following the pointer would give 40 / 200, that is 0.2,
    // instead.
    dragOn (knob, { 10.0f, 20.0f }, { 40.0f, 20.0f });
    EXPECT_NEAR (param.getValue(), 0.6f, 1.0e-4f);
}

TEST_F (KnobFixture, ShowsTheParameterAfterItChangesElsewhere)
{
    QL_Slider knob (&param);
    knob.setSize (60, 60);
    param.setValueNormalised (0.0f, true);
    runMessageLoop();
    auto image = render (knob);
    EXPECT_GT (pointerBrightnessAt (image, 0.0f), 0.7f);
    EXPECT_LT (pointerBrightnessAt (image, 1.0f), 0.45f);

    // A change from another thread arrives as a change message.
    std::thread worker ([this] { param.setValueNormalised (1.0f, true); });
    // Joining first makes sure the value is set before the message loop runs.
    worker.join();
    runMessageLoop();
    image = render (knob);
    EXPECT_LT (pointerBrightnessAt (image, 0.0f), 0.45f);
    EXPECT_GT (pointerBrightnessAt (image, 1.0f), 0.7f);
}

TEST_F (KnobFixture, IgnoresGesturesWhileDisabledOrLinking)
{
    QL_Slider knob (&param);
    knob.setSize (60, 60);

    param.setEnabled (false);
    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    // The same drag on an enabled knob ends at 0.7, so an unchanged 0.5 shows that it was ignored.
    EXPECT_NEAR (param.getValue(), 0.5f, 1.0e-6f);
    param.setEnabled (true);

    knob.setEnabled (false);
    EXPECT_NEAR (knob.getAlpha(), 0.5f, 0.01f);
    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    EXPECT_NEAR (param.getValue(), 0.5f, 1.0e-6f);
    knob.setEnabled (true);
    EXPECT_NEAR (knob.getAlpha(), 1.0f, 0.01f);

    // While a modulator is being linked the click only marks the parameter.
    shared->lastTouchedParameter = nullptr;
    shared->modLinkMode = true;
    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    // The flag lives in the shared data, not in the knob, so it is switched off again as soon as
    // the drag is over.
    shared->modLinkMode = false;
    EXPECT_NEAR (param.getValue(), 0.5f, 1.0e-6f);
    EXPECT_EQ (shared->lastTouchedParameter.get(), &param);
    EXPECT_FALSE (param.isGestureActive());
}

TEST (QL_Slider, WithoutAParameterItIsNamedDashAndInert)
{
    QL_Slider knob (nullptr);
    knob.setSize (60, 60);
    EXPECT_EQ (knob.getName(), "-");
    EXPECT_EQ (knob.getParameter(), nullptr);
    // Nothing is compared after this drag; it only has to get by without a parameter.
    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    const auto image = render (knob);
    EXPECT_EQ (pointerBrightnessAt (image, 0.0f), pointerBrightnessAt (image, 1.0f)); // a plain panel
}

TEST (QL_Slider, OutlivesItsParameter)
{
    // Held by pointer so that it can be destroyed while the knob still exists.
    auto param = std::make_unique<MidiParam> ("Short", juce::NormalisableRange<float> { 0.0f, 1.0f });
    QL_Slider knob (param.get());
    knob.setSize (60, 60);
    param->setValueNormalised (1.0f, true); // leaves a change message pending
    param.reset();
    runMessageLoop();

    EXPECT_EQ (knob.getParameter(), nullptr);
    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    render (knob);
}

TEST (QL_Slider, RebindingFollowsTheNewParameterOnly)
{
    MidiParam first ("First", { 0.0f, 1.0f }), second ("Second", { 0.0f, 1.0f });
    QL_Slider knob (&first);
    knob.setSize (60, 60);
    knob.setParameter (&second, true);
    EXPECT_EQ (knob.getName(), "Second");

    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    // Both parameters start at 0, so 60 px gives 0.2 on the bound one and must leave the other
    // untouched.
    EXPECT_NEAR (second.getValue(), 0.2f, 1.0e-4f);
    EXPECT_NEAR (first.getValue(), 0.0f, 1.0e-6f);

    knob.setParameter (nullptr, false);
    EXPECT_EQ (knob.getName(), "-");
}
} // namespace
