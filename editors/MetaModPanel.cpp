#include "editors/MetaModPanel.h"

#include "framework/InternalPlugin.h"
#include "framework/MetaMod.h"
#include "ui/QL_Slider.h"

MetaModPanel::MetaModPanel (InternalPlugin* processorToShow)
    : ModRowPanel ("<<", ">>"), processor (processorToShow)
{
}

MetaModPanel::~MetaModPanel() = default;

void MetaModPanel::registerMaker()
{
    registerPanel<MetaModPanel> (Side::meta);
}

void MetaModPanel::rebuildKnobs()
{
    if (processor == nullptr)
        return;
    juce::ReferenceCountedArray<AutoMod> entries;
    {
        const AutoMod::ModulatorList::ScopedLockType lock (processor->metaModulators.getLock());
        if (processor->metaModulators.size() == knobs.size())
            return;
        entries.addArray (processor->metaModulators);
    }

    knobs.clear();
    metaModulators.clear();
    for (int i = 0; i < entries.size(); ++i)
    {
        auto* meta = dynamic_cast<MetaMod*> (entries.getObjectPointerUnchecked (i));
        if (meta == nullptr)
            continue;
        metaModulators.add (meta);
        auto* knob = knobs.add (new QL_Slider (&meta->getMetaParam()));
        knob->forceRotary = true;
        knob->setSliderName ("Meta " + juce::String (i + 1));
        addAndMakeVisible (knob);
    }
    resized();
}

void MetaModPanel::resized()
{
    collapseButton.setBounds (2, 2, 16, 16);
    if (isCollapsed())
    {
        for (auto* knob : knobs)
            knob->setVisible (false);
        return;
    }

    auto area = getLocalBounds().reduced (4);
    area.removeFromTop (juce::jmin (22, area.getHeight()));
    const int n = knobs.size();
    if (n == 0)
        return;
    const int rowHeight = area.getHeight() / ((n + 1) / 2);
    const int columnWidth = area.getWidth() / 2;
    const int side = juce::jlimit (30, 50, juce::jmin (rowHeight, columnWidth) - 8);
    for (int j = 0; j < n; ++j)
    {
        knobs[j]->setBounds ((j % 2) * columnWidth + area.getX() + (columnWidth - side) / 2,
                             (j / 2) * rowHeight + area.getY() + (rowHeight - side) / 2, side, side);
        knobs[j]->setVisible (true);
    }
}
