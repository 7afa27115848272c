/*
 * Binds the knob to one parameter at a time and keeps its caption, enabled state and drawing in
 * step with it. setParameter moves the change listener from the old parameter to the new one;
 * later change messages pass through changeListenerCallback and the async update to
 * refreshFromParameter, which may rename the knob before it repaints. Names go through
 * setSliderName into updateNameLabel, which pushes them to the label. The parameter is held by
 * weak reference, so it is fetched with getParameter and checked for null before use.
 */
#include "ui/QL_Slider.h"

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/ValueText.h"
#include "ui/SharedKnobCache.h"

// The slider's parameter, its name label and its life as a component. Gestures
// and the mouse, the menus, modulation polling and drawing have sources of
// their own.

QL_Slider::QL_Slider (MidiParam* parameterToUse)
    : knobCache (getSharedKnobCache())
{
    if (parameterToUse != nullptr)
    {
        setName (parameterToUse->getDisplayName());
        label.setName (parameterToUse->getDisplayName());
    }
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (label);
    label.setJustificationType (juce::Justification::centred);
    label.setWantsKeyboardFocus (false);
    label.addListener (this);
    setParameter (parameterToUse, false);
    startTimer (pollMs);
}

QL_Slider::~QL_Slider()
{
    stopTimer();
    // The knob may be on its own timer or on the shared slow tick, so it leaves both; a tick after
    // destruction would reach a dead object.
    SharedKnobPoll::remove (*this);
    cancelPendingUpdate();
    if (auto* p = getParameter())
    {
        // Closes a gesture left open by an unfinished press, so that its begin still gets an end.
        if (gestureOpen)
            p->endGesture();
        p->removeChangeListener (this);
    }
    label.removeListener (this);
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
        {
            if (gestureOpen)
                old->endGesture();
            old->removeChangeListener (this);
        }
        // Cleared so that no endGesture goes to the new parameter, which never received the
        // matching begin.
        gestureOpen = false;
        parameter = newParameter;
        if (newParameter != nullptr)
        {
            newParameter->addChangeListener (this);
            if (auto* object = newParameter->getValueObject())
            {
                // Handing the parameter its own value object again makes it
                // broadcast its state, so every view of it catches up.
                newParameter->setValueObject (object);
                refreshFromParameter();
                setEnabled ((bool) object->enabledValue.getValue());
            }
            else
            {
                // An empty name makes updateNameLabel fall back to the parameter's display name.
                setSliderName ({});
            }
        }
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
    // Needed even after setSliderName, which returns early when the name is unchanged, while the
    // label must still switch to the new parameter.
    updateNameLabel();
}

void QL_Slider::setSliderName (const juce::String& name)
{
    if (name == getName())
        return;
    setName (name);
    updateNameLabel();
}

void QL_Slider::updateNameLabel()
{
    auto* p = getParameter();
    auto text = getName();
    if (text.isEmpty() && p != nullptr)
        text = p->getDisplayName();

    label.setName (text);
    if (label.getListenedParameter() != p)
        label.listenTo (p);
    // A value on show is not overwritten by the name.
    if (! label.isShowingValue())
        label.setText (text, juce::dontSendNotification);
    label.setVisible (showNameLabel && isVisible());
    copyAllExplicitColoursTo (label);
}

void QL_Slider::refreshFromParameter()
{
    auto* p = getParameter();
    if (p == nullptr || p->getValueObject() == nullptr || ! isActiveOnScreen())
        return;
    // Knobs with neither setting keep the name they were given, even when the parameter's own name
    // changes.
    if (parameterOwner != nullptr || captionFromParameter)
    {
        setSliderName (p->getDisplayName());
        updateNameLabel();
    }
    repaint();
}

void QL_Slider::hideNameLabel()
{
    showNameLabel = false;
    label.setVisible (false);
}

bool QL_Slider::isSwitch() const
{
    auto* p = getParameter();
    if (p == nullptr || p->getValueObject() == nullptr)
        return false;
    const auto& range = p->getCurrentRange();
    // A continuous parameter can also run from 0 to 1, so the range alone is not enough and the
    // flag has to agree.
    return range.start == 0.0f && range.end == 1.0f && p->getValueObject()->switchFlag;
}

juce::String QL_Slider::getValueText() const
{
    auto* p = getParameter();
    if (p == nullptr)
        return {};
    const auto prefix = p->getValueObject() != nullptr ? p->getTextPrefix() : juce::String();
    return ValueText::format (*p, p->getPlainValue(), prefix);
}

void QL_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Changes that arrive before the message loop gets round to the update collapse into a single
    // refresh.
    triggerAsyncUpdate();
}

void QL_Slider::handleAsyncUpdate()
{
    refreshFromParameter();
}

//==============================================================================
void QL_Slider::setVisible (bool shouldBeVisible)
{
    ColorShiftingComponent::setVisible (shouldBeVisible);
    label.setVisible (shouldBeVisible && showNameLabel);
}

void QL_Slider::lookAndFeelChanged()
{
    markLayersDirty (true);
    copyAllExplicitColoursTo (label);
    repaint();
}

void QL_Slider::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void QL_Slider::focusLost (FocusChangeType)
{
    endGestureIfOpen();
}

void QL_Slider::moved()
{
    // Only the highlight layer is marked dirty by a move; the other three keep their flags.
    layers[2].dirty = true;
    repaint();
}

void QL_Slider::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w == 0 || h == 0)
        return;

    if (style == 7)
    {
        markLayersDirty (false);
        const float ratio = (float) w / (float) h;
        // A roughly square rotary knob gets a 12-pixel caption strip: at 60 by 60 it starts at y =
        // min(60, 48) = 48, at 40 by 70 at min(40, 58) = 40, right below the square. At 80 by 35
        // the ratio is about 2.3, so unless forceRotary is set the caption fills the whole
        // component.
        if (! textOnly && (forceRotary || (h >= 35 && ratio > 0.5f && ratio < 2.0f)))
            label.setBounds (0, juce::jmin (w, h - 12), w, 12);
        else
            label.setBounds (0, 0, w, h);
        label.setJustificationType (juce::Justification::bottom);
    }
    else
    {
        label.setBounds (0, 0, w, 15);
    }
}
