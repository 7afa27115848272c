#pragma once

#include "ui/ColorShiftingComponent.h"

class EnvFollowerProcessor;
class InternalPlugin;

// The envelope follower's history: the last 300 block levels (lower third
// and below) and envelope values (upper third), scrolling as the
// processor's queues bring new ones.
class EnvGraph : public ColorShiftingComponent,
                 private juce::Timer
{
public:
    static constexpr int ringSize = 300;

    explicit EnvGraph (EnvFollowerProcessor& processor);
    ~EnvGraph() override;

    void paint (juce::Graphics& g) override;

    const juce::Array<float>& getLevelRing() const { return levels; }
    const juce::Array<float>& getEnvelopeRing() const { return envelopes; }
    int getLevelIndex() const { return levelIndex; }

private:
    void timerCallback() override { repaint(); }

    juce::WeakReference<InternalPlugin> processor;
    juce::Array<float> levels, envelopes;
    int levelIndex = 0, envelopeIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvGraph)
};
