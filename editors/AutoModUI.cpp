/*
 * Supplies the callback that turns a modulator into its on-screen editor. The callback picks a
 * case by the modulator's reported kind, checks the real class with a cast, and passes the typed
 * pointer to the matching editor's constructor. Cases that build nothing fall through to one
 * shared fallback after the switch, while the empty, meta and MIDI kinds return early and bypass
 * it. The mapping takes effect once registerMaker has run.
 */
#include "editors/AutoModUI.h"

#include "editors/ADSRModUI.h"
#include "editors/AudioModUI.h"
#include "editors/BlankModUI.h"
#include "editors/CurveModUI.h"
#include "editors/EnvFollModUI.h"
#include "editors/SeqModUI.h"
#include "editors/WaveGenModUI.h"
#include "framework/ADSRMod.h"
#include "framework/AudioMod.h"
#include "framework/CurveMod.h"
#include "framework/EnvFollMod.h"
#include "framework/SeqMod.h"
#include "framework/WaveGenMod.h"

// Derived editors pass a temporary Ptr made from their typed pointer; moving it into the member
// hands that reference over without touching the count again.
AutoModUI::AutoModUI (AutoMod::Ptr modulatorToEdit)
    : modulator (std::move (modulatorToEdit))
{
}

AutoModUI::~AutoModUI() = default;

void AutoModUI::registerMaker()
{
    // The lambda captures nothing, so it keeps no modulator or editor alive while it stays
    // installed.
    AutoMod::setEditorMaker ([] (AutoMod& m) -> std::unique_ptr<juce::Component>
                             {
                                 // A modulator whose class does not match its kind gets the
                                 // plain frame rather than a wrong editor.
                                 std::unique_ptr<juce::Component> editor;
                                 switch (m.getModType())
                                 {
                                     // BlankModUI is not an AutoModUI, which is why the result
                                     // type is a plain Component. It needs only the base
                                     // modulator, so no cast is made.
                                     case AutoMod::emptyKind:
                                         return std::make_unique<BlankModUI> (AutoMod::Ptr (&m));
                                     case AutoMod::lfoKind:
                                         // A failed cast gives null and leaves `editor` empty,
                                         // which the check after the switch picks up. The other
                                         // typed cases work the same way.
                                         if (auto* lfo = dynamic_cast<WaveGenMod*> (&m))
                                             editor = std::make_unique<WaveGenModUI> (lfo);
                                         break;
                                     case AutoMod::envelopeFollowerKind:
                                         if (auto* follower = dynamic_cast<EnvFollMod*> (&m))
                                             editor = std::make_unique<EnvFollModUI> (follower);
                                         break;
                                     case AutoMod::adsrKind:
                                         if (auto* envelope = dynamic_cast<ADSRMod*> (&m))
                                             editor = std::make_unique<ADSRModUI> (envelope);
                                         break;
                                     case AutoMod::sequenceKind:
                                         if (auto* sequence = dynamic_cast<SeqMod*> (&m))
                                             editor = std::make_unique<SeqModUI> (sequence);
                                         break;
                                     case AutoMod::curveKind:
                                         if (auto* curve = dynamic_cast<CurveMod*> (&m))
                                             editor = std::make_unique<CurveModUI> (curve);
                                         break;
                                     case AutoMod::audioKind:
                                         if (auto* audio = dynamic_cast<AudioMod*> (&m))
                                             editor = std::make_unique<AudioModUI> (audio);
                                         break;
                                     // Their panels in the rack row edit these.
                                     case AutoMod::metaKind:
                                     case AutoMod::midiKind:
                                         // This must return rather than break: a break would reach
                                         // the fallback and give these kinds a plain frame.
                                         return nullptr;
                                     default:
                                         break;
                                 }
                                 // Wrapping a plain reference in a Ptr relies on the count living
                                 // in the modulator itself, so that this Ptr and the other holders
                                 // share one count.
                                 if (editor == nullptr)
                                     editor = std::make_unique<AutoModUI> (AutoMod::Ptr (&m));
                                 return editor;
                             });
}
