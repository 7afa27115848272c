/*
 * Builds the synth's editor out of the processor's parameters, groups the controls into panels and
 * decides from the toggle buttons where the panels go. The constructor makes the controls first,
 * then the containers that only refer to them, and finally sets its own size, which runs the first
 * layout. A click on a panel button passes through handlePanelButton to updateLayout, which slides
 * panels with the desktop's shared animator; a resize uses the same layout but snaps the panels
 * that are at rest. Processor changes are merged into one asynchronous refresh that re-reads state
 * and lays out again. The animator's change messages lead to hiding whatever has faded out.
 */
#include "editors/KovaUI.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include "editors/EffectsRack.h"
#include "editors/MPE_NoteDisplay.h"
#include "editors/ModWheel.h"
#include "editors/PitchWheel.h"
#include "editors/SynthDebugUI.h"
#include "editors/SynthOscScope.h"
#include "editors/WavetableVoiceEditor.h"
#include "editors/XYSynthPad.h"
#include "services/MySharedData.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/QL_Synthesiser.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/FilterGraph.h"
#include "ui/ModRow.h"
#include "ui/PanelHeader.h"
#include "ui/QL_MidiKeyboardComponent.h"
#include "ui/QL_Slider.h"
#include "ui/Screen.h"
#include "ui/StyleSheet.h"

// Empty until something assigns it. The constructor reads it once, so a maker set later affects
// only editors created after that.
KovaUI::BrowserMaker KovaUI::searchLayoutMaker;

namespace
{
// The order here is the order on screen, left to right. The entries are parameter indices, which
// getKnob turns into sliders.
constexpr int filterPanelKnobs[] = { KovaAP::filterMix, KovaAP::filterFreq, KovaAP::filterRes, KovaAP::filterGain, KovaAP::filterSlope };
// Seven entries, the number FilterContainer::resized divides the width by. An eighth would run
// past the panel's right edge.
constexpr int unisonPanelKnobs[] = { KovaAP::unisonDepth, KovaAP::unisonDetune, KovaAP::unisonCurve, KovaAP::unisonClarity,
                                     KovaAP::unisonSpread, KovaAP::unisonFocus, KovaAP::unisonDrift };

// Ties a parameter index to the short text its knob shows in place of the parameter's own name. A
// parameter without an entry is left alone.
struct Caption
{
    int parameter;
    const char* text;
};
// "Slide" keeps its parameter's own name.
constexpr Caption captions[] = {
    { KovaAP::filterMix, "Mix" }, { KovaAP::filterFreq, "Freq" }, { KovaAP::filterRes, "Res" },
    { KovaAP::filterGain, "Drive" }, { KovaAP::filterSlope, "Slope" }, { KovaAP::unisonDepth, "Voices" },
    { KovaAP::unisonDetune, "Detune" }, { KovaAP::unisonCurve, "Curve" }, { KovaAP::unisonClarity, "Clarity" },
    { KovaAP::unisonSpread, "Spread" }, { KovaAP::unisonFocus, "Focus" }, { KovaAP::unisonDrift, "Drift" },
    { KovaAP::pitchBendAmount, "Bend" },
};

// The filter modes whose second knob is the gain: low shelf, high shelf, peak.
bool isGainMode (int mode) { return mode == 5 || mode == 6 || mode == 7; }

// Each value is truncated on its own, so a right or bottom edge can land a pixel short: x 1.6 with
// width 1.6 gives 1 + 1 = 2, not 3.
juce::Rectangle<int> rect (double x, double y, double w, double h)
{
    return { (int) x, (int) y, (int) w, (int) h };
}

// A container of children the editor owns: it takes no clicks itself.
class PanelBase : public juce::Component
{
public:
    // A click on a gap between children falls through to whatever lies behind the panel, while the
    // children still receive theirs.
    PanelBase() { setInterceptsMouseClicks (false, true); }

protected:
    void paintHeader (juce::Graphics& g, const juce::String& title, juce::Rectangle<float> area)
    {
        drawPanelHeader (g, *this, title, area, false);
    }
};

// A side panel: one view under a 10-pixel header.
class TitledPanel : public PanelBase
{
public:
    // Keeps a reference to the view and does not own it, so the view must exist for as long as the
    // panel is laid out.
    TitledPanel (const juce::String& titleToShow, juce::Component& viewToShow) : title (titleToShow), view (viewToShow)
    {
        setName (title);
        addAndMakeVisible (view);
    }

    // The limit keeps the view's top edge inside a panel shorter than the header: at height 4 it
    // trims 4 and leaves an empty view instead of starting at 10.
    void resized() override { view.setBounds (getLocalBounds().withTrimmedTop (juce::jmin (10, getHeight()))); }
    void paint (juce::Graphics& g) override { paintHeader (g, title, { 0.0f, 0.0f, (float) getWidth(), 10.0f }); }

private:
    const juce::String title;
    juce::Component& view;
};
} // namespace

