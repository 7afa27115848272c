#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// Lists the newest MIDI messages the processors received and lets the user
// pick one with a click, for MIDI learn. Message thread only; the owner
// starts the timer (100 ms) that repaints it.
class MidiMonitor : public juce::Component,
                    public juce::Timer
{
public:
    MidiMonitor();

    static constexpr int rowHeight = 20;
    static constexpr int numRows = 10;
    // Lower than this the monitor shows only the newest message, centred.
    static constexpr int listHeight = 26;

    // The message shown in row k (0 is the newest), if there is one.
    juce::Optional<juce::MidiMessage> getRowMessage (int row) const;
    // What row k reads: the message's description, or nothing.
    juce::String getRowText (int row) const;
    // The note-on (channel 1, note 1, velocity 127) the shared history is
    // filled with before any MIDI arrives: a place holder, never a message.
    static bool isStartUpFiller (const juce::MidiMessage& message);
    // The row drawn at y, or -1 below the last row.
    static int rowAt (float y);
    // Whether two messages are the same control: the same controller, or a
    // note on or off of the same note, on the same channel.
    static bool sameControl (const juce::MidiMessage& a, const juce::MidiMessage& b);

    juce::MidiMessage selectedMessage;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override { repaint(); }

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};
