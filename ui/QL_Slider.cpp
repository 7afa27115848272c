#include "ui/QL_Slider.h"

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/ValueText.h"
#include "services/MySharedData.h"
#include "ui/AP_Layout.h"
#include "ui/KnobArtwork.h"
#include "ui/ModLinkViewer.h"
#include "ui/ParameterEditor.h"
#include "ui/ParameterMenu.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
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
    startTimer (pollMs);
}

QL_Slider::~QL_Slider()
{
    stopTimer();
    SharedKnobPoll::remove (*this);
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

    using namespace ParameterMenuIds;
    const int offset = result % rangeSize;
    switch (result - offset)
    {
        case linkBase:
            if (auto* owner = getParameterListSource (parameterOwner))
            {
                if (auto* source = owner->getExistingParam (offset))
                {
                    p->linkTo (source, p->getName (100) != "Mod", true);
                    refreshFromParameter();
                }
            }
            return;
        case pitchBase:
            p->setPitchQuantise (offset);
            refreshFromParameter();
            return;
        case beatBase:
            p->setBeatQuantise (offset);
            refreshFromParameter();
            return;
        case rootBase:
            p->setPitchRoot (offset % 12);
            return;
        default:
            break;
    }

    switch (result)
    {
        case MidiLearner::addMidiTriggerId:
        case MidiLearner::clearTriggersId:
        case MidiLearner::addKeyboardTriggerId:
            p->handleLearnMenuResult (result);
            break;
        case debugParam:
            if (auto* object = p->getValueObject())
                object->debugFlag = ! object->debugFlag;
            break;
        case modLinks:
            openModLinkViewer();
            break;
        case invert:
            p->setInverted (! p->isInverted());
            repaint();
            break;
        case openEditor:
            // The Screen owns the page and deletes itself when closed.
            new Screen (std::make_unique<SettingsWindow> ("Parameter", new ParameterEditor (p), 1.25f), {});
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
bool QL_Slider::pollModulation()
{
    auto* p = getParameter();
    auto* object = p != nullptr ? p->getValueObject() : nullptr;
    if (object == nullptr)
        return false;

    bool active = false;
    if (p->isModulated())
    {
        active = true;
        repaint();
    }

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
        active = true;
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
        active = true;
        repaint();
    }

    return active;
}

// Most knobs sit still: after a second without modulation they look for it
// on the shared slow tick, and return to their own full-rate timer the
// moment it shows.
void QL_Slider::timerCallback()
{
    const bool active = pollModulation();
    quietTicks = active ? 0 : quietTicks + 1;
    if (quietTicks >= quietTicksBeforeSlowPoll)
    {
        stopTimer();
        SharedKnobPoll::add (*this);
    }
}

void QL_Slider::slowPoll()
{
    if (! pollModulation())
        return;
    quietTicks = 0;
    SharedKnobPoll::remove (*this);
    startTimer (pollMs);
}

int QL_Slider::getPollInterval() const
{
    if (isTimerRunning())
        return getTimerInterval();
    return SharedKnobPoll::contains (*this) ? slowPollMs : 0;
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

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float knobStart = 1.25f * pi; // lower left, clockwise from twelve o'clock
constexpr float knobSweep = 1.5f * pi;
constexpr int layerSizeLimit = 120;
const juce::Colour learnMappedColour (0xffffa500);
const juce::Colour learnUnmappedColour (0xff008000);

float angleOf (float value)
{
    return knobStart + value * knobSweep;
}

// Every visible pixel takes the tint's hue and saturation and keeps its own
// brightness and alpha, so grey artwork turns into shades of the tint.
void recolour (juce::Image& image, juce::Colour tint)
{
    if (! image.isValid())
        return;
    if (image.getFormat() != juce::Image::ARGB)
        image = image.convertedToFormat (juce::Image::ARGB);

    std::array<juce::PixelARGB, 256> shades;
    const float hue = tint.getHue(), saturation = tint.getSaturation();
    for (int b = 0; b < 256; ++b)
        shades[(size_t) b] = juce::Colour::fromHSV (hue, saturation, (float) b / 255.0f, 1.0f).getPixelARGB();

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
        for (int x = 0; x < data.width; ++x, ++pixel)
        {
            const auto alpha = pixel->getAlpha();
            if (alpha == 0)
                continue;
            // Stored premultiplied: the brightest channel over alpha is the brightness.
            const int brightest = juce::jmax (pixel->getRed(), pixel->getGreen(), pixel->getBlue());
            const int brightness = juce::jmin (255, (brightest * 255 + alpha / 2) / alpha);
            auto shade = shades[(size_t) brightness];
            shade.setAlpha (alpha);
            shade.premultiply();
            *pixel = shade;
        }
    }
}

void addSegment (juce::Path& path, juce::Rectangle<float> box, float fromValue, float toValue, float inner)
{
    path.addPieSegment (box, angleOf (fromValue), angleOf (toValue), inner);
}

// A rectangle filled with a gradient and framed by the same gradient.
void fillAndFrame (juce::Graphics& g, juce::Rectangle<float> area, const juce::ColourGradient& gradient, float frame)
{
    g.setGradientFill (gradient);
    g.fillRect (area);
    g.drawRect (area, frame);
}
} // namespace