//==============================================================================
class KovaUI::EffectsContainer : public TitledPanel
{
public:
    explicit EffectsContainer (juce::Component& rack) : TitledPanel ("Effects", rack) {}
};

class KovaUI::OscillatorContainer : public TitledPanel
{
public:
    explicit OscillatorContainer (juce::Component& voiceEditor) : TitledPanel ("Oscillators", voiceEditor) {}
};

// Lays the wheels on the left, the keys in the middle, and the poly button with two knobs under it
// on the right. Either knob may be null, because getKnob returns null for a parameter without a
// slider; the other children are required.
class KovaUI::KeyboardContainer : public PanelBase
{
public:
    KeyboardContainer (juce::Component& keyboardToShow, juce::Component& pitch, juce::Component& mod,
                       juce::Button& polyToShow, juce::Component& notes, QL_Slider* bend, QL_Slider* slide)
        : keyboard (keyboardToShow), pitchWheel (pitch), modWheel (mod), poly (polyToShow), noteDisplay (notes),
          bendKnob (bend), slideKnob (slide)
    {
        setName ("Keyboard");
        // The cast is needed because the braced list must have a single element type, and poly is
        // held as a Button while the rest are Components.
        for (auto* child : { &keyboard, &pitchWheel, &modWheel, static_cast<juce::Component*> (&poly), &noteDisplay })
            addAndMakeVisible (child);
        for (auto* knob : { bendKnob, slideKnob })
            if (knob != nullptr)
                addAndMakeVisible (knob);
    }

    void resized() override;

private:
    juce::Component& keyboard;
    juce::Component& pitchWheel;
    juce::Component& modWheel;
    juce::Button& poly;
    juce::Component& noteDisplay;
    QL_Slider* bendKnob;
    QL_Slider* slideKnob;
};

// Stacks the graph and meter above two rows of knobs. The rows are laid out by position in their
// lists, and paint later draws its backgrounds from the bounds that resized gave the knobs.
class KovaUI::FilterContainer : public PanelBase
{
public:
    FilterContainer (juce::Component& graphToShow, juce::Component& meterToShow, std::vector<QL_Slider*> firstRow,
                     std::vector<QL_Slider*> secondRow)
        : graph (graphToShow), meter (meterToShow), rows { std::move (firstRow), std::move (secondRow) }
    {
        setName ("Filter");
        addAndMakeVisible (graph);
        addAndMakeVisible (meter);
        for (auto& row : rows)
            for (auto* knob : row)
                if (knob != nullptr)
                    addAndMakeVisible (knob);
    }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::Component& graph;
    juce::Component& meter;
    // Row 0 is the filter row and row 1 the unison row, matching the titles in paint. A null entry
    // keeps its slot, so it leaves a gap and does not shift its neighbours.
    std::array<std::vector<QL_Slider*>, 2> rows;
};

void KovaUI::KeyboardContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    pitchWheel.setBounds (0, 6, 30, h - 6);
    modWheel.setBounds (30, 6, 30, h - 6);
    poly.setBounds (w - 60, 6, 60, 20);
    // The two knobs share the 60 pixels under the poly button, starting at y = 6 + 20 = 26 and
    // running to the bottom.
    const int y = poly.getBottom();
    if (bendKnob != nullptr)
        bendKnob->setBounds (w - 60, y, 30, h - y);
    if (slideKnob != nullptr)
        slideKnob->setBounds (w - 30, y, 30, h - y);
    // 66 is the two 30-pixel wheels plus a gap of 6, and 132 is that margin on both sides. At
    // width 1078 the keys run from 66 to 1012, and the right column starts at 1018.
    keyboard.setBounds (66, 6, w - 132, h - 6);
    noteDisplay.setBounds (keyboard.getBounds());
    // The display covers exactly the same area as the keys, so it has to stay above them to be
    // seen. The false keeps it from taking keyboard focus.
    noteDisplay.toFront (false);
}

void KovaUI::FilterContainer::resized()
{
    const double w = getWidth(), h = getHeight();
    // The graph takes 60% of the height left after 16 pixels. The knob size s fits seven knobs
    // with six gaps of 6 and a margin of 6 at each end, 48 in all: at width 468, s is 60 and 7 *
    // 60 + 48 = 468.
    const double a = (h - 16.0) * 0.6, s = (w - 48.0) / 7.0;
    graph.setBounds (rect (0, 0, w - 52, a));
    meter.setBounds (rect (w - 46, 0, 40, a));
    // The second row starts 26 pixels below the first row's knobs. paint uses 5 of them under the
    // first row and 15 above the second for its header, which leaves 6 between the two
    // backgrounds. Change these offsets together with those in paint.
    const double rowY[] = { a + 22.0, a + s + 48.0 };
    // k advances over null entries too, so each knob's place depends only on its index in the row.
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < rows[r].size(); ++k)
            if (auto* knob = rows[r][k])
                knob->setBounds (rect (6.0 + (double) k * (s + 6.0), rowY[r], s, s));
}

