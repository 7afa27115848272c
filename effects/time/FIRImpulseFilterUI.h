#pragma once

#include <functional>
#include <memory>

#include "effects/time/IR_Histogram.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class ConvolutionProcessor;

// The convolution engine's own small panel: a button that loads an impulse
// file, a knob per parameter of the engine ("Mix") and the loaded impulse.
class FIRImpulseFilterUI : public ColorShiftingComponent,
                           public juce::Button::Listener,
                           public juce::ChangeListener
{
public:
    explicit FIRImpulseFilterUI (ConvolutionProcessor& processor);
    ~FIRImpulseFilterUI() override;

    // Opens a file dialog and hands its answer (the empty file when it was
    // dismissed) to the callback; tests put their own in its place.
    using ChooserLauncher = std::function<void (std::function<void (const juce::File&)>)>;
    void setChooserLauncher (ChooserLauncher launcher) { launchChooser = std::move (launcher); }
    // What a chosen impulse file is given to; by default the engine loads it.
    // Its owner may take it instead (to keep the file where sessions find it).
    std::function<void (const juce::File&)> onImpulseChosen;

    // Nothing for the empty file or an extension other than wav, aif, aiff
    // or mp3 (any case); otherwise the file goes to onImpulseChosen.
    void impulseFileChosen (const juce::File& file);

    juce::DrawableButton& getLoadButton() { return loadButton; }
    IR_Histogram& getHistogram() { return histogram; }
    int getNumKnobs() const { return knobs.size(); }
    QL_Slider* getKnob (int index) const { return knobs[index]; }

    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    ConvolutionProcessor& processor;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    IR_Histogram histogram;
    juce::OwnedArray<QL_Slider> knobs;
    ChooserLauncher launchChooser;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FIRImpulseFilterUI)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FIRImpulseFilterUI)
};
