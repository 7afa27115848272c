#pragma once

#include "ui/ColorShiftingComponent.h"

class MidiParam;

// The knob of every editor, bound to one MidiParam it never owns. It holds no
// value of its own: it draws the parameter's value and turns mouse drags into
// parameter changes inside a gesture. Changes from elsewhere (host, MIDI,
// other threads) arrive as the parameter's change messages and repaint it.
class QL_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  private juce::AsyncUpdater
{
public:
    explicit QL_Slider (MidiParam* parameter);
    ~QL_Slider() override;

    // Binds another parameter (or none); with `rename` the knob takes its name.
    void setParameter (MidiParam* newParameter, bool rename);
    MidiParam* getParameter() const;
    void setSliderName (const juce::String& name);
    void refreshFromParameter();

    // 7 rotary knob, 1 vertical fader, anything else a horizontal bar.
    int style = 7;
    bool forceRotary = false;
    bool reversed = false;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void enablementChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The rotary knob's travel, clockwise from straight up.
    static constexpr float startAngle = -0.75f * juce::MathConstants<float>::pi;
    static constexpr float endAngle = 0.75f * juce::MathConstants<float>::pi;

private:
    void handleAsyncUpdate() override;
    bool acceptsGestures() const;
    void dragTo (const juce::MouseEvent& e);

    juce::WeakReference<MidiParam> parameter;
    float dragStartValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_Slider)
};