void KovaUI::FilterContainer::paint (juce::Graphics& g)
{
    const char* titles[] = { "Filter", "Unison" };
    for (size_t r = 0; r < rows.size(); ++r)
    {
        QL_Slider* first = nullptr;
        QL_Slider* last = nullptr;
        for (auto* knob : rows[r])
            if (knob != nullptr)
            {
                // The first knob found is kept while the last one is overwritten on each pass, so
                // nulls at either end of a row do not count.
                first = first != nullptr ? first : knob;
                last = knob;
            }
        // A row without a single knob gets neither background nor title, and there would be no
        // bounds to measure.
        if (first == nullptr)
            continue;
        // Spans from the first knob's top left to the last knob's bottom right, which relies on
        // resized placing a row left to right on one line. The extra 15 pixels on top hold the
        // 12-pixel header.
        const auto area = juce::Rectangle<int>::leftTopRightBottom (first->getX() - 5, first->getY() - 15,
                                                                    last->getRight() + 5, last->getBottom() + 5).toFloat();
        g.setColour (findColour (10001).withAlpha (0.7f));
        g.fillRoundedRectangle (area, 4.0f);
        paintHeader (g, titles[r], area.withHeight (12.0f));
    }
}

//==============================================================================
KovaUI::KovaUI (KovaAP& processorToShow)
    : processor (processorToShow), keptSharedData (sharedData)
{
    setName ("KovaUI");
    oscilloscope = std::make_unique<SynthOscScope> (processor);
    // The editor takes ownership of the raw pointer the maker returns. Whether there is no maker
    // or the maker returns null, the plain component below stands in, so later code can
    // dereference browser without a check.
    browser.reset (searchLayoutMaker ? searchLayoutMaker (processor) : nullptr);
    if (browser == nullptr)
        browser = std::make_unique<juce::Component>();
    pad = std::make_unique<XYSynthPad> (processor.keyboardState);
    polyButton.setClickingTogglesState (true);
    polyButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // Only the starting filter: timerCallback points the graph at the current voice's filter once
    // there is a voice.
    filterGraph = std::make_unique<FilterGraph> (&processor.getFilterProcessor());
    // It shows a filter's response but moves the synth's own knobs.
    filterGraph->setProcessor (&processor, KovaAP::filterFreq, KovaAP::filterRes);
    keyboard = std::make_unique<QL_MidiKeyboardComponent> (processor.keyboardState, QL_MidiKeyboardComponent::horizontalKeyboard);
    pitchWheel = std::make_unique<PitchWheel> ("Pitch Bend", &processor.parameter (KovaAP::pitchBend), &processor.getSynthesiser(),
                                               &processor.getEditorMidiInbox());
    modWheel = std::make_unique<ModWheel> ("Mod Wheel", &processor.parameter (KovaAP::modWheel));
    pitchWheel->parameterOwner = &processor;
    modWheel->parameterOwner = &processor;
    effectsRack = std::make_unique<EffectsRack> (processor.getEffectsHost());
    effectsPanel = std::make_unique<EffectsContainer> (*effectsRack);
    noteDisplay = std::make_unique<MPE_NoteDisplay> (processor.getInstrument(), *keyboard);
    outputMeter = std::make_unique<AudioLevelIndicator> (&processor.outNode, juce::String());

    // A parameter that does not exist still adds a null entry. Skipping it would shift the later
    // knobs, and getKnob relies on the array index being the parameter index.
    for (int i = 0; i < processor.getNumParams(); ++i)
        knobs.add (processor.getExistingParam (i) != nullptr ? new QL_Slider (processor.getExistingParam (i)) : nullptr);

    // Has to come after the loop above: before it, getKnob returns null and the panels would be
    // built without their knobs.
    keyboardPanel = std::make_unique<KeyboardContainer> (*keyboard, *pitchWheel, *modWheel, polyButton, *noteDisplay,
                                                         getKnob (KovaAP::pitchBendAmount), getKnob (KovaAP::portamentoSpeed));
    std::vector<QL_Slider*> filterRow, unisonRow;
    for (int index : filterPanelKnobs)
        filterRow.push_back (getKnob (index));
    for (int index : unisonPanelKnobs)
        unisonRow.push_back (getKnob (index));
    filterPanel = std::make_unique<FilterContainer> (*filterGraph, *outputMeter, filterRow, unisonRow);
    voiceEditor = std::make_unique<WavetableVoiceEditor> (processor);
    oscillatorPanel = std::make_unique<OscillatorContainer> (*voiceEditor);
    modRow = std::make_unique<ModRow> (&processor);

    // The panel buttons' icons come from the look and feel.
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // Listed in the order of the PanelButton enum, since the loop below uses the same k for the
    // text, the icon and the click handler.
    const std::pair<const char*, const char*> buttonTexts[] = {
        { "All", "Show all panels" }, { "Keys", "Show keyboard" }, { "Controls", "Show controls" },
        { "Browse", "Browse presets" }, { "Mods", "Show modulators" }, { "Empty", "Hide panels" },
    };
    juce::Path emptyIcon;
    emptyIcon.addRectangle (1.0f, 1.0f, 18.0f, 18.0f);
    // Without a StyleSheet as the default look and feel, the first five paths stay empty; the
    // buttons still work and only their icons are blank.
    juce::Path iconPaths[numPanelButtons];
    if (style != nullptr)
    {
        const juce::DrawablePath* icons[] = { &style->panelsIcon, &style->keysIcon, &style->controlsIcon,
                                              &style->listIcon, &style->envelopeIcon };
        // Covers indices 0 to 4. The last button, emptyButton, gets the stroked rectangle instead,
        // which needs no style.
        for (int k = 0; k < emptyButton; ++k)
            iconPaths[k] = icons[k]->getPath();
    }
    // An outline, drawn by the images' fill as a thin frame.
    juce::PathStrokeType (1.0f).createStrokedPath (iconPaths[emptyButton], emptyIcon);
    for (int k = 0; k < numPanelButtons; ++k)
    {
        auto* normal = iconDrawables.add (new juce::DrawablePath());
        normal->setPath (iconPaths[k]);
        normal->setFill (findColour (10006).withAlpha (0.6f));
        normal->setStrokeType (juce::PathStrokeType (1.1f));
        normal->setStrokeFill (juce::Colours::transparentBlack);
        auto* on = iconDrawables.add (new juce::DrawablePath());
        on->setPath (iconPaths[k]);
        on->setFill (findColour (10005));
        on->setStrokeType (juce::PathStrokeType (1.2f));
        on->setStrokeFill (juce::Colours::transparentBlack);

        auto button = std::make_unique<juce::DrawableButton> (buttonTexts[k].first, juce::DrawableButton::ImageFitted);
        // The fifth image is the one shown while the button is toggled on; the null ones fall back
        // to the normal image. DrawableButton makes its own copies, so changing a drawable later
        // has no effect until setImages is called again.
        button->setImages (normal, nullptr, nullptr, nullptr, on);
        button->setClickingTogglesState (true);
        button->setTooltip (buttonTexts[k].second);
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        // Starts with everything on except Empty, which agrees with All being lit. No notification
        // is sent, so onClick does not run a layout while the editor is half built.
        button->setToggleState (k != emptyButton, juce::dontSendNotification);
        // k is captured by value, because the loop variable is gone by the time a click arrives.
        button->onClick = [this, k] { handlePanelButton (k); };
        panelButtons[(size_t) k] = std::move (button);
    }

    browser->setAlpha (0.9f);
    browser->setColour (10034, browser->findColour (10034).withAlpha (0.75f));
    addChildComponent (*browser);
    // Runs after the panels have adopted their knobs, because having no parent is what marks a
    // knob as unused.
    for (auto* knob : knobs)
        if (knob != nullptr && knob->getParentComponent() == nullptr)
            addChildComponent (knob); // a knob no panel shows stays out of sight
    addAndMakeVisible (*oscilloscope);
    addChildComponent (*pad);
    filterPanel->addAndMakeVisible (*outputMeter);
    modRow->setColourShift (-0.5f, 1.01f);
    addAndMakeVisible (*modRow);
    addAndMakeVisible (*keyboardPanel);
    addAndMakeVisible (*filterPanel);
    addAndMakeVisible (*oscillatorPanel);
    addAndMakeVisible (*effectsPanel);
    keyboard->setColour (juce::MidiKeyboardComponent::whiteNoteColourId, findColour (10006).withMultipliedBrightness (0.7f));
    polyButton.setToggleState (processor.poly, juce::dontSendNotification);
    polyButton.setTooltip ("Mono/Poly\nPoly mode uses multiple voices, mono is just one");
    // Added hidden; resized decides from the shared debug flag whether it shows.
    addChildComponent (debugButton);
    debugButton.setTooltip ("Wave");
    debugButton.setColour (10020, juce::Colour (0xffffa500));
    debugButton.onClick = [this] { openDebugPanel(); };
    for (auto& button : panelButtons)
        addAndMakeVisible (*button);
    // The oscilloscope behind them repaints the whole editor at every frame
    // while sound plays: each panel keeps its picture and redraws only what
    // changed inside it.
    for (auto* panel : getPanels())
        if (panel != pad.get())
            panel->setBufferedToImage (true);
    // The note display over the keyboard redraws 15 times a second while
    // notes play; the keys under it change only with the notes.
    keyboard->setBufferedToImage (true);

    for (const auto& caption : captions)
        if (auto* knob = getKnob (caption.parameter))
            knob->setSliderName (caption.text);

    // Passes on the chosen item's ID, not its position in the list. With nothing selected the
    // index is -1 and the mode becomes 0.
    filterGraph->getModeBox().onChange = [this]
    {
        auto& box = filterGraph->getModeBox();
        const int index = box.getSelectedIndex();
        filterModeChosen (index >= 0 && index < box.getNumItems() ? box.getItemId (index) : 0);
    };

    processor.addChangeListener (this);
    // This animator serves the whole desktop, so its messages also arrive for animations outside
    // this editor. hideFadedPanels therefore checks each panel's own state.
    juce::Desktop::getInstance().getAnimator().addChangeListener (this);
    startTimer (100);
    // Calls resized at once, so every child the layout touches must have been created above this
    // line.
    setSize (defaultWidth, defaultHeight);
    updateLayout (false);
    refreshFromProcessor();
}

