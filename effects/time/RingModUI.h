#pragma once

#include "effects/time/CircleScope.h"
#include "effects/time/ModGraph.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

#include <vector>

class RingModProcessor;

// The RingMod's panel: the XY pad (carrier rate across, mix up) with its two
// bar sliders, the carrier's waveform and shape bars, the three section
// switches with their knobs, and the circle scope of the output behind it
// all. Below 620 x 420 only the scope shows.
class RingModUI : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ChangeListener
{
public:
    explicit RingModUI (RingModProcessor& processor);
    ~RingModUI() override;

    static constexpr int fullWidth = 620, fullHeight = 420;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Follows the processor, but only while the editor is seen.
    void refreshFromProcessor();
    // The same, unconditionally: wave, section switches and knob enablement.
    void syncWithProcessor();

    QL_Slider& knob (int index) { return *knobs[index]; }
    juce::TextButton& getFlangerButton() { return flangerButton; }
    juce::TextButton& getChorusButton() { return chorusButton; }
    juce::TextButton& getStereoButton() { return stereoButton; }
    WaveGeneratorGraph& getWaveGraph() { return waveGraph; }
    CircleScope& getScope() { return scope; }
    ModGraph& getPad() { return xyPad; }

private:
    struct Section
    {
        juce::TextButton& button;
        MidiParam& enable;
        std::vector<int> knobIndices;
    };
    std::array<Section, 3> sections();
    void setSectionKnobsEnabled (const Section& section, bool on);

    juce::WeakReference<InternalPlugin> owner;
    RingModProcessor& processor;
    WaveGeneratorGraph waveGraph;
    CircleScope scope;
    ModGraph xyPad;
    juce::TextButton flangerButton { "Flanger" }, chorusButton { "Chorus" }, stereoButton { "Stereo" };
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingModUI)
};
