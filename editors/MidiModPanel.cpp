/*
 * Lets the user pick a MIDI modulator by its source and edit that modulator's curve. rebuild()
 * compares the processor's list with what was last built and, if it differs, makes the curve
 * editor and buttons anew with the first entry selected. A click runs sourceClicked(), which moves
 * the curve editor, selected and the program-wide selection together, then brings the lit button
 * and the link button into line. The list is read only through the three helpers that take its
 * lock.
 */
#include "editors/MidiModPanel.h"

#include "editors/MetaModPanel.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiMod.h"
#include "services/MySharedData.h"
#include "ui/CurveEditor.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
constexpr int panelRaisedColourId = 10020, midiModPanelTextColourId = 10006, headerHeight = 26;

struct Source
{
    const char* name;
    // A pointer to member, so the table can be constant; rebuild() applies it to the style sheet
    // in use.
    juce::DrawablePath IconSet::*icon;
};

// Button index = the MIDI modulator's source number.
const Source sources[MidiModPanel::numSources] = {
    { "Velocity",   &IconSet::velocityIcon },
    { "Aftertouch", &IconSet::aftertouchIcon },
    { "MPE X",      &IconSet::mpeXIcon },
    { "MPE Y",      &IconSet::mpeYIcon },
    { "Note",       &IconSet::noteIcon },
    { "Release",    &IconSet::releaseIcon },
};

// Copies only the path, so the style sheet's own icon keeps its colour. A null icon gives an empty
// image.
std::unique_ptr<juce::DrawablePath> filledIcon (const juce::DrawablePath* icon, juce::Colour colour)
{
    auto image = std::make_unique<juce::DrawablePath>();
    if (icon != nullptr)
        image->setPath (icon->getPath());
    image->setFill (colour);
    return image;
}

// Returns a counted reference taken under the lock, so the modulator outlives its removal from the
// list while the caller uses it. An index past the end gives null.
AutoMod::Ptr entryOf (AutoMod::ModulatorList& list, int index)
{
    const AutoMod::ModulatorList::ScopedLockType lock (list.getLock());
    return list[index];
}

// The answer may be out of date once the lock is released, so callers must still check what
// entryOf() gives them.
int sizeOf (AutoMod::ModulatorList& list)
{
    const AutoMod::ModulatorList::ScopedLockType lock (list.getLock());
    return list.size();
}

bool holds (AutoMod::ModulatorList& list, const AutoMod* modulator)
{
    const AutoMod::ModulatorList::ScopedLockType lock (list.getLock());
    return list.contains (modulator);
}
} // namespace

MidiModPanel::MidiModPanel (InternalPlugin* processorToShow)
    : ModRowPanel (">>", "<<", "linkMidi", "Link this MIDI mod to a slider or knob"), processor (processorToShow)
{
}

MidiModPanel::~MidiModPanel() = default;

void MidiModPanel::registerMaker()
{
    registerPanel<MidiModPanel> (Side::midi);
}

MidiMod* MidiModPanel::getSelectedModulator() const
{
    return static_cast<MidiMod*> (selected.get());
}

void MidiModPanel::rebuild()
{
    if (processor == nullptr)
        return;
    auto& list = processor->midiModulators;
    // Unchanged when the count is the one built for and the shown modulator
    // is still one of them (a replaced one would leave the curve editor on
    // its curve). The count built for, not the number of buttons: a list of
    // another length would otherwise rebuild, and lose the choice, on every
    // refresh.
    const int count = sizeOf (list);
    if (count == builtForCount && (selected == nullptr || holds (list, selected.get())))
        return;
    // Starts at -1, which no list size equals, so the first call builds even for an empty list.
    // Later calls with the list still empty return early.
    builtForCount = count;

    if (curveEditor != nullptr)
        removeChildComponent (curveEditor.get());
    // The editor points at the selected modulator's curve, so it must go before selected lets go
    // of what may be the last reference.
    curveEditor.reset();
    sourceButtons.clear();
    selected = nullptr;
    midiList = &list;

    // With an empty list, or a first entry that is no MidiMod, the panel stays without buttons and
    // editor, and selected stays null.
    if (auto first = entryOf (list, 0); dynamic_cast<MidiMod*> (first.get()) != nullptr)
    {
        selected = first;
        curveEditor = std::make_unique<CurveEditor> (&getSelectedModulator()->getCurve());
        addAndMakeVisible (*curveEditor);

        // Under a look that is no StyleSheet the buttons are still made, with empty images and
        // working tooltips.
        auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        for (int i = 0; i < numSources; ++i)
        {
            const auto* icon = sheet != nullptr ? &(sheet->*(sources[i].icon)) : nullptr;
            auto* button = sourceButtons.add (new juce::DrawableButton (sources[i].name, juce::DrawableButton::ImageFitted));
            const auto off = filledIcon (icon, juce::Colours::white.withAlpha (0.6f));
            const auto on = filledIcon (icon, juce::Colour (0xff800080));
            // The button keeps its own copies of the images, so both may be destroyed at the end
            // of this pass.
            button->setImages (off.get(), nullptr, nullptr, nullptr, on.get());
            button->setClickingTogglesState (true);
            button->setTooltip (juce::String (sources[i].name) + " Modulation Source");
            button->onClick = [this, i] { sourceClicked (i); };
            addAndMakeVisible (button);
        }
        lightSelectedSource();
    }
    resized();
    repaint();
}