KovaUI::~KovaUI()
{
    stopTimer();
    // Stop listening before cancelling the update: a change message arriving between the two could
    // otherwise queue a new one.
    processor.removeChangeListener (this);
    cancelPendingUpdate();
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.removeChangeListener (this);
    // The false leaves each panel where it is instead of jumping it to its target. The listener is
    // already removed, so ending these animations does not call back into the editor.
    for (auto* panel : getPanels())
        animator.cancelAnimation (panel, false);
}

// Null means either an index out of range or a parameter without a slider, so callers check the
// result.
QL_Slider* KovaUI::getKnob (int parameterIndex) const
{
    return parameterIndex >= 0 && parameterIndex < knobs.size() ? knobs[parameterIndex] : nullptr;
}

juce::Component& KovaUI::getEffectsPanel() const    { return *effectsPanel; }
juce::Component& KovaUI::getOscillatorPanel() const { return *oscillatorPanel; }
juce::Component& KovaUI::getKeyboardPanel() const   { return *keyboardPanel; }
juce::Component& KovaUI::getFilterPanel() const     { return *filterPanel; }

//==============================================================================
void KovaUI::handlePanelButton (int index)
{
    auto toggle = [this] (int k) { return panelButtons[(size_t) k]->getToggleState(); };
    auto set = [this] (int k, bool on) { panelButtons[(size_t) k]->setToggleState (on, juce::dontSendNotification); };

    // All or Empty was just switched on: remember the four panel toggles, then force them all on
    // or all off. With Keys and Mods on, clicking All shows four panels, and clicking it again
    // returns to Keys and Mods.
    if ((index == allButton || index == emptyButton) && toggle (index))
    {
        for (int k = keysButton; k <= modsButton; ++k)
        {
            // Overwrites the earlier memory. Going from All straight to Empty saves four lit
            // toggles, so releasing Empty brings back all four panels, not the set from before
            // All.
            savedToggles[(size_t) k] = toggle (k);
            set (k, index == allButton);
        }
        set (index == allButton ? emptyButton : allButton, false);
    }
    else if (index == allButton || index == emptyButton)
    {
        // All or Empty was switched off again, so the remembered set returns. The saved values
        // start as true, so releasing All before anything was saved keeps the four panels on.
        for (int k = keysButton; k <= modsButton; ++k)
            set (k, savedToggles[(size_t) k]);
    }
    else if (index > allButton && index < emptyButton)
    {
        // A single panel changed by hand, so the arrangement no longer counts as All or Empty.
        // Neither lights up again by itself, even if the four toggles end up alike.
        set (allButton, false);
        set (emptyButton, false);
    }
    updateLayout (true);
}

