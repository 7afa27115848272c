#pragma once

#include <juce_graphics/juce_graphics.h>

#include "framework/CurvePoint.h"

#include <atomic>
#include <memory>
#include <vector>

// A breakpoint curve over the unit square, evaluated on the audio thread while
// an editor changes it on the message thread. Editors change the points under
// the curve's lock and then rebuild the path, which publishes a copy of the
// sorted points: the audio thread reads that copy through a Reader and never
// waits for an editor. Announces each rebuild of its drawing path.
class Curve : public juce::ChangeBroadcaster
{
public:
    Curve();
    ~Curve() override;

    // x is divided by the length scale (when not 0) before evaluation.
    // An empty curve evaluates to 0, a NaN x to the first point's y.
    // Evaluates the points as they are, under the lock: for editors.
    float evaluate (float x, bool remember);

    // The audio thread's evaluation: the points as the last path rebuild
    // published them, the same values for the same points. Holds them for
    // many evaluations (a block's samples). Never waits and never allocates.
    class Reader
    {
    public:
        explicit Reader (Curve& curveToRead) noexcept;
        ~Reader();
        float evaluate (float x, bool remember) const noexcept;
        // The value at x for a length scale read once by the caller
        // (evaluate reads it itself): x / scale when scale is not 0.
        float evaluateScaled (float x, float scale) const noexcept;

        Reader (const Reader&) = delete;
        Reader& operator= (const Reader&) = delete;

    private:
        Curve& curve;
        const std::vector<CurvePoint>* points = nullptr;
    };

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

    // Names the published points: each publish of any curve takes a new
    // stamp (never 0), after its points are in place, so that equal stamps
    // mean the same points and a value read from them may be kept. A reader
    // takes the stamp before it looks at the points. Any thread.
    juce::uint64 getPublishedStamp() const noexcept { return publishedStamp.load (std::memory_order_acquire); }

    juce::Path getPath() const;
    float getLastPosition() const { return lastPosition.load(); }
    // The position marker of a view, without evaluating.
    void setLastPosition (float x) { lastPosition.store (x); }
    float windowLength = 1.0f;
    std::atomic<float> lengthScale { 1.0f };

private:
    static CurvePoint makeDefaultPoint (float x, float y);
    // Under the lock: the sorted points become what a Reader reads.
    void publishPoints();

    juce::CriticalSection lock;
    juce::OwnedArray<CurvePoint> points;
    juce::Path path;
    std::atomic<float> lastPosition { 0.0f };

    // The published points and the readers inside one. A copy replaced while
    // a reader holds it is kept (under the lock) until none does.
    std::atomic<const std::vector<CurvePoint>*> published { nullptr };
    mutable std::atomic<int> readers { 0 };
    std::atomic<juce::uint64> publishedStamp { 0 };
    std::vector<std::unique_ptr<const std::vector<CurvePoint>>> copies;
};
