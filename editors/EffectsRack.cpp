/*
 * Binds a row of panels to the slots of an effects chain. Chain and hierarchy changes arrive as
 * async updates that end in rebuildPanels, which does nothing off screen or without a chain.
 */
#include "editors/EffectsRack.h"

#include "editors/EffectPanel.h"
#include "framework/EffectsHost.h"

EffectsRack::EffectsRack (EffectsHost* chain) : referencer (new EffectsReferencer (nullptr))
{
    referencer->setHost (chain);
    setName ("Effects Rack");
    setComponentID ("EffectsRack");

    for (int i = 0; i < numPanels; ++i)
    {
        // Without a chain the panels are still made, with null slots.
        auto slot = chain != nullptr ? chain->getSlot (i) : nullptr;
        addAndMakeVisible (panels.add (new EffectPanel (slot)));
    }

    referencer->addChangeListener (this);
    rebuildPanels();
    setSize (400, 200);
}

EffectsRack::~EffectsRack()
{
    cancelPendingUpdate();
    referencer->removeChangeListener (this);
}

void EffectsRack::rebuildPanels()
{
    auto* chain = referencer->getHost();
    if (! isActiveOnScreen() || chain == nullptr)
        return;
    for (int i = panels.size(); --i >= 0;)
        panels[i]->setSlot (chain->getSlot (i).get());
}

void EffectsRack::resized()
{
    if (panels.isEmpty())
        return;
    // The fractional width spreads rounding: at 402 wide the panels start at 0, 100, 201 and 301.
    const float p = (float) getWidth() / (float) panels.size();
    for (int i = 0; i < panels.size(); ++i)
        panels[i]->setBounds ((int) ((float) i * p), 0, (int) p, getHeight());
}
