/*
 * Derives a component's colours from its parent's and stores them as the component's own. A child
 * that does the same starts from colours already shifted, so the steps add up with depth.
 * updateColours does this work when the parent's seed or the shift has changed, and shiftColour
 * holds the formula. The rest answers whether a component can be seen and creates images for
 * drawing buffers.
 */
#include "ui/ColorShiftingComponent.h"

#include "services/MySharedData.h"

ColorShiftingComponent::ColorShiftingComponent()
    : sharedData (getSharedData())
{
}

ColorShiftingComponent::~ColorShiftingComponent()
{
    // The shared state may die with its last holder; let go of it before the
    // component itself is taken apart.
    sharedData.reset();
}

juce::Colour ColorShiftingComponent::shiftColour (juce::Colour colour) const
{
    // The hue comes from the working copy, so a new hue shift counts from the next updateColours,
    // while a new saturation factor counts at once. Brightness shrinks with each nested level:
    // 0.95, then about 0.90.
    return colour.withRotatedHue (workingHueRotation)
        .withMultipliedSaturation (saturationFactor)
        .withMultipliedBrightness (brightnessFactor);
}

void ColorShiftingComponent::setColourShift (float newHueShift, float newSaturationFactor)
{
    hueShift = newHueShift;
    saturationFactor = newSaturationFactor;
}

void ColorShiftingComponent::updateColours()
{
    workingHueRotation = hueShift;

    // Without a parent there is nothing to derive from; the present colours stay until a later
    // call finds one.
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // The parent's own colour when it set one, else its look and feel's.
    auto parentColour = [parent] (int id) { return parent->findColour (id, false); };
    // Reads the parent only, never this component, so the order in which colours are set below
    // does not matter and repeated updates do not shift a colour twice.
    auto shifted = [&] (int id) { return shiftColour (parentColour (id)); };

    // The seed stands for the whole set: when the stored 10021 already equals the shifted one, the
    // rest is taken as current and no setColour call is made.
    const auto expectedSeed = shifted (10021);
    if (isColourSpecified (10021) && findColour (10021) == expectedSeed)
        return;

    for (const int id : { 10021, 10001, 10020, 10000, 10002, 10034, 10031, 10032 })
        setColour (id, shifted (id));

    const auto text = shifted (10006);
    const auto highlightedText = shifted (10007);

    using namespace juce;
    // Several widget ids share one program colour, such as text for combo boxes, lists, sliders,
    // editors and labels, so a widget's text matches the panel around it.
    const std::pair<int, Colour> widgetColours[] = {
        { 10006, text },
        { 10007, highlightedText },
        { ComboBox::outlineColourId, shifted (ComboBox::outlineColourId) },
        { ComboBox::textColourId, text },
        { ListBox::backgroundColourId, shifted (ListBox::backgroundColourId) },
        { ListBox::outlineColourId, shifted (ListBox::outlineColourId) },
        { ListBox::textColourId, text },
        { Slider::backgroundColourId, shifted (Slider::backgroundColourId) },
        { Slider::thumbColourId, shifted (Slider::thumbColourId) },
        { Slider::trackColourId, shifted (Slider::trackColourId) },
        { Slider::rotarySliderFillColourId, shifted (Slider::rotarySliderFillColourId) },
        { Slider::rotarySliderOutlineColourId, shifted (Slider::rotarySliderOutlineColourId) },
        { Slider::textBoxTextColourId, text },
        { Slider::textBoxBackgroundColourId, shifted (Slider::textBoxBackgroundColourId) },
        { Slider::textBoxHighlightColourId, shifted (Slider::textBoxHighlightColourId) },
        { Slider::textBoxOutlineColourId, shifted (Slider::textBoxOutlineColourId) },
        { TextEditor::backgroundColourId, shifted (10000) },
        { TextEditor::textColourId, text },
        { TextEditor::highlightColourId, text.withAlpha (0.4f) },
        { TextEditor::highlightedTextColourId, highlightedText },
        { TextEditor::focusedOutlineColourId, shifted (10002) },
        { TextEditor::outlineColourId, shifted (10020) },
        { Label::backgroundColourId, shifted (10000) },
        { Label::textColourId, text },
        { Label::outlineColourId, Colour (0x00000000) },
    };
    for (const auto& [id, colour] : widgetColours)
        setColour (id, colour);
}

bool ColorShiftingComponent::isActiveOnScreen() const
{
    auto* peer = getPeer();
    // The order matters: the peer and the shared state are each tested for null before they are
    // used.
    return peer != nullptr
        && peer->getNativeHandle() != nullptr
        && juce::Time::getApproximateMillisecondCounter() > 500
        && sharedData != nullptr
        && sharedData->editorPainting.load()
        && getWidth() > 0
        && getHeight() > 0;
}

bool ColorShiftingComponent::isVisibleOnWindow (const juce::Component& component)
{
    // Needs no end condition: the topmost component returns from inside the loop, so c never
    // becomes null. A tree that was never put on the desktop gives false.
    for (auto* c = &component;; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        if (c->getParentComponent() == nullptr)
            return c->isOnDesktop();
    }
}

juce::Image createUnbackedImage (juce::Image::PixelFormat format, int width, int height, bool clear,
                                 const juce::ImageType& type)
{
    // With clear false the pixels start undefined, so the caller must draw the whole area before
    // showing it.
    return juce::Image (format, width, height, clear, type);
}
