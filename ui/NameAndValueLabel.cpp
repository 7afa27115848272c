#include "ui/NameAndValueLabel.h"

#include "framework/MidiParam.h"
#include "ui/QL_Slider.h"

NameAndValueLabel::NameAndValueLabel (QL_Slider* knobToCaption, const juce::String& name)
    : juce::Label (name, name), knob (knobToCaption)
{
    setJustificationType (juce::Justification::centred);
    setInterceptsMouseClicks (false, false);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    setColour (juce::TextEditor::textColourId, getLookAndFeel().findColour (juce::TextEditor::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus (false);
    setName (name);
    setSize (50, 10);
    if (knob != nullptr)
        listenTo (knob->getParameter());
}

NameAndValueLabel::~NameAndValueLabel()
{
    stopTimer();
    listenTo (nullptr);
}

void NameAndValueLabel::setName (const juce::String& newName)
{
    storedName = newName;
    juce::Label::setName (newName);
    setText (newName, juce::sendNotification);
}

void NameAndValueLabel::listenTo (MidiParam* parameter)
{
    if (auto* old = listened.get())
        old->removeChangeListener (this);
    listened = parameter;
    if (parameter != nullptr)
        parameter->addChangeListener (this);
}

MidiParam* NameAndValueLabel::getListenedParameter() const
{
    return listened.get();
}

juce::String NameAndValueLabel::getValueText()
{
    auto* p = knob != nullptr ? knob->getParameter() : nullptr;
    if (p == nullptr)
        return {};
    lastShownValue = p->getValue();
    return knob->getValueText();
}

void NameAndValueLabel::showValueFor (int milliseconds)
{
    if (knob == nullptr || knob->getParameter() == nullptr)
        return;
    setText (getValueText(), juce::dontSendNotification);
    startTimer (milliseconds);
}

// The value shows for a second whenever it really changed, not on every
// change message (names, ranges and colours send them too).
void NameAndValueLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* p = knob != nullptr ? knob->getParameter() : nullptr;
    if (p == nullptr || p->getValue() == lastShownValue)
        return;
    showValueFor (1000);
}

void NameAndValueLabel::timerCallback()
{
    if (isBeingEdited())
        return;
    setText (storedName, juce::sendNotification);
    stopTimer();
}

//==============================================================================
void NameAndValueLabel::paint (juce::Graphics& g)
{
    if (isBeingEdited())
        return;

    auto colour = findColour (juce::Label::textColourId);
    if (knob != nullptr && ! knob->isEnabled())
        colour = colour.withMultipliedSaturation (0.5f).withAlpha (0.4f);
    g.setColour (colour);
    g.setFont (getFont());

    if (knob != nullptr && knob->textOnly)
    {
        paintNameAndValue (g, colour);
        return;
    }

    const auto text = getText();
    const int w = getWidth(), h = getHeight();
    const float ratio = knob != nullptr && knob->getHeight() > 0 ? (float) knob->getWidth() / (float) knob->getHeight() : 1.0f;
    // A knob made to draw round whatever its shape has its name in a strip
    // under the knob, as a square one does.
    const bool forcedRound = knob != nullptr && knob->forceRotary && knob->style == 7;
    if (forcedRound || (ratio > 0.5f && ratio < 2.0f))
    {
        // A round knob too small to draw its body carries no caption either:
        // there is no knob for the name to sit under.
        if (knob != nullptr && knob->style == 7 && ! knob->isSwitch()
            && (knob->getWidth() <= QL_Slider::tinyKnobSide || knob->getHeight() <= QL_Slider::tinyKnobSide))
            return;
        // A name longer than a small knob is wide is written closer and
        // smaller, down to the size the text knobs write their names in,
        // before it is cut; it keeps 2 pixels clear of its neighbours.
        auto font = getFont();
        const float room = (float) w - 4.0f;
        if (font.getStringWidthFloat (text) > room)
        {
            font = font.withExtraKerningFactor (0.0f);
            if (const float width = font.getStringWidthFloat (text); width > room && room > 0.0f)
                font = font.withHeight (juce::jmax (smallestKnobNameHeight, font.getHeight() * room / width));
        }
        g.setFont (font);
        g.drawText (text, getLocalBounds(), juce::Justification::centredBottom, true);
    }
    else if (ratio >= 2.0f)
    {
        if (w >= 20 && h >= 10)
            g.drawFittedText (text, getLocalBounds().reduced (3), juce::Justification::centred,
                              juce::jmax (1, h - 6), getMinimumHorizontalScale());
    }
    else if (knob != nullptr && knob->style == 7)
    {
        // A tall thin knob reads its caption upwards along its length.
        const float cx = (float) w / 2.0f, cy = (float) h - (float) w / 2.0f;
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
        // The box the quarter turn about (cx, cy) lays exactly over the
        // label, its left end at the label's bottom.
        const juce::Rectangle<float> box (0.0f, (float) (h - w), (float) h, (float) w);
        g.drawFittedText (text, box.getSmallestIntegerContainer(), juce::Justification::centredLeft, 1);
    }
    else
    {
        // A fader's caption across its top: a narrow fader (a level meter's)
        // writes it smaller rather than cut short, and leaves out one that
        // would not read at all.
        auto font = getFont().withHeight (juce::jmin (12.0f, (float) h));
        const float width = font.getStringWidthFloat (text);
        if (width > (float) w - 1.0f && width > 0.0f)
            font = font.withHeight (font.getHeight() * ((float) w - 1.0f) / width);
        if (font.getHeight() < minimumCaptionHeight)
            return;
        g.setFont (font);
        g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
    }
}

// Name and value together, the value without its units: side by side when
// the knob is wide, the value under the name otherwise, over a faint fill.
void NameAndValueLabel::paintNameAndValue (juce::Graphics& g, juce::Colour colour)
{
    if (getText().isEmpty())
        return;

    const auto value = getValueText().upToFirstOccurrenceOf (" ", false, false);
    const juce::Font nameFont = juce::Font (smallestKnobNameHeight).withExtraKerningFactor (0.075f);
    const float w = (float) getWidth(), h = (float) getHeight();

    juce::Rectangle<float> valueBox;
    g.setFont (nameFont);
    g.setColour (colour.withMultipliedAlpha (0.7f));
    if (w >= 1.5f * h)
    {
        const float nameWidth = nameFont.getStringWidthFloat (storedName);
        g.drawText (storedName, juce::Rectangle<float> (0.0f, 0.0f, nameWidth, h), juce::Justification::centredLeft, false);
        valueBox = { nameWidth + 2.0f, 0.0f, w - nameWidth - 4.0f, h };
    }
    else
    {
        g.drawText (storedName, juce::Rectangle<float> (0.0f, 0.0f, w, h / 2.0f - 2.0f), juce::Justification::centredBottom, true);
        valueBox = { 0.0f, h / 2.0f + 2.0f, w, h / 2.0f - 2.0f };
    }

    g.setColour (colour.withMultipliedAlpha (0.1f));
    g.fillRect (valueBox);
    g.setColour (colour);
    g.setFont (juce::Font (11.0f));
    g.drawText (value, valueBox, juce::Justification::centred, true);
}
