#include "ui/QL_Slider.h"

#include "framework/MidiParam.h"
#include "services/MySharedData.h"

#include <cmath>

QL_Slider::QL_Slider (MidiParam* parameterToUse)
{
    if (parameterToUse != nullptr)
        setName (parameterToUse->getDisplayName());
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setParameter (parameterToUse, false);
}

QL_Slider::~QL_Slider()
{
    cancelPendingUpdate();
    if (auto* p = getParameter())
        p->removeChangeListener (this);
}

MidiParam* QL_Slider::getParameter() const
{
    return parameter.get();
}

void QL_Slider::setParameter (MidiParam* newParameter, bool rename)
{
    if (newParameter != getParameter())
    {
        if (auto* old = getParameter())
            old->removeChangeListener (this);
        parameter = newParameter;
        if (newParameter != nullptr)
            newParameter->addChangeListener (this);
        refreshFromParameter();
    }

    if (auto* p = getParameter())
    {
        if (rename)
            setSliderName (p->getDisplayName());
    }
    else
    {
        setSliderName ("-");
    }
}

void QL_Slider::setSliderName (const juce::String& name)
{
    if (name != getName())
        setName (name);
}

void QL_Slider::refreshFromParameter()
{
    repaint();
}

void QL_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void QL_Slider::handleAsyncUpdate()
{
    refreshFromParameter();
}

void QL_Slider::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

//==============================================================================
void QL_Slider::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    auto* p = getParameter();
    if (p == nullptr || p->getValueObject() == nullptr)
    {
        // Unbound: a plain panel, nothing to read.
        g.setColour (findColour (juce::Slider::backgroundColourId));
        g.fillRoundedRectangle (bounds.reduced (1.0f), 3.0f);
        return;
    }

    const float value = p->getValue();
    const auto fill = findColour (juce::Slider::thumbColourId);
    g.setColour (findColour (juce::Slider::backgroundColourId));

    if (style == 7 && (forceRotary || (getWidth() < 2 * getHeight() && getHeight() < 2 * getWidth())))
    {
        const auto square = bounds.withSizeKeepingCentre (juce::jmin (bounds.getWidth(), bounds.getHeight()),
                                                          juce::jmin (bounds.getWidth(), bounds.getHeight()));
        const auto centre = square.getCentre();
        const float radius = square.getWidth() * 0.5f - 2.0f;

        juce::Path track;
        track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, endAngle, true);
        g.strokePath (track, juce::PathStrokeType (3.0f));

        const float angle = startAngle + value * (endAngle - startAngle);
        const juce::Point<float> tip (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
        g.setColour (fill);
        g.drawLine ({ centre, tip }, 3.0f);
        return;
    }

    g.fillRect (bounds);
    g.setColour (fill);
    const float shown = reversed ? 1.0f - value : value;
    if (style == 1 || getHeight() > getWidth())
        g.fillRect (bounds.withTop (bounds.getBottom() - shown * bounds.getHeight()));
    else
        g.fillRect (bounds.withWidth (shown * bounds.getWidth()));
}

//==============================================================================
bool QL_Slider::acceptsGestures() const
{
    auto* p = getParameter();
    return p != nullptr && p->getValueObject() != nullptr && p->isEnabled() && isEnabled();
}

void QL_Slider::mouseDown (const juce::MouseEvent& e)
{
    if (! acceptsGestures())
        return;

    auto* p = getParameter();
    sharedData->lastTouchedParameter = p;
    // While a modulator is being linked its panel takes the click.
    if (sharedData->modLinkMode)
        return;

    p->beginGesture();
    dragStartValue = p->getValue();
    dragTo (e);
}

void QL_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (acceptsGestures() && ! sharedData->modLinkMode)
        dragTo (e);
}

void QL_Slider::mouseUp (const juce::MouseEvent&)
{
    auto* p = getParameter();
    if (p == nullptr || sharedData->modLinkMode)
        return;
    p->endGesture();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

// Long faders follow the pointer; knobs move relatively, 300 pixels for the
// whole range, right and up increasing.
void QL_Slider::dragTo (const juce::MouseEvent& e)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto position = e.position;
    float p;
    if (style == 1)
        p = (h - position.y) / h;
    else if (w >= 2.0f * h && ! forceRotary)
        p = position.x / w;
    else if (h >= 2.0f * w && ! forceRotary)
        p = (h - position.y) / h;
    else
        p = (float) (e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY()) / 300.0f + dragStartValue;

    p = juce::jlimit (0.0f, 1.0f, std::isfinite (p) ? p : dragStartValue);
    if (reversed)
        p = 1.0f - p;
    if (e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown())
        p = (p - dragStartValue) / 10.0f + dragStartValue;

    getParameter()->setValueNormalised (p, true);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}
