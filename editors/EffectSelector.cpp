/*
 * Draws the name strip of an effect slot and opens its menu. The strip listens to the slot, and a
 * change only triggers an async update, so several changes in a row end in one repaint, which
 * reads the name afresh. A null slot is allowed and reads as a dash.
 */
#include "editors/EffectSelector.h"

#include "editors/EffectMenu.h"

EffectSelector::EffectSelector (PluginReferencer::Ptr slotToShow) : slot (std::move (slotToShow))
{
    setName ("Effect Selector");
    if (slot != nullptr)
        slot->addChangeListener (this);
}

EffectSelector::~EffectSelector()
{
    // A pending update must not arrive once the strip is being destroyed.
    cancelPendingUpdate();
    if (slot != nullptr)
        slot->removeChangeListener (this);
}

juce::String EffectSelector::getShownText() const
{
    if (slot == nullptr)
        return " - ";
    return slot->getEffect().getPluginName();
}

void EffectSelector::showEffectMenu()
{
    if (slot != nullptr)
        EffectMenu::show (*this, slot);
}

void EffectSelector::paint (juce::Graphics& g)
{
    updateColours();
    const int w = getWidth(), h = getHeight();
    const float inset = (w < 3 || h < 3) ? 0.0f : 1.0f;
    g.setColour (findColour (10000));
    g.fillRect (juce::Rectangle<float> (inset, inset, (float) w - 2.0f * inset, (float) h - 2.0f * inset));

    const auto text = getShownText();
    const auto textColour = findColour (10006);
    g.setColour (textColour);
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    const juce::Rectangle<int> box (3, 2, juce::jmax (0, w - h), juce::jmax (0, h - 4));
    // The two placeholder texts are drawn at full size; real names may be squeezed to half width
    // to fit.
    if (text == "Effect" || text == " - ")
        g.drawText (text, box, juce::Justification::centredLeft, false);
    else
        g.drawFittedText (text, box, juce::Justification::centredLeft, 1, 0.5f);

    // The menu's down arrow at the right end.
    const float m = (float) juce::jmin (w, h), d = (float) w - m;
    juce::Path arrow;
    // With w 100 and h 20 the arrow spans x 86 to 94 at y 9, with its tip at 90, 13.
    arrow.addTriangle (0.5f * m + d, 0.65f * m, 0.7f * m + d, 0.45f * m, 0.3f * m + d, 0.45f * m);
    g.setColour (textColour.withAlpha (isEnabled() ? 0.15f : 0.15f * 0.3f));
    g.fillPath (arrow);
}
