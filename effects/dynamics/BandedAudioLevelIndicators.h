#pragma once

#include "ui/ColorShiftingComponent.h"

class MBandCompressorProcessor;
class InternalPlugin;

// The multiband compressor's band display: three rows (high at the top,
// then middle, then low), each a bar from its threshold to the right edge,
// shaded by its ratio. Dragging in a row sets that band's threshold.
class BandedAudioLevelIndicators : public ColorShiftingComponent,
                                   private juce::Timer
{
public:
    explicit BandedAudioLevelIndicators (MBandCompressorProcessor* processor);
    ~BandedAudioLevelIndicators() override;

    void paint (juce::Graphics& g) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // The band a pointer at this height sets: 0 high, 1 middle, 2 low.
    int rowAt (float y) const;

private:
    void timerCallback() override { repaint(); }

    juce::WeakReference<InternalPlugin> processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandedAudioLevelIndicators)
};
