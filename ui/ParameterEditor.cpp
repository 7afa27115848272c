#include "ui/ParameterEditor.h"

#include "framework/MidiParam.h"
#include "ui/ParameterEditorMidiMapUI.h"

ParameterEditor::ParameterEditor (MidiParam* parameterToEdit)
    : parameter (parameterToEdit), mapView (std::make_unique<MidiMapUI> (parameterToEdit))
{
    addAndMakeVisible (rangeSlider);
    rangeSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 10, 10);
    if (parameterToEdit != nullptr)
    {
        // The slider takes the range's skew too, so that its proportions are
        // the ones the parameter converts back to values.
        const auto& max = parameterToEdit->getMaxRange();
        const auto& current = parameterToEdit->getCurrentRange();
        if (max.start < max.end)
            rangeSlider.setNormalisableRange ({ max.start, max.end, 0.0, max.skew, max.symmetricSkew });
        // Both at once: a minimum set alone cannot pass the old maximum.
        rangeSlider.setMinAndMaxValues (current.start, current.end, juce::sendNotification);
    }
    rangeSlider.onValueChange = [this] { rangeSliderMoved(); };

    addAndMakeVisible (learnButton);
    learnButton.onClick = [this] { learnSelectedMessage(); };
    addAndMakeVisible (monitor);
    monitor.startTimer (100);
    addAndMakeVisible (*mapView);

    setSize (420, 400);
}

ParameterEditor::~ParameterEditor() = default;

void ParameterEditor::resized()
{
    const int w = getWidth();
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    monitor.setBounds (4, 120, w / 2 - 8, 200);
    mapView->setBounds (w / 2, 120, w / 2 - 8, 200);
}

void ParameterEditor::rangeSliderMoved()
{
    // Only the user's own drags write the range: a change made elsewhere and
    // shown here must not come back as an edit.
    auto* p = parameter.get();
    if (p == nullptr || ! isMouseButtonDown (true))
        return;

    const float a = juce::jlimit (0.0f, 0.99f, (float) rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue()));
    float b = juce::jlimit (0.1f, 1.0f, (float) rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue()));
    if (a >= b)
        b = a + 0.01f;

    const auto& range = p->getNormalisableRange();
    const float low = range.convertFrom0to1 (a), high = range.convertFrom0to1 (b);
    if (low < high)
        p->setRange (low, high);
    repaint();
}

void ParameterEditor::learnSelectedMessage()
{
    auto* p = parameter.get();
    const auto message = monitor.selectedMessage;
    if (p == nullptr || ! (message.isController() || message.isNoteOnOrOff()))
        return;
    p->addMapEntry (MidiMapEntry (message, static_cast<const juce::MidiInput*> (nullptr)));
    mapView->repaint();
}
