/*
 * Lays three parameter knobs in a column at the left of the band display and paints two captions
 * at the upper right.
 */
#include "effects/dynamics/MBandCompressorUI.h"

#include "effects/dynamics/MBandCompressorProcessor.h"

MBandCompressorUI::MBandCompressorUI (MBandCompressorProcessor* compressor)
    : bands (compressor)
{
    addAndMakeVisible (bands);
    // The indices follow the order in which the processor's constructor adds its parameters and
    // must change with it.
    for (int index : { 1, 2, 4 }) // "Mid Mix", "Hi Mix", "Lo Ratio"
        addAndMakeVisible (knobs.add (new QL_Slider (compressor->getParam (index))));
    setSize (400, 200);
}

MBandCompressorUI::~MBandCompressorUI() = default;

void MBandCompressorUI::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    g.setColour (findColour (10006));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("slope", getWidth() - 100, 10, 70, 17, juce::Justification::centred);
    g.drawText ("thres", getWidth() - 70, 10, 70, 17, juce::Justification::centred);
}

void MBandCompressorUI::resized()
{
    for (int k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds (10, 20 + 40 * k, 35, 35);
    // At a width of 400 the display is 260 wide, leaving 90 at the right.
    bands.setBounds (50, 20, getWidth() - 140, 120);
}
