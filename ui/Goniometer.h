#pragma once

#include "framework/LockFreeQueue.h"
#include "ui/XY_Graph.h"

// The stereo phase scope: each sample of the first queue's channel plotted
// against the same sample of the second's, over a fading, slightly turned and
// scaled copy of the previous frame, so earlier frames leave a slowly
// drifting trail. On the first beat of each bar the drift wanders a little.
class Goniometer : public XY_Graph
{
public:
    Goniometer (LockFreeQueue::Ptr firstChannel, LockFreeQueue::Ptr secondChannel);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void drawGraph() override;

    float getLevelAverage() const { return levelAverage; }
    float getFeedbackScale() const { return scale; }
    float getFeedbackRotation() const { return rotation; }
    float getPersistence() const { return persistence; }

private:
    void wander();

    std::array<LockFreeQueue::Ptr, 2> queues;
    std::array<juce::Array<float>, 2> samples;
    float levelAverage = 0.0f;
    float scale = 1.05f;
    float rotation = 0.0f; // in quarter turns
    float persistence = 0.75f;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Goniometer)
};
