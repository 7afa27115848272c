#pragma once

#include "editors/AutoModUI.h"
#include "ui/QL_IconComboBox.h"
#include "ui/QL_Slider.h"

class AudioMod;

// The audio-rate follower's editor: which signal it follows, a meter of that
// signal, the follower's knobs and shape, and the range its output spans.
class AudioModUI : public AutoModUI
{
public:
    explicit AudioModUI (AudioMod* follower);
    ~AudioModUI() override;

    // The attack/release balance ("Shape", -100..100) as a drawn peak: the
    // label strip on top steps through three presets, a drag sideways moves it.
    class ShapeControl : public juce::Component,
                         public juce::SettableTooltipClient
    {
    public:
        explicit ShapeControl (AudioMod& follower);

        // The preset nearest a Shape value: -100 "Punch", 0 "Smooth", 100 "Bloom".
        static int nearestPreset (float shape);
        static juce::String presetName (int preset);

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        AudioMod& follower;
        bool dragging = false;
        float dragStartValue = 0.0f;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShapeControl)
    };

    // The followed signal's level, from the bottom.
    class InputLevelMeter : public juce::Component,
                            public juce::SettableTooltipClient,
                            private juce::Timer
    {
    public:
        explicit InputLevelMeter (AudioMod& follower);
        ~InputLevelMeter() override;
        // The filled share of the height, 0..1.
        float getFill() const;
        void paint (juce::Graphics& g) override;

    private:
        void timerCallback() override { repaint(); }
        AudioMod& follower;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputLevelMeter)
    };

    // The span of the last output block, from a base line at the bottom
    // (unipolar) or the middle (bipolar).
    class OutputRangeIndicator : public juce::Component,
                                 public juce::SettableTooltipClient,
                                 private juce::Timer
    {
    public:
        explicit OutputRangeIndicator (AudioMod& follower);
        ~OutputRangeIndicator() override;
        // The filled span (top, bottom) and the base line, in pixels.
        struct Bar { float top, bottom, base; };
        Bar getBar() const;
        void paint (juce::Graphics& g) override;

    private:
        void timerCallback() override { repaint(); }
        AudioMod& follower;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputRangeIndicator)
    };

    void paint (juce::Graphics& g) override;
    void resized() override;

    QL_IconComboBox& getSourceSelector() { return sourceSelector; }
    ShapeControl& getShapeControl() { return shapeControl; }
    InputLevelMeter& getInputMeter() { return inputMeter; }
    OutputRangeIndicator& getOutputIndicator() { return outputIndicator; }
    // Depth, Range, Skew, Time, Step, Log Mode.
    QL_Slider& getKnob (int index) { return *knobs[index]; }

private:
    void fillSourceSelector();

    AudioMod* follower;
    juce::OwnedArray<QL_Slider> knobs;
    ShapeControl shapeControl;
    QL_IconComboBox sourceSelector { "Source" };
    InputLevelMeter inputMeter;
    OutputRangeIndicator outputIndicator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioModUI)
};
