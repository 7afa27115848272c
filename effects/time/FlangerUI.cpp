/*
 * Builds and lays out a control panel over a flanger's parameters. The constructor creates the
 * graph, the goniometer and one slider per parameter, and resized() then finds the sliders by the
 * enum's indices. setSize() has to come after all of these, because it triggers resized(), which
 * dereferences them.
 */
#include "effects/time/FlangerUI.h"

#include "effects/time/FlangerProcessor.h"

namespace
{
// Indices into the flanger's parameter list, since the sliders are made in that order; a parameter
// inserted among them shifts those that follow.
enum { mixKnob = 0, depthKnob, feedbackKnob, freqKnob, warpKnob, tearKnob, toneKnob, spreadKnob };
} // namespace

FlangerUI::FlangerUI (FlangerProcessor& flanger)
{
    graph = std::make_unique<WaveGeneratorGraph> (flanger.lfo.getGenerator());
    graph->setProcessor (&flanger, freqKnob, depthKnob);
    addAndMakeVisible (*graph);
    // What enters the effect, not what leaves it.
    goniometer = std::make_unique<Goniometer> (flanger.inNode.getScopeQueue (0), flanger.inNode.getScopeQueue (1));
    goniometer->setProcessor (&flanger, feedbackKnob, spreadKnob);
    addAndMakeVisible (*goniometer);

    for (int i = 0; i < flanger.getNumParams(); ++i)
    {
        auto* knob = sliders.add (new QL_Slider (flanger.getExistingParam (i)));
        addAndMakeVisible (knob);
        knob->updateNameLabel();
    }
    setTooltip ("Flanger\nA flanger creates a subtle audio doubling effect. "
                "We use stereo spreading and feedback to heighten the effect.");
    setWantsKeyboardFocus (false);
    setSize (500, 200);
}

FlangerUI::~FlangerUI() = default;

void FlangerUI::resized()
{
    const int w = getWidth(), h = getHeight();

    const juce::Rectangle<int> graphArea (15, 0, w / 2 - 20, (int) (0.55 * h));
    graph->setBounds (graphArea);
    slider (freqKnob).setBounds (graphArea.getX(), graphArea.getBottom(), graphArea.getWidth(), 15);
    slider (depthKnob).setBounds (0, 0, 15, graphArea.getHeight());

    const int b = graphArea.getBottom() + 15 + 4;
    // At 500 by 200 the graph is 230 by 110 and b is 129, so c is min(57, 71) = 57 and four knobs
    // take 228 pixels.
    const int c = juce::jmax (0, juce::jmin (graphArea.getWidth() / 4, h - b));
    int x = 15;
    for (int k : { mixKnob, warpKnob, tearKnob, toneKnob })
    {
        slider (k).setBounds (x, b, c, c);
        x += c;
    }

    const int d = graphArea.getRight() + 25;
    goniometer->setBounds (d, 0, juce::jmax (0, w - d), juce::jmax (0, h - 15));
    slider (spreadKnob).setBounds (d - 15, 0, 15, juce::jmax (0, h - 15));
    slider (feedbackKnob).setBounds (d, h - 15, juce::jmax (0, w - d), 15);
}
