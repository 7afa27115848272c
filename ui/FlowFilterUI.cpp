/*
 * Wires one slider per processor parameter and a response graph into a panel, then lays them out
 * by size. Processor changes travel from the listener callback through an async update to the
 * knobs' tooltips. The processor is held weakly, so each later use first checks that it still
 * exists.
 */
#include "ui/FlowFilterUI.h"

#include "synth/FlowFilterProcessor.h"
#include "ui/PanelPainters.h"

namespace
{
// Knobs share their index with the processor's parameters, so these offsets depend on the
// parameter order: knobs 2 to 5 belong to the filter and knob 1 is the mix.
constexpr int flowFilterUIFirstFilterKnob = 2;
constexpr int numFilterKnobs = 4;
constexpr int flowFilterUIMixKnob = 1;
} // namespace

FlowFilterUI::FlowFilterUI (FlowFilterProcessor& processorToShow)
    : processor (&processorToShow)
{
    setName ("filter control");
    getProperties().set ("miniview", true);

    for (int i = 0; i < processorToShow.getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (processorToShow.getExistingParam (i))));

    graph = std::make_unique<FilterGraph> (&processorToShow);
    addAndMakeVisible (*graph);
    graph->getModeBox().setVisible (true);
    graph->getModeBox().toFront (false);
    graph->fadeOnHover = true;

    // The editor's own order: the clean and analog types, then by character.
    static const FilterGraph::TopologyItems editorOrder {
        { "Clean", 14 }, { "Analog", 2 }, { "Warm", 3 }, { "Harsh", 8 },
        { "Morph", 19 }, { "Metamorph", 15 }, { "Metallic", 11 }, { "Mirror", 17 },
        { "Vintage Ladder", 12 }, { "Fat Ladder", 13 }, { "Harmonic", 9 }, { "Formant", 16 }
    };
    graph->fillTopologyMenu (editorOrder, juce::dontSendNotification);

    for (int i = flowFilterUIFirstFilterKnob; i < flowFilterUIFirstFilterKnob + numFilterKnobs && i < knobs.size(); ++i)
        knobs[i]->captionFromParameter = true;

    processorToShow.addChangeListener (this);
    // Comes last because setSize calls resized, which needs the graph to exist.
    setSize (720, 400);
}

FlowFilterUI::~FlowFilterUI()
{
    cancelPendingUpdate();
    if (auto* p = dynamic_cast<FlowFilterProcessor*> (processor.get()))
        p->removeChangeListener (this);
}

void FlowFilterUI::paint (juce::Graphics& g)
{
    // The palette's text is light on every seed: it needs the deep
    // background under it, not whatever surface the panel is shown on.
    updateColours();
    paintPanelBackground (g, getLocalBounds().toFloat(), findColour (10034));
}

void FlowFilterUI::resized()
{
    const bool compact = getWidth() < 700 || getHeight() < 400;
    for (auto* child : getChildren())
        if (child != graph.get())
            child->setVisible (! compact);

    if (compact)
    {
        graph->setBounds (getLocalBounds());
        graph->toFront (false);
        return;
    }

    // A quarter of the height left after 40 pixels for gaps: at 400 high, c is 90, the knobs start
    // at 4, 102, 200 and 298, and the last ends at 388.
    const int c = juce::roundToInt ((float) (getHeight() - 40) * 0.25f);
    for (int k = 0; k < numFilterKnobs && flowFilterUIFirstFilterKnob + k < knobs.size(); ++k)
        knobs[flowFilterUIFirstFilterKnob + k]->setBounds (4, 4 + k * (c + 8), c, c);

    const int graphLeft = 4 + c + 2;
    // Leaves 28 pixels on the right for the mix knob: at 720 wide the graph spans 96 to 692 and
    // the knob 696 to 716.
    graph->setBounds (graphLeft, 0, getWidth() - 28 - graphLeft, getHeight());
    if (flowFilterUIMixKnob < knobs.size())
        knobs[flowFilterUIMixKnob]->setBounds (getWidth() - 24, 0, 20, graph->getHeight());
}

void FlowFilterUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void FlowFilterUI::handleAsyncUpdate()
{
    auto* p = dynamic_cast<FlowFilterProcessor*> (processor.get());
    if (p == nullptr)
        return;
    for (int k = 0; k < numFilterKnobs && flowFilterUIFirstFilterKnob + k < knobs.size(); ++k)
    {
        const auto tooltip = p->getFilter().getParameterInfo (k).tooltip;
        // An empty tooltip leaves the knob's previous one in place.
        if (tooltip.isNotEmpty())
            knobs[flowFilterUIFirstFilterKnob + k]->setTooltip (tooltip);
    }
}
