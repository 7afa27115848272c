#pragma once

#include "ui/BeatTimer.h"
#include "framework/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;
class ModRowPanel;

// The modulation rack of one processor: a horizontally scrolling strip with
// a frame for every modulator of the processor's main list (MIDI modulators
// excepted), a "+" button that appends an empty modulator, and the meta and
// MIDI side panels. The frame of the selected modulator and every pinned
// frame are open (250 px, the modulator's editor); the others are closed
// (100 px, a trace of the modulator's output). It follows the processor's
// list-change messages, the shared selection and a 100 ms self-check.
// Message thread only; the caller deletes it before the processor.
class ModRow : public ColorShiftingComponent,
               public juce::ChangeListener,
               private BeatTimer
{
public:
    class ModContainer;

    static constexpr int openWidth = 250, closedWidth = 100, gap = 2, addButtonWidth = 20;

    explicit ModRow (InternalPlugin* processor);
    ~ModRow() override;

    // Points the frames at the processor's modulators, by position.
    void rebuild();
    // Shows and recolours the frames (only while the row is on screen).
    void refreshSlots();

    InternalPlugin* getProcessor() const { return processor; }
    int getNumFrames() const;
    ModContainer* getFrame (int index) const;
    juce::TextButton& getAddButton() { return addButton; }
    juce::Viewport& getViewport() { return viewport; }
    juce::Component& getContent() { return content; }
    ModRowPanel* getMetaPanel() const { return metaPanel.get(); }
    ModRowPanel* getMidiPanel() const { return midiPanel.get(); }

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void timerCallback() override;
    void addEmptyModulator();
    bool needsRebuild();
    AutoMod::Ptr getModulator (int index) const;

    juce::TextButton addButton { "+" };
    int focusIndex = 0;
    juce::OwnedArray<ModContainer, juce::CriticalSection> frames;
    juce::Viewport viewport;
    juce::Component content;
    std::unique_ptr<ModRowPanel> metaPanel, midiPanel;
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModRow)
};
