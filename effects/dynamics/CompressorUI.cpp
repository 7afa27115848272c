/*
 * Builds the compressor's editor, lays it out in one of three views (history, response or input)
 * and turns clicks into changes on the processor. Most click handlers write one processor field or
 * parameter and then call refreshControls(), which reads the processor back into button states and
 * visibility before it runs resized() and a repaint. The view has no variable of its own:
 * getView() derives it from the toggle states of the view buttons, which the constructor loads
 * from the settings tree and the destructor stores there. paint() draws its section headers around
 * the bounds that the last layout left, so a moved control takes its header along.
 */
#include "effects/dynamics/CompressorUI.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "ui/StyleSheet.h"

namespace
{
// Property names of the saved view state. The constructor reads and the destructor writes the same
// three, so renaming one drops the choice stored under it.
const juce::Identifier historyKey ("viewHistFull"), responseKey ("viewRespOpts"), inputKey ("viewInOpts");
constexpr int buttonColour = juce::TextButton::buttonColourId, buttonOnColour = juce::TextButton::buttonOnColourId;

// Positions in the processor's parameter array, counted from 0 for its on/off parameter. The
// constructor makes one knob per parameter in that order, so a parameter inserted or moved there
// shifts these numbers too: stereo link is 13 because thirteen parameters come before it.
enum Param { mixIndex = 1, thresholdIndex = 3, ratioIndex = 4, attackIndex = 5, releaseIndex = 6, kneeIndex = 7,
             lookaheadIndex = 8, stereoLinkIndex = 13 };

juce::Path iconPath (const juce::DrawablePath StyleSheet::*icon)
{
    // The default look and feel need not be a StyleSheet. With another one the cast gives null and
    // the button gets an empty path, so it has no icon but still works.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        return (sheet->*icon).getPath();
    return {};
}

void makeSquare (juce::Component& c) { c.getProperties().set ("square", true); }

juce::Font headerFont (float height) { return juce::Font (height, juce::Font::italic); }
} // namespace

// The colours come from the default look and feel, because a free function has no component whose
// findColour() it could ask.
void drawSectionHeader (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r)
{
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    // The gradient is radial: it starts at the middle of the top edge and reaches its second
    // colour at the top left corner, so its radius is half the width, 50 pixels for a header 100
    // wide.
    g.setGradientFill (juce::ColourGradient (look.findColour (10020), r.getCentreX(), r.getY(), look.findColour (10001), r.getX(), r.getY(), true));
    g.fillRect (r);
    g.setColour (look.findColour (10008));
    g.setFont (headerFont (10.0f));
    g.drawFittedText (text, r.toNearestInt(), juce::Justification::centred, 1);
    g.setColour (look.findColour (10006).withAlpha (0.5f));
    g.drawLine (r.getX(), r.getBottom(), r.getRight(), r.getBottom());
}

