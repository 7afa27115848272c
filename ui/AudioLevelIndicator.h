#pragma once

#include "ui/SyncRepaintComponent.h"

#include <array>
#include <memory>
#include <utility>

class ChannelNode;
class MidiParam;
class QL_Slider;

// The level meter of a channel node: a left and a right bar showing the RMS
// level in decibels against a green-to-red gradient, a falling peak mark on
// each, a red flush when the peak nears the top, and a see-through gain fader
// over the whole meter bound to the node's volume. Message thread only; the
// node's levels are read as single floats.
class AudioLevelIndicator : public SyncRepaintComponent
{
public:
    // The node is not owned: its owner outlives the meter or replaces it
    // with setChannelNode. A null node shows empty bars and no fader.
    AudioLevelIndicator (ChannelNode* node, const juce::String& name);
    ~AudioLevelIndicator() override;

    // A new fader for the parameter; with takeRange the meter spans its
    // maximum range. The parameter's default becomes 0 dB.
    void setParameter (MidiParam* parameter, bool takeRange);
    void setChannelNode (ChannelNode* newNode);
    // The fader shows only when this allows it and the meter is wider than
    // 10 and higher than 30 pixels.
    void setShowSlider (bool show);

    float getRangeMinimum() const { return rangeMinimum; }
    float getRangeMaximum() const { return rangeMaximum; }
    // 0..1 up the meter, as last painted.
    float getPeakHold (int channel) const { return peakHold[(size_t) (channel == 1 ? 1 : 0)]; }
    QL_Slider* getGainSlider() const { return gainSlider.get(); }

    // 20 log10 (level), never below -100; 0 reads -100.
    static float toDecibels (float level);
    // Where a level in dB sits up the meter, 0..1.
    float positionOf (float decibels) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

protected:
    // False while the bars, the marks and the flush would be drawn as they
    // were: a silent or steady meter is not repainted.
    bool hasNewContent() override;

private:
    // A channel's bar and peak positions (0..1 up the meter) as the node reads now.
    std::pair<float, float> positionsNow (int channel) const;

    float rangeMinimum = -80.0f;
    float rangeMaximum = 0.0f;
    ChannelNode* node = nullptr;
    juce::ColourGradient gradient;
    std::unique_ptr<QL_Slider> gainSlider;
    bool showSlider = true;
    std::array<float, 2> peakHold {};
    std::array<std::pair<float, float>, 2> painted { std::pair { -1.0f, -1.0f }, std::pair { -1.0f, -1.0f } };
    int paintedHeight = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLevelIndicator)
};