int QL_Slider::getAngleStep (float value)
{
    const float angle = angleOf (value);
    return juce::jlimit (0, SharedKnobCache::numSteps - 1,
                         juce::roundToInt ((angle - knobStart) / knobSweep * (float) (SharedKnobCache::numSteps - 1)));
}

// The linked master's modulation tint when there is one, else the parameter's own.
juce::Colour QL_Slider::getModulationColour() const
{
    auto* p = getParameter();
    if (p == nullptr)
        return juce::Colours::white;
    auto* master = p->getLinkedMaster();
    return (master != nullptr ? master : p)->getModulationTint();
}

void QL_Slider::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    auto* p = getParameter();
    if (p == nullptr)
    {
        g.fillAll (findColour (10034).withAlpha (0.75f));
        return;
    }

    setEnabled (p->isEnabled());
    updateColours();
    copyAllExplicitColoursTo (label);

    if (w < 5 || h < 5 || textOnly)
        return;

    const bool hover = isMouseOver (true) && isEnabled();
    auto* object = p->getValueObject();

    // The highlight is lit from a fixed point of the screen: a knob that
    // moved on screen needs it again.
    const auto screen = getScreenPosition();
    if (screen != lastScreenPosition)
    {
        lastScreenPosition = screen;
        layers[2].dirty = true;
    }

    auto c = (object != nullptr && object->colour.getAlpha() > 0) ? object->getColour() : findColour (10020);
    c = c.withBrightness (0.75f);
    if (! isEnabled())
        c = c.withMultipliedSaturation (0.5f);
    if (c != loadedColour)
    {
        loadedColour = c;
        baseColour = c;
        loadKnobLayers();
    }
    baseColour = c;
    shadeColour = baseColour.withMultipliedBrightness (0.5f);
    deepShadeColour = baseColour.withMultipliedBrightness (0.25f);
    if (hover)
    {
        baseColour = baseColour.withMultipliedBrightness (1.3f);
        shadeColour = shadeColour.withMultipliedBrightness (1.3f);
        deepShadeColour = deepShadeColour.withMultipliedBrightness (1.3f);
    }

    if (object == nullptr)
    {
        g.setColour (findColour (10034).withAlpha (0.5f));
        g.fillRect (2, 2, w - 4, h - 4);
        return;
    }

    if (p->isLearningMidi())
    {
        const auto learn = p->isMapped() ? learnMappedColour : learnUnmappedColour;
        baseColour = baseColour.interpolatedWith (learn, 0.3f);
        shadeColour = shadeColour.interpolatedWith (learn, 0.3f);
        deepShadeColour = deepShadeColour.interpolatedWith (learn, 0.3f);
    }

    if (isSwitch())
    {
        drawSwitch (g);
    }
    else if (style != 7)
    {
        drawLinear (g);
    }
    else if (w >= 2 * h && ! forceRotary)
    {
        drawBar (g, w, h);
    }
    else if (h > 2 * w && ! forceRotary)
    {
        // A tall bar is the wide one turned a quarter, growing upwards.
        const juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (-0.5f * pi).translated (0.0f, (float) h));
        drawBar (g, h, w);
    }
    else
    {
        drawKnob (g);
    }

    if (sharedData != nullptr && sharedData->modLinkMode)
        drawLinkOverlay (g, hover);
}