// The saved view and the initial states are set before setUpClicks() installs the handlers and
// without notification, so opening the editor writes nothing back to the processor. Controls that
// belong to one view are added hidden and wait for refreshControls(). The closing setSize()
// triggers a layout even where refreshControls() returned early.
CompressorUI::CompressorUI (CompressorProcessor& compressorToEdit)
    : compressor (compressorToEdit),
      transferCurve (std::make_unique<TransferCurve> (compressorToEdit)),
      historyGraph (compressorToEdit),
      inputMeter (&compressorToEdit.inNode, "In"),
      outputMeter (&compressorToEdit.outNode, "Out"),
      autoReleaseButton (&compressorToEdit.autoRelease),
      enableEqButton (&compressorToEdit.enableEq),
      autoMakeupButton (&compressorToEdit.autoMakeup),
      detectorEqGraph (compressorToEdit.detectorEQ),
      detectorEqControls (compressorToEdit.detectorEQ)
{
    setUpViewButton (inputButton, iconPath (&StyleSheet::trayRightIcon), juce::Colour (0xff90ee90), juce::Colours::transparentBlack,
                     juce::Colours::transparentBlack, juce::Colour (0xff008000).withMultipliedBrightness (0.1f), juce::Colour (0xff008000));
    setUpViewButton (responseButton, iconPath (&StyleSheet::settingsIcon), juce::Colour (0xffadd8e6), juce::Colours::black,
                     juce::Colour (0xff00008b), juce::Colour (0xff0000ff).withMultipliedBrightness (0.1f), juce::Colour (0xff0000ff));
    setUpViewButton (historyButton, iconPath (&StyleSheet::waveformIcon), juce::Colour (0xffffd700), juce::Colours::transparentBlack,
                     juce::Colours::transparentBlack, juce::Colour (0xffffd700).withMultipliedBrightness (0.1f),
                     juce::Colour (0xffffd700).withAlpha (0.66f));
    // These two flip themselves on a click, so their handlers already see the new state. The
    // history view needs no such toggle, as it is what remains when both are off.
    responseButton.setClickingTogglesState (true);
    inputButton.setClickingTogglesState (true);
    historyButton.setToggleState (true, juce::dontSendNotification);
    // A property that was never written reads as false, so with no saved settings neither the
    // input nor the response button is on and the history view opens.
    auto settings = compressor.getSettingsTree();
    historyButton.setToggleState ((bool) settings.getProperty (historyKey, false), juce::dontSendNotification);
    responseButton.setToggleState ((bool) settings.getProperty (responseKey, false), juce::dontSendNotification);
    inputButton.setToggleState ((bool) settings.getProperty (inputKey, false), juce::dontSendNotification);
    addAndMakeVisible (responseButton);
    addAndMakeVisible (inputButton);
    addChildComponent (historyButton);

    // Created in array order, which is what makes the Param values valid knob indices.
    for (int i = 0; i < compressor.getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (compressor.getExistingParam (i))));

    addAndMakeVisible (historyGraph);
    addChildComponent (*transferCurve);
    for (auto* meter : { &inputMeter, &outputMeter })
        addAndMakeVisible (meter);

    // These four do not toggle on a click. Their lit state comes from refreshControls(), which
    // derives it from the processor's mode.
    for (auto* b : { &compressButton, &expandButton, &upButton, &downButton })
    {
        makeSquare (*b);
        addChildComponent (b);
    }
    compressButton.setColour (buttonOnColour, juce::Colour (0xff008000));
    expandButton.setColour (buttonOnColour, juce::Colour (0xff008080));
    upButton.setColour (buttonOnColour, juce::Colour (0xffffa500));
    downButton.setColour (buttonOnColour, juce::Colour (0xffa52a2a));

    // Each row is the signal compressed, each button the detector it takes:
    // the tooltips say what a click routes.
    const std::pair<juce::TextButton*, const char*> routes[] = { { &midByMidButton, "Use Mid to compress Mid" },
                                                                 { &midBySideButton, "Use Side to compress Mid" },
                                                                 { &sideByMidButton, "Use Mid to compress Side" },
                                                                 { &sideBySideButton, "Use Side to compress Side" } };
    // These do toggle on a click, and routeClick() relies on that: a button found off after its
    // click means that the route was removed.
    for (auto [button, tip] : routes)
    {
        button->setClickingTogglesState (true);
        button->setTooltip (tip);
        addChildComponent (button);
    }
    // The two rows touch in the input layout, so the edges they share are marked as connected and
    // the four read as one block.
    midByMidButton.setConnectedEdges (juce::Button::ConnectedOnBottom);
    midBySideButton.setConnectedEdges (juce::Button::ConnectedOnBottom);
    sideByMidButton.setConnectedEdges (juce::Button::ConnectedOnTop);
    sideBySideButton.setConnectedEdges (juce::Button::ConnectedOnTop);

    stereoButton.setClickingTogglesState (true);
    makeSquare (stereoButton);
    stereoButton.setColour (buttonOnColour, juce::Colour (0xff00008b));
    stereoButton.getProperties().set ("alwaysOn", true);
    addChildComponent (stereoButton);

    inputMeter.setParameter (&compressor.preGain, false);
    outputMeter.setParameter (&compressor.postGain, false);

    // Item ids start at 1 because a ComboBox keeps 0 for "nothing selected". The rest of the code
    // uses the item index instead: 0 is the main input, 1 the sidechain.
    triggerBox.addItem ("Main (1 & 2)", 1);
    triggerBox.addItem ("Sidechain (3 & 4)", 2);
    triggerBox.setSelectedItemIndex (compressor.sidechain.getPlainValueNormalised() != 0.0f ? 1 : 0, juce::dontSendNotification);
    addChildComponent (triggerBox);

    enableEqButton.setTooltip ("Enable EQ in the detector");
    enableEqButton.setColour (10020, juce::Colour (0xff9acd32));
    enableEqButton.setColour (buttonColour, juce::Colours::transparentBlack);
    addChildComponent (enableEqButton);
    autoReleaseButton.setSquare (3);
    autoReleaseButton.setTooltip ("Auto Release Mode\nAutomatically scale release time (avoids pumping)");
    autoMakeupButton.setSquare (3);
    autoMakeupButton.setTooltip ("Auto Makeup \nAutomatically adjust output gain");
    addAndMakeVisible (autoReleaseButton);
    addAndMakeVisible (autoMakeupButton);

    peakButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    rmsButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    for (auto* b : { &peakButton, &rmsButton })
    {
        makeSquare (*b);
        b->setColour (buttonColour, juce::Colour (0xff555555));
        addChildComponent (b);
    }
    peakButton.setColour (buttonOnColour, juce::Colour (0xff8b0000));
    rmsButton.setColour (buttonOnColour, juce::Colour (0xff90ee90));
    peakButton.setTooltip ("Peak Mode\nUse Peak as the trigger");
    rmsButton.setTooltip ("RMS Mode\nUse RMS as the trigger");

    auditionButton.setClickingTogglesState (true);
    addChildComponent (auditionButton);
    addChildComponent (detectorEqGraph);
    addChildComponent (detectorEqControls);

    setUpClicks();
    compressor.addChangeListener (this);
    compressor.threshold.addChangeListener (this);
    getProperties().set ("miniview", true);
    refreshControls();
    setSize (naturalWidth, naturalHeight);
}

