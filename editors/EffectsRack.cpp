#include "editors/EffectsRack.h"

#include "framework/EffectsHost.h"
#include "framework/PluginEffect.h"
#include "ui/PanelHeader.h"

EffectsRack::EffectsRack (EffectsHost* chainToShow) : chain (chainToShow)
{
    setName ("Effects Rack");
    setComponentID ("EffectsRack");
    if (chainToShow != nullptr)
        chainToShow->addChangeListener (this);
    setSize (400, 200);
}

EffectsRack::~EffectsRack()
{
    cancelPendingUpdate();
    if (auto* host = chain.get())
        host->removeChangeListener (this);
}

juce::String EffectsRack::getSlotText (int index) const
{
    auto* host = chain.get();
    auto* effect = host != nullptr && index < host->getNumSlots() ? host->getEffect (index) : nullptr;
    if (effect == nullptr || ! effect->isLoaded())
        return "Empty";
    const auto name = effect->getPluginName();
    return name.isNotEmpty() ? name : juce::String ("Empty");
}

void EffectsRack::paint (juce::Graphics& g)
{
    updateColours();
    const float gap = 4.0f;
    const float width = ((float) getWidth() - gap * (numPanels + 1)) / (float) numPanels;
    for (int i = 0; i < numPanels; ++i)
    {
        const juce::Rectangle<float> panel (gap + (float) i * (width + gap), gap, width, (float) getHeight() - 2.0f * gap);
        if (panel.getWidth() < 4.0f || panel.getHeight() < 4.0f)
            continue;
        g.setColour (findColour (10001).withAlpha (0.7f));
        g.fillRoundedRectangle (panel, 4.0f);
        drawPanelHeader (g, *this, "Slot " + juce::String (i + 1), panel.withHeight (12.0f), false);
        const auto text = getSlotText (i);
        g.setColour (findColour (10006).withAlpha (text == "Empty" ? 0.45f : 0.9f));
        g.setFont (juce::Font (12.0f));
        g.drawFittedText (text, panel.withTrimmedTop (14.0f).reduced (3.0f).toNearestInt(), juce::Justification::centred, 3);
    }
}

void EffectsRack::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}
