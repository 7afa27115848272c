/*
 * Ties a button to a MidiParam in both directions. A press writes 1 or 0 to the parameter inside a
 * gesture that the release closes, and the parameter's change messages lead to
 * updateFromParameter(), which sets glow, colours and caption before a repaint. Painting reads
 * value and icons afresh from the parameter, so no on/off state is kept here. With no parameter,
 * or one without a value object, clicks change nothing and painting draws nothing.
 */
#include "ui/QL_Button.h"

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "ui/PanelPainters.h"

QL_Button::QL_Button (MidiParam* parameterToUse)
{
    glow.setGlowProperties (0.0f, juce::Colours::transparentBlack);
    if (parameterToUse != nullptr)
    {
        setTooltip (parameterToUse->getName (1024));
        if (parameterToUse->getValueObject() != nullptr)
            setName (parameterToUse->getDisplayName());
    }
    setRepaintsOnMouseActivity (true);
    bind (parameterToUse);
}

QL_Button::~QL_Button()
{
    if (auto* p = parameter.get())
        p->removeChangeListener (this);
    parameter = nullptr;
    onClick = nullptr;
    // The component keeps just a raw pointer to the effect, so it is detached before the glow
    // member is destroyed.
    setComponentEffect (nullptr);
}

void QL_Button::bind (MidiParam* newParameter)
{
    parameter = newParameter;
    if (newParameter != nullptr)
        newParameter->addChangeListener (this);
    updateFromParameter();
}

MidiParam* QL_Button::getOrCreateParameter()
{
    if (parameter == nullptr)
    {
        // A button without a parameter gets a private one that it owns itself; later calls find it
        // bound and return it.
        ownParameter = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f));
        bind (ownParameter.get());
    }
    return parameter.get();
}

void QL_Button::setSquare (int flag)
{
    if (flag != lastSquare)
    {
        lastSquare = flag;
        repaint();
    }
    // Written on each call, even for an unchanged flag, so the property exists from the first call
    // on.
    getProperties().set ("square", flag != 0);
}

bool QL_Button::isMomentary() const
{
    return parameter != nullptr && parameter->getControlStyle() == MidiParam::momentary;
}

void QL_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateFromParameter();
}

void QL_Button::updateFromParameter()
{
    auto* p = parameter.get();
    if (p == nullptr || p->getValueObject() == nullptr || ! isActiveOnScreen())
        return;

    // Learning wins over modulation when both hold. While learning, orange means already mapped,
    // green not yet.
    if (p->isLearningMidi())
        glow.setGlowProperties (3.0f, juce::Colour (p->isMapped() ? 0xffffa500u : 0xff008000u));
    else if (p->isModulated())
        glow.setGlowProperties (3.0f, findColour (10002, true).interpolatedWith (juce::Colour (0xff0000ffu), 0.5f));
    else
        glow.setGlowProperties (0.0f, juce::Colours::transparentBlack);
    // Taken off when nothing glows, since JUCE renders a component with an effect through an extra
    // image.
    setComponentEffect (p->isLearningMidi() || p->isModulated() ? &glow : nullptr);

    const auto colour = p->getValueObject()->getColour();
    // A colour of brightness 0.9 gives 0.66 when on and 0.33 when off; black is lifted to 0.1 and
    // 0.05, so the two states stay apart.
    const float brightness = juce::jlimit (0.1f, 0.66f, colour.getBrightness());
    setColour (juce::TextButton::buttonOnColourId, colour.withBrightness (brightness));
    setColour (juce::TextButton::buttonColourId, colour.withBrightness (brightness / 2.0f));

    if (captionFromParameter)
        setName (p->getDisplayName());
    repaint();
}

//==============================================================================
void QL_Button::mouseDown (const juce::MouseEvent&)
{
    auto* p = parameter.get();
    if (! isEnabled() || p == nullptr || p->getValueObject() == nullptr)
        return;
    if (p->handleLearnClick (this))
        return;

    sharedData->lastTouchedParameter = p;
    p->beginGesture();
    // Normalised 0 turns on and other values turn off, so a toggle at 0.3 goes to 0. The plain
    // value is tested too for momentary buttons: in a range from -1 to 1, plain 0 is normalised
    // 0.5 and still has to turn on.
    const bool turnOn = (isMomentary() && p->getPlainValue() == 0.0f) || p->getValue() == 0.0f;
    p->setValueNormalised (turnOn ? 1.0f : 0.0f, true);

    // Runs on the press, with the new value already written and the gesture still open.
    if (onClick)
        onClick();
    repaint();
}

