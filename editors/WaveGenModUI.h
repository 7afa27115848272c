#pragma once

#include "editors/AutoModUI.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

class WaveGenMod;

// The LFO's editor: its waveform (the graph's menu picks the wave; pressing
// and dragging in the graph sets the rate across and the depth upwards) over
// a strip of knobs.
class WaveGenModUI : public AutoModUI
{
public:
    explicit WaveGenModUI (WaveGenMod* lfo);
    ~WaveGenModUI() override;

    // The waveform graph, its X and Y bound to the LFO's "Freq" and "Amp".
    class Graph : public WaveGeneratorGraph
    {
    public:
        explicit Graph (WaveGenMod& lfo);

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        void setBoth (juce::Point<float> position);
        WaveGenMod& lfo;
        bool gestureOpen = false;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Graph)
    };

    void paint (juce::Graphics& g) override;
    void resized() override;

    Graph& getGraph() { return graph; }
    // Freq, Amp, Skew, Phase, Sync, Range.
    QL_Slider& getKnob (int index) { return *knobs[index]; }

private:
    WaveGenMod* lfo;
    juce::OwnedArray<QL_Slider> knobs;
    Graph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};
