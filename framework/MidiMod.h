#pragma once

#include "framework/AutoMod.h"
#include "framework/Curve.h"

// Maps a MIDI-derived value of the consumer state (velocity, pressure, pitch
// bend, timbre, as the voices set it as the input level) through its curve
// (kind 7). The synth makes one per source index; the MIDI panel edits them.
class MidiMod : public AutoMod,
                public juce::ChangeListener
{
public:
    MidiMod (int sourceIndex, ModulatorList* ownerList);
    ~MidiMod() override;

    void process (ModState& state) override;
    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    Curve& getCurve() { return curve; }
    int getSourceIndex() const { return sourceIndex; }
    ModulatorList* getOwnerList() const { return ownerList; }

private:
    // Reads the curve at x for the state and keeps the reading with its key.
    [[gnu::noinline]] void readCurve (ModState& state, float x, float scale, juce::uint64 stamp);

    Curve curve;
    int sourceIndex = 0;
    ModulatorList* ownerList = nullptr;
};
