#include "editors/WavetableVoiceEditor.h"

#include "dsp/WavetableManager.h"
#include "synth/KovaAP.h"
#include "ui/GraphBackground.h"
#include "framework/MidiParam.h"
#include "ui/QL_Slider.h"

#include <cmath>
#include <iterator>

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

    constexpr int fullWidth = 337;
    const int left = knobPlaces[1].x, available = w - 4 - left;
    int needed = 0;
    for (size_t i = 1; i < std::size (knobPlaces); ++i)
        needed += captionWidth (knobPlaces[i].parameter);

    if (w < fullWidth && needed <= available)
    {
        // Narrower than the row (the editor's panel is 317 at 100 %): the
        // five small knobs keep their height, and with it the size of their
        // bodies, and share the width beside the position knob by what their
        // captions need, so that none is cut short.
        const auto& position = knobPlaces[0];
        if (auto* knob = getKnob (position.parameter))
            knob->setBounds (position.x, y, position.size, position.size);
        const int share = (available - needed) / (int) (std::size (knobPlaces) - 1);
        int x = left;
        for (size_t i = 1; i < std::size (knobPlaces); ++i)
        {
            const int width = captionWidth (knobPlaces[i].parameter) + share;
            if (auto* knob = getKnob (knobPlaces[i].parameter))
                knob->setBounds (x, y, width, knobPlaces[i].size);
            x += width;
        }
        return;
    }

    // Otherwise the row as it is, shrunk to fit a panel too narrow for it.
    const float scale = juce::jmin (1.0f, (float) w / (float) fullWidth);
    for (const auto& place : knobPlaces)
        if (auto* knob = getKnob (place.parameter))
            knob->setBounds (juce::roundToInt ((float) place.x * scale), y, juce::roundToInt ((float) place.size * scale),
                             juce::roundToInt ((float) place.size * scale));
}

int WavetableVoiceEditor::captionWidth (int parameterIndex) const
{
    auto* knob = getKnob (parameterIndex);
    if (knob == nullptr)
        return 0;
    // The knob's body needs 40 pixels of width beside its 50 of height.
    return juce::jmax (40, (int) std::ceil (knob->getLabel().getFont().getStringWidthFloat (knob->getName())) + 2);
}
