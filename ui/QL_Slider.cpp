#include "ui/QL_Slider.h"

#include "framework/MidiParam.h"
#include "framework/ValueText.h"
#include "services/MySharedData.h"
#include "ui/AP_Layout.h"
#include "ui/ModLinkViewer.h"
#include "ui/ParameterMenu.h"
#include "ui/SharedKnobCache.h"
#include "ui/StyleSheet.h"

#include <cmath>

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
    startTimer (33);
}

QL_Slider::~QL_Slider()
{
    stopTimer();
    cancelPendingUpdate();
    if (auto* p = getParameter())
    {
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

//==============================================================================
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
    endGestureIfOpen();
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
    const auto text = editor.getText().trim();
    if (p == nullptr || p->getValueObject() == nullptr || text.isEmpty()
        || ! text.containsOnly ("0123456789.-") || ! text.containsAnyOf ("0123456789"))
        return;

    const double x = text.getDoubleValue();
    double plain = p->getTextPrefix() == ":1" ? 1.0 - 1.0 / x : x;
    // A ratio typed as 0 would be minus infinity: it takes the range's end.
    const auto& range = p->getCurrentRange();
    plain = juce::jlimit ((double) range.start, (double) range.end, std::isnan (plain) ? (double) range.start : plain);

    beginGesture();
    p->setPlainValue ((float) plain);
    endGestureIfOpen();
}

//==============================================================================
void QL_Slider::openModLinkViewer()
{
    auto* layout = findParentComponentOfClass<AP_Layout>();
    auto* viewer = new ModLinkViewer (layout != nullptr ? layout->getProcessor() : nullptr, getParameter());
    viewer->setVisible (true);
    const auto knob = getScreenBounds();
    viewer->setTopLeftPosition (knob.getCentreX() - viewer->getWidth() / 2, knob.getBottom() + 2);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
}

void QL_Slider::showParameterMenu()
{
    auto* p = getParameter();
    auto menu = buildParameterMenu (*p, sharedData->isStaffUser());
    auto list = buildParameterListMenu (parameterOwner, p);
    if (list.getNumItems() > 0)
    {
        std::unique_ptr<juce::Drawable> icon;
        if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            icon = sheet->slidersIcon.createCopy();
        menu.addSubMenu ("Parameter", list, true, std::move (icon));
    }
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<QL_Slider> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleParameterMenuResult (result);
                        });
}

void QL_Slider::handleParameterMenuResult (int result)
{
    auto* p = getParameter();
    if (result <= 0 || p == nullptr)
        return;

    switch (result)
    {
        case MidiLearner::addMidiTriggerId:
        case MidiLearner::clearTriggersId:
        case MidiLearner::addKeyboardTriggerId:
            p->handleLearnMenuResult (result);
            break;
        case ParameterMenuIds::debugParam:
            if (auto* object = p->getValueObject())
                object->debugFlag = ! object->debugFlag;
            break;
        case ParameterMenuIds::modLinks:
            openModLinkViewer();
            break;
        default:
            break;
    }
}

void QL_Slider::showStepMenu()
{
    const auto& steps = getParameter()->getStepNames();
    juce::PopupMenu menu;
    for (int k = 1; k <= steps.size(); ++k)
        menu.addItem (k, steps[k - 1]);
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<QL_Slider> (this)] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleStepMenuResult (result);
                        });
}

void QL_Slider::handleStepMenuResult (int result)
{
    auto* p = getParameter();
    if (p == nullptr || p->getValueObject() == nullptr)
        return;
    const auto& steps = p->getStepNames();
    const int n = steps.size();
    if (result < 1 || result > n)
        return;

    // One named step has only one position.
    const float position = n > 1 ? (float) (result - 1) / (float) (n - 1) : 0.0f;
    const auto text = steps[result - 1];

    beginGesture();
    if (p->stepNamesAreValues())
    {
        if (text == "off")
            p->setPlainValue (0.0f);
        else if (text.startsWith ("1/"))
        {
            const float divisor = text.substring (2).getFloatValue();
            if (divisor > 0.0f)
                p->setPlainValue (1.0f / divisor);
        }
        else
            p->setPlainValue (text.getFloatValue());
    }
    else
    {
        p->setValueNormalised (position, true);
    }
    endGestureIfOpen();
}

//==============================================================================
// Samples the parameter's modulation for the trail the drawing shows: a ring
// of the newest offsets while it moves, then a frozen copy that fades out.
void QL_Slider::timerCallback()
{
    auto* p = getParameter();
    auto* object = p != nullptr ? p->getValueObject() : nullptr;
    if (object == nullptr)
        return;

    const auto screen = getScreenPosition();
    if (screen != lastScreenPosition)
    {
        lastScreenPosition = screen;
        layers[2].dirty = true;
    }

    if (p->isModulated())
        repaint();

    auto& trail = modulationTrail;
    const float upper = object->audioRateMaximum.load (std::memory_order_relaxed);
    const float lower = object->audioRateMinimum.load (std::memory_order_relaxed);
    if (std::abs (upper) > 1.0e-6f || std::abs (lower) > 1.0e-6f)
    {
        const int slot = trail.count % ModulationTrail::size;
        trail.upper[(size_t) slot] = upper;
        trail.lower[(size_t) slot] = lower;
        trail.frozenCount = 0;
        trail.fade = 0.0f;
        ++trail.count;
        repaint();
    }
    else if (trail.count > 0)
    {
        const int n = juce::jmin (trail.count, ModulationTrail::size);
        for (int i = 0; i < n; ++i)
        {
            const int slot = (trail.count - n + i) % ModulationTrail::size;
            trail.frozenUpper[(size_t) i] = trail.upper[(size_t) slot];
            trail.frozenLower[(size_t) i] = trail.lower[(size_t) slot];
        }
        trail.frozenCount = n;
        trail.fade = 1.0f;
        trail.count = 0;
        repaint();
    }

    if (trail.frozenCount > 0)
    {
        trail.fade *= 0.9f;
        if (trail.fade < 0.001f)
            trail.frozenCount = 0;
        repaint();
    }
}

//==============================================================================
// Drawing
//==============================================================================
void QL_Slider::markLayersDirty (bool all)
{
    for (size_t i = 0; i < layers.size(); ++i)
        if (all || i != 1)
            layers[i].dirty = true;
    layers[1].lastStep = -1;
    layers[3].lastStep = -1;
}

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

void QL_Slider::drawSwitch (juce::Graphics&) {}
void QL_Slider::drawLinear (juce::Graphics&) {}
void QL_Slider::drawBar (juce::Graphics&, int, int) {}
void QL_Slider::drawKnob (juce::Graphics&) {}
void QL_Slider::drawLinkOverlay (juce::Graphics&, bool) {}
void QL_Slider::renderLayer (int, juce::Rectangle<float>, float) {}
void QL_Slider::loadKnobLayers() {}

const juce::Image& QL_Slider::getTintedBody (int, int, int)
{
    return layers[1].tinted;
}
