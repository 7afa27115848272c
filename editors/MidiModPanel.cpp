#include "editors/MidiModPanel.h"

MidiModPanel::MidiModPanel (InternalPlugin* processorToShow)
    : ModRowPanel (">>", "<<"), processor (processorToShow)
{
}

MidiModPanel::~MidiModPanel() = default;

void MidiModPanel::registerMaker()
{
    registerPanel<MidiModPanel> (Side::midi);
}

void MidiModPanel::resized()
{
    const int w = getWidth();
    if (isCollapsed())
        collapseButton.setBounds (w - 18, 2, 16, 16);
    else
        collapseButton.setBounds (w - 19, 2, 17, 17);
}
