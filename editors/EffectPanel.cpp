/*
 * Shows one chain slot and keeps its controls in step with it. A change message from the slot
 * triggers an async update, which runs refreshControls(); that sets names and enablement, then
 * calls resized() to choose the compact, square or tall arrangement. Knobs are made only by the
 * tall layout, as many as fit, and are kept afterwards for the other arrangements to reuse. Drag
 * and drop passes a plug-in's identifier string, which the receiving panel looks up among the
 * known plug-ins before it moves or loads an effect.
 */
#include "editors/EffectPanel.h"

#include "framework/EffectsHost.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/PluginEffect.h"
#include "services/MySharedData.h"
#include "ui/AP_Layout.h"
#include "ui/IconSet.h"

namespace
{
const juce::Identifier dragActiveProperty ("dragActive");

// The icon is named by a pointer to member, so it is read from whichever default look-and-feel is
// current. One that is not an IconSet leaves the button without an image.
void setIcon (juce::DrawableButton& button, juce::DrawablePath IconSet::*icon)
{
    if (auto* icons = dynamic_cast<IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        button.setImages (&(icons->*icon), nullptr, nullptr, nullptr, &(icons->*icon));
}

// The known plug-in a drag carries, if any.
std::unique_ptr<juce::PluginDescription> draggedPlugin (const juce::DragAndDropTarget::SourceDetails& details)
{
    // Null when the drag's text identifies no known plug-in; callers use that to turn down foreign
    // drags.
    return getSharedData()->knownPluginList.getTypeForIdentifierString (details.description.toString());
}
} // namespace

EffectPanel::EffectPanel (PluginReferencer::Ptr slotToShow) : slot (std::move (slotToShow))
{
    setName ("Effects");
    getProperties().set (dragActiveProperty, false);

    view.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    setIcon (view, &IconSet::windowIcon);
    view.setTooltip ("View plugin controls and UI");
    view.setColour (10020, juce::Colours::transparentBlack);
    view.onClick = [this] { if (slot != nullptr) slot->openPluginWindow(); };

    browse.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    setIcon (browse, &IconSet::searchIcon);
    browse.setTooltip ("browse presets");
    browse.setColour (10020, juce::Colours::transparentBlack);
    browse.onClick = [this] { browsePresets(); };

    makeSlotViews();
    addAndMakeVisible (pad);
    addAndMakeVisible (view);
    addAndMakeVisible (browse);
    // Its first size lays nothing out: a panel makes its knobs only when
    // its owner first lays it out tall.
    setSize (50, 200);
    built = true;
}

// The slot is reference-counted and can outlive the panel, so the panel must leave its listener
// list here.
EffectPanel::~EffectPanel()
{
    cancelPendingUpdate();
    if (slot != nullptr)
        slot->removeChangeListener (this);
}

// Used for the first slot and for each later one. Selector and power button are bound to a slot
// when constructed, so they are replaced; the pad and any existing knobs stay and are pointed at
// the new macros. The new children have no bounds until the next layout.
void EffectPanel::makeSlotViews()
{
    if (slot != nullptr)
        slot->addChangeListener (this);

    selector = std::make_unique<EffectSelector> (slot);
    addAndMakeVisible (*selector);

    power = std::make_unique<QL_Button> (slot != nullptr ? &slot->getEffect().enabled : nullptr);
    power->setName ("Power");
    power->setTooltip ("Power\nSwitch the effect on or off");
    addAndMakeVisible (*power);

    pad.setMacros (macro (0), macro (1));
    for (int k = 0; k < knobs.size(); ++k)
        knobs[k]->setParameter (macro (k), false);
}

MidiParam* EffectPanel::macro (int index) const
{
    // Null, for no slot or an index past its parameters, means a control without a macro.
    return slot != nullptr && index < slot->getNumParams() ? slot->getExistingParam (index) : nullptr;
}

void EffectPanel::setSlot (PluginReferencer* newSlot)
{
    if (newSlot == nullptr)
        return;
    if (newSlot != slot.get())
    {
        // Must come before the assignment, which drops this panel's reference to the old slot.
        if (slot != nullptr)
            slot->removeChangeListener (this);
        slot = newSlot;
        makeSlotViews();
        arrangement = Arrangement::none;
        resized();
    }
    refreshControls();
}

void EffectPanel::refreshControls()
{
    // A refresh skipped here is made up for later, since parentHierarchyChanged() triggers
    // another.
    if (! isActiveOnScreen())
        return;

    const bool loaded = slot != nullptr && slot->isLoaded();
    for (auto* knob : knobs)
    {
        knob->parameterOwner = slot != nullptr ? &slot->getEffect() : nullptr;
        knob->setEnabled (loaded);
        // An empty slot's knobs read "-"; a loaded one's take their macro's caption.
        if (! loaded && knob->getName() != "-")
        {
            knob->setSliderName ("-");
            knob->updateNameLabel();
        }
        else if (loaded)
        {
            knob->refreshFromParameter();
        }
    }
    for (juce::Component* button : { (juce::Component*) power.get(), (juce::Component*) &view, (juce::Component*) &browse })
        button->setEnabled (loaded);

    // If resized() returns early, for want of a slot or a size, this stays at none and paint()
    // leaves out the tall frame.
    arrangement = Arrangement::none;
    resized();
    repaint();
}

void EffectPanel::resized()
{
    if (slot == nullptr || ! built)
        return;
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    if (h < 100)
    {
        arrangement = Arrangement::compact;
        selector->setBounds (2, 0, w - 4, 15);
        for (juce::Component* c : { (juce::Component*) power.get(), (juce::Component*) &view, (juce::Component*) &browse,
                                    (juce::Component*) &pad })
            c->setVisible (false);
        // Indexing an OwnedArray past its end gives null, so a panel that has not yet been laid
        // out tall simply has no knob here.
        if (auto* first = knobs[0])
            first->setBounds (0, selector->getBottom(), w, w);
        return;
    }

    // A ratio of exactly one half or three halves counts as tall.
    const float ratio = (float) w / (float) h;
    // 100 by 120 gives 0.83 and is square; 50 by 200 gives 0.25 and is tall, and so is a wide 300
    // by 150 at 2.0.
    if (ratio > 0.5f && ratio < 1.5f)
        layoutSquare();
    else
        layoutTall();
}

// Puts the pad in the middle and turns the first two knobs, if already made, into its x slider
// below and y slider on the left. At 120 by 120 the pad covers y 22 to 101, the x slider y 105 to
// 120, and the y slider has the pad's height of 79.
void EffectPanel::layoutSquare()
{
    arrangement = Arrangement::square;
    const int w = getWidth(), h = getHeight();
    power->setVisible (true);
    power->setBounds (0, 0, 17, 17);
    selector->setBounds (21, 0, w / 2, 17);
    view.setVisible (true);
    view.setBounds (w - 17, 0, 17, 17);
    browse.setVisible (true);
    browse.setBounds (w - 34, 0, 17, 17);

    for (auto* knob : knobs)
        knob->setVisible (false);
    pad.setVisible (true);
    pad.setBounds (19, 22, w - 23, h - 41);

    if (auto* x = knobs[0])
    {
        x->setVisible (true);
        x->setBounds (19, h - 15, w - 23, 15);
    }
    if (auto* y = knobs[1])
    {
        y->setVisible (true);
        y->setBounds (0, pad.getY(), 15, h - pad.getY() - 19);
    }
}

// Needs a slot, which resized() checks before calling. At 50 by 200 the buttons end at y 32 and
// the knobs start at 36. The smallest knob height m is 37.5, so 160 / 41.5 gives 3 knobs; sharing
// out the space makes pitch 50.67, with knobs at y 36, 90 and 145, each 50 high.
void EffectPanel::layoutTall()
{
    arrangement = Arrangement::tall;
    const int w = getWidth(), h = getHeight();
    selector->setBounds (2, 4, w - 4, 15);
    pad.setVisible (false);

    const float e = (float) (w - 8) / 3.0f;
    const int y = selector->getBottom() + 2;
    const int rowHeight = selector->getWidth() / 4;
    power->setVisible (true);
    power->setBounds (4, y, (int) e, rowHeight);
    browse.setVisible (true);
    browse.setBounds ((int) (e + 4.0f), y, (int) e, rowHeight);
    view.setVisible (true);
    view.setBounds ((int) (2.0f * e + 4.0f), y, (int) e, rowHeight);

    const int top = power->getBottom() + 4;
    const float m = juce::jlimit (20.0f, 45.0f, 0.75f * (float) w);
    const int count = juce::jlimit (0, 4, (int) ((float) (h - top - 4) / (m + 4.0f)));
    const float pitch = count > 0 ? (float) ((h - top) - 4 * count) / (float) count : 0.0f;

    for (int k = 0; k < count; ++k)
    {
        if (knobs[k] == nullptr)
        {
            auto* knob = knobs.add (new QL_Slider (macro (k)));
            knob->parameterOwner = &slot->getEffect();
            addAndMakeVisible (knob);
            // On screen this re-enters layoutTall() through resized(). The knob must already be in
            // the array by then: the nested call finds it and goes on to the next missing one, so
            // the recursion ends after at most four knobs.
            refreshControls();
        }
        auto* knob = knobs[k];
        knob->setVisible (true);
        knob->setBounds (8, (int) ((float) top + (float) k * (pitch + 4.0f)), w - 16, (int) pitch);
    }
    // Surplus knobs are hidden, not deleted, and return when the panel grows.
    for (int k = count; k < knobs.size(); ++k)
        knobs[k]->setVisible (false);
}

void EffectPanel::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();

