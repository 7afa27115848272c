#pragma once

#include "ui/BeatTimer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/KnobLayer.h"
#include "ui/NameAndValueLabel.h"
#include "ui/ParamLinkableComponent.h"
#include "ui/SharedKnobPoll.h"

#include <array>
#include <functional>
#include <memory>

class MidiParam;
class ObjectWithParamArray;
class SharedKnobCache;

// The knob of every editor, bound to one MidiParam it never owns. It holds no
// value of its own: it draws the parameter's value and turns mouse gestures
// into parameter changes inside host gestures. Changes from elsewhere (host,
// MIDI, other threads) arrive as the parameter's change messages and repaint
// it. Its caption shows the name, and the value for a moment when it changes.
class QL_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  private BeatTimer,
                  private SharedKnobPoll::Client,
                  public juce::Label::Listener,
                  private juce::AsyncUpdater
{
public:
    explicit QL_Slider (MidiParam* parameter);
    ~QL_Slider() override;

    // Binds another parameter (or none); with `rename` the knob takes its name.
    void setParameter (MidiParam* newParameter, bool rename);
    MidiParam* getParameter() const;
    void setSliderName (const juce::String& name);
    void updateNameLabel();
    void refreshFromParameter();
    void hideNameLabel();

    // An on/off parameter on a 0..1 range: a click toggles it, no drag.
    bool isSwitch() const;

    // A round knob this wide or high, or smaller, draws no body (only the
    // overlays) and no caption.
    static constexpr int tinyKnobSide = 25;

    // The value as the caption shows it ("1/4 dot", "1.5 s", "0.50 %").
    juce::String getValueText() const;

    NameAndValueLabel& getLabel() { return label; }

    // Whose parameters the "Parameter" submenu offers to re-link to.
    ObjectWithParamArray* parameterOwner = nullptr;
    // 7 rotary knob, 1 vertical fader, anything else a linear control.
    int style = 7;
    bool forceRotary = false;
    bool textOnly = false;
    bool showNameLabel = true;
    bool captionFromParameter = false;
    bool reversed = false;

    // The menu actions; the knob's menus call them with the chosen item.
    void handleParameterMenuResult (int result);
    void handleStepMenuResult (int result);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void focusLost (FocusChangeType cause) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label* label, juce::TextEditor& editor) override;

    // The rotary knob's travel, clockwise from straight up.
    static constexpr float startAngle = -0.75f * juce::MathConstants<float>::pi;
    static constexpr float endAngle = 0.75f * juce::MathConstants<float>::pi;

    // Recent modulation of the parameter, sampled by the timer: a ring of the
    // newest offsets while it moves, then a frozen copy that fades out.
    struct ModulationTrail
    {
        static constexpr int size = 48;
        std::array<float, size> upper {}, lower {};
        int count = 0;
        std::array<float, size> frozenUpper {}, frozenLower {};
        int frozenCount = 0;
        float fade = 0.0f;
    };
    const ModulationTrail& getModulationTrail() const { return modulationTrail; }

    // How often the modulation is sampled: the full rate while the knob moves
    // or fades, a slower look-out once it has been still for a while.
    // The slow look-out is the shared tick of all still knobs.
    static constexpr int pollMs = 33, slowPollMs = SharedKnobPoll::intervalMs, quietTicksBeforeSlowPoll = 30;
    int getPollInterval() const;

    // The rotary knob's artwork layers (track, body, highlight, pointer) as last rendered.
    const std::array<KnobLayer, 4>& getKnobLayers() const { return layers; }
    // The angle step (0-127) of a normalised value.
    static int getAngleStep (float value);

private:
    void timerCallback() override;
    void slowPoll() override;
    // Samples the modulation once; true while the knob has something moving.
    bool pollModulation();
    void handleAsyncUpdate() override;
    bool acceptsGestures() const;
    void beginGesture();
    void endGestureIfOpen();
    void dragTo (const juce::MouseEvent& e);
    void showParameterMenu();
    void showStepMenu();
    void openModLinkViewer();

    // Drawing. Each look draws the whole knob; the overlay goes on top.
    void drawSwitch (juce::Graphics& g);
    void drawLinear (juce::Graphics& g);
    void drawBar (juce::Graphics& g, int length, int thickness);
    void drawKnob (juce::Graphics& g);
    void drawLinkOverlay (juce::Graphics& g, bool hover);
    void renderLayer (int layerIndex, juce::Rectangle<float> box, float angle);
    void loadKnobLayers();
    const juce::Image& getTintedBody (int step, int width, int height);
    void markLayersDirty (bool all);
    void drawTrail (juce::Graphics& g, float position, float alphaScale,
                    const std::function<void (juce::Graphics&, float from, float to)>& drawSpan) const;
    juce::Colour getModulationColour() const;

    std::shared_ptr<SharedKnobCache> knobCache;
    std::array<KnobLayer, 4> layers;
    juce::Path valueArc;
    float valueArcAngle = -1.0f;
    juce::Rectangle<float> valueArcBox;
    ModulationTrail modulationTrail;
    int quietTicks = 0;
    juce::Point<int> lastScreenPosition;
    juce::WeakReference<MidiParam> parameter;
    float dragStartValue = 0.0f;
    bool gestureOpen = false; // one host gesture per press, ended exactly once
    juce::Point<float> mouseDownScreenPosition;
    NameAndValueLabel label { this, "name" };
    juce::Colour deepShadeColour, shadeColour, baseColour;
    // The knob colour the layers were last loaded for; baseColour may differ
    // from it by the hover brightening, which must not reload the artwork.
    juce::Colour loadedColour;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QL_Slider)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_Slider)
};
