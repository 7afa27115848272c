/*
 * Builds and draws a small panel around a convolution processor: a titled rounded background, a
 * load button, one knob per parameter and the impulse histogram. The constructor creates the
 * children and resized() places them, showing only the first knob; paint() measures the title
 * against the button's position.
 */
#include "effects/time/FIRImpulseFilterUI.h"

#include "effects/time/ConvolutionProcessor.h"
#include "ui/StyleSheet.h"

FIRImpulseFilterUI::FIRImpulseFilterUI (ConvolutionProcessor& processorToUse)
    : processor (processorToUse), histogram (processorToUse)
{
    setName ("Impulse Tester");
    addAndMakeVisible (histogram);
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* knob = knobs.add (new QL_Slider (processor.getExistingParam (i)));
        addAndMakeVisible (knob);
    }

    // The panel has no parent yet, so a StyleSheet set only on a later parent is not found here
    // and the button gets no icon.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        loadButton.setImages (&sheet->folderIcon, nullptr, nullptr, nullptr, &sheet->folderIcon);
    loadButton.addListener (this);
    loadButton.setColour (0x1000100, juce::Colours::black);
    loadButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (loadButton);
    setSize (300, 120);
}

FIRImpulseFilterUI::~FIRImpulseFilterUI()
{
    loadButton.removeListener (this);
}

void FIRImpulseFilterUI::paint (juce::Graphics& g)
{
    updateColours();
    // Half a pixel inwards keeps the one-pixel outline wholly inside the panel.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (10000).withAlpha (0.92f));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (10001).brighter (0.2f).withAlpha (0.6f));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);

    // The engine's name beside its knob.
    const int left = 36;
    g.setColour (findColour (10006).withAlpha (0.8f));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    // The title ends 6 pixels before the button: at width 300 the button starts at 258, leaving
    // 216.
    g.drawText ("IMPULSE TESTER", left, 10, loadButton.getX() - left - 6, 16, juce::Justification::centredLeft, true);
}

void FIRImpulseFilterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    loadButton.setBounds (w - 42, 2, 40, 40);
    if (! knobs.isEmpty())
        knobs[0]->setBounds (10, 10, 20, 100);
    for (int i = 1; i < knobs.size(); ++i)
        knobs[i]->setBounds ({});
    histogram.setBounds (10, h - 72, w - 20, 70);
}
