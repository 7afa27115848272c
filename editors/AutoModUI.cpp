#include "editors/AutoModUI.h"

#include "editors/BlankModUI.h"

AutoModUI::AutoModUI (AutoMod::Ptr modulatorToEdit)
    : modulator (std::move (modulatorToEdit))
{
}

AutoModUI::~AutoModUI() = default;

void AutoModUI::registerMaker()
{
    AutoMod::setEditorMaker ([] (AutoMod& m) -> std::unique_ptr<juce::Component>
                             {
                                 switch (m.getModType())
                                 {
                                     case AutoMod::emptyKind: return std::make_unique<BlankModUI> (AutoMod::Ptr (&m));
                                     // Their panels in the rack row edit these.
                                     case AutoMod::metaKind:
                                     case AutoMod::midiKind:  return nullptr;
                                     default:                 return std::make_unique<AutoModUI> (AutoMod::Ptr (&m));
                                 }
                             });
}
