#include "editors/AutoModUI.h"

AutoModUI::AutoModUI (AutoMod::Ptr modulatorToEdit)
    : modulator (std::move (modulatorToEdit))
{
}

AutoModUI::~AutoModUI() = default;

void AutoModUI::registerMaker()
{
    AutoMod::setEditorMaker ([] (AutoMod& m) -> std::unique_ptr<juce::Component>
                             {
                                 const int kind = m.getModType();
                                 if (kind == AutoMod::metaKind || kind == AutoMod::midiKind)
                                     return nullptr;
                                 return std::make_unique<AutoModUI> (AutoMod::Ptr (&m));
                             });
}
