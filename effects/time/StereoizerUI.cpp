/*
 * Lays one knob per processor parameter over a goniometer fed from the processor's two scope
 * queues. The constructor registers the panel as a change listener and the destructor takes that
 * back.
 */
#include "effects/time/StereoizerUI.h"

#include "effects/time/StereoizerProcessor.h"

StereoizerUI::StereoizerUI (StereoizerProcessor& stereoizer)
    : processor (&stereoizer),
      goniometer (stereoizer.leftScope, stereoizer.rightScope)
{
    stereoizer.addChangeListener (this);
    for (int i = 0; i < stereoizer.getNumParams(); ++i)
    {
        auto* knob = sliders.add (new QL_Slider (stereoizer.getExistingParam (i)));
        addAndMakeVisible (knob);
        knob->updateNameLabel();
    }
    addAndMakeVisible (goniometer);
    setSize (400, 300);
}

StereoizerUI::~StereoizerUI()
{
    // The weak reference reads null once the processor is gone, so a panel that outlives it skips
    // the call.
    if (auto* owner = processor.get())
        owner->removeChangeListener (this);
}

void StereoizerUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
}

void StereoizerUI::resized()
{
    const int w = getWidth(), h = getHeight();
    goniometer.setBounds (4, 4, juce::jmax (0, w - 8), juce::jmax (0, h - 8));
    goniometer.toBack();

    const int innerWidth = juce::jmax (0, w - 20), innerHeight = juce::jmax (0, h - 20);
    const int top = juce::jmin (150, innerHeight);
    const int rowY = top + 14, rowHeight = juce::jmax (0, innerHeight - top - 8);
    const int count = sliders.size();
    // At 400 x 300 with four knobs, each cell is 380 / 4 = 95 wide, rowY is 164 and rowHeight 122.
    const int cell = count > 0 ? innerWidth / count : 0;
    for (int k = 0; k < count; ++k)
        slider (k).setBounds (10 + k * cell + 4, rowY, juce::jmax (0, cell - 8), rowHeight);
}
