/*
 * Files the synth's panel maker and frame look under the same effect type number, and lets three
 * other panel classes register their own makers.
 */
#include "editors/EditorPanels.h"

#include "editors/AutoModUI.h"
#include "editors/KovaUI.h"
#include "editors/MetaModPanel.h"
#include "editors/MidiModPanel.h"
#include "framework/EditorFactory.h"
#include "synth/KovaAP.h"
#include "ui/EditorFrames.h"

namespace
{
juce::Component* makeSynthPanel (InternalPlugin& processor)
{
    // A processor of another class fails the cast and gets no panel.
    if (auto* synth = dynamic_cast<KovaAP*> (&processor))
        return new KovaUI (*synth);
    return nullptr;
}
} // namespace

void registerEditorPanels()
{
    AutoModUI::registerMaker();
    MetaModPanel::registerMaker();
    MidiModPanel::registerMaker();
    EditorFactory::setPanelMaker (KovaAP::effectTypeNumber, makeSynthPanel);
    registerFrameLook (KovaAP::effectTypeNumber, juce::Colour (0xff008000).withBrightness (0.2f), false);
}