    if (arrangement == Arrangement::tall && h > 100.0f)
    {
        const auto colour = findColour (10001).withAlpha (0.7f);
        const auto c1 = colour.withMultipliedBrightness (1.35f);
        const auto c2 = colour.withMultipliedBrightness (0.75f).withRotatedHue (w / 15000.0f);
        g.setColour (colour);
        g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f);

        // Two outlines with the same pair of colours swapped give the edge a bevelled look.
        g.setGradientFill (juce::ColourGradient (c1, 0.2f * w, 0.2f * h, c2, 0.9f * w, 0.9f * h, true));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.5f), 4.0f, 1.5f);
        g.setGradientFill (juce::ColourGradient (c2, 0.2f * w, 0.2f * h, c1, 0.9f * w, 0.9f * h, true));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.75f), 4.0f, 1.5f);
    }

    if ((bool) getProperties()[dragActiveProperty])
    {
        g.setColour (findColour (10005));
        g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 6.0f, 2.0f);
    }
}

void EffectPanel::browsePresets()
{
    if (slot == nullptr || ! slot->getEffect().isNative() || ! AP_Layout::presetBrowserMaker)
        return;
    auto* processor = slot->getEffect().getBuiltIn();
    if (processor == nullptr)
        return;
    AP_Layout::showFramed (AP_Layout::presetBrowserMaker (processor), AP_Layout::presetsTitle (*processor), 1.0f);
}

