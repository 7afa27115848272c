#pragma once

#include <juce_graphics/juce_graphics.h>

#include "framework/CurvePoint.h"

// A breakpoint curve over the unit square, evaluated on the audio thread while
// an editor changes it on the message thread: every access to the points
// takes the curve's lock. Announces each rebuild of its drawing path.
class Curve : public juce::ChangeBroadcaster
{
public:
    Curve();

    // x is divided by the length scale (when not 0) before evaluation.
    // An empty curve evaluates to 0, a NaN x to the first point's y.
    float evaluate (float x, bool remember);

    // Sorts the points by x (equal x keep their order) and redraws the
    // 500-point path over from..to.
    void updatePath (float from, float to);

    // At most maxLoadedPoints; a stored point that is missing or has a
    // non-finite place leaves the present one there.
    void loadState (const juce::ValueTree& tree);
    static constexpr int maxLoadedPoints = 4096;
    void saveState (juce::ValueTree& tree) const;

    // Editing: the points stay valid only while the lock is held.
    juce::CriticalSection& getLock() { return lock; }
    juce::OwnedArray<CurvePoint>& getPoints() { return points; }
    int getNumPoints() const;
    CurvePoint getPoint (int index) const;

    juce::Path getPath() const;
    float getLastPosition() const { return lastPosition.load(); }
    // The position marker of a view, without evaluating.
    void setLastPosition (float x) { lastPosition.store (x); }
    float windowLength = 1.0f;
    std::atomic<float> lengthScale { 1.0f };

private:
    static CurvePoint makeDefaultPoint (float x, float y);

    juce::CriticalSection lock;
    juce::OwnedArray<CurvePoint> points;
    juce::Path path;
    std::atomic<float> lastPosition { 0.0f };
};