void QL_Button::mouseUp (const juce::MouseEvent&)
{
    // The press did nothing on a disabled or unbound button; neither does
    // the release, so it cannot switch off a value that others set.
    auto* p = parameter.get();
    if (isEnabled() && p != nullptr && p->getValueObject() != nullptr && ! p->handleLearnClick (this))
    {
        if (isMomentary() && p->getPlainValue() != 0.0f)
            p->setValueNormalised (0.0f, true);
        // A momentary press that switched an already-on value off opened a
        // gesture too: every press's gesture ends here.
        p->endGesture();
    }
    repaint();
}

//==============================================================================
juce::Colour QL_Button::getIconColour (bool lit, bool hasIcon, juce::Colour iconStroke) const
{
    // Dereferenced unchecked: paint() has tested both pointers before it calls this.
    const auto& object = *parameter->getValueObject();
    auto colour = hasIcon ? iconStroke : findColour (10006, true);
    if (! object.colour.isTransparent())
        colour = object.getColour();

    const bool darkScheme = getLookAndFeel().findColour (10021).getBrightness() < 0.5f;
    // Keeps contrast with the background: brightness 0.5 becomes 0.75 on a dark scheme and 0.25 on
    // a light one.
    colour = colour.withBrightness (darkScheme ? juce::jlimit (0.75f, 1.0f, colour.getBrightness())
                                               : juce::jlimit (0.0f, 0.25f, colour.getBrightness()));
    if (! hasIcon)
        colour = colour.withSaturation (juce::jmin (colour.getSaturation(), 0.33f));
    if (! lit)
    {
        colour = colour.withMultipliedSaturation (0.6f);
        if (parameter->offStateFlag)
            colour = colour.withRotatedHue (0.1f).withBrightness (0.8f);
    }
    return colour;
}

void QL_Button::paint (juce::Graphics& g)
{
    auto* p = parameter.get();
    if (p == nullptr || p->getValueObject() == nullptr)
        return;
    const auto& object = *p->getValueObject();

    const bool lit = p->getPlainValue() > 0.0f;
    // The second icon needs a lit button and a path of its own; otherwise the first is used.
    const bool second = lit && ! object.secondIcon.isEmpty();
    const auto& iconPath = second ? object.secondIcon : object.firstIcon;
    const auto& iconFill = second ? object.secondIconFill : object.firstIconFill;
    const auto& iconStrokeFill = second ? object.secondIconStrokeFill : object.firstIconStrokeFill;
    const bool hasIcon = ! iconPath.isEmpty();

    drawParameterButtonBackground (g, *this, isMouseOver (true), isMouseButtonDown (false), lit);

    const int width = getWidth(), height = getHeight();
    if (width < 10 || height < 10)
        return;

    const auto colour = getIconColour (lit, hasIcon, iconStrokeFill.colour);
    // A fifth of the shorter side: 40 by 30 gives 6, leaving the icon 28 by 18.
    const float m = (float) juce::jmin (width, height) / 5.0f;
    const auto area = juce::Rectangle<float> ((float) width, (float) height);

    if (! hasIcon)
    {
        g.setColour (colour.withLightness (findColour (10006, true).getBrightness()));
        g.setFont ((float) juce::jmin (height - 6, 14));
        g.drawText (getName(), area.reduced (m / 2.0f), juce::Justification::centred, true);
        return;
    }

    juce::DrawablePath icon;
    icon.setPath (iconPath);
    icon.setFill (iconFill.colour.isTransparent() ? juce::Colours::transparentBlack
                                                  : colour.interpolatedWith (iconFill.colour, 0.5f));
    icon.setStrokeFill (colour.interpolatedWith (iconStrokeFill.colour, 0.5f));
    icon.setStrokeType (juce::PathStrokeType (1.0f));
    icon.drawWithin (g, area.reduced (m), juce::RectanglePlacement::centred, 1.0f);
}
