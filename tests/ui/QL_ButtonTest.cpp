/*
 * Feeds synthetic clicks to QL_Button and checks what they do to a bound MidiParam, its gesture
 * state and the rendered pixels. ButtonFixture ties one button to one parameter and catches the
 * MIDI-learn notices; OnScreenButton puts that button in a desktop window, which glow and colour
 * updates need. The object from getSharedData() is state in common with the button, so
 * lastTouchedParameter is cleared before a test and editorPainting is put back after one.
 * drawParameterButtonBackground is run on plain components and compared with colours worked out in
 * the test.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "RepaintCounter.h"
#include "ui/PanelPainters.h"
#include "ui/QL_Button.h"
#include "ui/StyleSheet.h"

#include <vector>

using kova::test::render;
using kova::test::runMessageLoopUntil;

namespace
{
// Builds a single left click at the centre of the component, in its own coordinates: (30, 15) for
// a 60 x 30 button. The tests pass it straight to mouseDown or mouseUp, so no window or message
// loop is involved.
juce::MouseEvent leftClickOn (juce::Component& component)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent (source, centre, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &component, &component, now, centre, now, 1, false);
}

// Looks at alpha alone: a transparent pixel counts as blank whatever its colour, and one pixel
// with any alpha ends the search. An image without pixels is blank too, as there is nothing to
// find.
bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

// Compares channel by channel with non-fatal checks, so a mismatch reports each channel that is
// off. The tolerance is in steps of 0 to 255, and what tells the rows of a table apart.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance, const std::string& what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << what << ": " << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << what << ": " << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << what << ": " << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << what << ": " << actual.toString() << " vs " << expected.toString();
}

// A parameter bound to a button, with MIDI-learn notices caught instead of shown.
struct ButtonFixture : ::testing::Test
{
    ButtonFixture()
    {
        // The handler holds this fixture's address, which is why the destructor has to take it out
        // again.
        MidiLearner::setNotificationHandler ([this] (const juce::String& text) { notices.add (text); });
        button.setSize (60, 30);
        button.onClick = [this] { ++clicks; };
        // Cleared so that a test which expects nullptr here sees the effect of its own clicks and
        // not of an earlier press.
        shared->lastTouchedParameter = nullptr;
    }
    // Runs before the members are destroyed, so the handler is gone before notices is.
    ~ButtonFixture() override { MidiLearner::setNotificationHandler (nullptr); }

    void press() { button.mouseDown (leftClickOn (button)); }
    void release() { button.mouseUp (leftClickOn (button)); }

    std::shared_ptr<MySharedData> shared = getSharedData();
    juce::StringArray notices;
    // Declared before button, which is built with its address: members are destroyed in reverse
    // order, so the button goes first.
    MidiParam param { "Power", { 0.0f, 1.0f } };
    QL_Button button { &param };
    int clicks = 0;
};

TEST_F (ButtonFixture, TakesItsNamesFromTheParameter)
{
    EXPECT_EQ (button.getName(), "Power");
    EXPECT_EQ (button.getTooltip(), "Power");
}

TEST_F (ButtonFixture, MomentaryIsOnOnlyWhilePressedEachChangeInsideTheGesture)
{
    // makeSwitch takes the style minus one. The assertion stops the test if that does not hold,
    // since the rest is true of a momentary switch and not of a toggle.
    param.makeSwitch (MidiParam::momentary - 1);
    ASSERT_EQ (param.getControlStyle(), MidiParam::momentary);
    std::vector<std::pair<float, bool>> changes; // value, gesture open
    // Records, at the moment of each change, whether the gesture was open. The checks after
    // press() and release() see just the end state and could not tell in which order the button
    // acted.
    param.valueCallback = [&] { changes.emplace_back (param.getPlainValue(), param.isGestureActive()); };

    press();
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    EXPECT_TRUE (param.isGestureActive());
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (shared->lastTouchedParameter.get(), &param);

    release();
    EXPECT_EQ (param.getPlainValue(), 0.0f);
    EXPECT_FALSE (param.isGestureActive());
    EXPECT_EQ (clicks, 1);

    // Exactly two changes, 0 to 1 and back, both with the gesture open. Ending the gesture before
    // writing the 0 would give { 0.0f, false } as the second pair, and a repeated notification
    // would add a third.
    const std::vector<std::pair<float, bool>> expected { { 1.0f, true }, { 0.0f, true } };
    EXPECT_EQ (changes, expected);
}

TEST_F (ButtonFixture, PressesFlipTheValueAndReleasesEndTheGesture)
{
    struct Case { const char* name; int style; float start; float afterPress; float afterRelease; };
    // afterPress equals afterRelease in these rows, so the release ends the gesture and leaves the
    // value alone. The half-way row shows that 0.5 counts as on: the press takes it to 0, not to
    // 1.
    const Case cases[] = {
        { "toggle off", MidiParam::toggleSwitch, 0.0f, 1.0f, 1.0f },
        { "toggle on", MidiParam::toggleSwitch, 1.0f, 0.0f, 0.0f },
        { "continuous parameter half way", MidiParam::continuous, 0.5f, 0.0f, 0.0f },
        // A momentary value left on (by MIDI, say) is switched off by a press,
        // and that press's gesture still ends on release.
        { "momentary already on", MidiParam::momentary, 1.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Mute", { 0.0f, 1.0f });
        if (c.style != MidiParam::continuous)
            p.makeSwitch (c.style - 1);
        p.setValueNormalised (c.start, true);
        QL_Button b (&p);
        b.setSize (60, 30);
        int clicked = 0;
        b.onClick = [&] { ++clicked; };

        b.mouseDown (leftClickOn (b));
        EXPECT_EQ (p.getPlainValue(), c.afterPress) << c.name;
        EXPECT_TRUE (p.isGestureActive()) << c.name;
        b.mouseUp (leftClickOn (b));
        EXPECT_EQ (p.getPlainValue(), c.afterRelease) << c.name;
        EXPECT_FALSE (p.isGestureActive()) << c.name;
        EXPECT_EQ (clicked, 1) << c.name;
    }
}

TEST_F (ButtonFixture, IgnoresPressesWhileLearningMidiOrDisabled)
{
    struct Case { const char* name; bool learning; bool enabled; bool momentary; float start; };
    const Case cases[] = {
        { "learning toggle", true, true, false, 0.0f },
        { "learning momentary", true, true, true, 0.0f },
        { "disabled toggle", false, false, false, 0.0f },
        // The release of an ignored press must not switch off a held value.
        { "disabled momentary held on", false, false, true, 1.0f },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Solo", { 0.0f, 1.0f });
        if (c.momentary)
            p.makeSwitch (MidiParam::momentary - 1);
        p.setValueNormalised (c.start, true);
        if (c.learning)
            p.startMidiLearn();
        QL_Button b (&p);
        b.setSize (60, 30);
        b.setEnabled (c.enabled);
        int clicked = 0;
        b.onClick = [&] { ++clicked; };
        // Comes after startMidiLearn, so a notice found at the end must have been raised by the
        // click. Without it, a notice from an earlier row would also satisfy the check.
        notices.clear();

        b.mouseDown (leftClickOn (b));
        // Checked between press and release, because a gesture opened by mistake could be closed
        // again by mouseUp and go unseen.
        EXPECT_FALSE (p.isGestureActive()) << c.name;
        b.mouseUp (leftClickOn (b));
        EXPECT_EQ (p.getPlainValue(), c.start) << c.name;
        EXPECT_FALSE (p.isGestureActive()) << c.name;
        EXPECT_EQ (clicked, 0) << c.name;
        EXPECT_EQ (shared->lastTouchedParameter.get(), nullptr) << c.name;
        // contains compares whole strings, so the spaces at both ends count. The notice must
        // appear in the learning rows and be absent in the disabled ones.
        EXPECT_EQ (notices.contains (" Waiting for Midi "), c.learning) << c.name;
    }
}

TEST (QL_Button, WithoutAParameterDrawsNothingUntilItMakesItsOwn)
{
    QL_Button button (nullptr);
    button.setSize (60, 30);
    button.setName ("Loop");
    EXPECT_TRUE (isBlank (render (button)));
    button.mouseDown (leftClickOn (button)); // nothing to change, nothing to crash
    button.mouseUp (leftClickOn (button));

    auto* own = button.getOrCreateParameter();
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (own->getName (100), "button");
    EXPECT_EQ (own->getNormalisableRange().start, 0.0f);
    EXPECT_EQ (own->getNormalisableRange().end, 1.0f);
    EXPECT_EQ (button.getOrCreateParameter(), own);
    EXPECT_FALSE (isBlank (render (button)));

    // Editors read such a button's value.
    button.mouseDown (leftClickOn (button));
    button.mouseUp (leftClickOn (button));
    // One press flipped the value to 1 and the release left it there, so the button's own
    // parameter acts as a toggle, not as a momentary switch.
    EXPECT_EQ (own->getPlainValue(), 1.0f);
}

TEST (QL_Button, OutlivesItsParameter)
{
    auto param = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
    QL_Button button (param.get());
    button.setSize (60, 30);
    // Destroys the parameter while the button is still bound to it. From here on the button has to
    // know that it is gone: painting or clicking through a stale pointer would be undefined
    // behaviour.
    param.reset();

    EXPECT_TRUE (isBlank (render (button)));
    button.mouseDown (leftClickOn (button));
    button.mouseUp (leftClickOn (button));
    auto* own = button.getOrCreateParameter();
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (own->getName (100), "button");
}

TEST_F (ButtonFixture, SetSquareRepaintsOnlyOnChangeAndSquaresTheCorners)
{
    button.setSize (60, 30);
    // JUCE passes repaint requests on for visible components only, so without this the counter
    // would stay at 0.
    button.setVisible (true);
    auto* counter = new RepaintCounter();
    // The component takes ownership of the counter and deletes it when another image, or nullptr
    // as at the end, is set. The count is zeroed afterwards because attaching it can itself ask
    // for a repaint.
    button.setCachedComponentImage (counter);
    counter->count = 0;

    // Pixel (1, 1) lies just inside the background's 1-pixel inset, where a rounded corner leaves
    // it empty and a square one covers it.
    const auto cornerAlpha = [this] { return render (button).getPixelAt (1, 1).getAlpha(); };
    EXPECT_EQ (cornerAlpha(), 0) << "rounded by default";

    button.setSquare (1);
    EXPECT_EQ (counter->count, 1);
    button.setSquare (1);
    EXPECT_EQ (counter->count, 1);
    EXPECT_TRUE ((bool) button.getProperties()["square"]);
    EXPECT_GT (cornerAlpha(), 0);

    button.setSquare (0);
    EXPECT_EQ (counter->count, 2);
    EXPECT_FALSE ((bool) button.getProperties()["square"]);
    EXPECT_EQ (cornerAlpha(), 0);
    button.setCachedComponentImage (nullptr);
}

// A filled square as the first icon, an empty frame (no fill) as the second:
// the middle of the button is opaque only while the first icon shows.
TEST_F (ButtonFixture, ALitButtonShowsTheSecondIconOnlyWhenItHasOne)
{
    auto& object = *param.getValueObject();
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    object.setIconPath (square);
    object.firstIconFill = juce::FillType (juce::Colours::white);
    object.secondIconFill = juce::FillType (juce::Colours::transparentBlack);

    struct Case { const char* name; bool lit; bool withSecond; bool filledMiddle; };
    const Case cases[] = {
        { "off", false, true, true },
        { "lit with a second icon", true, true, false },
        { "lit without a second icon", true, false, true },
    };
    for (const auto& c : cases)
    {
        object.setSecondIconPath (c.withSecond ? square : juce::Path());
        param.setValueNormalised (c.lit ? 1.0f : 0.0f, true);
        const auto image = render (button);
        // Compares with full opacity and not just with zero: the translucent background also
        // covers (30, 15) and would pass for a filled icon.
        EXPECT_EQ (image.getPixelAt (30, 15).getAlpha() == 255, c.filledMiddle) << c.name;
        EXPECT_GT (image.getPixelAt (5, 15).getAlpha(), 0) << c.name << ": background";
    }
}

TEST_F (ButtonFixture, OnlyButtonsOfAtLeastTenPixelsDraw)
{
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    param.setValueNormalised (1.0f, true);
    for (const bool withIcon : { false, true })
    {
        param.getValueObject()->setIconPath (withIcon ? square : juce::Path());
        struct Case { int w, h; bool draws; };
        // A side of 9 pixels is enough to draw nothing, even with 60 on the other; 10 on both
        // sides is the smallest size here that draws.
        for (const auto& c : { Case { 60, 9, false }, Case { 9, 60, false }, Case { 60, 10, true }, Case { 10, 10, true } })
        {
            button.setSize (c.w, c.h);
            EXPECT_EQ (! isBlank (render (button)), c.draws) << c.w << " x " << c.h << (withIcon ? " icon" : " text");
        }
    }
}

// The icon's fill and stroke mix half-way with the icon colour; with both in
// the display colour the middle of a filled icon shows the icon colour itself.
TEST_F (ButtonFixture, IconColourFollowsTheDisplayColourStateAndScheme)
{
    const auto green = juce::Colour (0xff00ff00);
    const auto dim = juce::Colour (0xff206020); // brightness 0.38
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    auto& object = *param.getValueObject();
    object.setIconPath (square);

    struct Case { const char* name; juce::Colour display; bool lit; bool offState; bool darkScheme; juce::Colour expected; };
    // expected is the icon colour before the display colour is mixed in. Pure green has hue 1/3,
    // saturation 1 and brightness 1: unlit it keeps its hue at saturation 0.6, and with
    // offStateFlag the hue also moves on to 0.433 and the brightness drops to 0.8.
    const Case cases[] = {
        { "lit", green, true, false, true, green },
        { "off: saturation x 0.6", green, false, false, true, juce::Colour::fromHSV (1.0f / 3.0f, 0.6f, 1.0f, 1.0f) },
        { "off as a setting of its own", green, false, true, true, juce::Colour::fromHSV (1.0f / 3.0f + 0.1f, 0.6f, 0.8f, 1.0f) },
        { "dark scheme lifts a dim colour", dim, true, false, true, dim.withBrightness (0.75f) },
        { "light scheme darkens", green, true, false, false, green.withBrightness (0.25f) },
    };

    for (const auto& c : cases)
    {
        juce::LookAndFeel_V4 lookAndFeel;
        // Colour 10021 is the one look-and-feel colour that differs between rows, so it alone
        // decides here whether the scheme counts as dark.
        lookAndFeel.setColour (10021, c.darkScheme ? juce::Colour (0xff101020) : juce::Colour (0xffe0e0f0));
        lookAndFeel.setColour (10006, juce::Colours::white);
        button.setLookAndFeel (&lookAndFeel);
        object.setColour (c.display, true);
        object.firstIconFill = juce::FillType (c.display);
        param.offStateFlag = c.offState;
        param.setValueNormalised (c.lit ? 1.0f : 0.0f, true);

        // The fill is the icon colour mixed with the display colour.
        const auto expected = c.expected.interpolatedWith (c.display, 0.5f);
        // Unlit green: the icon colour is about (102, 255, 102), and half-way to (0, 255, 0) gives
        // (51, 255, 51). In the light scheme (0, 64, 0) and (0, 255, 0) meet at about (0, 160, 0).
        // The 3 steps of tolerance take up rounding.
        expectColourNear (render (button).getPixelAt (30, 15), expected, 3, c.name);
        // The look and feel is a local of the loop while the button lives on, so it must be
        // detached before the row ends.
        button.setLookAndFeel (nullptr);
    }
}

TEST_F (ButtonFixture, WithoutAnIconDrawsItsNameInALowSaturationColour)
{
    juce::LookAndFeel_V4 lookAndFeel;
    lookAndFeel.setColour (10021, juce::Colour (0xff101020));
    lookAndFeel.setColour (10006, juce::Colour (0xffe0e0e0));
    button.setLookAndFeel (&lookAndFeel);
    param.getValueObject()->setColour (juce::Colour (0xffff0000), true);
    param.setValueNormalised (1.0f, true);
    button.setName ("MUTE");
    button.setSize (80, 24);

    const auto image = render (button);
    juce::Colour strongest;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);

    // The background's alpha is capped at 0.45, about 115 of 255, so a pixel above 200 must belong
    // to the text.
    EXPECT_GT (strongest.getAlpha(), 200) << "text drawn opaque";
    EXPECT_GT (strongest.getRed(), strongest.getGreen()) << "tinted toward the display colour";
    EXPECT_LT (strongest.getSaturation(), 0.4f);
    button.setLookAndFeel (nullptr);
}

//==============================================================================
struct BackgroundCase
{
    const char* name;
    bool on, mouseOver, enabled, alwaysOn;
    juce::Point<int> position;
    juce::Colour expectedTop;
};

// Top centre of an 80 x 40 background, where the gradient starts.
TEST (DrawParameterButtonBackground, ColourFollowsStateAndPosition)
{
    const auto onColour = juce::Colour (0xff306090);
    const auto offColour = juce::Colour (0xff902010);
    // One pixel into a 40-pixel gradient.
    const auto atTop = [] (juce::Colour c) { return c.withAlpha (juce::jmin (c.getFloatAlpha(), 0.45f) * 0.97f); };
    // An opaque colour is capped: 0.45 x 0.97 gives an alpha of 0.44. The disabled colour already
    // has 0.33, below the cap, and ends at 0.32. Position {} is (0, 0), where the hue is not
    // turned; at (600, 900) it turns by 0.1.
    const BackgroundCase cases[] = {
        { "on", true, false, true, false, {}, atTop (onColour) },
        { "off: saturation at most 0.33", false, false, true, false, {}, atTop (offColour.withSaturation (0.33f)) },
        { "always on", false, false, true, true, {}, atTop (onColour) },
        { "hovered", true, true, true, false, {}, atTop (onColour.brighter (0.2f)) },
        { "disabled", true, false, false, false, {},
          atTop (onColour.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.25f)) },
        { "hue drifts with the position", true, false, true, false, { 600, 900 }, atTop (onColour.withRotatedHue (0.1f)) },
    };

    for (const auto& c : cases)
    {
        juce::Component component;
        component.setBounds (c.position.x, c.position.y, 80, 40);
        component.setColour (juce::TextButton::buttonOnColourId, onColour);
        component.setColour (juce::TextButton::buttonColourId, offColour);
        component.setEnabled (c.enabled);
        if (c.alwaysOn)
            component.getProperties().set ("alwaysOn", true);

        juce::Image image (juce::Image::ARGB, 80, 40, true);
        juce::Graphics g (image);
        drawParameterButtonBackground (g, component, c.mouseOver, false, c.on);

        // JUCE stores ARGB pixels premultiplied, so colours read back at such low alpha are
        // rounded by a step or more; hence a tolerance of 4.
        expectColourNear (image.getPixelAt (40, 1), c.expectedTop, 4, c.name);
        // Integer division: a top alpha of 111 gives 13, so the pixel near the bottom must stay
        // below 13.
        EXPECT_LT (image.getPixelAt (40, 37).getAlpha(), image.getPixelAt (40, 1).getAlpha() / 8) << c.name << ": fades down";
    }
}

TEST (DrawParameterButtonBackground, PressedIsBrighterAndSmallComponentsGetNone)
{
    juce::Component component;
    component.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff306090));
    const auto topAfter = [&] (int w, int h, bool down)
    {
        component.setSize (w, h);
        juce::Image image (juce::Image::ARGB, 80, 80, true);
        juce::Graphics g (image);
        drawParameterButtonBackground (g, component, false, down, true);
        return image.getPixelAt (w / 2, 1);
    };

    EXPECT_GT (topAfter (80, 40, true).getBrightness(), topAfter (80, 40, false).getBrightness() + 0.05f);
    EXPECT_EQ (topAfter (80, 9, false).getAlpha(), 0);
    EXPECT_EQ (topAfter (9, 40, false).getAlpha(), 0);
    EXPECT_GT (topAfter (10, 10, false).getAlpha(), 0);
}

//==============================================================================
// Glow and colours follow the parameter only while the button is on screen.
struct OnScreenButton : ButtonFixture
{
    // Done here and not in a constructor because fatal checks return early, and googletest skips
    // the test body after a fatal failure in SetUp.
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_FAIL() << "no display: window tests run under xvfb-run";
        shared->editorPainting = true;
        window.setSize (200, 100);
        window.addToDesktop (0);
        window.addAndMakeVisible (button);
        button.setTopLeftPosition (20, 20);
        // Glow and colours are not updated off screen, so without this the tests would fail later
        // with no hint of the reason.
        ASSERT_TRUE (button.isActiveOnScreen());
    }
    void TearDown() override
    {
        // The window belongs to the derived fixture and is destroyed before the button in the
        // base, so the button is taken out first.
        window.removeChildComponent (&button);
        shared->editorPainting = paintingBefore;
    }

    // The glow shows just outside the 1-pixel inset of the background.
    juce::Colour edgePixel() { return render (button).getPixelAt (0, 15); }

    juce::Component window;
    bool paintingBefore = shared->editorPainting.load();
};

TEST_F (OnScreenButton, GlowsWhileLearningOrModulated)
{
    button.updateFromParameter();
    EXPECT_EQ (button.getComponentEffect(), nullptr);
    EXPECT_EQ (edgePixel().getAlpha(), 0);

    param.startMidiLearn();
    button.updateFromParameter();
    ASSERT_NE (button.getComponentEffect(), nullptr);
    auto glow = edgePixel();
    EXPECT_GT (glow.getAlpha(), 0);
    EXPECT_GT (glow.getGreen(), glow.getRed()) << "green while learning unmapped";

    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 64), "test"));
    param.startMidiLearn(); // learning one more trigger
    button.updateFromParameter();
    glow = edgePixel();
    EXPECT_GT (glow.getRed(), glow.getBlue()) << "orange once mapped";
    EXPECT_GT (glow.getRed(), glow.getGreen());

    // This second parameter never learns, so an effect on its button can come from the modulation
    // sum alone.
    auto notLearning = std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f));
    notLearning->setModulationSum (0.3f);
    QL_Button modulated (notLearning.get());
    modulated.setSize (60, 30);
    window.addAndMakeVisible (modulated);
    modulated.updateFromParameter();
    EXPECT_NE (modulated.getComponentEffect(), nullptr);
    notLearning->setModulationSum (0.0f);
    modulated.updateFromParameter();
    EXPECT_EQ (modulated.getComponentEffect(), nullptr);
    window.removeChildComponent (&modulated);
}

TEST_F (OnScreenButton, TakesItsColoursAndCaptionFromTheParameter)
{
    param.getValueObject()->setColour (juce::Colour (0xffff0000), true);
    button.captionFromParameter = true;
    button.updateFromParameter();
    // The display colour has brightness 1; the button keeps its hue and takes a brightness of 0.66
    // for on and 0.33 for off.
    EXPECT_NEAR (button.findColour (juce::TextButton::buttonOnColourId).getBrightness(), 0.66f, 0.01f);
    EXPECT_NEAR (button.findColour (juce::TextButton::buttonColourId).getBrightness(), 0.33f, 0.01f);
    EXPECT_NEAR (button.findColour (juce::TextButton::buttonOnColourId).getHue(), 0.0f, 0.01f);

    // Changes from elsewhere arrive as the parameter's change messages.
    param.setName ("Power Amp", true);
    // The change message arrives asynchronously, so the loop has to run before the name can
    // change; a direct comparison would still find the old one.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return button.getName() == "Power Amp"; }));
}

//==============================================================================
TEST (QL_Button, Snapshots)
{
    auto* sheet = new StyleSheet(); // a look and feel is deleted at shutdown
    juce::Component panel;
    panel.setLookAndFeel (sheet);
    panel.setSize (200, 100);

    MidiParam power ("Power", { 0.0f, 1.0f }), mute ("Mute", { 0.0f, 1.0f });
    power.getValueObject()->setIconPath (sheet->powerOffIcon.getPath());
    power.getValueObject()->setSecondIconPath (sheet->powerOnIcon.getPath());
    QL_Button iconButton (&power), textButton (&mute);

    // Off screen the colour update does not run: give the colours it would.
    const std::pair<QL_Button*, juce::Colour> buttons[] = { { &iconButton, juce::Colour (0xff40c0ff) },
                                                            { &textButton, juce::Colour (0xffff8040) } };
    for (const auto& [b, colour] : buttons)
    {
        panel.addAndMakeVisible (*b);
        b->getOrCreateParameter()->makeSwitch (0);
        b->getOrCreateParameter()->getValueObject()->setColour (colour, true);
        b->setColour (juce::TextButton::buttonOnColourId, colour.withBrightness (0.66f));
        b->setColour (juce::TextButton::buttonColourId, colour.withBrightness (0.33f));
    }
    iconButton.setSize (40, 40);
    textButton.setSize (64, 24);

    juce::Image previousIcon, previousText;
    for (const bool on : { false, true })
    {
        power.setValueNormalised (on ? 1.0f : 0.0f, true);
        mute.setValueNormalised (on ? 1.0f : 0.0f, true);
        const auto suffix = on ? juce::String ("_on") : juce::String ("_off");
        const auto icon = kova::test::snapshot (iconButton, "icon" + suffix);
        const auto text = kova::test::snapshot (textButton, "text" + suffix);
        EXPECT_FALSE (isBlank (icon));
        EXPECT_FALSE (isBlank (text));
        if (on)
        {
            EXPECT_NE (icon.getPixelAt (20, 10), previousIcon.getPixelAt (20, 10)) << "on shows another icon or colour";
            EXPECT_NE (text.getPixelAt (32, 2), previousText.getPixelAt (32, 2)) << "on is lit";
        }
        // juce::Image copies share their pixels, so createCopy keeps the unlit picture whatever
        // happens to the other.
        previousIcon = icon.createCopy();
        previousText = text.createCopy();
    }
    panel.removeAllChildren();
    panel.setLookAndFeel (nullptr);
}
} // namespace
