#pragma once

#include "ui/ColorShiftingComponent.h"

class GlitchProcessor;
class InternalPlugin;

// The Glitch Machine's activity display: the level of the recorded ring
// (two bars across the width) as a shape mirrored about the centre line,
// the playing segment's bounds and the play position on a one-bar scale,
// the rest shaded.
class StutterViewer : public ColorShiftingComponent,
                      private juce::Timer
{
public:
    explicit StutterViewer (GlitchProcessor* processor);
    ~StutterViewer() override;

    void paint (juce::Graphics& g) override;

    // The segment markers' x positions, as painted.
    std::pair<float, float> segmentMarkers() const;

private:
    void timerCallback() override { repaint(); }

    juce::WeakReference<InternalPlugin> processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterViewer)
};