// The view states are stored here and not at each click, so a change of view reaches the settings
// when the editor closes. The null undo manager keeps these writes out of any undo history. Both
// listeners registered in the constructor must be removed, or a later change message would reach a
// deleted object.
CompressorUI::~CompressorUI()
{
    auto settings = compressor.getSettingsTree();
    settings.setProperty (responseKey, responseButton.getToggleState(), nullptr);
    settings.setProperty (historyKey, historyButton.getToggleState(), nullptr);
    settings.setProperty (inputKey, inputButton.getToggleState(), nullptr);
    compressor.removeChangeListener (this);
    compressor.threshold.removeChangeListener (this);
}

// Makes the off and on images from one path, the off one with its fill at 60 percent opacity.
void CompressorUI::setUpViewButton (juce::DrawableButton& button, const juce::Path& icon, juce::Colour fill, juce::Colour offStroke,
                                    juce::Colour onStroke, juce::Colour colour, juce::Colour onColour)
{
    makeSquare (button);
    auto image = [&icon] (juce::Colour f, juce::Colour s)
    {
        juce::DrawablePath d;
        d.setPath (icon);
        d.setFill (f);
        d.setStrokeFill (s);
        d.setStrokeThickness (1.0f);
        return d;
    };
    const auto off = image (fill.withAlpha (0.6f), offStroke);
    const auto on = image (fill, onStroke);
    // The button keeps its own copies of the drawables, so passing locals is fine. The null
    // entries are the over, down and disabled images, for which it falls back on the normal one.
    button.setImages (&off, nullptr, nullptr, nullptr, &on);
    button.setColour (juce::DrawableButton::backgroundColourId, colour);
    button.setColour (juce::DrawableButton::backgroundOnColourId, onColour);
}