void QL_Slider::drawLinkOverlay (juce::Graphics& g, bool hover)
{
    auto* p = getParameter();
    auto* object = p != nullptr ? p->getValueObject() : nullptr;
    if (object == nullptr)
        return;

    auto* modulator = sharedData->selectedModulator.get();
    if (modulator != nullptr && modulator->getModType() == 8 && ! object->isAudioRateEnabled())
    {
        // An audio-rate modulator cannot drive this value: dim it.
        g.fillAll (juce::Colours::black.withAlpha (0.5f));
        return;
    }

    if (hover)
    {
        const auto colour = modulator != nullptr ? modulator->colour : juce::Colours::white;
        g.fillAll (colour.withAlpha (0.3f));
        g.setColour (colour.withAlpha (1.0f));
        g.drawRect (getLocalBounds(), 1);
        return;
    }

    if (object->hasModulationLinks())
    {
        auto colour = getModulationColour();
        if (object->getAudioRateColour() == juce::Colours::yellow)
            colour = colour.interpolatedWith (object->getAudioRateColour(), 0.3f);
        g.fillAll (colour.withAlpha (0.3f));
    }
    else
    {
        g.fillAll (juce::Colours::white.withAlpha (0.125f));
    }
}

void QL_Slider::drawSwitch (juce::Graphics& g)
{
    label.setVisible (false);
    auto* object = getParameter()->getValueObject();
    const int w = getWidth(), h = getHeight();

    // The caption the label would show (an empty name stands for the
    // parameter's). A name that would be cut short, or would leave the
    // pictogram less than 12 pixels, is left out: the pictogram alone then
    // fills the switch, and its tooltip names it.
    int top = 0;
    const auto name = label.getName();
    const juce::Font nameFont (10.0f);
    if (h >= 28 && nameFont.getStringWidthFloat (name) + 2.0f <= (float) w)
    {
        const auto text = findColour (10006);
        g.setColour (text.withAlpha (text.getFloatAlpha() * 0.7f));
        g.setFont (nameFont);
        g.drawText (name, 0, 0, w, 10, juce::Justification::centred, true);
        top = 12;
    }
    const auto area = juce::Rectangle<float> (0.0f, (float) top, (float) w, (float) (h - top)).reduced (2.0f);

    const bool on = getParameter()->getValue() == 1.0f;
    const auto& icon = on ? object->secondIcon : object->firstIcon;
    const auto& fill = on ? object->secondIconFill : object->firstIconFill;
    const auto& stroke = on ? object->secondIconStrokeFill : object->firstIconStrokeFill;
    if (icon.isEmpty() || area.isEmpty())
        return;

    constexpr float strokeWidth = 1.75f;
    const auto bounds = icon.getBounds().expanded (strokeWidth * 0.5f);
    const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::centred
                                                     | juce::RectanglePlacement::onlyReduceInSize);
    const auto transform = placement.getTransformToFit (bounds, area);
    g.setFillType (fill);
    g.fillPath (icon, transform);
    g.setFillType (stroke);
    g.strokePath (icon, juce::PathStrokeType (strokeWidth), transform);
}

