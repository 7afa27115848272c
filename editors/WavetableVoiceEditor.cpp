#include "editors/WavetableVoiceEditor.h"

#include "dsp/WavetableManager.h"
#include "synth/KovaAP.h"
#include "ui/GraphBackground.h"
#include "framework/MidiParam.h"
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
        {
            // The panel is headed "Oscillators": the knobs drop the prefix,
            // which made neighbouring captions run into each other.
            const auto name = knob->getParameter()->getDisplayName();
            if (name.startsWith ("OSC "))
                knob->setSliderName (name.substring (4));
            addAndMakeVisible (knob);
        }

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
    // The row needs 337 pixels; a narrower panel (the editor's is 317 at
    // 100 %) shrinks it rather than cut off the last knob.
    const float scale = juce::jmin (1.0f, (float) w / 337.0f);
    for (const auto& place : knobPlaces)
        if (auto* knob = getKnob (place.parameter))
            knob->setBounds (juce::roundToInt ((float) place.x * scale), y, juce::roundToInt ((float) place.size * scale),
                             juce::roundToInt ((float) place.size * scale));
}
