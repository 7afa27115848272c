/*
 * Turns presses, drags and typed text into changes of the slider's parameter. A press picks one
 * action from the modifier keys and the parameter's state; only its last branch starts a drag, by
 * opening a gesture and storing dragStartValue, from which dragTo measures. gestureOpen carries
 * that decision on to the later drag and release events and pairs each begin with one end. Typed
 * values take the same path of begin, set and end.
 */
#include "ui/QL_Slider.h"

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/ValueText.h"
#include "services/MySharedData.h"

#include <cmath>

// Gestures, the mouse and typed values.

bool QL_Slider::acceptsGestures() const
{
    auto* p = getParameter();
    return p != nullptr && p->getValueObject() != nullptr && p->isEnabled() && isEnabled();
}

void QL_Slider::beginGesture()
{
    if (auto* p = getParameter(); p != nullptr && ! gestureOpen)
    {
        p->beginGesture();
        gestureOpen = true;
    }
}

void QL_Slider::endGestureIfOpen()
{
    if (! gestureOpen)
        return;
    // Cleared before the parameter is looked up, so the flag cannot stay set when there is no
    // parameter any more.
    gestureOpen = false;
    if (auto* p = getParameter())
        p->endGesture();
}

void QL_Slider::mouseEnter (const juce::MouseEvent&)
{
    if (getParameter() != nullptr)
        label.showValueFor (500);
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

    mouseDownScreenPosition = e.source.getScreenPosition();

    if (e.mods.isCommandDown())
    {
        openModLinkViewer();
    }
    else if (e.mods.isAltDown())
    {
        // Opened and closed within the press, so moving the mouse afterwards changes nothing:
        // mouseDrag needs an open gesture.
        beginGesture();
        p->setValueNormalised (p->skewProportion (p->getDefaultValue()), true);
        endGestureIfOpen();
    }
    else if (e.mods.isRightButtonDown())
    {
        showParameterMenu();
    }
    else if (p->isLearningMidi())
    {
        p->startMidiLearn();
    }
    else if (isSwitch())
    {
        p->setValueNormalised (p->getValue() > 0.0f ? 0.0f : 1.0f, true);
    }
    else
    {
        beginGesture();
        dragStartValue = p->getValue();
        dragTo (e);
    }
}

void QL_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (gestureOpen && acceptsGestures() && ! sharedData->modLinkMode && ! isSwitch())
        dragTo (e);
}

void QL_Slider::mouseUp (const juce::MouseEvent& e)
{
    auto* p = getParameter();
    const bool moved = e.mouseWasDraggedSinceMouseDown();
    if (p != nullptr && ! sharedData->modLinkMode && gestureOpen)
    {
        if (! moved && ! p->getStepNames().isEmpty())
            showStepMenu();
        if (moved)
            juce::MouseInputSource (e.source).setScreenPosition (mouseDownScreenPosition);
    }
    // Runs even if link mode came on during the drag, so the parameter still gets its end.
    endGestureIfOpen();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

// Long faders follow the pointer; knobs move relatively, 300 pixels for the
// whole range, right and up increasing.
void QL_Slider::dragTo (const juce::MouseEvent& e)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto position = e.position;
    // A fader 200 high touched at y = 50 gives 0.75; a knob dragged 60 right and 30 up gains 90 /
    // 300 = 0.3.
    float p;
    if (style == 1)
        p = (h - position.y) / h;
    else if (w >= 2.0f * h && ! forceRotary)
        p = position.x / w;
    else if (h >= 2.0f * w && ! forceRotary)
        p = (h - position.y) / h;
    else
        p = (float) (e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY()) / 300.0f + dragStartValue;

    // A width or height of zero can make the division non-finite; the start value then stands in.
    p = juce::jlimit (0.0f, 1.0f, std::isfinite (p) ? p : dragStartValue);
    if (reversed)
        p = 1.0f - p;
    // From a start of 0.5, a pointer value of 0.8 becomes 0.53. The result lies between the two,
    // so it stays within 0 to 1.
    if (e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown())
        p = (p - dragStartValue) / 10.0f + dragStartValue;

    getParameter()->setValueNormalised (p, true);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void QL_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    auto* p = getParameter();
    if (p == nullptr || ! isEnabled() || ! label.isShowing())
        return;
    label.setText (juce::String (p->getPlainValue()), juce::dontSendNotification);
    label.showEditor();
    repaint();
}

void QL_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    auto* p = getParameter();
    // Only a bare number passes: text such as 3 dB is dropped and the parameter keeps its value.
    const auto text = editor.getText().trim();
    if (p == nullptr || p->getValueObject() == nullptr || text.isEmpty()
        || ! text.containsOnly ("0123456789.-") || ! text.containsAnyOf ("0123456789"))
        return;

    const double x = text.getDoubleValue();
    // With the ratio prefix a typed 4 becomes 1 - 1 / 4 = 0.75.
    double plain = p->getTextPrefix() == ":1" ? 1.0 - 1.0 / x : x;
    // A ratio typed as 0 would be minus infinity: it takes the range's end.
    const auto& range = p->getCurrentRange();
    plain = juce::jlimit ((double) range.start, (double) range.end, std::isnan (plain) ? (double) range.start : plain);

    beginGesture();
    p->setPlainValue ((float) plain);
    endGestureIfOpen();
}
