#pragma once

#include "effects/time/IR_Histogram.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class ConvolutionProcessor;

// The convolution engine's own small panel, shown to staff inside the
// reverb's editor: a load button, a knob per parameter of the engine ("Mix")
// and the impulse display. Impulses are loaded through the reverb's editor,
// so the button and the engine's change messages do nothing here.
class FIRImpulseFilterUI : public ColorShiftingComponent,
                           public juce::Button::Listener,
                           public juce::ChangeListener
{
public:
    explicit FIRImpulseFilterUI (ConvolutionProcessor& processor);
    ~FIRImpulseFilterUI() override;

    juce::DrawableButton& getLoadButton() { return loadButton; }
    IR_Histogram& getHistogram() { return histogram; }
    int getNumKnobs() const { return knobs.size(); }
    QL_Slider* getKnob (int index) const { return knobs[index]; }

    void buttonClicked (juce::Button*) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    ConvolutionProcessor& processor;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    IR_Histogram histogram;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FIRImpulseFilterUI)
};