void QL_Slider::drawLinear (juce::Graphics& g)
{
    auto* p = getParameter();
    const float w = (float) getWidth(), h = (float) getHeight();
    float c = p->getValue();
    if (p->isInverted())
        c = 1.0f - c;
    const float modulation = p->getDisplayedModulation();

    if (h < w)
    {
        const juce::Rectangle<float> track (2.0f, h / 2.0f - 5.0f, w - 4.0f, 10.0f);
        g.setColour (findColour (10034).withAlpha (0.75f));
        g.fillRoundedRectangle (track, 5.0f);
        g.setGradientFill ({ findColour (10000), 0.0f, track.getY(), findColour (10001), 0.0f, track.getBottom(), false });
        g.drawRoundedRectangle (track, 5.0f, 1.0f);

        const juce::Rectangle<float> handle (juce::jlimit (6.0f, w - 6.0f, w * c) - 6.0f, 1.0f, 12.0f, h - 2.0f);
        g.setColour (findColour (10000));
        g.fillRoundedRectangle (handle, 5.0f);
        const juce::ColourGradient rim (findColour (10020), 0.0f, handle.getY(), findColour (10034), 0.0f, handle.getBottom(), false);
        g.setGradientFill (rim);
        g.drawRoundedRectangle (handle, 5.0f, 1.0f);
        g.setGradientFill ({ findColour (10034), 0.0f, handle.getY(), findColour (10020), 0.0f, handle.getBottom(), false });
        g.drawRoundedRectangle (handle.reduced (1.0f), 4.0f, 1.0f);
        return;
    }

    const float labelHeight = (float) label.getHeight();
    const float y0 = labelHeight + 2.0f;
    const float e = h - 4.0f - labelHeight;
    if (h - 4.0f < 24.0f || e < 20.0f)
        return;

    const juce::Rectangle<float> track (w / 2.0f - 3.0f, y0, 6.0f, e);
    const auto deep = findColour (10034);
    const float b = deep.getBrightness();
    g.setColour (deep.withAlpha (0.66f));
    g.fillRoundedRectangle (track, 3.0f);
    g.setGradientFill ({ deep.withBrightness (std::fmod (b + 0.3f, 1.0f)), 0.0f, track.getY(),
                         deep.withBrightness (std::fmod (b + 0.5f, 1.0f)), 0.0f, track.getBottom(), false });
    g.drawRoundedRectangle (track, 3.0f, 1.3f);

    const float m = juce::jmax (10.0f, h / 20.0f);
    const float a = juce::jlimit (labelHeight + m / 2.0f + 1.0f, h - m / 2.0f - 1.0f, (1.0f - c) * e + y0);

    if (modulation != 0.0f)
    {
        const float end = juce::jlimit (0.0f, 1.0f, 1.0f - (c + modulation)) * e + y0;
        const auto colour = getModulationColour();
        const auto band = juce::Rectangle<float> (w / 2.0f - 2.0f, juce::jmin (a, end), 4.0f, std::abs (end - a));
        fillAndFrame (g, band, { colour.withAlpha (0.0f), 0.0f, a, colour.withAlpha (0.5f), 0.0f, end, false }, 2.0f);
    }

    const juce::Rectangle<float> handle (0.0f, a - m / 2.0f, w - 2.0f, m);
    const auto bottom = findColour (10000).withAlpha (0.6f);
    g.setGradientFill ({ deepShadeColour.withAlpha (0.9f), 0.0f, handle.getY(), bottom, 0.0f, handle.getBottom(), false });
    g.fillRoundedRectangle (handle, h / 3.0f);
    g.setGradientFill ({ findColour (10020).withMultipliedBrightness (1.25f), 0.0f, handle.getY(),
                         bottom, 0.0f, handle.getBottom(), false });
    g.drawRoundedRectangle (handle, h / 3.0f, 1.25f);
}

