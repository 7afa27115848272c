#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_ComboBox.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class MidiParam;

// The performance pad: a finger's horizontal position plays a note of the
// chosen key and scale within ± the chosen range around middle C, through
// the synth's keyboard state; the vertical position sets the pad's own Y
// value. Each new note is preceded by the release of the previous one; the
// note ends when the finger leaves. The pad draws only its dot and corner
// marks, over whatever lies behind it.
class XYSynthPad : public ColorShiftingComponent,
                   public juce::ChangeListener
{
public:
    explicit XYSynthPad (juce::MidiKeyboardState& keyboardState);
    ~XYSynthPad() override;

    // Sets X and Y (and the dot) from a point in pixels, then plays X's note.
    void setFromPosition (float x, float y);
    // Plays the note for a 0..1 position across the pad.
    void playNoteForX (float x);
    // The note a 0..1 position gives with the current menus, snapped into the
    // scale (fractional only with the scale "none").
    float noteForX (float x) const;

    MidiParam& getXParameter() { return *xParameter; }
    MidiParam& getYParameter() { return *yParameter; }
    QL_ComboBox& getKeyMenu() { return keyMenu; }
    QL_ComboBox& getScaleMenu() { return scaleMenu; }
    QL_ComboBox& getRangeMenu() { return rangeMenu; }
    int getCurrentNote() const { return currentNote; }
    bool isTouching() const { return touching; }
    juce::Point<float> getDot() const { return dot; }

    // Scale ids: a 12-bit mask of the semitones above the key (1: no snapping).
    enum Scale { none = 1, semis = 4095, major = 2741, minor = 1453, majPent = 661, minPent = 1193,
                 majBlue = 669, minBlue = 1257 };

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void sendNote (int note);

    juce::MidiKeyboardState& state;
    std::unique_ptr<MidiParam> yParameter, xParameter;
    juce::Point<float> dot { -1.0f, -1.0f };
    QL_ComboBox keyMenu { "key" }, scaleMenu { "scale" }, rangeMenu { "range" };
    bool touching = false;
    int currentNote = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYSynthPad)
};
