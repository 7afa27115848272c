#pragma once

#include "ui/ColorShiftingComponent.h"

// A small panel of three sliders (hue, saturation, brightness) that re-seeds
// the look and feel's colour scheme while they move. It lives on the heap as
// a child of the frame and deletes itself once the keyboard focus has left it
// and everything inside it; a press on the panel itself never counts as
// leaving, even where the window loses the focus while the pointer is held.
class ColorShifter : public ColorShiftingComponent,
                     public juce::Slider::Listener,
                     public juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    explicit ColorShifter (juce::Colour seed);
    ~ColorShifter() override;

    // Builds the seed from the three sliders, gives it to the look and feel
    // and tells the whole window its colours changed.
    void applyColour();
    juce::Colour getCurrentColour() const { return colour; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void timerCallback() override;

private:
    juce::Slider hueSlider, saturationSlider, brightnessSlider;
    juce::Colour colour { juce::Colours::black };
    // When a press on the panel or a child ended (milliseconds counter).
    juce::uint32 lastRelease = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