// Handlers change the processor first and refresh afterwards, because refreshControls() shows what
// the processor holds and would otherwise put the old state back.
void CompressorUI::setUpClicks()
{
    auto& c = compressor;
    // Turning one of the two view buttons on turns the other off. Clicking the lit one turns both
    // off, which leads back to the history view.
    inputButton.onClick = [this]
    {
        if (inputButton.getToggleState())
            responseButton.setToggleState (false, juce::dontSendNotification);
        refreshControls();
    };
    responseButton.onClick = [this]
    {
        if (responseButton.getToggleState())
            inputButton.setToggleState (false, juce::dontSendNotification);
        refreshControls();
    };
    historyButton.onClick = [this]
    {
        inputButton.setToggleState (false, juce::dontSendNotification);
        responseButton.setToggleState (false, juce::dontSendNotification);
        historyButton.setToggleState (true, juce::dontSendNotification);
        refreshControls();
    };
    // The mode is passed as a function because it depends on the other pair of buttons at the
    // moment of the click. The handler keeps a copy of that function, as the parameter itself is
    // gone once this lambda returns.
    auto modeClick = [this] (juce::TextButton& button, std::function<int()> mode)
    {
        button.onClick = [this, mode] { compressor.setCompressorMode (mode()); refreshControls(); };
    };
    // Each click changes one half of the mode and keeps the other. From mode 0 (Compress and Down
    // lit), Expand finds Down lit and sets 2; Up then finds Compress unlit and sets 3.
    modeClick (compressButton, [this] { return downButton.getToggleState() ? 0 : 1; });
    modeClick (expandButton, [this] { return downButton.getToggleState() ? 2 : 3; });
    modeClick (upButton, [this] { return compressButton.getToggleState() ? 1 : 3; });
    modeClick (downButton, [this] { return compressButton.getToggleState() ? 0 : 2; });

    // Both buttons of a row write the same field, so a row has at most one detector. With
    // midCompBy at 0, a click on midBySideButton stores 1 and the refresh unlights midByMidButton;
    // a second click on it stores noDetector and the row goes dark. The captured reference is to
    // the processor's own atomic, so the processor must outlive this editor.
    auto routeClick = [this] (juce::TextButton& button, std::atomic<int>& target, int value)
    {
        button.onClick = [this, &button, &target, value]
        {
            target = button.getToggleState() ? value : (int) CompressorProcessor::noDetector;
            refreshControls();
        };
    };
    routeClick (midByMidButton, c.midCompBy, CompressorProcessor::midDetector);
    routeClick (midBySideButton, c.midCompBy, CompressorProcessor::sideDetector);
    routeClick (sideByMidButton, c.sideCompBy, CompressorProcessor::midDetector);
    routeClick (sideBySideButton, c.sideCompBy, CompressorProcessor::sideDetector);

    stereoButton.onClick = [this] { compressor.useMidSideMode = stereoButton.getToggleState(); refreshControls(); };
    peakButton.onClick = [this] { compressor.usePeak.setValueNotifyingHost (1.0f); refreshControls(); };
    rmsButton.onClick = [this] { compressor.usePeak.setValueNotifyingHost (0.0f); refreshControls(); };
    // This handler and the next skip the refresh, since refreshControls() reads neither value.
    auditionButton.onClick = [this] { compressor.auditionDetector = auditionButton.getToggleState(); };
    triggerBox.onChange = [this] { compressor.sidechain.setValueNotifyingHost (triggerBox.getSelectedItemIndex() != 0 ? 1.0f : 0.0f); };
}