//==============================================================================
void EffectPanel::mouseDrag (const juce::MouseEvent& e)
{
    // Dragging a loaded panel by its frame carries its effect to another panel.
    if (slot == nullptr || ! slot->isLoaded() || e.getDistanceFromDragStart() < 6)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Drag events keep coming during one gesture; without this test each would try to start
    // another drag.
    if (container == nullptr || container->isDragAndDropActive())
        return;
    // The same text that draggedPlugin() looks up on the receiving side.
    const auto identifier = slot->getEffect().getLoadedDescription().createIdentifierString();
    container->startDragging (identifier, this, juce::ScaledImage (createComponentSnapshot (getLocalBounds(), true, 0.5f)));
}

bool EffectPanel::isInterestedInDragSource (const SourceDetails& details)
{
    return draggedPlugin (details) != nullptr;
}

void EffectPanel::setDragActive (bool active)
{
    getProperties().set (dragActiveProperty, active);
    repaint();
}

void EffectPanel::itemDragEnter (const SourceDetails&) { setDragActive (true); }
void EffectPanel::itemDragExit (const SourceDetails&) { setDragActive (false); }

void EffectPanel::itemDropped (const SourceDetails& details)
{
    // JUCE sends no itemDragExit() after a drop, so the outline has to be cleared here, before any
    // early return.
    setDragActive (false);
    const auto type = draggedPlugin (details);
    if (type == nullptr || slot == nullptr)
        return;

    // Another panel over the same chain: its effect moves here.
    auto* source = dynamic_cast<EffectPanel*> (details.sourceComponent.get());
    // Dropping a panel on itself would otherwise reach the move below with equal indices.
    if (source == this)
        return;
    if (source != nullptr)
    {
        auto* chain = slot->getEffect().getHost();
        auto* from = source->getSlot();
        // Only panels whose effects share a host can trade places in the chain. A drag from
        // another chain, or from something that is not a panel, falls through and loads the
        // plug-in here, leaving the source as it was.
        if (chain != nullptr && from != nullptr && from->getEffect().getHost() == chain)
        {
            chain->moveEffect (from->getEffect().getSlotIndex(), slot->getEffect().getSlotIndex());
            return;
        }
    }
    slot->setDescription (*type, false);
}
