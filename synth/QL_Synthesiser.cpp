/*
 * Turns the instrument's note reports into playing voices: mono notes glide on the first voice,
 * poly notes start on a free or stolen one. When portamento is on and earlier voices still sound,
 * arriving notes are held back and collected for a short window; advanceRegrouper must be called
 * as time passes, or they never start. At the window's end flushRegrouper pairs the collected
 * notes with the sounding voices by pitch, so one chord slides into the next. Releases are
 * recorded too, which keeps a note let go inside the window from starting. Wheel messages also
 * move the synth's pitch bend parameter.
 */
#include "synth/QL_Synthesiser.h"

#include "synth/KovaAP.h"
#include "synth/QL_SynthVoice.h"

#include <algorithm>
#include <array>

QL_Synthesiser::QL_Synthesiser (KovaAP& synthToUse, juce::MPEInstrument& instrumentToUse)
    : juce::MPESynthesiser (instrumentToUse),
      synth (synthToUse)
{
    // Not strict: MIDI events closer than 32 samples share a rendering piece, though the first
    // piece of a block may be shorter.
    setMinimumRenderingSubdivisionSize (32, false);
    // Sized once: the audio thread only fills them.
    auto reserveExactly = [] (auto& array, int capacity)
    {
        // Growing and then trimming leaves storage for exactly this many entries, and clearQuick
        // empties the array without giving it back. The limits tested before adding elsewhere, 64
        // and 256, match these sizes.
        array.resize (capacity);
        array.minimiseStorageOverheads();
        array.clearQuick();
    };
    reserveExactly (regrouper.sounding, 64);
    reserveExactly (regrouper.notes, 256);
    reserveExactly (regrouper.assignments, 256);
    reserveExactly (regrouper.released, 256);
    // Far in the past, so a voice without a recorded start does not count as part of a fresh
    // chord.
    regrouper.voiceStartMs.fill (-1.0e9);
}

void QL_Synthesiser::noteAdded (juce::MPENote note)
{
    if (! synth.poly)
    {
        if (auto* voice = dynamic_cast<QL_SynthVoice*> (voices.getFirst()))
        {
            // glide needs the number of the note before, so lastMonoNote changes only after the
            // call.
            voice->glide ((float) note.initialNote, lastMonoNote);
            lastMonoNote = (float) note.initialNote;
            startVoice (voice, note);
        }
        return;
    }

    const bool glide = synth.parameter (KovaAP::portamentoSpeed).getValue() < 1.0f;

    // Voices that started within the window belong to the chord being
    // played, not to the notes it moves away from: a chord struck from
    // silence sounds whole.
    auto movable = [this] (int i)
    {
        // Voices past the end of voiceStartMs have no recorded start and count as movable whenever
        // they are active.
        return voices.getUnchecked (i)->isActive()
            && (i >= (int) regrouper.voiceStartMs.size()
                || regrouper.clockMs - regrouper.voiceStartMs[(size_t) i] >= regrouper.windowMs);
    };
    bool anyMovable = false;
    for (int i = 0; i < voices.size(); ++i)
        anyMovable = anyMovable || movable (i);

    if (glide && anyMovable)
    {
        // Retaken for each held-back note, so the flush works from the voices as they stood at the
        // last arrival.
        regrouper.sounding.clearQuick();
        for (int i = 0; i < voices.size(); ++i)
            if (movable (i) && regrouper.sounding.size() < 64)
                regrouper.sounding.add ({ i, (float) voices.getUnchecked (i)->getCurrentlyPlayingNote().initialNote });

        // Only the first note opens the window; later ones join it without extending it. Old
        // releases are forgotten here so that they can't cancel the new notes.
        if (! regrouper.pending)
        {
            regrouper.pending = true;
            regrouper.elapsedMs = 0.0f;
            regrouper.notes.clearQuick();
            regrouper.released.clearQuick();
        }
        if (regrouper.notes.size() < 256)
            regrouper.notes.add ({ note, (float) note.initialNote });
        return;
    }

    if (auto* voice = findFreeVoice (note, true))
    {
        const int index = voices.indexOf (voice);
        if (juce::isPositiveAndBelow (index, (int) regrouper.voiceStartMs.size()))
            regrouper.voiceStartMs[(size_t) index] = regrouper.clockMs;
        startVoice (voice, note);
    }
}

