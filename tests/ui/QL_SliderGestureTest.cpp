/*
 * Drives a QL_Slider bound to a MidiParam with hand-built JUCE mouse events, typed text and menu
 * results, then checks the parameter, the gesture count, the caption and the drawn layers. Input
 * goes straight into the knob's handlers, so value changes can be read right after a call, while
 * captions that time out, popup menus and modulation samples need the message loop to run. Most
 * tests share GestureFixture, whose parameter starts at normalised 0.5 and whose destructor closes
 * leftover menus and link viewers. Gesture counts only ever get compared with an earlier reading,
 * not with a fixed number. Modulation is simulated by writing the audio-rate minimum and maximum
 * of the parameter's value object, which the knob samples into its trail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestProcessor.h"
#include "RepaintCounter.h"
#include "ui/ModLinkViewer.h"
#include "ui/ParameterMenu.h"
#include "ui/QL_Slider.h"

using kova::test::dragOn;
using kova::test::runMessageLoopUntil;

namespace
{
// The given position also serves as the mouse-down position, so an event from here has a drag
// distance of zero even when the dragged flag is set. Tests that need real movement use dragOn or
// build their own event.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, at, now, 1, dragged);
}

// A press and release without movement.
void clickOn (juce::Component& component, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // For a 60 by 60 knob this is (30, 30), the same point the tests below write out by hand.
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    component.mouseDown (mouseEventOn (component, centre, mods, false));
    component.mouseUp (mouseEventOn (component, centre, mods, false));
}

// Counts gestures over the parameter's whole life, so a test reads it before and after the input
// and compares the difference.
int gesturesOf (const MidiParam& p) { return p.getValueObject()->gestureCounter.load(); }

// Walks the top-level components on the JUCE desktop and keeps those that are link viewers. A
// viewer that sits inside another component is not found. The returned pointers do not own
// anything and go stale as soon as a viewer is deleted.
std::vector<ModLinkViewer*> openViewers()
{
    std::vector<ModLinkViewer*> viewers;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* v = dynamic_cast<ModLinkViewer*> (juce::Desktop::getInstance().getComponent (i)))
            viewers.push_back (v);
    return viewers;
}

struct GestureFixture : ::testing::Test
{
    GestureFixture()
    {
        // A mid-range start leaves room in both directions and gives the tests that expect no
        // change a known 0.5 to compare with.
        param.setValueNormalised (0.5f, true);
        knob.setSize (60, 60);
    }
    ~GestureFixture() override
    {
        // Menus and viewers live on the global desktop, not in the fixture, so one left behind
        // would be counted by the next test. This body runs before the members are destroyed, so
        // param and knob still exist while the viewers go.
        juce::PopupMenu::dismissAllActiveMenus();
        // The list is complete before the first delete. Deleting a component takes it off the
        // desktop, so deleting while walking the desktop by index would skip entries.
        for (auto* viewer : openViewers())
            delete viewer;
    }

    // Declaration order matters: the shared data is created first and destroyed last, and the
    // knob, which is built on a pointer to param, is destroyed before it.
    std::shared_ptr<MySharedData> shared = getSharedData();
    MidiParam param { "Cutoff", { 0.0f, 1.0f } };
    QL_Slider knob { &param };
};

TEST_F (GestureFixture, EachDragIsOneGestureThatEnds)
{
    const int before = gesturesOf (param);
    // Press, move 30 pixels to the right and release: however many values this sends, the count
    // may rise by one only.
    dragOn (knob, { 30.0f, 30.0f }, { 60.0f, 30.0f });
    EXPECT_EQ (gesturesOf (param), before + 1);
    EXPECT_FALSE (param.isGestureActive());

    // A press that loses the focus before the release ends its gesture too.
    knob.mouseDown (mouseEventOn (knob, { 30.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier, false));
    EXPECT_TRUE (param.isGestureActive());
    // Called directly, so the test needs no window with real keyboard focus.
    knob.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FALSE (param.isGestureActive());
    // The release arrives after the gesture has already ended. It must not begin or count another
    // one, so the total stays at two: the drag and the interrupted press.
    knob.mouseUp (mouseEventOn (knob, { 30.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier, false));
    EXPECT_EQ (gesturesOf (param), before + 2);
}

// What a host hears of one hosted parameter: b for a gesture's begin, v for
// a value, e for a gesture's end.
struct SliderGestureHostLog : juce::AudioProcessorListener
{
    // The index must be known before any event arrives, because calls for other parameters are
    // filtered out by it.
    explicit SliderGestureHostLog (int indexToWatch) : index (indexToWatch) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { log (i, 'v'); }
    // Pure virtual in the JUCE listener, so it needs a body even though the log has no use for it.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { log (i, 'b'); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { log (i, 'e'); }
    // Appends in call order, so the string shows nesting as well as number: "bvve" is one gesture
    // around two values.
    void log (int i, char c)
    {
        if (i == index)
            events += c;
    }
    int index;
    std::string events;
};

TEST (QL_Slider, TheHostSeesOneGestureAroundEveryValueOfADrag)
{
    // The log is read right after the mouse calls without running the message loop, so the test
    // stops here if gestures do not reach the host directly.
    ASSERT_TRUE (MidiParam::sendsHostGesturesDirectly());
    MidiParam cutoff ("Cutoff", { 0.0f, 1.0f });
    kova::test::PassThroughProcessor processor;
    processor.addParam (&cutoff);
    processor.registerParameters();
    // Cutoff was added last, so it is expected at the end of the processor's parameter list.
    const int index = processor.getParameters().size() - 1;
    SliderGestureHostLog host (index);
    // The host log is destroyed before the processor, being declared later, so it has to be
    // removed again at the end of the test.
    processor.addListener (&host);

    QL_Slider knob (&cutoff);
    knob.setSize (60, 60);
    // A press at the centre, then four steps of 15 pixels to the right.
    const juce::Point<float> press { 30.0f, 30.0f };
    // Unlike mouseEventOn, this keeps the original press point as the mouse-down position. An x of
    // 45 therefore means 15 pixels of travel and 90 means 60, measured from the press and not from
    // the previous step. The dragged flag is false only for the press itself.
    auto dragEvent = [&] (float x)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, press.y },
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &knob, &knob, now, press, now, 1, x != press.x);
    };
    knob.mouseDown (dragEvent (press.x));
    for (const float x : { 45.0f, 60.0f, 75.0f, 90.0f })
        knob.mouseDrag (dragEvent (x));
    knob.mouseUp (dragEvent (90.0f));

    // Every value of the drag lies inside the one gesture.
    ASSERT_FALSE (host.events.empty());
    // First 'b', last 'e' and exactly one of each together prove that no value falls outside the
    // gesture.
    EXPECT_EQ (host.events.front(), 'b') << host.events;
    EXPECT_EQ (host.events.back(), 'e') << host.events;
    EXPECT_EQ (std::count (host.events.begin(), host.events.end(), 'b'), 1) << host.events;
    EXPECT_EQ (std::count (host.events.begin(), host.events.end(), 'e'), 1) << host.events;
    // One value for each of the four steps is the minimum; extra values are allowed as long as
    // they stay inside the gesture.
    EXPECT_GE (std::count (host.events.begin(), host.events.end(), 'v'), 4) << host.events;
    // The last step ends 60 pixels right of the press, and that travel must leave the normalised
    // value at 0.2.
    EXPECT_NEAR (processor.getParameters()[index]->getValue(), 0.2f, 1.0e-4f);

    // An Alt-click to the default is one more gesture with its one value.
    host.events.clear();
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    knob.mouseDown (mouseEventOn (knob, { 30.0f, 30.0f }, alt, false));
    knob.mouseUp (mouseEventOn (knob, { 30.0f, 30.0f }, alt, false));
    // An exact match, unlike the drag above: here a second value or a stray gesture would fail.
    EXPECT_EQ (host.events, "bve");
    processor.removeListener (&host);
}

TEST_F (GestureFixture, AltClickSetsTheDefaultInsideOneGesture)
{
    juce::NormalisableRange<float> range (20.0f, 20000.0f);
    // The skew puts 1000 at normalised 0.5 rather than near the bottom of the range, so mixing up
    // plain and normalised values would show in the result.
    range.setSkewForCentre (1000.0f);
    MidiParam skewed ("Freq", range);
    skewed.setDefaultValue (1000.0f, false);
    // Starts at the far end of the range, so the click has to move the value to pass.
    skewed.setPlainValue (20000.0f);
    QL_Slider freq (&skewed);
    freq.setSize (60, 60);

    const int before = gesturesOf (skewed);
    clickOn (freq, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    // The tolerance of 1 allows for float rounding on the way through the skewed mapping.
    EXPECT_NEAR (skewed.getPlainValue(), 1000.0f, 1.0f);
    EXPECT_EQ (gesturesOf (skewed), before + 1);
    EXPECT_FALSE (skewed.isGestureActive());
}

TEST_F (GestureFixture, CtrlClickOpensTheLinkViewerUnderTheKnobAndChangesNothing)
{
    juce::Component window;
    window.setBounds (100, 100, 200, 200);
    // The window is destroyed before the fixture's knob. A JUCE component detaches its children
    // and does not delete them, so the knob may be a plain member.
    window.addAndMakeVisible (knob);
    knob.setBounds (20, 30, 60, 60);
    // The viewer is placed in screen coordinates, so the knob needs a real window. With the window
    // at (100, 100), the knob spans x 120 to 180 and y 130 to 190, which puts the viewer's centre
    // at x 150 and its top at y 192.
    window.addToDesktop (0);
    window.setVisible (true);

    // Ctrl wins over the right button: the viewer, not the menu.
    clickOn (knob, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::ctrlModifier));
    const auto viewers = openViewers();
    // Stops the test on any other number, since the lines below index the first element.
    ASSERT_EQ (viewers.size(), 1u);
    EXPECT_EQ (viewers[0]->getParameter(), &param);
    EXPECT_TRUE (viewers[0]->isOnDesktop());
    const auto knobOnScreen = knob.getScreenBounds();
    EXPECT_EQ (viewers[0]->getScreenBounds().getCentreX(), knobOnScreen.getCentreX());
    EXPECT_EQ (viewers[0]->getScreenY(), knobOnScreen.getBottom() + 2);
    // Returns true only if a menu was open, so false here means the right button did not bring one
    // up.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_FLOAT_EQ (param.getValue(), 0.5f);
    // The value stays untouched, yet the click still records the parameter as the last one
    // touched.
    EXPECT_EQ (shared->lastTouchedParameter.get(), &param);
}

TEST_F (GestureFixture, ASwitchTogglesOnClickWithoutAGestureOrDrag)
{
    MidiParam power ("Power", { 0.0f, 1.0f });
    power.makeSwitch (0);
    QL_Slider button (&power);
    button.setSize (40, 40);
    ASSERT_TRUE (button.isSwitch());
    EXPECT_FALSE (knob.isSwitch()) << "a plain 0..1 parameter is no switch";

    // The value toggles 0, 1, 0, 1 over the two clicks and the drag, while the gesture count must
    // stay where it is.
    const int before = gesturesOf (power);
    clickOn (button);
    EXPECT_FLOAT_EQ (power.getValue(), 1.0f);
    clickOn (button);
    EXPECT_FLOAT_EQ (power.getValue(), 0.0f);
    // Far enough to change a normal knob by a visible amount; a switch must flip exactly once,
    // whatever the distance.
    dragOn (button, { 20.0f, 20.0f }, { 80.0f, -40.0f });
    EXPECT_FLOAT_EQ (power.getValue(), 1.0f) << "a drag is a click on a switch";
    EXPECT_EQ (gesturesOf (power), before);
}

TEST_F (GestureFixture, AClickOnAStepListOpensTheListAndADragDoesNot)
{
    param.setChoices ({ "Lin", "Log", "Exp" }, false);
    juce::Component window;
    window.setBounds (100, 100, 200, 200);
    window.addAndMakeVisible (knob);
    window.addToDesktop (0);
    window.setVisible (true);

    dragOn (knob, { 30.0f, 30.0f }, { 60.0f, 30.0f });
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    clickOn (knob);
    // The menu may appear only after the loop has run, so the condition is polled. It closes the
    // menu in the same call that detects it, which leaves nothing open for the next check.
    EXPECT_TRUE (runMessageLoopUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }));
    EXPECT_FALSE (param.isGestureActive());
}

TEST_F (GestureFixture, StepListChoicesSetTheirValues)
{
    // The pick is the menu's item id, counted from 1. With values false, plain holds a fraction of
    // the range; with values true, it holds the plain value the step's text stands for.
    struct Case { const char* what; juce::StringArray steps; bool values; int pick; float plain; };
    const Case cases[] = {
        { "named step: its position", { "Lin", "Log", "Exp" }, false, 2, 0.5f },
        { "last named step", { "Lin", "Log", "Exp" }, false, 3, 1.0f },
        { "a fraction of a bar", { "1/8", "1/4", "1/2", "1", "2" }, true, 1, 0.125f },
        { "a whole number", { "1/8", "1/4", "1/2", "1", "2" }, true, 5, 2.0f },
        { "off", { "off", "1/16", "1/4" }, true, 1, 0.0f },
        { "one named step sits at the start", { "Only" }, false, 1, 0.0f },
    };
    for (const auto& c : cases)
    {
        MidiParam p ("Length", { 0.0f, 2.0f });
        // 0.7 matches none of the expected results, so a pick that changed nothing would fail.
        p.setPlainValue (0.7f);
        p.setChoices (c.steps, c.values);
        QL_Slider k (&p);
        const int before = gesturesOf (p);
        k.handleStepMenuResult (c.pick);
        // Named steps spread evenly over the range 0 to 2: pick 2 of 3 is (2 - 1) / (3 - 1) = 0.5
        // of the range, so plain 1.0. A single step has no spacing to divide by and sits at 0.
        const float expected = c.values ? c.plain : c.plain * 2.0f;
        EXPECT_NEAR (p.getPlainValue(), expected, 1.0e-5f) << c.what;
        EXPECT_EQ (gesturesOf (p), before + 1) << c.what;
        EXPECT_FALSE (p.isGestureActive()) << c.what;

        // JUCE menus return 0 when dismissed, and one past the last step belongs to no item. Both
        // must leave the value alone.
        k.handleStepMenuResult (0);
        k.handleStepMenuResult (c.steps.size() + 1);
        EXPECT_NEAR (p.getPlainValue(), expected, 1.0e-5f) << c.what << ": dismissed or unknown";
    }
}

TEST_F (GestureFixture, TypedValuesSetThePlainValueClampedToTheRange)
{
    // With the ":1" prefix the typed number is a ratio r and the stored value is 1 - 1/r: 4 gives
    // 0.75. A ratio of 0 has no finite result and must end at the range start, -24.
    struct Case { const char* what; const char* prefix; const char* typed; float start; float expected; };
    const Case cases[] = {
        { "negative decimal", "", "-6.5", 3.0f, -6.5f },
        { "letters change nothing", "", "abc", 3.0f, 3.0f },
        { "units are not read", "", "5 dB", 3.0f, 3.0f },
        { "a lone minus changes nothing", "", "-", 3.0f, 3.0f },
        { "above the range clamps", "", "1000", 3.0f, 24.0f },
        { "a ratio 4:1", ":1", "4", 0.0f, 0.75f },
        { "a ratio of 0 clamps to the range start", ":1", "0", 0.5f, -24.0f },
        { "a fraction of a bar is typed as the plain number", "1/", "0.25", 3.0f, 0.25f },
    };
    for (const auto& c : cases)
    {
        MidiParam p ("Gain", { -24.0f, 24.0f });
        p.setTextPrefix (c.prefix);
        p.setPlainValue (c.start);
        QL_Slider k (&p);
        juce::TextEditor editor;
        editor.setText (c.typed, false);
        // Hands the knob a separate editor, as if the label had just closed it, so no window or
        // keyboard focus is needed.
        k.editorHidden (&k.getLabel(), editor);
        EXPECT_NEAR (p.getPlainValue(), c.expected, 1.0e-4f) << c.what;
        // Checked apart from the expected value because the ratio of 0 could otherwise leave an
        // infinity or NaN in the parameter.
        EXPECT_TRUE (std::isfinite (p.getValue())) << c.what;
        EXPECT_FALSE (p.isGestureActive()) << c.what;
    }
}

TEST_F (GestureFixture, DoubleClickEditsThePlainValueInTheCaption)
{
    MidiParam gain ("Gain", { -24.0f, 24.0f });
    gain.setPlainValue (3.0f);
    QL_Slider k (&gain);
    juce::Component window;
    window.setBounds (100, 100, 200, 200);
    window.addAndMakeVisible (k);
    k.setBounds (10, 10, 60, 60);
    // Opening the label's own editor involves keyboard focus, so this test needs the knob in a
    // visible window.
    window.addToDesktop (0);
    window.setVisible (true);

    k.mouseDoubleClick (mouseEventOn (k, { 30.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier, false));
    auto& label = k.getLabel();
    // The label returns a null editor when it is not being edited, so the test must stop here
    // before using it.
    ASSERT_TRUE (label.isBeingEdited());
    EXPECT_EQ (label.getCurrentTextEditor()->getText(), "3");

    label.getCurrentTextEditor()->setText ("-12.25", false);
    // False keeps the typed text; true would discard it and the value would stay at 3.
    label.hideEditor (false);
    EXPECT_NEAR (gain.getPlainValue(), -12.25f, 1.0e-4f);
}

TEST_F (GestureFixture, TheWheelScrollsTheParentNotTheKnob)
{
    struct Parent : juce::Component
    {
        // Adds up the movement, so a wheel event forwarded twice would give 1.0 and fail.
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override { deltaY += wheel.deltaY; }
        float deltaY = 0.0f;
    } parent;
    parent.setSize (100, 100);
    parent.addAndMakeVisible (knob);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    knob.mouseWheelMove (mouseEventOn (knob, { 30.0f, 30.0f }, {}, false), wheel);
    EXPECT_FLOAT_EQ (parent.deltaY, 0.5f);
    EXPECT_FLOAT_EQ (param.getValue(), 0.5f);
}

TEST_F (GestureFixture, NothingHappensWithoutAnEnabledParameter)
{
    // A knob without a parameter must survive naming, value text, a drag and a Ctrl-click, with
    // "-" as its name and an empty value text.
    QL_Slider unbound (nullptr);
    unbound.setSize (60, 60);
    EXPECT_EQ (unbound.getName(), "-");
    EXPECT_EQ (unbound.getValueText(), "");
    dragOn (unbound, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    clickOn (unbound, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (openViewers().empty());

    // The parameter is still bound but disabled, so an Alt-click must not reset it either.
    param.setEnabled (false);
    clickOn (knob, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (param.getValue(), 0.5f);
}

TEST_F (GestureFixture, ACaptionShowsTheValueBrieflyThenTheNameAgain)
{
    auto& label = knob.getLabel();
    EXPECT_EQ (label.getText(), "Cutoff");

    param.setPlainValue (0.25f);
    // The trailing space separates the number from its units and stays when there are none. A
    // changed value reaches the caption through the message loop, so it is polled.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return label.getText() == "0.25 "; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return label.getText() == "Cutoff"; }));

    // Entering the knob shows the value for half a second.
    knob.mouseEnter (mouseEventOn (knob, { 30.0f, 30.0f }, {}, false));
    // Read without running the loop: entering the knob must update the caption at once.
    EXPECT_EQ (label.getText(), "0.25 ");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return label.getText() == "Cutoff"; }));

    // A change message without a new value (a rename, a range) keeps the name.
    param.sendChangeMessage();
    // Gives the message time to arrive, so that an unchanged caption means it was handled and not
    // that it is still waiting.
    kova::test::runMessageLoop (100);
    EXPECT_EQ (label.getText(), "Cutoff");
}

TEST_F (GestureFixture, ValueTextsFollowTheParameter)
{
    // The numbers follow from note lengths and ratios: a dotted quarter is 0.25 * 1.5 = 0.375 of a
    // bar, a triplet eighth is 1/8 * 2/3 = 1/12, and 0.75 as a ratio is 1 / (1 - 0.75) = 4.
    // Percent shows the plain value as it is, without multiplying by 100.
    struct Case { const char* what; std::function<void (MidiParam&)> setup; float plain; juce::String text; };
    const Case cases[] = {
        { "dotted quarter of a bar", [] (MidiParam& p) { p.setModeRange (ParameterValueObject::beatMode, { 0.0625f, 4.0f }, 0, false);
                                                          p.setBeatQuantise (5); }, 0.375f, "1/4 dot" },
        { "triplet eighth", [] (MidiParam& p) { p.setTextPrefix ("1/"); }, 1.0f / 12.0f, "1/8 trip" },
        { "ratio", [] (MidiParam& p) { p.setTextPrefix (":1"); }, 0.75f, "4.0:1 " },
        { "seconds", [] (MidiParam& p) { p.setCurrentAndMaxRange (0.0f, 5000.0f); p.setUnits ("ms"); }, 1500.0f, "1.5 s" },
        { "percent", [] (MidiParam& p) { p.setUnits ("%"); }, 0.5f, "0.50 %" },
        { "a note on a note range", [] (MidiParam& p) { p.setModeRange (ParameterValueObject::pitchMode, { 0.0f, 127.0f }, 0, false);
                                                         p.setPitchQuantise (4095); }, 60.0f, "C4" },
    };
    for (const auto& c : cases)
    {
        MidiParam p ("p", { 0.0f, 1.0f });
        // The setup comes before the value because it may change the range: 1500 ms does not fit
        // the initial 0 to 1.
        c.setup (p);
        p.setPlainValue (c.plain);
        QL_Slider k (&p);
        EXPECT_EQ (k.getValueText(), c.text) << c.what;
    }
}

TEST_F (GestureFixture, TheCaptionSitsUnderARoundKnobAndFillsOtherShapes)
{
    // The round 60 pixel knob gives its bottom fifth to the caption: 12 pixels high, starting at
    // 60 - 12 = 48. Wide, small and text-only knobs give it everything, and the fader has a 15
    // pixel strip at the top.
    struct Case { const char* what; int w, h; bool textOnly; int style; juce::Rectangle<int> bounds; };
    const Case cases[] = {
        { "round knob", 60, 60, false, 7, { 0, 48, 60, 12 } },
        { "wide knob", 200, 40, false, 7, { 0, 0, 200, 40 } },
        { "text only", 60, 60, true, 7, { 0, 0, 60, 60 } },
        { "small knob", 30, 30, false, 7, { 0, 0, 30, 30 } },
        { "fader", 30, 120, false, 1, { 0, 0, 30, 15 } },
    };
    for (const auto& c : cases)
    {
        QL_Slider k (&param);
        // Shape settings go in before setSize, since the size change is what makes JUCE lay the
        // component out.
        k.textOnly = c.textOnly;
        k.style = c.style;
        k.setSize (c.w, c.h);
        EXPECT_EQ (k.getLabel().getBounds(), c.bounds) << c.what;
    }
}

TEST_F (GestureFixture, TheTrailKeepsRecentModulationThenFadesOut)
{
    auto* object = param.getValueObject();
    const auto& trail = knob.getModulationTrail();

    object->audioRateMaximum = 0.2f;
    object->audioRateMinimum = -0.1f;
    // Samples are taken while the message loop runs, so the published range must stay in place
    // until several have arrived.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trail.count >= 3; }));
    // The trail stores the offsets as published, not added to the parameter's value of 0.5.
    EXPECT_FLOAT_EQ (trail.upper[0], 0.2f);
    EXPECT_FLOAT_EQ (trail.lower[0], -0.1f);
    EXPECT_EQ (trail.frozenCount, 0);

    object->audioRateMaximum = 0.0f;
    object->audioRateMinimum = 0.0f;
    // When both offsets return to zero, the collected samples move to the frozen arrays and the
    // live count drops to 0. The frozen copy is what fades.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trail.frozenCount > 0; }));
    EXPECT_EQ (trail.count, 0);
    EXPECT_FLOAT_EQ (trail.frozenUpper[0], 0.2f);
    EXPECT_LE (trail.fade, 1.0f);

    // 0.9 per tick from 1 to below 0.001 takes 66 ticks, about 2.2 s.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return trail.frozenCount == 0; }, 20000));
}

TEST (ParameterMenu, StaffLinesOnlyForStaff)
{
    MidiParam p ("Cutoff", { 20.0f, 20000.0f });
    p.setIdentifier ("cutoff");
    // The iterator looks at the top level only, so an item inside a submenu would not be found.
    auto hasItem = [] (const juce::PopupMenu& menu, int id)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID == id)
                return true;
        return false;
    };

    const auto forUsers = buildParameterMenu (p, false);
    EXPECT_FALSE (hasItem (forUsers, ParameterMenuIds::staffName));
    EXPECT_FALSE (hasItem (forUsers, ParameterMenuIds::debugParam));

    const auto forStaff = buildParameterMenu (p, true);
    juce::PopupMenu::MenuItemIterator it (forStaff);
    // The staff name must be the very first item, so the iterator is advanced just once.
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().itemID, ParameterMenuIds::staffName);
    EXPECT_EQ (it.getItem().text, "Cutoff(cutoff)");
    EXPECT_TRUE (hasItem (forStaff, ParameterMenuIds::debugParam));
    EXPECT_FALSE (hasItem (forStaff, ParameterMenuIds::staffMaster)) << "no master, no line";

    QL_Slider knob (&p);
    // Feeds in an item id as if the user had chosen it, without opening a menu.
    knob.handleParameterMenuResult (ParameterMenuIds::debugParam);
    EXPECT_TRUE (p.getValueObject()->debugFlag);
    knob.handleParameterMenuResult (MidiLearner::addMidiTriggerId);
    EXPECT_TRUE (p.isLearningMidi());
}
} // namespace

// A knob whose parameter is not modulated asks for no repaints and looks for
// modulation at the slow pace; modulation brings back the full rate and the
// trail, and once the trail has faded the knob slows down again.
TEST_F (GestureFixture, AStillKnobRepaintsNothingAndWakesForModulation)
{
    // JUCE drops repaints of an invisible component before they reach its cached image, so without
    // this the counter would stay at 0 for the wrong reason.
    knob.setVisible (true);
    auto* counter = new RepaintCounter();
    // The component takes ownership of the counter, so the raw pointer is good only until the
    // cached image is replaced or cleared at the end.
    knob.setCachedComponentImage (counter);
    auto* object = param.getValueObject();
    const auto& trail = knob.getModulationTrail();

    EXPECT_EQ (knob.getPollInterval(), QL_Slider::pollMs);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.getPollInterval() == QL_Slider::slowPollMs; }, 10000));
    kova::test::runMessageLoop (500); // the caption's moment of showing the value ends
    // Repaints from the start-up and the caption change are legitimate, so counting begins only
    // once the knob has settled.
    counter->count = 0;
    // At least three slow ticks.
    kova::test::runMessageLoop (3 * QL_Slider::slowPollMs + 50);
    EXPECT_EQ (counter->count, 0) << "a still knob repaints nothing";

    object->audioRateMaximum = 0.3f;
    object->audioRateMinimum = -0.2f;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trail.count >= 3; }));
    EXPECT_EQ (knob.getPollInterval(), QL_Slider::pollMs);
    EXPECT_GE (counter->count, 3) << "each sample is drawn";
    EXPECT_FLOAT_EQ (trail.upper[0], 0.3f);
    EXPECT_FLOAT_EQ (trail.lower[0], -0.2f);

    // A huge or non-finite published range is sampled like any other, and
    // the knob keeps polling at the full rate while it lasts.
    object->audioRateMaximum = std::numeric_limits<float>::infinity();
    object->audioRateMinimum = std::numeric_limits<float>::quiet_NaN();
    // Counting on from the current length makes sure that two samples were taken after the range
    // became non-finite.
    const int before = trail.count;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trail.count >= before + 2; }));
    EXPECT_EQ (knob.getPollInterval(), QL_Slider::pollMs);

    object->audioRateMaximum = 0.0f;
    object->audioRateMinimum = 0.0f;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trail.frozenCount > 0; }));
    EXPECT_EQ (knob.getPollInterval(), QL_Slider::pollMs) << "the fade runs at the full rate";
    // The fade (about 2.2 s) then a quiet second.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return knob.getPollInterval() == QL_Slider::slowPollMs; }, 20000));
    // The slow pace may return only after the fade is over, so no frozen samples can be left by
    // now.
    EXPECT_EQ (trail.frozenCount, 0);
    counter->count = 0;
    kova::test::runMessageLoop (3 * QL_Slider::slowPollMs + 50);
    EXPECT_EQ (counter->count, 0);
    // Deletes the counter; it must not be read after this.
    knob.setCachedComponentImage (nullptr);
}

// The highlight is lit from the top centre of the monitor: a knob that moves
// across the screen draws it turned, though the knob itself never moved in
// its parent.
TEST (KnobHighlight, FollowsTheKnobAcrossTheScreen)
{
    // Held for the whole test and declared first, so it outlives the parameter and the knob.
    auto shared = getSharedData();
    MidiParam param { "Cutoff", { 0.0f, 1.0f } };
    juce::Component window;
    QL_Slider knob { &param };
    window.addAndMakeVisible (knob);
    knob.setBounds (0, 0, 60, 60);
    window.setBounds (0, 100, 60, 60);
    window.addToDesktop (0);
    window.setVisible (true);

    // Moves only the window, so the knob's bounds in its parent stay the same and any difference
    // comes from the screen position. Rendering makes the knob bring its layers up to date before
    // layer 2, the highlight, is read.
    const auto highlightAt = [&] (int x)
    {
        window.setTopLeftPosition (x, 100);
        kova::test::render (knob);
        // A juce::Image is a shared handle to its pixels. Without the copy, a later redraw into
        // the same image would change the earlier results too.
        return knob.getKnobLayers()[2].image.createCopy();
    };
    const auto left = highlightAt (0);
    const auto right = highlightAt (900);
    // Returning to the first position must reproduce the first image exactly, which rules out
    // drift from one render to the next.
    const auto leftAgain = highlightAt (0);
    // Two blank images would agree pixel for pixel, so the first must contain something before the
    // comparison means anything.
    ASSERT_TRUE (kova::test::anyPixelDrawn (left));

    int differing = 0;
    for (int y = 0; y < left.getHeight(); ++y)
        for (int x = 0; x < left.getWidth(); ++x)
        {
            differing += left.getPixelAt (x, y) != right.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (left.getPixelAt (x, y).getARGB(), leftAgain.getPixelAt (x, y).getARGB());
        }
    // Asks for more than a few stray edge pixels, so the highlight has to have really turned.
    EXPECT_GT (differing, 20) << "turned towards the other side of the monitor";
}