void KovaUI::slideIn (juce::Component& panel, juce::Rectangle<int> target, juce::Point<int> from, float alpha)
{
    // Needed before animating, because hideFadedPanels may have hidden the panel after an earlier
    // slide out.
    panel.setVisible (true);
    // Only a panel that is practically invisible jumps to its starting point. One caught halfway
    // through fading out, say at alpha 0.6, turns round from where it is.
    if (panel.getAlpha() < 0.1f)
        panel.setTopLeftPosition (from);
    juce::Desktop::getInstance().getAnimator().animateComponent (&panel, target, alpha, animationMs, false, 1.0, 0.5);
}

// Moves and fades but does not hide: the panel stays visible at alpha 0 until hideFadedPanels runs
// on the animator's change message.
void KovaUI::slideOut (juce::Component& panel, juce::Rectangle<int> target)
{
    juce::Desktop::getInstance().getAnimator().animateComponent (&panel, target, 0.0f, animationMs, false, 1.0, 0.5);
}

void KovaUI::updateLayout (bool animate)
{
    const double W = getWidth(), H = getHeight();
    // Leaves before recording anything, so the first layout with a real size still treats every
    // panel as changed.
    if (W <= 0 || H <= 0)
        return;
    auto toggle = [this] (int k) { return panelButtons[(size_t) k]->getToggleState(); };
    const bool keys = toggle (keysButton), controls = toggle (controlsButton);
    const bool browse = toggle (browseButton), mods = toggle (modsButton);
    // These comparisons must come before the laidOut fields are overwritten below. On the first
    // layout hasLaidOut is false and all three are true.
    const bool keysChanged = ! hasLaidOut || keys != laidOutKeys;
    const bool modsChanged = ! hasLaidOut || mods != laidOutMods;
    const bool controlsChanged = ! hasLaidOut || controls != laidOutControls;
    laidOutKeys = keys;
    laidOutMods = mods;
    laidOutControls = controls;
    laidOutBrowse = browse;
    hasLaidOut = true;
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const int w = (int) W, h = (int) H;

    // Measures.
    const double K = 0.8 * H, R = 0.24 * H - 10.0, T = 0.56 * H + 10.0;
    // Without the keyboard the row drops to the bottom edge: at H = 500 its top moves from 290 to
    // 390.
    const double M = keys ? T : H - R;
    // B is where the centre column ends, the top of whatever is shown below it. At H = 500 that is
    // 500 with neither, 400 with keys only, 390 with mods only and 290 with both.
    const double B = (! mods && ! keys) ? H : (keys && ! mods) ? 0.8 * H : (mods && ! keys) ? H - R : T;
    const double S = T - 13.0, Q = 0.3 * W - 6.0;

    // Keyboard panel.
    const auto keyboardShown = rect (0, K, W, H - K);
    if (animate)
    {
        if (keysChanged)
        {
            if (keys)
                slideIn (*keyboardPanel, keyboardShown, { 0, h }, 1.0f);
            else
                slideOut (*keyboardPanel, rect (0, H, W, H - K));
        }
    }
    else if (! animator.isAnimating (keyboardPanel.get()))
    {
        // Reached only when the panel is not being animated, so a resize in the middle of a slide
        // does not cut it short. A hidden keyboard is just parked below the bottom edge, with its
        // size and alpha untouched.
        if (keys)
            keyboardPanel->setBounds (keyboardShown);
        else
            keyboardPanel->setTopLeftPosition (0, h);
    }

    // Modulator row.
    const auto modsShown = rect (0, M, W, R);
    if (animate)
    {
        // The row's top depends on the keyboard, so a shown row also has to move when only the
        // keys change. It is then opaque, so slideIn glides it from its present place and ignores
        // the starting point.
        if (modsChanged || (mods && keysChanged))
        {
            if (mods)
                slideIn (*modRow, modsShown, { 0, h }, 1.0f);
            else
                slideOut (*modRow, rect (0, H, W, R));
        }
    }
    else if (! animator.isAnimating (modRow.get()))
    {
        if (mods)
            modRow->setBounds (modsShown);
        else
            modRow->setTopLeftPosition (0, h);
    }

    // Side panels.
    const auto oscillatorShown = rect (0, 0, Q, S);
    // Leaves 6 pixels on either side of the centre column. At W = 1000 the oscillators take 0 to
    // 294, the centre 300 to 700 and the effects 706 to 1000.
    const auto effectsShown = rect (0.7 * W + 6.0, 0, Q, S);
    if (animate)
    {
        if (controlsChanged || (controls && (keysChanged || modsChanged)))
        {
            if (controls)
            {
                slideIn (*oscillatorPanel, oscillatorShown, { (int) -Q, 0 }, 1.0f);
                slideIn (*effectsPanel, effectsShown, { w, 0 }, 1.0f);
            }
            else
            {
                slideOut (*oscillatorPanel, rect (-Q, 0, Q, S));
                slideOut (*effectsPanel, rect (W, 0, Q, S));
            }
        }
    }
    else
    {
        if (! animator.isAnimating (oscillatorPanel.get()))
        {
            if (controls)
                oscillatorPanel->setBounds (oscillatorShown);
            else
                oscillatorPanel->setTopLeftPosition ((int) -Q, 0);
        }
        if (! animator.isAnimating (effectsPanel.get()))
        {
            if (controls)
                effectsPanel->setBounds (effectsShown);
            else
                effectsPanel->setTopLeftPosition (w, 0);
        }
    }

    placeCentreColumn (animate, controls, browse, (int) B);

    // The pad fills what the panels leave when none is shown.
    auto padArea = rect (6, 6, W - 12, H - 12);
    // With the keyboard shown the pad ends 6 pixels above it: at H = 500 the height is 400 - 12 =
    // 388 from y = 6, so the bottom is 394. The lower limit of 0 covers very small editors.
    if (keys)
        padArea.setHeight (juce::jmax (0, (int) K - 12));
    // The keys toggle does not count here, so the pad can share the editor with the keyboard. Its
    // starting point is its own target, so it fades in on the spot, and it does so even when
    // animate is false.
    if (! mods && ! browse && ! controls)
        slideIn (*pad, padArea, padArea.getPosition(), 1.0f);
    else if (pad->isVisible())
        animator.animateComponent (pad.get(), padArea, 0.0f, animationMs, false, 1.0, 0.5);

    // Panel buttons, centred over the middle column.
    constexpr int n = numPanelButtons;
    // Buttons are 25 wide at a pitch of 27, so six take 6 * 27 - 2 = 160 pixels. At W = 1000 the
    // row runs from 420 to 580, centred on 500 whether or not the side panels are shown.
    for (int k = 0; k < n; ++k)
        panelButtons[(size_t) k]->setBounds ((int) (0.3 * W + (0.4 * W - (27.0 * n - 2.0)) / 2.0 + 27.0 * k), 3, 25, 25);
}

