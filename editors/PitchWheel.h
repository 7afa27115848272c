#pragma once

#include "editors/ModWheel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

class MidiInbox;
class QL_Synthesiser;

// The pitch-bend wheel. While it is held, and after it is let go until its
// spring has brought it back to the centre, it sends its position to the
// synthesiser as pitch-wheel messages every 50 ms: on all sixteen channels in
// legacy mode, on the zone's master channel in MPE mode. The messages go
// through the synth's inbox, which the audio thread empties at each block:
// the synthesiser's own MIDI handler takes locks the audio thread holds.
class PitchWheel : public ModWheel
{
public:
    PitchWheel (const juce::String& name, MidiParam* parameter, QL_Synthesiser* synthesiser, MidiInbox* inbox);
    ~PitchWheel() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Sends the wheel's position (normalised value × 16383) to the synthesiser.
    void sendPitchWheel();

    // One 50 ms tick: unless the wheel is held, the spring takes 30 % of
    // the bend back (to exactly 0 once it is nearly there, which stops the
    // ticks); then the position is sent.
    void springTick();
    bool isSpringRunning() const { return spring.isTimerRunning(); }

    // Where the messages go; the inbox unless set.
    std::function<void (const juce::MidiMessage&)> midiHandler;

    static constexpr int tickMs = 50;

private:
    void restartSpring();

    struct Spring : juce::Timer
    {
        explicit Spring (PitchWheel& w) : wheel (w) {}
        void timerCallback() override { wheel.springTick(); }
        PitchWheel& wheel;
    };

    QL_Synthesiser* synthesiser;
    MidiInbox* inbox;
    Spring spring { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchWheel)
};
