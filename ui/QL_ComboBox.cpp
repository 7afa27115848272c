/*
 * Keeps a text chooser and one parameter in step. A choice reaches handleAsyncUpdate, which turns
 * the item index into a position from 0 to 1 and sets the parameter; the parameter's change
 * message comes back through refreshFromParameter, which turns the value into an index again. The
 * parameter is held weakly, so it is checked before use.
 */
#include "ui/QL_ComboBox.h"

QL_ComboBox::QL_ComboBox (const juce::String& name, MidiParam* newParameter)
    : juce::ComboBox ("QL combobox")
{
    nameLabel.setName ("namelabel");
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setColour (juce::Label::textColourId, findColour (10006, true));
    nameLabel.setVisible (false);
    nameLabel.setWantsKeyboardFocus (false);

    if (newParameter != nullptr)
        setParameter (newParameter);
}

QL_ComboBox::~QL_ComboBox()
{
    if (auto* p = parameter.get())
        p->removeChangeListener (this);
}

void QL_ComboBox::setParameter (MidiParam* newParameter)
{
    if (newParameter == parameter.get())
        return;
    // The old parameter would otherwise go on moving this box after the switch.
    if (auto* old = parameter.get())
        old->removeChangeListener (this);
    parameter = newParameter;
    if (newParameter != nullptr)
    {
        newParameter->addChangeListener (this);
        refreshFromParameter();
    }
}

void QL_ComboBox::refreshFromParameter()
{
    auto* p = parameter.get();
    const int n = getNumItems();
    if (p == nullptr || p->getValueObject() == nullptr || n == 0)
        return;
    // With 5 items a value of 0.5 gives 0.5 * 4 = index 2; a single item is index 0 whatever the
    // value.
    const int index = n > 1 ? juce::roundToInt (p->getPlainValueNormalised() * (float) (n - 1)) : 0;
    setSelectedItemIndex (juce::jlimit (0, n - 1, index), juce::dontSendNotification);
}

void QL_ComboBox::colourChanged()
{
    juce::ComboBox::colourChanged();
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}

// Runs for every choice that notifies (the user's included); following the
// parameter never notifies, so a value is never written back to itself.
void QL_ComboBox::handleAsyncUpdate()
{
    // The base class calls the listeners, and one of them may delete the box.
    juce::Component::BailOutChecker checker (this);
    juce::ComboBox::handleAsyncUpdate();
    if (checker.shouldBailOut())
        return;

    auto* p = parameter.get();
    const int n = getNumItems();
    const int index = getSelectedItemIndex();
    if (p == nullptr || p->getValueObject() == nullptr || index < 0)
        return;

    // The inverse of refreshFromParameter: index 2 of 5 gives 0.5. A lone item gives 0, which
    // avoids dividing by zero.
    const float position = n > 1 ? (float) index / (float) (n - 1) : 0.0f;
    p->beginGesture();
    p->setValueNormalised (position, true);
    p->endGesture();
}

void QL_ComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshFromParameter();
}
