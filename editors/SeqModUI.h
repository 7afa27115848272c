#pragma once

#include "editors/AutoModUI.h"
#include "ui/QL_Slider.h"
#include "ui/SyncRepaintComponent.h"

class SeqMod;

// The step sequencer's editor: the sequence drawn as a curve, on which the
// mouse draws the steps, and its knobs in a strip under it.
class SeqModUI : public AutoModUI
{
public:
    explicit SeqModUI (SeqMod* sequence);
    ~SeqModUI() override;

    // The sequence with its play dot; under the mouse its steps show as bars.
    // Pressing and dragging sets the step under the pointer: the top edge is
    // 1, the bottom edge -1; steps skipped by a fast drag are filled in.
    class ModGraph : public SyncRepaintComponent,
                     private juce::Timer
    {
    public:
        explicit ModGraph (SeqMod& sequence);
        ~ModGraph() override;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        // The curve of the sequence fitted to the graph.
        juce::Path makePath() const;

    protected:
        // The steps, the play dot, the bars under the pointer and the
        // colours: a sequence that does not play is not repainted.
        bool hasNewContent() override;

    private:
        void timerCallback() override;
        void drawAt (juce::Point<float> position);

        SeqMod& sequence;
        bool drawing = false;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
    };

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;

    ModGraph& getGraph() { return graph; }
    juce::TextButton& getClearButton() { return clearButton; }
    // Length, Steps, Dest, Amt, Shape, Skew, Sync, Range.
    QL_Slider& getKnob (int index) { return *knobs[index]; }

private:
    SeqMod* sequence;
    juce::OwnedArray<QL_Slider> knobs;
    juce::TextButton clearButton { "X" };
    ModGraph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};
