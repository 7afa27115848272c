/*
 * Builds a knob for each meta modulator in the processor's list and keeps knobs and metaModulators
 * index for index alike. rebuildKnobs() fills both and lays the knobs out; a press sets
 * selectedKnob, the index that the highlight, the link button and getPanelModulator() all use.
 * Outside link mode the press also makes that modulator the program-wide selection in sharedData;
 * in link mode a press can instead link the selected modulator to the knob.
 */
#include "editors/MetaModPanel.h"

#include "framework/InternalPlugin.h"
#include "framework/MetaMod.h"
#include "services/MySharedData.h"
#include "ui/QL_Slider.h"

namespace
{
constexpr int metaTextColourId = 10006;
}

MetaModPanel::MetaModPanel (InternalPlugin* processorToShow)
    : ModRowPanel ("<<", ">>", "linkMeta", "Link this meta knob to a slider or knob"), processor (processorToShow)
{
}

MetaModPanel::~MetaModPanel() = default;

void MetaModPanel::registerMaker()
{
    registerPanel<MetaModPanel> (Side::meta);
}

MetaMod* MetaModPanel::getMetaModulator (int index) const
{
    // The static cast holds because rebuildKnobs() stores only entries that passed a dynamic_cast
    // to MetaMod. An index out of range gives null.
    return static_cast<MetaMod*> (metaModulators[index].get());
}

AutoMod* MetaModPanel::getPanelModulator() const
{
    return metaModulators[selectedKnob].get();
}

void MetaModPanel::rebuildKnobs()
{
    if (processor == nullptr)
        return;

    // One entry at a time under the list's lock, as the load thread may change it.
    juce::ReferenceCountedArray<AutoMod> entries;
    juce::Array<int> positions;
    for (int i = 0;; ++i)
    {
        // The counted reference is taken inside the lock and keeps the entry alive after it, even
        // if the list drops the entry meanwhile. The size is read again on each pass for the same
        // reason.
        AutoMod::Ptr entry;
        {
            const AutoMod::ModulatorList::ScopedLockType lock (processor->metaModulators.getLock());
            if (i >= processor->metaModulators.size())
                break;
            entry = processor->metaModulators[i];
        }
        if (dynamic_cast<MetaMod*> (entry.get()) != nullptr)
        {
            entries.add (entry);
            positions.add (i);
        }
    }
    // The same modulators as shown: nothing to do. (Comparing only the count
    // would leave knobs on the parameters of replaced modulators.)
    if (entries.size() == metaModulators.size()
        && std::equal (entries.begin(), entries.end(), metaModulators.begin()))
        return;

    // The knobs go before the modulators, since each knob is bound to a parameter that its
    // modulator owns.
    knobs.clear();
    metaModulators.clear();
    for (int k = 0; k < entries.size(); ++k)
    {
        auto* meta = static_cast<MetaMod*> (entries.getObjectPointerUnchecked (k));
        metaModulators.add (meta);
        auto* knob = knobs.add (new QL_Slider (&meta->getMetaParam()));
        knob->forceRotary = true;
        // The caption counts places in the processor's list, not knobs: if the entry at index 1 is
        // no MetaMod, the knobs read "Meta 1" and "Meta 3".
        knob->setSliderName ("Meta " + juce::String (positions[k] + 1));
        addAndMakeVisible (knob);
    }
    // Called directly because the panel's own size has not changed, so JUCE would not call it and
    // the new knobs would have no bounds.
    resized();
    repaint();
}

void MetaModPanel::resized()
{
    const int w = getWidth();
    collapseButton.setBounds (2, 2, 16, 16);
    if (isCollapsed())
    {
        for (auto* knob : knobs)
            knob->setVisible (false);
        linkButton.setVisible (false);
        return;
    }
    linkButton.setBounds (w - 18, 2, 16, 16);

    juce::Rectangle<int> area (4, 4, juce::jmax (0, w - 8), juce::jmax (0, getHeight() - 8));
    area.removeFromTop (juce::jmin (22, area.getHeight()));
    const int n = knobs.size();
    if (n == 0)
        return;
    // Two knobs to a row, rounded up: five knobs make three rows.
    const int rowHeight = area.getHeight() / ((n + 1) / 2);
    const int columnWidth = area.getWidth() / 2;
    // A cell of 90 by 50 gives a side of 42, centred with margins of 24 and 4. The side never goes
    // below 30, even in a smaller cell.
    const int side = juce::jlimit (30, 50, juce::jmin (rowHeight, columnWidth) - 8);
    for (int j = 0; j < n; ++j)
    {
        knobs[j]->setBounds ((j % 2) * columnWidth + area.getX() + (columnWidth - side) / 2,
                             (j / 2) * rowHeight + area.getY() + (rowHeight - side) / 2, side, side);
        knobs[j]->setVisible (true);
    }
    updateLinkButton();
}

void MetaModPanel::updateLinkButton()
{
    // selectedKnob starts at -1 and is not reset by a rebuild, so it can also lie past the end of
    // a shorter list.
    if (selectedKnob < 0 || selectedKnob >= metaModulators.size())
    {
        linkButton.setVisible (false);
        return;
    }
    if (! isCollapsed())
        linkButton.setVisible (true);
    if (auto* meta = getPanelModulator())
        linkButton.setToggleState (sharedData->modLinkMode && sharedData->getSelectedModulator() == meta,
                                   juce::dontSendNotification);
}

void MetaModPanel::handlePress (const juce::MouseEvent& press)
{
    if (openOnPress (press))
        return;

    // Gives -1 for no knob and for a knob outside this panel, so only the panel's own knobs change
    // the selection.
    const int pressedKnob = knobs.indexOf (knobUnder (press.originalComponent));
    if (pressedKnob >= 0)
    {
        selectedKnob = pressedKnob;
        auto* meta = metaModulators[pressedKnob].get();
        // In link mode a press on the selected modulator's own knob only selects it, so a meta
        // modulator is not linked to its own knob.
        if (! sharedData->modLinkMode || sharedData->getSelectedModulator() == meta)
        {
            if (! sharedData->modLinkMode && meta != nullptr)
                sharedData->setSelectedModulator (meta);
            updateLinkButton();
            repaint();
            return;
        }
        // Link mode for another modulator: this knob gets linked to it.
    }

    if (! sharedData->modLinkMode || sharedData->getSelectedModulator() == nullptr)
        return;
    if (auto* knob = knobUnder (press.originalComponent))
        linkPressedKnob (*knob, press);
}

void MetaModPanel::paint (juce::Graphics& g)
{
    updateColours();
    paintBackground (g, "META");
    if (isCollapsed())
        return;
    // OwnedArray gives null for an index out of range, so a selection of -1 draws no highlight.
    // The knob is painted over the highlight, as children are drawn after their parent.
    if (auto* knob = knobs[selectedKnob]; knob != nullptr && knob->isVisible())
    {
        g.setColour (findColour (metaTextColourId).withAlpha (0.15f));
        g.fillRoundedRectangle (knob->getBounds().expanded (2).toFloat(), 3.0f);
    }
}
