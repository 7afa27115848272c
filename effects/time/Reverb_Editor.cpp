/*
 * Builds the reverb's panel with one slider per parameter, in index order, and places those it
 * shows by fixed index next to the filter and LFO graphs. The power button and the processor's
 * change messages both end in refreshFilterEnablement, which switches the two graphs on or off.
 * The graphs' bounds are worked out from knobs placed earlier in resized, and paint takes its
 * caption strip from the result.
 */
#include "effects/time/Reverb_Editor.h"

#include "effects/time/ReverbProcessor.h"
#include "framework/WaveGenMod.h"

Reverb_Editor::Reverb_Editor (ReverbProcessor& processorToEdit)
    : processor (processorToEdit),
      processorRef (&processorToEdit),
      filterGraph (&processorToEdit.filter),
      filterPowerButton (&processorToEdit.filter.enabledShare)
{
    addAndMakeVisible (filterGraph);
    addAndMakeVisible (filterPowerButton);
    filterPowerButton.onClick = [this] { refreshFilterEnablement(); };

    // Every knob but the last reads its host name, whatever its display name.
    for (int i = 0; i < processor.getNumParams() - 1; ++i)
    {
        auto* slider = sliders.add (new QL_Slider (processor.getExistingParam (i)));
        addAndMakeVisible (slider);
        if (auto* p = slider->getParameter(); p != nullptr && p->getHostName().isNotEmpty())
            slider->setSliderName (p->getHostName());
    }

    // Without an LFO no graph is made, so later uses of lfoGraph check for null.
    if (auto* lfo = processor.getLfo())
    {
        lfoGraph = std::make_unique<WaveGeneratorGraph> (lfo->getGeneratorPointer());
        lfoGraph->setProcessor (&processor, ReverbProcessor::lfoRateIndex, ReverbProcessor::lfoAmountIndex);
        addAndMakeVisible (*lfoGraph);
    }

    processor.addChangeListener (this);
    setSize (800, 400);
}

Reverb_Editor::~Reverb_Editor()
{
    // The weak reference turns null when the processor is deleted first; the plain reference would
    // then dangle.
    if (processorRef != nullptr)
        processor.removeChangeListener (this);
}

void Reverb_Editor::refreshFilterEnablement()
{
    // A change that arrives while the panel is hidden is dropped here; the graphs catch up at the
    // next message or click.
    if (! isShowing() || getWidth() == 0 || getHeight() == 0 || processorRef == nullptr)
        return;
    const bool on = processor.filter.enabledShare.getPlainValue() != 0.0f;
    filterGraph.setEnabled (on);
    if (lfoGraph != nullptr)
        lfoGraph->setEnabled (on);
}

void Reverb_Editor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int t = h / 3;
    getSlider (0).setBounds ((int) (t * 0.5), 0, t, t);
    getSlider (2).setBounds ((int) (t * 1.5), 0, t, t);
    getSlider (4).setBounds (0, (int) (t * 0.9), t, t);
    getSlider (3).setBounds (t, (int) (t * 0.9), t, t);
    getSlider (1).setBounds (2 * t, (int) (t * 0.9), t, t);

    const int q = h / 4;
    const int knobs[] = { ReverbProcessor::filterFreqIndex, 9, ReverbProcessor::lfoRateIndex, ReverbProcessor::lfoAmountIndex };
    for (int k = 0; k < 4; ++k)
        getSlider (knobs[k]).setBounds (k * q, h - q, q, q);

    filterPowerButton.setBounds (0, h * 3 / 4 - 15, 15, 15);
    // Slider 1 must have its bounds by now. At 800 x 400, t is 133, so the graphs start at 403 and
    // are 397 wide.
    const int e = getSlider (1).getRight() + 4;
    filterGraph.setBounds (e, 0, w - e, h * 3 / 4);
    if (lfoGraph != nullptr)
        lfoGraph->setBounds (e, filterGraph.getBottom(), w - e, h / 4);
}

void Reverb_Editor::paint (juce::Graphics& g)
{
    const auto button = filterPowerButton.getBounds();
    const auto strip = juce::Rectangle<int> (button.getX(), button.getY(),
                                             juce::jmax (0, filterGraph.getX() - 2 - button.getX()), button.getHeight());
    g.setColour (findColour (10020).withAlpha (0.25f));
    g.fillRect (strip);
    g.setColour (findColour (10006).withAlpha (0.66f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Filter", strip, juce::Justification::centred, true);
}
