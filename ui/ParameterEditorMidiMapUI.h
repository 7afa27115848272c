#pragma once

#include "ui/ParameterEditor.h"

// The learnt MIDI triggers of a parameter, one 22-pixel row each; a click on
// a row toggles that trigger's fine mode.
class ParameterEditor::MidiMapUI : public juce::Component
{
public:
    explicit MidiMapUI (MidiParam* parameter);

    static constexpr int rowStep = 22;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    juce::WeakReference<MidiParam> parameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapUI)
};