// The filter panel and the browser share this space and the browser wins. The filter needs
// controls on and browse off; the browser needs only browse, and takes the full width when
// controls is off.
void KovaUI::placeCentreColumn (bool animate, bool controls, bool browse, int bottom)
{
    const double W = getWidth();
    const double x = controls ? 0.3 * W : 0.0, width = controls ? 0.4 * W : W;
    // Starts 3 pixels below the panel buttons, which end at y = 28.
    const auto filterShown = rect (x, 31, width, bottom - 31);
    const auto browserShown = rect (x, 37, width, bottom - 37);
    // At full width the browser stays slightly see-through; between the side panels it is opaque.
    const float browserAlpha = width < W - 5.0 ? 1.0f : 0.9f;
    // Just above the editor's top edge: with bottom at 290 the height is 259, and y = -259 puts
    // the lower edge at 0.
    const auto filterAbove = filterShown.withY (-(bottom - 31));
    const auto browserAbove = browserShown.withY (-(bottom - 37));
    auto& animator = juce::Desktop::getInstance().getAnimator();

    const bool filterOut = ! controls || browse;
    const bool filterIn = ! browse && controls;
    if (animate)
    {
        if (filterOut)
            slideOut (*filterPanel, filterAbove);
        if (browse)
            slideIn (*browser, browserShown, browserAbove.getPosition(), browserAlpha);
        else
            slideOut (*browser, browserAbove);
        if (filterIn)
            slideIn (*filterPanel, filterShown, filterAbove.getPosition(), 1.0f);
        return;
    }

    auto moveOut = [&] (juce::Component& panel, juce::Rectangle<int> above)
    {
        if (animator.isAnimating (&panel))
            return;
        panel.setBounds (above);
        // Alpha 0 is what tells slideIn that the panel is away, so the next animated show starts
        // from above the edge. The check before it lets a running fade-out finish.
        panel.setAlpha (0.0f);
        panel.setVisible (false);
    };
    auto moveIn = [] (juce::Component& panel, juce::Rectangle<int> shown, float alpha)
    {
        panel.setVisible (true);
        panel.setBounds (shown);
        panel.setAlpha (alpha);
    };
    if (filterOut)
        moveOut (*filterPanel, filterAbove);
    if (browse)
        moveIn (*browser, browserShown, browserAlpha);
    else
        moveOut (*browser, browserAbove);
    if (filterIn)
        moveIn (*filterPanel, filterShown, 1.0f);
}

