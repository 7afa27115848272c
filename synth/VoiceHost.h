#pragma once

#include "dsp/WavetableGrid.h"
#include "framework/AutoMod.h"

class KovaVoice;
class LevelFrameStore;

// What a synth voice needs of the processor that plays it. The synth's main
// processor implements it; a voice finds it as the thread's current processor,
// else as the processor that was current (or a parent of it) when the voice
// was made.
class VoiceHost
{
public:
    virtual ~VoiceHost();

    // Audio thread, once per voice block: the table the voices play now. Must
    // neither block nor allocate, and must not hand over the last reference
    // to a grid.
    virtual WavetableGrid::Ptr getVoiceWavetable() = 0;

    // The voice that most recently started a note; only it reports its
    // modulation to the views. Audio thread (a note start) and message thread.
    virtual KovaVoice* getCurrentVoice() = 0;
    virtual void setCurrentVoice (KovaVoice* voice) = 0;

    // Audio thread: where the voices keep their tables' coefficients, shared
    // among them; null when each keeps its own.
    virtual LevelFrameStore* getLevelFrameStore() { return nullptr; }

    // Audio thread: whether a voice that adds only zeros may leave the block
    // alone (it then stays flagged silent for the stages after it).
    virtual bool skipsSilentVoices() const { return false; }

    // Audio thread: while a block stands for several frames merged at rest,
    // the samples of each (0 otherwise); the voices' modulation steps as
    // those frames would.
    virtual int getModulationFramePeriod() const { return 0; }

    // Audio thread, inside the host's block: the host's own copy of one of
    // its modulator lists, the same modulators in the same order, which the
    // voices read without the list's lock; null for a list it does not copy
    // or whose change waits to be copied (the list itself is then the one to
    // read, under its lock).
    virtual const AutoMod::AudioModulatorList* getFrameCopyOf (const AutoMod::ModulatorList*) const { return nullptr; }
};