// Calls drawSpan for each remembered modulation span around the modulated
// position, oldest first, with the entry's alpha share set on the context.
void QL_Slider::drawTrail (juce::Graphics& g, float position, float alphaScale,
                           const std::function<void (juce::Graphics&, float, float)>& drawSpan) const
{
    const auto& trail = modulationTrail;
    const bool frozen = trail.frozenCount > 0;
    const int n = frozen ? trail.frozenCount : juce::jmin (trail.count, ModulationTrail::size);
    if (n <= 0)
        return;

    auto* object = getParameter()->getValueObject();
    const auto colour = object != nullptr ? object->getAudioRateColour() : juce::Colours::yellow;
    const float fade = frozen ? trail.fade : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        float upper, lower;
        if (frozen)
        {
            upper = trail.frozenUpper[(size_t) i];
            lower = trail.frozenLower[(size_t) i];
        }
        else
        {
            const int index = (trail.count - n + i) % ModulationTrail::size;
            upper = trail.upper[(size_t) index];
            lower = trail.lower[(size_t) index];
        }
        if (upper == 0.0f && lower == 0.0f)
            continue;

        g.setColour (colour.withAlpha (((float) i / (float) n * alphaScale + 0.005f) * fade));
        drawSpan (g, juce::jmax (position + lower, 0.0f), juce::jmin (position + upper, 1.0f));
    }
}

void QL_Slider::drawBar (juce::Graphics& g, int length, int thickness)
{
    auto* p = getParameter();
    auto* object = p->getValueObject();
    const float L = (float) length, T = (float) thickness;

    const juce::Graphics::ScopedSaveState state (g);
    if (reversed)
        g.addTransform (juce::AffineTransform::rotation (pi, L / 2.0f, T / 2.0f));

    g.setColour (findColour (10034));
    g.fillRect (0.0f, 0.0f, L, T);

    const float v = p->getValue();
    const float modulation = p->getDisplayedModulation();
    g.setColour (shadeColour.withMultipliedBrightness (0.4f * v + 0.5f));
    g.fillRect (1.5f, 1.5f, v * L, T - 3.0f);

    const float u = juce::jlimit (0.0f, 1.0f, v + modulation);
    drawTrail (g, u, 0.025f, [L, T] (juce::Graphics& gc, float from, float to)
               { if (to > from) gc.fillRect (from * L, 0.0f, (to - from) * L, T); });

    if (object->recordingFlag.load())
    {
        g.setColour (juce::Colours::red.withAlpha (0.5f));
        g.fillRect (1.5f, 1.5f, (L - 8.0f) * v, T - 3.0f);
    }
    else if (modulation != 0.0f)
    {
        const float from = v * L, to = u * L;
        const auto colour = object->getAudioRateColour();
        const auto band = juce::Rectangle<float> (juce::jmin (from, to), 0.0f, std::abs (to - from), T);
        fillAndFrame (g, band, { colour.withAlpha (0.0f), from, 0.0f, colour.withAlpha (0.33f), to, 0.0f, false }, 2.0f);
    }

    g.setGradientFill ({ baseColour.withBrightness (0.8f).withAlpha (0.2f), 0.0f, 0.0f,
                         baseColour.withBrightness (0.0f).withAlpha (0.2f), 0.0f, T, false });
    g.drawRect (juce::Rectangle<float> (-0.5f, -0.5f, L + 1.0f, T + 1.0f), 1.0f);
}