void MidiModPanel::lightSelectedSource()
{
    // Goes by the modulator's own source number, not by the button clicked. With nothing selected,
    // -1 matches no button and all go dark.
    const int source = selected != nullptr ? getSelectedModulator()->getSourceIndex() : -1;
    // Sent without notification, because a notified change would run onClick and so enter
    // sourceClicked() again.
    for (int k = 0; k < sourceButtons.size(); ++k)
        sourceButtons[k]->setToggleState (k == source, juce::dontSendNotification);
}

void MidiModPanel::sourceClicked (int index)
{
    // Button i picks entry i of the list, so with four entries the last two buttons change
    // nothing.
    if (midiList != nullptr && index < sizeOf (*midiList))
    {
        auto entry = entryOf (*midiList, index);
        if (auto* midi = dynamic_cast<MidiMod*> (entry.get()))
        {
            // The editor leaves the old curve before its modulator may go.
            if (curveEditor != nullptr)
                curveEditor->setCurve (&midi->getCurve());
            selected = entry;
            sharedData->setSelectedModulator (midi);
        }
    }
    // Needed even when nothing was picked: the click has already toggled its button, so a click on
    // the lit one would otherwise leave it dark.
    lightSelectedSource();
    updateLinkButton();
}

void MidiModPanel::updateLinkButton()
{
    // Collapsed with a modulator selected, the button is hidden but its state is still updated
    // below.
    if (selected == nullptr || isCollapsed())
    {
        linkButton.setVisible (false);
        if (selected == nullptr)
            return;
    }
    else
    {
        linkButton.setVisible (true);
    }
    linkButton.setToggleState (sharedData->modLinkMode && sharedData->getSelectedModulator() == selected.get(),
                               juce::dontSendNotification);
}

// Links the program-wide selected modulator, which may belong to another panel, to the knob
// pressed.
void MidiModPanel::handlePress (const juce::MouseEvent& press)
{
    if (openOnPress (press))
        return;
    if (! sharedData->modLinkMode || sharedData->getSelectedModulator() == nullptr)
        return;
    auto* knob = knobUnder (press.originalComponent);
    if (knob == nullptr)
        return;
    // A knob inside this panel is not linked to the modulator the panel shows, but another
    // modulator may be linked to it.
    if (isParentOf (knob) && sharedData->getSelectedModulator() == selected.get())
        return;
    // The meta panel handles presses on its own knobs, so that a meta knob is
    // never linked to its own modulator.
    if (knob->findParentComponentOfClass<MetaModPanel>() != nullptr)
        return;
    linkPressedKnob (*knob, press);
}

void MidiModPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    if (isCollapsed())
    {
        collapseButton.setBounds (w - 18, 2, 16, 16);
        if (curveEditor != nullptr)
            curveEditor->setVisible (false);
        for (auto* button : sourceButtons)
            button->setVisible (false);
        linkButton.setVisible (false);
        return;
    }

    collapseButton.setBounds (w - 19, 2, 17, 17);
    linkButton.setBounds (2, 2, 16, 16);
    // Comes after the collapsed case has returned, and shows again the link button which that case
    // hid.
    updateLinkButton();
    if (selected == nullptr || sourceButtons.isEmpty())
        return;

    const int areaWidth = juce::jmax (0, w - 8);
    // A panel of 300 by 200 leaves an area of 292 by 166, so cell and column are 27. The buttons
    // are 23 px square at y = 32, 59 and so on to 167; the curve editor gets x = 35 and a size of
    // 257 by 158.
    const int areaHeight = juce::jmax (0, juce::jmax (0, h - headerHeight) - 8);
    const int cell = areaHeight / numSources;
    const int column = juce::jmin (areaWidth, cell);
    // Stacked from the top, each in its cell less 2 px on every side.
    for (int k = 0; k < sourceButtons.size(); ++k)
    {
        // The 32 is the header's 26, a margin of 4 and the 2 px inset.
        sourceButtons[k]->setBounds (6, 32 + k * cell, juce::jmax (0, column - 4), juce::jmax (0, cell - 4));
        sourceButtons[k]->setVisible (true);
    }
    if (curveEditor != nullptr)
    {
        curveEditor->setBounds (4 + column + 4, 34, juce::jmax (0, areaWidth - column - 8), juce::jmax (0, areaHeight - 8));
        curveEditor->setVisible (true);
    }
}

void MidiModPanel::paint (juce::Graphics& g)
{
    updateColours();
    const auto bounds = getLocalBounds().toFloat();
    if (isCollapsed())
    {
        g.setColour (findColour (panelRaisedColourId));
        g.fillRoundedRectangle (bounds, 3.0f);
        drawUprightWord (g, "MIDI");
        return;
    }
    g.setColour (findColour (panelRaisedColourId).withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (findColour (midiModPanelTextColourId).withAlpha (0.6f));
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    g.drawText ("MIDI", 2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, juce::jmin (getHeight(), 20) - 4),
                juce::Justification::centred, true);
}
