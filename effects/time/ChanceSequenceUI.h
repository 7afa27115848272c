#pragma once

#include "effects/time/ChanceSequence.h"
#include "ui/ColorShiftingComponent.h"

// The sixteen chances as bars over a one-bar backdrop of four beats, drawn
// with the mouse; the step that fired last is lit and a line follows the
// shared play head through the bar.
class ChanceSequenceUI : public ColorShiftingComponent,
                         private juce::Timer
{
public:
    explicit ChanceSequenceUI (ChanceSequence* sequence);
    ~ChanceSequenceUI() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // The bar of a step as painted (for a component of the current size).
    juce::Rectangle<float> barBounds (int step) const;
    // Where the play-head line stands, in pixels from the left.
    int playHeadX() const;

private:
    void timerCallback() override { repaint(); }
    void setStepFromMouse (const juce::MouseEvent& e);

    ChanceSequence* sequence;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChanceSequenceUI)
};
