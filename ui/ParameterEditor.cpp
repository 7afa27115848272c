#include "ui/ParameterEditor.h"

#include "framework/MidiParam.h"
#include "framework/ValueText.h"
#include "ui/ParameterEditorMidiMapUI.h"

namespace
{
constexpr int margin = 8, rowHeight = 20, headingHeight = 16;
// Ten monitor rows of 20 pixels and the frame around them.
constexpr int listHeight = MidiMonitor::numRows * MidiMonitor::rowHeight + 4;
constexpr int pageWidth = 420;
constexpr int listTop = margin + 2 * (rowHeight + margin) + headingHeight + 2;
} // namespace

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
    // Drawn in its "on" colours, as the frame's own buttons are, so its
    // caption reads as strongly as the rest of the page.
    learnButton.setToggleState (true, juce::dontSendNotification);
    learnButton.onClick = [this] { learnSelectedMessage(); };
    addAndMakeVisible (monitor);
    monitor.startTimer (100);
    addAndMakeVisible (*mapView);

    const auto name = parameterToEdit != nullptr ? parameterToEdit->getDisplayName() : juce::String();
    learnHint.setText ("maps the message picked below to " + (name.isNotEmpty() ? name : juce::String ("this parameter")),
                       juce::dontSendNotification);
    for (auto* label : { &rangeCaption, &rangeText, &learnHint, &monitorHeading, &mapHeading })
    {
        label->setFont (juce::Font (12.0f));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setMinimumHorizontalScale (1.0f);
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }
    rangeText.setJustificationType (juce::Justification::centredRight);
    showRange();

    setSize (pageWidth, listTop + listHeight + margin);
}

ParameterEditor::~ParameterEditor() = default;

void ParameterEditor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10034, true));
}

void ParameterEditor::resized()
{
    // Rows from the top, each control beside its caption, the two lists
    // filling the rest: no empty bands between them.
    const int w = getWidth();
    int y = margin;
    rangeCaption.setBounds (margin, y, 52, rowHeight);
    rangeText.setBounds (w - margin - 110, y, 110, rowHeight);
    rangeSlider.setBounds (rangeCaption.getRight(), y, rangeText.getX() - rangeCaption.getRight() - 4, rowHeight);

    y += rowHeight + margin;
    learnButton.setBounds (margin, y, 60, rowHeight);
    learnHint.setBounds (learnButton.getRight() + 4, y, w - margin - learnButton.getRight() - 4, rowHeight);

    y += rowHeight + margin;
    const int half = w / 2 - margin;
    monitorHeading.setBounds (4, y, half, headingHeight);
    mapHeading.setBounds (w / 2, y, half, headingHeight);

    y += headingHeight + 2;
    const int listBottom = juce::jmax (y + listHeight, getHeight() - margin);
    monitor.setBounds (4, y, half, listBottom - y);
    mapView->setBounds (w / 2, y, half, listBottom - y);
}

void ParameterEditor::showRange()
{
    auto* p = parameter.get();
    if (p == nullptr)
        return;
    const auto& range = p->getCurrentRange();
    rangeText.setText (ValueText::format (*p, range.start, p->getTextPrefix()).trimEnd() + " to "
                           + ValueText::format (*p, range.end, p->getTextPrefix()).trimEnd(),
                       juce::dontSendNotification);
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
    showRange();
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
