/*
 * Gives a side panel of the rack its folding, its link button and its drawing, while a subclass
 * supplies the modulator and decides what a press means. A click on the link button stores link
 * mode, a colour and the panel's modulator in the shared data. Presses reach handlePress through
 * the listener registered in the constructor, and a subclass can hand them to openOnPress or
 * linkPressedKnob. The latter reads the modulator back from the shared data, so the link button's
 * click has to come first.
 */
#include "ui/ModRowPanel.h"

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/ParameterValueObject.h"
#include "services/MySharedData.h"
#include "ui/ModRow.h"
#include "ui/ModulationLinkToggle.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
constexpr int modRowPanelPanelRaisedColourId = 10020, modRowPanelTextColourId = 10006;

// Function-local statics are built on first use, so a panel can be registered during static
// initialisation whatever the order of the source files.
ModRowPanel::Maker& makerFor (ModRowPanel::Side side)
{
    static ModRowPanel::Maker metaMaker, midiMaker;
    return side == ModRowPanel::Side::meta ? metaMaker : midiMaker;
}

// Only the outline is drawn, as the fill is transparent. Under a look and feel other than
// StyleSheet the path stays empty and the button shows no icon.
std::unique_ptr<juce::DrawablePath> linkImage (juce::Colour colour, float thickness)
{
    auto image = std::make_unique<juce::DrawablePath>();
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        image->setPath (sheet->linkIcon.getPath());
    image->setFill (juce::Colours::transparentBlack);
    image->setStrokeFill (colour);
    image->setStrokeType (juce::PathStrokeType (thickness));
    return image;
}
} // namespace

void ModRowPanel::setMaker (Side side, Maker maker)
{
    makerFor (side) = std::move (maker);
}

std::unique_ptr<ModRowPanel> ModRowPanel::make (Side side, InternalPlugin* processor)
{
    const auto& maker = makerFor (side);
    return maker ? maker (processor) : nullptr;
}

// The collapse button's toggle state is the only record of folding: on means collapsed, so a new
// panel starts open.
ModRowPanel::ModRowPanel (const juce::String& open, const juce::String& collapsedText,
                          const juce::String& linkName, const juce::String& linkTooltip)
    : collapseButton (open), linkButton (linkName, juce::DrawableButton::ImageFitted), openText (open)
{
    collapseButton.setClickingTogglesState (true);
    collapseButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    collapseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    collapseButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // The toggle state has already flipped when this runs, so isCollapsed() gives the new state.
    // collapsedText is captured by copy because the constructor's reference is gone by then.
    collapseButton.onClick = [this, collapsedText]
    {
        collapseButton.setButtonText (isCollapsed() ? collapsedText : openText);
        resized();
        if (auto* row = findParentComponentOfClass<ModRow>())
            row->resized();
    };
    addAndMakeVisible (collapseButton);

    const auto off = linkImage (juce::Colour (0xff808080), 2.3f);
    const auto on = linkImage (juce::Colours::white, 2.5f);
    // The button keeps its own copies of the images, so both locals may be destroyed when the
    // constructor ends.
    linkButton.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    linkButton.setClickingTogglesState (true);
    linkButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    linkButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    linkButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    linkButton.setTooltip (linkTooltip);
    linkButton.onClick = [this] { linkClicked(); };
    addChildComponent (linkButton);

    PointerPresence::addPressListener (pressListener);
}

ModRowPanel::~ModRowPanel()
{
    PointerPresence::removePressListener (pressListener);
}

// Walks from the component up through its parents, so a press on a child of a knob still finds the
// knob. Null in gives null out.
QL_Slider* ModRowPanel::knobUnder (juce::Component* component)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* knob = dynamic_cast<QL_Slider*> (c))
            return knob;
    return nullptr;
}

// The button has already toggled itself here. Without a modulator the toggle is undone silently
// and the shared data stays untouched. A click that switches the button off ends link mode but
// still selects the panel's modulator.
void ModRowPanel::linkClicked()
{
    auto* modulator = getPanelModulator();
    if (modulator == nullptr)
    {
        linkButton.setToggleState (false, juce::dontSendNotification);
        return;
    }
    sharedData->modLinkMode = linkButton.getToggleState();
    sharedData->modLinkColour = findColour (modRowPanelTextColourId);
    sharedData->setSelectedModulator (modulator);
    updateLinkButton();
}

bool ModRowPanel::openOnPress (const juce::MouseEvent& press)
{
    if (! isCollapsed())
        return false;
    // Opening here as well would let the click that follows toggle the panel shut again.
    if (press.originalComponent == &collapseButton)
        return true; // the button opens the panel on its click
    // The silent toggle doesn't run onClick, so the text and both layouts are updated by hand
    // below.
    collapseButton.setToggleState (false, juce::dontSendNotification);
    collapseButton.setButtonText (openText);
    resized();
    if (auto* row = findParentComponentOfClass<ModRow>())
        row->resized();
    return true;
}

// Doesn't check link mode itself; that is up to the caller. The early returns leave link mode and
// the selection as they are, so another knob can still be pressed.
void ModRowPanel::linkPressedKnob (QL_Slider& knob, const juce::MouseEvent& press)
{
    auto* modulator = sharedData->getSelectedModulator();
    auto* parameter = knob.getParameter();
    if (modulator == nullptr || parameter == nullptr)
        return;

    // An audio modulator drives only parameters that take audio-rate modulation.
    if (modulator->getModType() == AutoMod::audioKind)
    {
        const auto* object = parameter->getValueObject();
        if (object == nullptr || ! object->isAudioRateEnabled())
            return;
    }

    // The result is ignored on purpose of the steps below: they run even if another listener has
    // already handled this press.
    toggleModulationLinkForPress (press, parameter, modulator);

    // These are the modifiers held at the press, the same ones the toggle used. Holding one keeps
    // the mode and the selection, so several knobs can be linked in a row.
    const auto mods = press.mods;
    if (! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        sharedData->modLinkMode = false;
        sharedData->setSelectedModulator (nullptr);
        linkButton.setToggleState (false, juce::dontSendNotification);
    }
    updateLinkButton();
}

void ModRowPanel::paintBackground (juce::Graphics& g, const juce::String& word)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (findColour (modRowPanelPanelRaisedColourId).withBrightness (isCollapsed() ? 0.3f : 0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    if (! isCollapsed())
    {
        g.setColour (findColour (modRowPanelTextColourId).withAlpha (0.5f));
        g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
        g.drawText (word, 0, 4, getWidth(), juce::jmin (getHeight(), 14), juce::Justification::centred, true);
        return;
    }
    drawUprightWord (g, word);
}

void ModRowPanel::drawUprightWord (juce::Graphics& g, const juce::String& word)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (findColour (modRowPanelTextColourId).withAlpha (0.5f));
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    juce::Graphics::ScopedSaveState saved (g);
    // A quarter turn anticlockwise about the centre, so the word reads upwards. The box has width
    // and height swapped to land on the strip: for a 20 x 100 panel it spans x -40 to 60 and y 40
    // to 60, which turns into x 0 to 20 and y 0 to 100.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                     bounds.getCentreX(), bounds.getCentreY()));
    const auto turned = juce::Rectangle<float> ((float) getHeight(), (float) getWidth()).withCentre (bounds.getCentre());
    g.drawText (word, turned, juce::Justification::centred, false);
}