void QL_Slider::drawKnob (juce::Graphics& g)
{
    auto* p = getParameter();
    if (p == nullptr)
        return;
    auto* object = p->getValueObject();
    const int w = getWidth(), h = getHeight();
    const float v = p->getValue();
    if (textOnly || w <= 25 || h <= 25 || std::isnan (v))
        return;

    const float angle = angleOf (v);
    const float position = juce::jlimit (0.0f, 1.0f, v + p->getDisplayedModulation());

    const float size = (float) juce::jmin (h - 18, w - 8);
    if (size < 10.0f)
        return;
    const juce::Rectangle<float> box ((float) w / 2.0f - size / 2.0f, 4.0f, size, size);

    if (layers[0].dirty)
        renderLayer (0, box, angle);

    if (layers[0].working != nullptr)
    {
        g.drawImageAt (layers[0].image, 0, 0);

        if (angle != valueArcAngle || box != valueArcBox)
        {
            valueArcAngle = angle;
            valueArcBox = box;
            valueArc.clear();
            if (v > 0.0f)
                addSegment (valueArc, box, 0.0f, v, 0.8f);
        }
        g.setColour (object->recordingFlag.load() ? juce::Colours::red.withAlpha (0.5f)
                                                  : baseColour.withBrightness (0.35f + 0.65f * v));
        g.fillPath (valueArc);

        const auto& current = p->getCurrentRange();
        const auto& full = p->getMaxRange();
        if (current.start != full.start || current.end != full.end)
        {
            juce::Path range;
            addSegment (range, box, full.convertTo0to1 (current.start), full.convertTo0to1 (current.end), 0.8f);
            g.setColour (juce::Colours::yellow.withAlpha (0.3f));
            g.fillPath (range);
        }

        drawTrail (g, position, 0.05f, [box] (juce::Graphics& gc, float from, float to)
                   {
                       if (to <= from)
                           return;
                       juce::Path span;
                       addSegment (span, box, from, to, 0.7f);
                       gc.fillPath (span);
                   });

        if (position != v)
        {
            const auto colour = getModulationColour();
            juce::Path filled, framed;
            addSegment (filled, box, v, position, 0.45f);
            addSegment (framed, box, v, position, 0.8f);
            g.setColour (colour.withAlpha (0.5f));
            g.fillPath (filled);
            g.setColour (colour.withAlpha (1.0f));
            g.strokePath (framed, juce::PathStrokeType (1.0f));
        }
    }

    const auto inner = box.reduced (size / 8.0f);
    const int step = getAngleStep (v);
    const auto& body = getTintedBody (step, juce::roundToInt (inner.getWidth()), juce::roundToInt (inner.getHeight()));
    g.drawImageAt (body, juce::roundToInt (inner.getX()), juce::roundToInt (inner.getY()));

    if (layers[2].dirty)
        renderLayer (2, inner, angle);
    g.drawImageAt (layers[2].image, 0, 0);

    auto& pointer = layers[3];
    const auto colour = (juce::int64) baseColour.getARGB();
    if (pointer.dirty || pointer.lastStep != step || pointer.lastColour != colour)
    {
        pointer.lastStep = step;
        pointer.lastColour = colour;
        renderLayer (3, inner, angle);
    }
    g.drawImageAt (pointer.image, 0, 0);
}

