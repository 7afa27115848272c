#include "editors/WavetableVoiceEditor.h"

#include "dsp/WavetableManager.h"
#include "synth/KovaAP.h"
#include "ui/GraphBackground.h"
#include "ui/QL_Slider.h"

namespace
{
// The knobs shown under the graph: position, then the oscillator's five.
struct KnobPlace
{
    int parameter, x, size;
};
constexpr KnobPlace knobPlaces[] = { { 1, 4, 75 }, { 15, 83, 50 }, { 16, 133, 50 },
                                     { 17, 183, 50 }, { 18, 233, 50 }, { 19, 283, 50 } };
} // namespace

WavetableVoiceEditor::WavetableVoiceEditor (KovaAP& processorToShow, std::shared_ptr<WavetableManager> storeToUse)
    : processor (processorToShow),
      store (storeToUse != nullptr ? std::move (storeToUse) : WavetableManager::getInstance())
{
    graph = std::make_unique<WaveTableGraph> (&processor, store);
    addAndMakeVisible (*graph);

    // One knob per synth parameter, so a knob's index is its parameter's;
    // only the oscillator's are shown.
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* parameter = processor.getExistingParam (i);
        knobs.add (parameter != nullptr ? new QL_Slider (parameter) : nullptr);
    }
    for (const auto& place : knobPlaces)
        if (auto* knob = getKnob (place.parameter))
            addAndMakeVisible (knob);

    processor.addChangeListener (this);
    if (store != nullptr)
        store->addChangeListener (this);
    if (isActiveOnScreen())
        graph->repaint();
}

WavetableVoiceEditor::~WavetableVoiceEditor()
{
    processor.removeChangeListener (this);
    if (store != nullptr)
        store->removeChangeListener (this);
    knobs.clear();
    graph.reset();
}

QL_Slider* WavetableVoiceEditor::getKnob (int parameterIndex) const
{
    return knobs[parameterIndex];
}

void WavetableVoiceEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (isActiveOnScreen())
        graph->repaint();
}

void WavetableVoiceEditor::paint (juce::Graphics& g)
{
    updateColours();
    paintPanelFace (g, *this);
}

void WavetableVoiceEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    graph->setBounds (4, 4, w - 8, 2 * h / 3);
    const int y = graph->getBottom() + 4;
    for (const auto& place : knobPlaces)
        if (auto* knob = getKnob (place.parameter))
            knob->setBounds (place.x, y, place.size, place.size);
}
