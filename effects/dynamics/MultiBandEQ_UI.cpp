/*
 * Puts one slider per band gain under the scope of the equaliser's analyser, and repaints the
 * whole panel from a timer every 50 ms, about 20 times a second.
 */
#include "effects/dynamics/MultiBandEQ_UI.h"

#include "effects/dynamics/MultiBandEQProcessor.h"

MultiBandEQ_UI::MultiBandEQ_UI (MultiBandEQProcessor& eq)
    : scope (&eq.analyser)
{
    for (auto* gain : { &eq.low, &eq.mid, &eq.midHi, &eq.hi })
        addAndMakeVisible (knobs.add (new QL_Slider (gain)));
    addAndMakeVisible (scope);

    setName ("MultiBand EQ");
    setFocusContainerType (FocusContainerType::focusContainer);
    addMouseListener (this, true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setSize (450, 250);
    startTimer (50);
}

MultiBandEQ_UI::~MultiBandEQ_UI()
{
    stopTimer();
    removeMouseListener (this);
}

void MultiBandEQ_UI::resized()
{
    const int w = getWidth(), h = getHeight();
    scope.setBounds (0, 0, w, (int) (h * 0.55));
    const int y = (int) (h * 0.55 + 4);
    // Integer division: at the initial width of 450 each knob gets 112 pixels, which leaves 2
    // unused at the right edge.
    const int knobWidth = w / 4;
    for (int k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds (k * knobWidth, y, knobWidth, (int) (h - (h * 0.55 + 4)));
}
