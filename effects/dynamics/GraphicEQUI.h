#pragma once

#include "effects/dynamics/EQSlider.h"
#include "ui/ColorShiftingComponent.h"

class GraphicEQProcessor;
class InternalPlugin;

// The graphic equaliser's panel: one bar per band. A press or a drag
// anywhere on it sets the band under the pointer to the pointer's height,
// so a sideways drag draws the curve across the bands.
class GraphicEQUI : public ColorShiftingComponent
{
public:
    explicit GraphicEQUI (GraphicEQProcessor& processor);
    ~GraphicEQUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // One per parameter: the shared "Mix" and "Q" (not shown), then the bands.
    const juce::OwnedArray<EQSlider>& getSliders() const { return sliders; }

private:
    void setBandAt (juce::Point<int> position);

    juce::WeakReference<InternalPlugin> processor;
    int bandCount = 0;
    juce::OwnedArray<EQSlider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQUI)
};
