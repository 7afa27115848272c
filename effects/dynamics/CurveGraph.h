#pragma once

#include "ui/SyncRepaintComponent.h"

#include <array>
#include <functional>

class VeyraAP;
struct CurvePoint;

// The Veyra transfer-curve editor: output level (down) against input level
// (across), both -60..0 dB on a 1.5-power scale. The user adds (double click),
// moves (drag), bends (drag between points) and deletes (double click on the
// selected point, Delete or Backspace) the points of one bank; every edit
// happens under that bank's curve lock and rebuilds the processor's table.
// Behind the curve: a fading trail of input-against-output dots, two level
// heat strips, the other bank as a ghost and the morphed curve while morphing.
class CurveGraph : public SyncRepaintComponent,
                   public juce::ChangeListener,
                   public juce::AsyncUpdater,
                   public juce::KeyListener
{
public:
    static constexpr float minLevelDb = -60.0f, scaleExponent = 1.5f;
    static constexpr int dotRingSize = 512, heatSize = 60;

    explicit CurveGraph (VeyraAP& processorToEdit);
    ~CurveGraph() override;

    // Shows and edits this bank (0 = A, 1 = B); the one shown until now
    // becomes the ghost.
    void setBank (int newBank);
    int getBank() const { return bank; }

    // Re-sorts the shown bank, rebuilds its table and redraws its path.
    void rebuildCurvePath();

    float levelToX (float levelDb) const;
    float levelToY (float levelDb) const;
    static float positionToLevel (float proportion);
    float pointX (int index) const;
    float pointY (int index) const;

    // Horizontal lines at the level grid's steps (0, 1, 3 ... 60 dB down),
    // the major ones stronger.
    static void drawLevelGrid (juce::Graphics& g, const std::function<float (float)>& toY, float width, juce::Colour colour);

    // The selected point's place in the shown bank, or -1.
    int getSelectedIndex() const;
    const juce::Path& getCurvePath() const { return curvePath; }
    const juce::Path& getGhostPath() const { return ghostPath; }
    const juce::Path& getMorphPath() const { return morphPath; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    static float scaleProportion (float levelDb);
    int hitPoint (juce::Point<float> at) const;
    void deletePoint (int index);
    void bendSegmentUnder (float pointerY);
    void drawTrail();
    void drawHeatStrips();
    void drawMorphedCurve (juce::Graphics& g);
    void drawPoints (juce::Graphics& g);
    juce::Point<float> pointPosition (int index) const;

    VeyraAP& processor;
    CurvePoint* selectedPoint = nullptr;
    int bank = -1;
    juce::Point<float> mouseDownPosition;
    juce::Image trailImage;
    juce::Path curvePath, ghostPath, morphPath;
    juce::Array<float> inputDotRing, outputDotRing;
    int dotRingPos = 0;
    std::array<float, heatSize> inputHeat {}, outputHeat {};
    juce::ColourGradient inputStrip, outputStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveGraph)
};
