#pragma once

#include "ui/QL_Slider.h"

// One bar of the graphic equaliser's panel: a filled bar up to the band's
// gain. Presses and drags belong to the panel, which sets the band under the
// pointer; everything else is the knob's own.
class EQSlider : public QL_Slider
{
public:
    using QL_Slider::QL_Slider;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
};