// Input is tested first, so it wins if saved settings ever have both buttons on.
CompressorUI::View CompressorUI::getView() const
{
    if (inputButton.getToggleState())
        return View::input;
    return responseButton.getToggleState() ? View::response : View::history;
}

// A ChangeBroadcaster delivers this on the message thread, where touching components is allowed.
// The redraw flag is set before the refresh, which may return at once, so the graph is told of a
// new threshold either way.
void CompressorUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &compressor.threshold)
        historyGraph.needsFullRedraw = true;
    refreshControls();
}

// Brings the controls in line with the processor. Toggle states are set without notification, so
// that no handler runs and writes them back. Does nothing while the editor is not active on
// screen.
void CompressorUI::refreshControls()
{
    if (! isActiveOnScreen())
        return;
    const bool r = responseButton.getToggleState(), i = inputButton.getToggleState();
    const bool m = compressor.useMidSideMode.load();
    const int mode = compressor.compressorMode.load();

    // With auto release or auto makeup on, the matching manual control is disabled. The output
    // meter may have no gain slider, hence the null check.
    knob (releaseIndex).setEnabled (compressor.autoRelease.getPlainValue() == 0.0f);
    if (auto* post = outputMeter.getGainSlider())
        post->setEnabled (compressor.autoMakeup.getPlainValue() == 0.0f);

    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (juce::Component* c : { (juce::Component*) &compressButton, (juce::Component*) &expandButton, (juce::Component*) &upButton,
                                (juce::Component*) &downButton, (juce::Component*) transferCurve.get(), (juce::Component*) &knob (kneeIndex),
                                (juce::Component*) &knob (lookaheadIndex), (juce::Component*) &peakButton, (juce::Component*) &rmsButton })
        c->setVisible (r);
    for (juce::Component* c : { (juce::Component*) &triggerBox, (juce::Component*) &detectorEqGraph, (juce::Component*) &detectorEqControls,
                                (juce::Component*) &enableEqButton, (juce::Component*) &auditionButton, (juce::Component*) &stereoButton })
        c->setVisible (i);

    // Splits the mode into its two halves: mode 2, for example, lights Expand and Down. For modes
    // 0 to 3 exactly one button of each pair is lit, and the mode clicks depend on that when they
    // read the other pair.
    compressButton.setToggleState (mode == 0 || mode == 1, juce::dontSendNotification);
    expandButton.setToggleState (mode == 2 || mode == 3, juce::dontSendNotification);
    upButton.setToggleState (mode == 1 || mode == 3, juce::dontSendNotification);
    downButton.setToggleState (mode == 0 || mode == 2, juce::dontSendNotification);
    stereoButton.setToggleState (m, juce::dontSendNotification);

    // The routing buttons and the stereo link knob start in the same row of the input view, so
    // their conditions exclude each other: the buttons need mid/side mode, the knob needs it off.
    for (auto* b : { &midByMidButton, &midBySideButton, &sideByMidButton, &sideBySideButton })
        b->setVisible (m && i);
    // noDetector (2) matches neither comparison, so a row without a detector shows both buttons
    // off.
    midByMidButton.setToggleState (compressor.midCompBy == 0, juce::dontSendNotification);
    midBySideButton.setToggleState (compressor.midCompBy == 1, juce::dontSendNotification);
    sideByMidButton.setToggleState (compressor.sideCompBy == 0, juce::dontSendNotification);
    sideBySideButton.setToggleState (compressor.sideCompBy == 1, juce::dontSendNotification);
    knob (stereoLinkIndex).setVisible (i && ! m);

    // The separator lies outside ASCII, which the plain char constructor of juce::String expects,
    // so it has to go through fromUTF8().
    stereoButton.setButtonText (juce::String (m ? "Mid " : "Left ") + juce::String::fromUTF8 ("\xe2\x80\xa2") + (m ? " Side" : " Right"));

    historyGraph.setVisible (true);
    const bool peak = compressor.usePeak.getPlainValueNormalised() != 0.0f;
    peakButton.setToggleState (peak, juce::dontSendNotification);
    rmsButton.setToggleState (! peak, juce::dontSendNotification);

    // Called directly because a change of view or mode leaves the editor's own size as it was, and
    // JUCE would then not call it.
    resized();
    repaint();
}

