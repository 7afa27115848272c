#include "synth/QL_Synthesiser.h"

#include "synth/KovaAP.h"
#include "synth/QL_SynthVoice.h"

QL_Synthesiser::QL_Synthesiser (KovaAP& synthToUse, juce::MPEInstrument& instrumentToUse)
    : juce::MPESynthesiser (instrumentToUse),
      synth (synthToUse)
{
    setMinimumRenderingSubdivisionSize (32, false);
}

void QL_Synthesiser::noteAdded (juce::MPENote note)
{
    if (! synth.poly)
    {
        if (auto* voice = dynamic_cast<QL_SynthVoice*> (voices.getFirst()))
        {
            voice->glide ((float) note.initialNote, lastMonoNote);
            lastMonoNote = (float) note.initialNote;
            startVoice (voice, note);
        }
        return;
    }

    if (auto* voice = findFreeVoice (note, true))
        startVoice (voice, note);
}

void QL_Synthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    juce::MPESynthesiser::handleMidiEvent (message);
    if (! message.isPitchWheel())
        return;

    // In MPE mode only the zone's master channel bends the whole synth.
    if (synth.mpe)
    {
        const auto layout = instrument.getZoneLayout();
        const auto lower = layout.getLowerZone();
        const auto upper = layout.getUpperZone();
        const int channel = message.getChannel();
        const bool master = (lower.isActive() && lower.getMasterChannel() == channel)
                         || (upper.isActive() && upper.getMasterChannel() == channel);
        if (! master)
            return;
    }

    const float bend = (float) message.getPitchWheelValue() / 16383.0f;
    auto& parameter = synth.parameter (KovaAP::pitchBend);
    if (std::abs (bend - parameter.getValue()) >= 1.0f / 16383.0f)
        parameter.setValueNormalised (bend, false);
}