//==============================================================================
void KovaUI::refreshFromProcessor()
{
    // Off screen nothing is read, so the controls can lag behind the processor until a refresh
    // happens while the editor is showing.
    if (! isActiveOnScreen())
        return;
    polyButton.setToggleState (processor.poly, juce::dontSendNotification);
    // A knob follows its parameter's enablement when it paints: both are set.
    const std::pair<int, bool> enablement[] = { { KovaAP::pitchBendAmount, ! processor.mpe.load() },
                                                { KovaAP::portamentoSpeed, ! processor.poly } };
    for (const auto& [index, on] : enablement)
        if (auto* knob = getKnob (index))
        {
            processor.parameter (index).setEnabled (on);
            knob->setEnabled (on);
        }

    auto* voice = processor.getCurrentVoice();
    // With no current voice the mode counts as 1, which is not a gain mode, so the graph controls
    // the resonance.
    const int mode = voice != nullptr ? voice->getFilter().getFilterMode() : 1;
    // Both conditions are needed. In mode 7 with the gain parameter enabled, the graph's second
    // parameter is the gain; with it disabled, or in mode 1, it is the resonance.
    const bool gainAxis = processor.parameter (KovaAP::filterGain).isEnabled() && isGainMode (mode);
    filterGraph->setProcessor (&processor, KovaAP::filterFreq, gainAxis ? KovaAP::filterGain : KovaAP::filterRes);
    // Lays out without animation, and panels that are still sliding are mostly left to finish.
    resized();
    repaint();
}