// Has three tiers: below 150 by 100 the children stay as they are, below the natural size in
// either direction the mini view takes over, and otherwise the current view gets its full layout.
void CompressorUI::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w < 150 || h < 100)
        return;

    if (w < naturalWidth || h < naturalHeight)
    {
        miniView.layOut (*this, historyGraph, *transferCurve, [this] (float db) { return historyGraph.levelToY (db); });
        return;
    }
    // Has to come before the full layout, whose bounds and visibility then have the last word.
    miniView.restore();

    const auto view = getView();
    transferCurve->setVisible (view == View::response);
    // The layout is counted in twelfths of the width. Each meter is two thirds of a column wide
    // with a sixth on both sides, so the two fill the first and last columns: at a width of 600, c
    // is 50 and the input meter starts near 8 and is about 33 wide.
    const float c = (float) w / 12.0f;
    inputMeter.setBounds (juce::Rectangle<float> (c / 6.0f, 4.0f, 2.0f * c / 3.0f, (float) h / 2.0f).toNearestInt());
    outputMeter.setBounds (juce::Rectangle<float> ((float) w - 2.0f * c / 3.0f - c / 6.0f, 4.0f, 2.0f * c / 3.0f, (float) h / 2.0f).toNearestInt());
    responseButton.setBounds (juce::Rectangle<float> (c / 3.0f + 10.0f, (float) h - 44.0f, 2.0f * c / 3.0f - 15.0f, 20.0f).toNearestInt());
    inputButton.setBounds (juce::Rectangle<float> (c / 3.0f + 10.0f, (float) h - 24.0f, 2.0f * c / 3.0f - 15.0f, 20.0f).toNearestInt());
    // The history and response views share these four knobs, each placing them itself; the input
    // view has no room for them and hides them.
    for (int index : { thresholdIndex, ratioIndex, attackIndex, releaseIndex })
        knob (index).setVisible (view != View::input);
    autoReleaseButton.setVisible (view != View::input);
    // Hangs from the output meter, and the mix knob hangs from this button in turn, so the three
    // must be placed in this order.
    autoMakeupButton.setBounds (outputMeter.getX(), outputMeter.getBottom() + 4, (int) (2.0f * c / 3.0f), 15);
    knob (mixIndex).setBounds (outputMeter.getX(), autoMakeupButton.getBottom() + 4, (int) (2.0f * c / 3.0f), 50);

    if (view == View::input)
        layOutInputView (w, h, c);
    else if (view == View::response)
        layOutResponseView (w, h, c);
    else
        layOutHistoryView (w, h, c);
}

// Centres the button under the release knob at half its width, overlapping the knob's bottom by 3
// pixels: a knob at x 100 and 40 wide puts it at 110, 20 wide. Each layout calls it after placing
// that knob, whose bounds it reads.
void CompressorUI::placeAutoRelease()
{
    const auto r = knob (releaseIndex).getBounds();
    autoReleaseButton.setBounds (r.getX() + r.getWidth() / 4, r.getBottom() - 3, r.getWidth() / 2, 15);
}