// Takes the oldest voice of the first group that has one: same note, released, no longer held by a
// key, unprotected, and last a protected voice itself. With 48, 60 and 72 held and 64 arriving, 48
// and 72 are protected and 60 gives way.
juce::MPESynthesiserVoice* QL_Synthesiser::findVoiceToSteal (juce::MPENote noteToStealVoiceFor) const
{
    // Voices that can be stolen, oldest first, on the stack: a synth has 12.
    std::array<juce::MPESynthesiserVoice*, 64> byAge {};
    const int count = juce::jmin ((int) byAge.size(), voices.size());
    // Protected: the lowest and highest notes that are held (sustained or not).
    juce::MPESynthesiserVoice* low = nullptr;
    juce::MPESynthesiserVoice* top = nullptr;

    for (int i = 0; i < count; ++i)
    {
        auto* voice = voices.getUnchecked (i);
        byAge[(size_t) i] = voice;
        // A released voice is no candidate for low or top, so it can be taken even when its note
        // is the outermost.
        if (voice->isPlayingButReleased())
            continue;
        const auto note = voice->getCurrentlyPlayingNote().initialNote;
        if (low == nullptr || note < low->getCurrentlyPlayingNote().initialNote)
            low = voice;
        if (top == nullptr || note > top->getCurrentlyPlayingNote().initialNote)
            top = voice;
    }
    if (count == 0)
        return nullptr;
    std::sort (byAge.begin(), byAge.begin() + count,
                      [] (const auto* a, const auto* b) { return a->noteOnTime < b->noteOnTime; });

    if (top == low)
        top = nullptr; // one note: the lowest wins

    const auto oldest = [&] (auto&& usable) -> juce::MPESynthesiserVoice*
    {
        for (int i = 0; i < count; ++i)
            if (usable (byAge[(size_t) i]))
                return byAge[(size_t) i];
        return nullptr;
    };
    const auto unprotected = [&] (const juce::MPESynthesiserVoice* v) { return v != low && v != top; };

    // Tested without regard to protection: striking the bass note again reuses the bass voice.
    if (noteToStealVoiceFor.isValid())
        if (auto* same = oldest ([&] (const auto* v) { return v->getCurrentlyPlayingNote().initialNote == noteToStealVoiceFor.initialNote; }))
            return same;
    if (auto* released = oldest ([&] (const auto* v) { return unprotected (v) && v->isPlayingButReleased(); }))
        return released;
    if (auto* unheld = oldest ([&] (const auto* v)
        {
            const auto state = v->getCurrentlyPlayingNote().keyState;
            return unprotected (v) && state != juce::MPENote::keyDown && state != juce::MPENote::keyDownAndSustained;
        }))
        return unheld;
    if (auto* any = oldest (unprotected))
        return any;
    // Reached only when every voice is protected: the top note goes before the bass.
    return top != nullptr ? top : low;
}

void QL_Synthesiser::noteReleased (juce::MPENote note)
{
    // The instrument's placeholders (no channel) are released with every
    // note; no voice ever played one.
    if (! note.isValid())
        return;
    // The ID is kept for flushRegrouper, because a note still waiting in the window has no voice
    // that the base class could stop.
    if (regrouper.released.size() < 256)
        regrouper.released.addIfNotAlreadyThere (note.noteID);
    juce::MPESynthesiser::noteReleased (note);
}

void QL_Synthesiser::advanceRegrouper (float milliseconds)
{
    // The clock runs on with no window open, since noteAdded measures the age of voices by it.
    regrouper.clockMs += milliseconds;
    if (! regrouper.pending)
        return;
    regrouper.elapsedMs += milliseconds;
    if (regrouper.elapsedMs >= regrouper.windowMs)
    {
        regrouper.pending = false;
        flushRegrouper();
    }
}

void QL_Synthesiser::startWithOffset (int voiceIndex, float from, float to, juce::MPENote note)
{
    // An index out of range gives null here, and nothing starts.
    if (auto* voice = dynamic_cast<QL_SynthVoice*> (voices[voiceIndex]))
    {
        voice->setPitchOffset (from, to);
        startVoice (voice, note);
    }
}