void QL_Slider::renderLayer (int layerIndex, juce::Rectangle<float> box, float angle)
{
    auto& layer = layers[(size_t) layerIndex];
    const int w = juce::jlimit (1, layerSizeLimit, getWidth());
    const int h = juce::jlimit (1, layerSizeLimit, getHeight());
    if (layer.image.getWidth() != w || layer.image.getHeight() != h)
        layer.image = createUnbackedImage (juce::Image::ARGB, w, h, true);
    else
        layer.image.clear (layer.image.getBounds());

    if (layer.working != nullptr)
    {
        juce::Graphics g (layer.image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const auto canvas = KnobArtwork::getCanvas (layerIndex);

        if (layerIndex == KnobArtwork::track)
        {
            const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop);
            const auto transform = placement.getTransformToFit (canvas, box);
            g.setColour (findColour (10034));
            g.fillPath (layer.outline, transform);
            layer.working->draw (g, 1.0f, transform);
        }
        else if (layerIndex == KnobArtwork::highlight)
        {
            // Lit from the top centre of the monitor the knob is on.
            const auto knob = getScreenBounds().toFloat();
            auto monitor = knob;
            if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
                monitor = display->userArea.toFloat();
            const float turn = std::atan2 (monitor.getCentreX() - knob.getCentreX(), knob.getCentreY() - monitor.getY());

            juce::Image lit (juce::Image::ARGB, (int) canvas.getWidth(), (int) canvas.getHeight(), true);
            {
                juce::Graphics litGraphics (lit);
                layer.working->draw (litGraphics, 1.0f, juce::AffineTransform::rotation (turn, canvas.getCentreX(), canvas.getCentreY()));
            }
            g.drawImageTransformed (lit, juce::AffineTransform::scale (box.getWidth() / canvas.getWidth(), box.getHeight() / canvas.getHeight())
                                             .translated (box.getX(), box.getY()));
        }
        else
        {
            const auto transform = juce::AffineTransform::fromTargetPoints (canvas.getTopLeft(), box.getTopLeft(),
                                                                            canvas.getTopRight(), box.getTopRight(),
                                                                            canvas.getBottomLeft(), box.getBottomLeft())
                                       .rotated (angle, box.getCentreX(), box.getCentreY());
            layer.working->draw (g, 1.0f, transform);
        }
    }

    recolour (layer.image, layerIndex == KnobArtwork::track ? deepShadeColour : baseColour);
    layer.dirty = false;
}

void QL_Slider::loadKnobLayers()
{
    if (layers[0].parsed == nullptr)
    {
        for (size_t i = 0; i < layers.size(); ++i)
            if (auto xml = juce::parseXML (KnobArtwork::getDocument ((int) i)))
                layers[i].parsed = juce::Drawable::createFromSVG (*xml);
    }

    for (auto& layer : layers)
    {
        layer.working = layer.parsed != nullptr ? layer.parsed->createCopy() : nullptr;
        layer.dirty = true;
    }
    if (layers[0].working != nullptr)
        layers[0].outline = layers[0].working->getOutlineAsPath();

    auto& body = layers[1];
    if (body.working == nullptr)
        return;

    constexpr int side = SharedKnobCache::imageSize;
    body.image = createUnbackedImage (juce::Image::ARGB, side, side, true);
    {
        juce::Graphics g (body.image);
        body.working->drawWithin (g, { 0.0f, 0.0f, (float) side, (float) side }, juce::RectanglePlacement::centred, 1.0f);
    }

    if (knobCache == nullptr || knobCache->filled)
        return;
    for (int s = 0; s < SharedKnobCache::numSteps; ++s)
    {
        auto& image = knobCache->images[(size_t) s];
        image = juce::Image (juce::Image::ARGB, side, side, true);
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const float turn = knobStart + (float) s / (float) (SharedKnobCache::numSteps - 1) * knobSweep;
        g.drawImageTransformed (body.image, juce::AffineTransform::rotation (turn, side / 2.0f, side / 2.0f));
    }
    knobCache->filled = true;
}

const juce::Image& QL_Slider::getTintedBody (int step, int width, int height)
{
    auto& body = layers[1];
    const auto colour = (juce::int64) baseColour.getARGB();
    if (body.lastStep == step && body.lastColour == colour && body.tinted.getWidth() == width
        && body.tinted.getHeight() == height)
        return body.tinted;

    body.lastStep = step;
    body.lastColour = colour;
    if (knobCache == nullptr || ! knobCache->filled || width <= 0 || height <= 0)
    {
        body.tinted = {};
        return body.tinted;
    }

    const auto& cached = knobCache->images[(size_t) juce::jlimit (0, SharedKnobCache::numSteps - 1, step)];
    if (width == SharedKnobCache::imageSize && height == SharedKnobCache::imageSize)
        body.tinted = cached.createCopy();
    else
        body.tinted = cached.rescaled (width, height, juce::Graphics::highResamplingQuality);

    recolour (body.tinted, baseColour);
    return body.tinted;
}
