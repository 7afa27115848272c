#pragma once

#include "editors/AutoModUI.h"
#include "ui/QL_Slider.h"
#include "ui/SyncRepaintComponent.h"

class EnvFollMod;

// The envelope follower's editor: a scrolling history of its input and
// output, the decibel window it maps to 0..1 as a two-handle slider over the
// input level, and its timing knobs.
class EnvFollModUI : public AutoModUI
{
public:
    explicit EnvFollModUI (EnvFollMod* follower);
    ~EnvFollModUI() override;

    // Input (faint) and output (bright) scrolling to the left, 2 pixels per frame.
    class HistGraph : public SyncRepaintComponent
    {
    public:
        explicit HistGraph (EnvFollMod& follower);

        void paint (juce::Graphics& g) override;
        void resized() override;

        const juce::Image& getImage() const { return image; }
        // y of a 0..1 value on the history image.
        float yOf (float value) const;

    protected:
        bool hasNewContent() override;

    private:
        EnvFollMod& follower;
        juce::Image image;
        float previousInput = 0.0f, previousOutput = 0.0f;
        // Frames painted with the input and output where they were: once
        // they have scrolled across, the picture no longer changes.
        int steadyFrames = 0;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistGraph)
    };

    // The window's bottom and top in dB (-60..0), over the input level.
    class RangeTrigger : public juce::Slider,
                         private juce::Timer
    {
    public:
        explicit RangeTrigger (EnvFollMod& follower);
        ~RangeTrigger() override;

        void valueChanged() override;
        void paint (juce::Graphics& g) override;

        // Gives the follower a window, as a drag to these values would: a
        // window closed to one value opens by 1 dB.
        void applyRange (float low, float high);

    private:
        void timerCallback() override { repaint(); }
        EnvFollMod& follower;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeTrigger)
    };

    void paint (juce::Graphics& g) override;
    void resized() override;

    HistGraph& getHistory() { return history; }
    RangeTrigger& getRange() { return rangeTrigger; }
    // A, R, hold, the two slopes, Sync.
    QL_Slider& getKnob (int index) { return *knobs[index]; }

private:
    EnvFollMod* follower;
    juce::OwnedArray<QL_Slider> knobs;
    HistGraph history;
    RangeTrigger rangeTrigger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollModUI)
};
