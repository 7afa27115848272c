#pragma once

#include "editors/TrailZoom.h"
#include "framework/LockFreeQueue.h"
#include "ui/SyncRepaintComponent.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

class KovaAP;

// The oscilloscope behind the whole synth editor: the synth's output, one
// sample per millisecond, the newest at the left edge, half as many samples
// as the scope is wide. Each new trace is drawn over the previous picture
// zoomed by 10 % and faded, so traces leave a trail that drifts down and grows.
class SynthOscScope : public SyncRepaintComponent
{
public:
    explicit SynthOscScope (KovaAP& processor);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // How many samples the scope shows.
    int getNumSamples() const { return ring.size(); }
    // The samples the scope shows, newest first (left to right).
    juce::Array<float> getTrace() const;
    // The picture drawn last, at the scope's size (see-through).
    const juce::Image& getLastImage() const;
    // What an opaque scope paints inside its margin: the picture laid over
    // the frame's background, made once per frame for the rows it changed,
    // so a paint copies pixels instead of filling and blending them.
    const juce::Image& getPictureOnBackdrop() const { return onBackdrop; }

    // The trail is drawn at this fraction of the scope's size and shown
    // scaled up: zooming the previous picture every frame at full size cost
    // more than everything else in the editor together.
    static constexpr int traceDivisor = 2;

    // Reads what the synth queued and draws one more trace into the trail.
    // Returns false when there was nothing new to draw.
    bool advanceFrame();

    // Where the last drawn frame changed the scope (its own coordinates):
    // all a frame repaints, so the editor over the scope redraws only there.
    const juce::RectangleList<int>& getLastChange() const { return lastChange; }

    // Frames of unbroken silence after which the trail has settled and the
    // scope stops drawing until sound comes back.
    static constexpr int settledFrames = 120;

    // The part of the scope that the components over it hide under opaque
    // pixels of their own (its own coordinates): a frame repaints its change
    // outside it only, so the panels over the scope are not redrawn where
    // nothing of the scope shows. Measured from their pictures once their
    // layout has held still for a frame; empty while it moves.
    const juce::RectangleList<int>& getHiddenArea() const { return hiddenArea; }
    // Laid straight into the editor frame's content, the scope paints the
    // frame's background under its picture itself and is opaque, so nothing
    // under it is painted at each frame; elsewhere it is see-through.
    bool paintsItsBackdrop() const { return isOpaque(); }

    // What the last frame repainted: its change less the hidden area.
    const juce::RectangleList<int>& getLastRepaint() const { return lastRepaint; }

protected:
    bool hasNewContent() override;
    // The frame is drawn here, ahead of the paint, so only its change is repainted.
    void repaintFrame() override;

private:
    // Moves the queued samples into the ring; true when they make a trace
    // worth drawing.
    bool takeSamples();
    void drawTrace();
    // Enlarges the rows [firstRow, endRow) of the picture drawn last to the
    // scope's size, pixel for pixel (a plain copy loop: a scaled draw of the
    // whole editor's area every frame costs several times more).
    void showPicture (int firstRow = 0, int endRow = std::numeric_limits<int>::max());
    // The same rows of the picture enlarged into `target`: as they are, or
    // laid over an opaque colour (an RGB target).
    void enlargeInto (juce::Image& target, int firstRow, int endRow, std::optional<juce::Colour> under) const;
    // Collects the rows where two pictures differ into lastChange.
    void findChange (const juce::Image& before, const juce::Image& after);
    // A key of everything over the scope that decides what it hides: the
    // bounds, visibility and alpha of the later siblings and all they hold,
    // and the colours.
    PictureKey coverKey() const;
    void updateHiddenArea();
    juce::RectangleList<int> measureHiddenArea() const;
    // The colour the editor frame fills the scope's place with, when the
    // scope lies directly in the frame's content and that colour is opaque.
    std::optional<juce::Colour> findBackdrop() const;
    void updateOpacity();

    KovaAP& processor;
    LockFreeQueue::Ptr queue;
    std::array<juce::Image, 2> images;
    // The see-through picture is enlarged on demand while the scope is
    // opaque: only its composite is needed then.
    mutable juce::Image shown;
    mutable bool shownStale = false;
    juce::Image onBackdrop;
    // One row of the picture blended over the backdrop, while it is enlarged.
    mutable std::vector<juce::uint32> mixedRow;
    juce::Colour backdrop, onBackdropColour;
    bool lastDrawn = false;
    juce::Array<float> ring;
    int writeIndex = 0;
    int silentFrames = 0;
    bool tracePending = false;
    int framesSinceDrift = 0;
    juce::RectangleList<int> lastChange, lastRepaint, hiddenArea;
    PictureKey hiddenKey;
    bool hiddenStale = true;
    TrailZoom zoom;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthOscScope)
};
