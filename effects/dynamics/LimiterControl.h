#pragma once

#include "ui/SyncRepaintComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

class SimpleLimiter;

// The narrow strip that operates a processor's own output limiter: an enable
// button, a threshold bar with the gain reduction drawn into it, attack and
// release knobs in milliseconds. It works on the limiter directly.
//
// Only the user's own changes write the limiter: showing its settings (at a
// refresh or when a state was read) never does, so opening an editor leaves
// a restored limiter exactly as it was stored.
class LimiterControl : public SyncRepaintComponent,
                       public juce::ChangeListener
{
public:
    explicit LimiterControl (SimpleLimiter& limiterToControl);
    ~LimiterControl() override;

    // Shows the limiter's settings (only while on screen).
    void refresh();
    // Shows the settings whatever the screen says.
    void showLimiterSettings();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::DrawableButton& getEnableButton() { return enableButton; }
    juce::Slider& getThresholdSlider() { return thresholdSlider; }
    juce::Slider& getAttackKnob() { return attackKnob; }
    juce::Slider& getReleaseKnob() { return releaseKnob; }

    // The rate that converts milliseconds to the limiter's sample counts.
    float getWorkingRate() const;
    // How far the bar's reduction reaches: 0 without reduction, 1 at 24 dB.
    static float reductionDepth (float gain);

private:
    SimpleLimiter& limiter;
    juce::DrawableButton enableButton { "enable", juce::DrawableButton::ImageFitted };
    juce::Slider thresholdSlider { juce::Slider::LinearBarVertical, juce::Slider::NoTextBox };
    juce::Slider attackKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Slider releaseKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterControl)
};
