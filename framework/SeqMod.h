#pragma once

#include "framework/AutoMod.h"

// A looping step sequence over a length in bars (kind 4), locked to the host
// position or free-running on the state's sample clock. The sequence is a
// fine array (128 entries by default): each step's first entry holds its
// value, the entries in between a slope towards a destination. Steps are
// drawn in the editor or recorded from a parameter's gestures.
class SeqMod : public AutoMod,
               public juce::ChangeListener
{
public:
    enum Shape { linearShape = 1, bezierShape = 2, quadShape = 3, expShape = 4 };
    enum Destination { nextDestination = 1, previousDestination = 2, maxDestination = 3, minDestination = 4, zeroDestination = 5 };

    static constexpr int defaultNumEntries = 128;

    SeqMod();
    ~SeqMod() override;

    void process (ModState& state) override;
    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    float getPlayPosition() const;
    // The interpolated step value at a position 0..1, clamped to -1..1.
    float getValueAt (float position) const;
    void setStepValue (float position, float value);
    void fillSteps (float value);
    void setDrawMode (bool on);
    void setRecordingParameter (MidiParam* param);
    void setRecordStateChanged (bool changed) { recordStateChanged = changed; }
    void renderSlopes();
    // The first entry of the step that holds the position.
    int stepStartIndex (float position) const;

    std::vector<float> getSteps() const;
    void setSteps (std::vector<float> newSteps);
    int getNumEntries() const;

    bool isRecording() const { return recording.load(); }
    bool hasRecordStateChanged() const { return recordStateChanged.load(); }

    MidiParam& getStepsParam()  { return *numSteps; }
    MidiParam& getShapeParam()  { return *shape; }
    MidiParam& getSkewParam()   { return *skew; }
    MidiParam& getDestParam()   { return *dest; }
    MidiParam& getAmtParam()    { return *amount; }
    MidiParam& getLengthParam() { return *length; }

private:
    LoopClock getTiming() const;
    float interpolate (float position) const; // steps lock held
    int stepStartIndex (float position, int numEntries) const;
    void renderSlopesLocked();
    void writeStepLocked (float position, float value);

    std::atomic<bool> recording { false };
    std::atomic<bool> recordStateChanged { false };
    std::vector<float> steps;
    bool drawing = false;
    int lastDrawnStep = -1;
    juce::CriticalSection stepsLock;
    int currentShape = linearShape;
    int currentDestination = nextDestination;
    std::atomic<MidiParam*> recordedParameter { nullptr };
    std::atomic<float> baseValue { -1.0f };
    std::unique_ptr<MidiParam> numSteps, shape, skew, dest, amount, length;
};
