#pragma once

#include "framework/LockFreeQueue.h"
#include "ui/SyncRepaintComponent.h"

#include <array>

class InternalPlugin;

// A decorative polar scope of an effect's output: each frame the newest
// output samples are drawn as a trace whose radius is the sample and whose
// angle steps on, over the previous frames faded, turned and zoomed, so the
// trace leaves slowly rotating trails. Colour and motion wander a little,
// while the transport plays only on the first beat of each bar.
class CircleScope : public SyncRepaintComponent
{
public:
    explicit CircleScope (InternalPlugin* processor);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // One frame of the trails: reads the output queue, fades and moves the
    // previous image and draws the new trace on it.
    void advanceFrame();

    // What the last frame read and drew, for views and tests.
    int getLastSampleCount() const { return lastCount; }
    bool drewTraceLastFrame() const { return drewTrace; }
    const juce::Image& getCurrentImage() const { return images[(size_t) current]; }
    float getFade() const { return fade; }
    float getAngleStep() const { return angleStep; }
    juce::Point<float> getCentre() const { return { centreX, centreY }; }

private:
    float random() { return rng.nextFloat(); }

    juce::WeakReference<InternalPlugin> processor;
    LockFreeQueue::Ptr queue;
    juce::Random rng;
    float angle = 0.0f;
    juce::Point<float> lastPoint;
    juce::Colour colour { 0xff00008b };
    std::array<float, 512> samples {};
    juce::AffineTransform transform;
    float hueDrift = 0.0f, saturation = 0.3f, rotation = 0.03f, fade = 0.75f, zoom = 0.03f;
    float angleStep = 0.2f, centreX = 0.5f, centreY = 0.5f;
    std::array<juce::Image, 2> images;
    int current = 0;
    int lastCount = 0;
    bool drewTrace = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircleScope)
};