void CompressorUI::layOutHistoryView (int w, int h, float c)
{
    historyGraph.setBounds (juce::Rectangle<float> (c, 0.0f, (float) w - 2.0f * c, (float) h).toNearestInt());
    // The knobs lie on top of the graph in this view, so the graph has to go behind them.
    historyGraph.toBack();
    // Knob size follows the graph: 500 by 340 gives 840 / 12 = 70. The row then runs from 140
    // pixels left of the centre, and the release knob starts at 56 right of it, tucked 14 pixels
    // under the attack knob's right edge.
    const int s = (historyGraph.getHeight() + historyGraph.getWidth()) / 12;
    const int y = historyGraph.getBottom() - s - 4;
    knob (thresholdIndex).setBounds (w / 2 - 2 * s, y, s, s);
    knob (ratioIndex).setBounds (w / 2 - s, y, s, s);
    knob (attackIndex).setBounds (w / 2, y, s, s - 10);
    knob (releaseIndex).setBounds (w / 2 + (int) (0.8f * (float) s), y, s, s - 10);
    placeAutoRelease();
}

void CompressorUI::layOutInputView (int w, int h, float c)
{
    historyGraph.setBounds (juce::Rectangle<float> (c, 0.0f, (float) w - 2.0f * c, 2.0f * (float) h / 3.0f).toNearestInt());
    historyGraph.toBack();
    // The 18 pixels below the history leave room for the 12 pixel header that paint() draws above
    // the equaliser. At a height of 360 the history ends at 240 and the equaliser graph runs from
    // 258 to 345.
    const int v = 2 * h / 3 + 18;
    detectorEqGraph.setBounds (juce::Rectangle<float> (3.0f * c + 4.0f, (float) v, 8.0f * c - 8.0f, (float) (h - v - 15)).toNearestInt());
    detectorEqControls.setBounds (juce::Rectangle<float> (3.0f * c + 4.0f, (float) (h - 19), 8.0f * c - 4.0f, 15.0f).toNearestInt());
    enableEqButton.setBounds (detectorEqGraph.getX() + 5, detectorEqGraph.getY() + 5, 15, 15);
    // The button was added before the equaliser graph and sits in its corner, so it would be
    // hidden behind it. The false keeps keyboard focus where it is.
    enableEqButton.toFront (false);

    const int x = (int) (c + 4.0f), width = (int) (2.0f * c - 8.0f);
    triggerBox.setBounds (x, detectorEqGraph.getY(), width, 15);
    auditionButton.setBounds (x, triggerBox.getBottom(), width, 15);
    stereoButton.setBounds (x, auditionButton.getBottom() + 23, width, 15);
    const int row = stereoButton.getBottom();
    knob (stereoLinkIndex).setBounds (x, row, width, 15);
    // The first third of each row stays empty for the "M by" and "S by" labels that paint() draws
    // there.
    const int g = width / 3;
    midByMidButton.setBounds (x + g, row, g, 15);
    midBySideButton.setBounds (x + 2 * g, row, g, 15);
    sideByMidButton.setBounds (x + g, row + 15, g, 15);
    sideBySideButton.setBounds (x + 2 * g, row + 15, g, 15);
}