void KovaUI::filterModeChosen (int modeId)
{
    // Must come before the refresh, which reads the mode back from the current voice to choose the
    // graph's second parameter.
    processor.setVoiceFilterType (modeId);
    refreshFromProcessor();
}

// Claims the poll from the processor for as long as this object lives; the destructor hands it
// back. As a member declared right after the processor reference, it starts before the editor's
// controls exist and ends after they are destroyed.
KovaUI::ProcessorPoll::ProcessorPoll (KovaAP& p) : processor (p)
{
    processor.editorTakesPoll();
    startTimer (KovaAP::pollMs);
}

KovaUI::ProcessorPoll::~ProcessorPoll()
{
    // Stops its own timer before returning the poll, so the two never run side by side.
    stopTimer();
    processor.editorReturnsPoll();
}

void KovaUI::ProcessorPoll::timerCallback()
{
    processor.pollMessageThreadState();
}

// Keeps the graph on the filter of the voice that is current now. The pointer comparison means the
// graph is only told when that filter differs, and with no current voice it keeps the last one.
void KovaUI::timerCallback()
{
    if (auto* voice = processor.getCurrentVoice())
        if (filterGraph->getFilterProcessor() != &voice->getFilter())
            filterGraph->setFilterProcessor (&voice->getFilter());
}

void KovaUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &juce::Desktop::getInstance().getAnimator())
    {
        hideFadedPanels();
        return;
    }
    // Several change messages that arrive before the message loop gets round to the update lead to
    // a single refresh.
    triggerAsyncUpdate();
}

void KovaUI::hideFadedPanels()
{
    // A panel faded out stays where it went but takes no clicks: the pad
    // would otherwise lie, unseen, over the browser and the filter.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // Alpha alone is not enough: a panel that has just begun to slide in is also at 0, but it is
    // animating and must stay visible.
    for (auto* panel : getPanels())
        if (panel->isVisible() && panel->getAlpha() <= 0.0f && ! animator.isAnimating (panel))
            panel->setVisible (false);
}

// One list serves the image buffering, the cancelling of animations in the destructor and the
// hiding of faded panels. A new sliding panel belongs here too, and the array size must grow with
// it.
std::array<juce::Component*, 7> KovaUI::getPanels() const
{
    return { keyboardPanel.get(), modRow.get(), oscillatorPanel.get(), effectsPanel.get(), filterPanel.get(), browser.get(), pad.get() };
}

void KovaUI::handleAsyncUpdate()
{
    refreshFromProcessor();
}

void KovaUI::resized()
{
    oscilloscope->setBounds (getLocalBounds());
    // Children lie in the order they were added, so the oscilloscope is pushed behind the others
    // each time to remain the backdrop.
    oscilloscope->toBack();
    updateLayout (false);
    debugButton.setBounds (10, 53, 60, 28);
    // The debug flag is read only here, so switching it takes effect at the next resize or
    // refresh. The null check covers running without shared data.
    debugButton.setVisible (sharedData != nullptr && sharedData->debugMode.load());
}

void KovaUI::openDebugPanel()
{
    // The screen deletes itself, and the panel with it, when it closes.
    new Screen (std::make_unique<SynthDebugUI> (processor), nullptr);
}

// Decides from the drag's description text alone: three fixed labels, something that looks like a
// Windows path, or a web address.
bool KovaUI::isInterestedInDragSource (const SourceDetails& details)
{
    const auto text = details.description.toString();
    if (text == "File Tree" || text == "sample" || text == "drum")
        return true;
    // Matches network paths that begin with a backslash, and drive paths such as C:\kick.wav,
    // where the second character is a colon. The length test comes before text[1] is read.
    if (text.startsWithChar ('\\') || (text.length() > 1 && text[1] == ':'))
        return true;
    return juce::URL::isProbablyAWebsiteURL (text);
}

void KovaUI::itemDropped (const SourceDetails&)
{
}
