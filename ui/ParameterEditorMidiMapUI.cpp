/*
 * Lists a parameter's MIDI triggers as text rows, fine ones in green, and turns the height of a
 * click into a row whose fine flag it flips. The parameter is held weakly, so painting and
 * clicking both stop early once it has gone.
 */
#include "ui/ParameterEditorMidiMapUI.h"

#include "framework/MidiParam.h"

namespace
{
// The learner that holds the parameter's triggers: its master when it has one.
MidiLearner* triggerHolder (MidiParam* parameter)
{
    if (parameter == nullptr)
        return nullptr;
    auto* master = parameter->getLinkedMaster();
    return master != nullptr ? static_cast<MidiLearner*> (master) : parameter;
}
} // namespace

ParameterEditor::MidiMapUI::MidiMapUI (MidiParam* parameterToShow)
    : parameter (parameterToShow)
{
}

void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10034, true));
    auto* p = parameter.get();
    if (p == nullptr)
        return;

    const auto& map = p->getMidiMap();
    for (int k = 0; k < map.size(); ++k)
    {
        const auto* entry = map.getUnchecked (k);
        g.setColour (entry->fine ? juce::Colour (0xff008000u) : juce::Colours::white);
        g.drawText (entry->message.getDescription(), 4, 2 + rowStep * k, getWidth() - 8, 20,
                    juce::Justification::centredLeft, true);
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    auto* holder = triggerHolder (parameter.get());
    if (holder == nullptr)
        return;

    // With 22 pixels to a row, a click at y = 45 lands on row 2; one below the last entry is
    // ignored.
    const int row = e.getPosition().y / rowStep;
    const auto& map = holder->getMidiMap();
    if (row < 0 || row >= map.size())
        return;
    const auto* entry = map.getUnchecked (row);
    // The holder is told which trigger to change by its message, not by its row number.
    holder->setFine (entry->message, ! entry->fine);
    repaint();
}