void CompressorUI::layOutResponseView (int w, int h, float c)
{
    historyGraph.setBounds (juce::Rectangle<float> (c, 0.0f, (float) w - 2.0f * c, (float) (h - 84)).toNearestInt());
    historyGraph.toBack();
    const auto graph = historyGraph.getBounds();
    // The curve spans 0 to -60 dB on the history's own scale, so a level sits at the same height
    // in both. The graph needs its new bounds first, as the positions are taken from it.
    const int top = (int) historyGraph.levelToY (0.0f);
    transferCurve->setBounds (graph.getX() + 20, graph.getY() + top, (int) (0.66f * (float) graph.getWidth()),
                              (int) historyGraph.levelToY (-60.0f) - top);
    const int s = (graph.getHeight() + graph.getWidth()) / 15;
    const int b = transferCurve->getBottom();
    // Each knob is placed from the one before it, so the order of these lines matters. Threshold
    // and ratio get the full size; the other four are 10 pixels shorter and start 8 lower.
    knob (lookaheadIndex).setBounds ((int) c + 16, b + 16, s, s - 10);
    knob (kneeIndex).setBounds (knob (lookaheadIndex).getX() + (int) (0.8f * (float) s), b + 16, s, s - 10);
    knob (thresholdIndex).setBounds (knob (kneeIndex).getRight() + 8, b + 8, s, s);
    knob (ratioIndex).setBounds (knob (thresholdIndex).getX() + (int) (0.9f * (float) s), b + 8, s, s);
    knob (attackIndex).setBounds (knob (ratioIndex).getRight() + 8, b + 16, s, s - 10);
    knob (releaseIndex).setBounds (knob (attackIndex).getX() + (int) (0.75f * (float) s), b + 16, s, s - 10);
    placeAutoRelease();

    // Two buttons of c - 4 from nine columns on end at 11c - 8, just inside the history's right
    // edge at 11c. The 16 pixel gap above the detector pair holds its 12 pixel header.
    const int x = 3 * w / 4, bw = (int) c - 4;
    compressButton.setBounds (x, b + 20, bw, 15);
    expandButton.setBounds (x + bw, b + 20, bw, 15);
    downButton.setBounds (x, b + 35, bw, 15);
    upButton.setBounds (x + bw, b + 35, bw, 15);
    peakButton.setBounds (x, downButton.getBottom() + 16, bw, 15);
    rmsButton.setBounds (x + bw, downButton.getBottom() + 16, bw, 15);
}

void CompressorUI::paint (juce::Graphics& g)
{
    updateColours();
    const int w = getWidth(), h = getHeight();
    if (h < 300 || w < 300)
        return;
    const float c = (float) w / 12.0f;
    const float y = (float) responseButton.getY();
    g.setColour (findColour (10001));
    // The panel is tied to the response button, which sits at h - 44 in the full layout, so it
    // covers h - 68 down to the bottom edge and encloses both view buttons.
    g.fillRoundedRectangle (c / 3.0f, y - 24.0f, 2.0f * c / 3.0f, 68.0f, 4.0f);
    drawSectionHeader (g, "Views", { c / 3.0f, y - 20.0f, 2.0f * c / 3.0f, 15.0f });

    const auto view = getView();
    const juce::String name = view == View::input ? "Input" : view == View::response ? "Response" : "";
    {
        juce::Graphics::ScopedSaveState state (g);
        // A quarter turn about (11.5, h - 11.5) makes the view's name read upwards, beginning
        // about 14 pixels above the bottom. The saved state ends with this block, so the headers
        // below are drawn unrotated.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 11.5f, (float) h - 11.5f));
        g.setColour (findColour (10006).withAlpha (0.5f));
        g.setFont (headerFont (15.0f));
        g.drawText (name, juce::Rectangle<float> (14.0f, (float) h - 19.0f, 68.0f, 15.0f), juce::Justification::centredLeft);
    }

    // Headers follow the visibility of the control they sit on, so no test of the view is needed.
    // A factor of 2 stretches one over a pair of buttons of equal width.
    auto header = [&g] (const juce::String& text, const juce::Component& over, int widthFactor)
    {
        if (over.isVisible())
            drawSectionHeader (g, text, { (float) over.getX(), (float) over.getY() - 12.0f, (float) (over.getWidth() * widthFactor), 12.0f });
    };
    header ("Mode", compressButton, 2);
    header ("Trigger", triggerBox, 1);
    header ("Input Filter", detectorEqGraph, 1);
    header ("Stereo", stereoButton, 1);
    header ("Detector", peakButton, 2);

    if (midByMidButton.isVisible())
    {
        g.setColour (findColour (10006));
        g.setFont (headerFont (10.0f));
        // Shifting the bounds left by one button width lands in the empty third of the row.
        for (auto [label, button] : { std::pair<const char*, juce::Component*> { "M by", &midByMidButton }, { "S by", &sideByMidButton } })
            g.drawText (label, button->getBounds().translated (-button->getWidth(), 0), juce::Justification::centred);
    }
}