void QL_Synthesiser::flushRegrouper()
{
    auto& r = regrouper;
    // Backwards, so that a removal does not shift entries still to be visited.
    for (int i = r.notes.size(); --i >= 0;)
        if (r.released.contains (r.notes.getReference (i).note.noteID))
            r.notes.remove (i);
    r.released.clearQuick();
    if (r.notes.isEmpty())
        return;

    // A note already sounding on a voice restarts that voice without a bend.
    for (int n = 0; n < r.notes.size();)
    {
        bool started = false;
        for (int v = 0; v < r.sounding.size(); ++v)
            if (std::abs (r.sounding.getReference (v).pitch - r.notes.getReference (n).pitch) < 0.01f)
            {
                if (auto* voice = voices[r.sounding.getReference (v).voice])
                    startVoice (voice, r.notes.getReference (n).note);
                // Both leave their lists, so this voice is not given a second note below. The next
                // note has moved into place n, which is why n then stays put.
                r.sounding.remove (v);
                r.notes.remove (n);
                started = true;
                break;
            }
        if (! started)
            ++n;
    }

    std::sort (r.sounding.begin(), r.sounding.end(), [] (const auto& a, const auto& b) { return a.pitch < b.pitch; });
    std::sort (r.notes.begin(), r.notes.end(), [] (const auto& a, const auto& b) { return a.pitch < b.pitch; });

    const int n = r.sounding.size(), c = r.notes.size();
    r.assignments.clearQuick();
    if (n == 0 || c == 0)
        return;

    auto assign = [&r] (int voiceSlot, int noteSlot)
    {
        const auto& voice = r.sounding.getReference (voiceSlot);
        const auto& arrival = r.notes.getReference (noteSlot);
        r.assignments.add ({ voice.voice, voice.pitch, arrival.pitch, arrival.note });
    };

    // The outer voices take the outer notes, lowest to lowest and highest to highest; both lists
    // must be sorted for this.
    assign (0, 0);
    if (c > 1 && n > 1)
        assign (n - 1, c - 1);
    // With voices at 48, 60 and 72 and notes 50, 55, 62, 65 and 74, the middle voice is given 55,
    // 62 and 65 in turn. With only two voices the inner notes all go to the lower one.
    for (int j = 1; j < c - 1; ++j)
    {
        if (n >= c)
            assign (j, j);
        else if (n < 3)
            assign (0, j);
        else
            assign (juce::jmin (n - 2, j), j);
    }

    // Order matters: a later start on the same voice replaces the earlier one, so in that example
    // 65 is what the middle voice keeps.
    for (const auto& a : r.assignments)
        startWithOffset (a.voice, a.from, a.to, a.note);

    // More notes than voices sounding: a note that ended up on no voice (or
    // was passed over by a later one on the same voice) still sounds, on a
    // free voice, instead of being dropped.
    for (int j = 0; j < c; ++j)
    {
        const auto& arrival = r.notes.getReference (j);
        bool sounds = false;
        for (int k = r.assignments.size(); --k >= 0;)
        {
            // Only a voice's last assignment counts as sounding. In the example 55 and 62 both
            // have a later one on their voice, so each asks for another voice.
            const auto& a = r.assignments.getReference (k);
            bool laterOnSameVoice = false;
            for (int later = k + 1; later < r.assignments.size(); ++later)
                laterOnSameVoice = laterOnSameVoice || r.assignments.getReference (later).voice == a.voice;
            if (! laterOnSameVoice && a.note.noteID == arrival.note.noteID)
                sounds = true;
        }
        if (! sounds)
            if (auto* voice = findFreeVoice (arrival.note, true))
                startVoice (voice, arrival.note);
    }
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

    // The 14-bit wheel value becomes 0 to 1, with the centre, 8192, at about 0.50003. A difference
    // under one wheel step is not written, so repeating a position leaves the parameter alone.
    const float bend = (float) message.getPitchWheelValue() / 16383.0f;
    auto& parameter = synth.parameter (KovaAP::pitchBend);
    if (std::abs (bend - parameter.getValue()) >= 1.0f / 16383.0f)
        parameter.setValueNormalised (bend, false);
}

void QL_Synthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    juce::MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);
    // Voices are stopped without tails before they learn the new rate, so no note runs across two
    // rates.
    turnOffAllVoices (false);

    const juce::ScopedLock lock (voicesLock);
    for (auto* voice : voices)
        voice->setCurrentSampleRate (newRate);
}
