#pragma once

#include "editors/AutoModUI.h"
#include "ui/CurveEditor.h"
#include "ui/QL_Slider.h"

class CurveMod;

// The curve modulator's editor: its curve, drawn and bent with the mouse,
// with a marker where the curve plays now, over its length, loop, tempo
// lock and range controls.
class CurveModUI : public AutoModUI,
                   private juce::Timer
{
public:
    explicit CurveModUI (CurveMod* curveModulator);
    ~CurveModUI() override;

    void paint (juce::Graphics&) override { updateColours(); }
    void resized() override;

    CurveEditor& getCurveEditor() { return editor; }
    // Length, Loop Mode, Sync, Range.
    QL_Slider& getKnob (int index) { return *knobs[index]; }

    // Moves the play marker to where the modulator plays (the 30 Hz timer's work).
    void updatePlayMarker();

private:
    void timerCallback() override { updatePlayMarker(); }

    CurveMod* curveModulator;
    CurveEditor editor;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};
