#pragma once

#include "framework/Curve.h"
#include "ui/SyncRepaintComponent.h"

// Edits a breakpoint curve with the mouse and the keyboard: double clicks add
// and delete points, drags move the selection or bend the segment under the
// press, a lasso or Shift-clicks select, Ctrl+C / Ctrl+V / Delete copy, paste
// and delete. The curve is shared with the audio thread, so every change of
// its points happens under the curve's lock.
class CurveEditor : public SyncRepaintComponent,
                    public juce::ChangeListener,
                    public juce::KeyListener
{
public:
    // The owner keeps the curve alive longer than the editor.
    explicit CurveEditor (Curve* curve);
    ~CurveEditor() override;

    virtual void drawCurve (juce::Graphics& g);
    virtual void drawBackground (juce::Graphics& g);
    virtual void drawOverlay (juce::Graphics& g);

    void setCurve (Curve* newCurve);
    Curve* getCurve() const { return curve; }

    // The first point within 10 px of the position on both axes, or null.
    CurvePoint* hitTestPoint (juce::Point<float> position);
    // The first segment within 12 px of the position, or -1.
    int hitTestSegment (juce::Point<float> position);

    // The pixel of a point, and the curve x / y under a pixel.
    juce::Point<float> pointToPixel (float x, float y) const;
    float pixelToCurveX (float px) const;
    float pixelToY (float py) const;

    const juce::Array<CurvePoint*>& getSelection() const { return selection; }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

protected:
    // The points, bends, play position, selection, lasso, pointer and
    // colours the next frame would draw: a still curve is not repainted.
    bool hasNewContent() override;

private:
    float lengthScale() const;
    void rebuildPath (float from, float to);
    void deletePoint (CurvePoint* point);
    void copySelection();
    void paste();
    void deleteSelection();
    void moveSelection (const juce::MouseEvent& e);
    void bendSegments (const juce::MouseEvent& e);
    void drawBendHandle (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, const CurvePoint& point);

    Curve* curve;
    juce::Array<CurvePoint*> selection;
    juce::HashMap<CurvePoint*, juce::Point<float>> dragStarts;
    CurvePoint* pressedPoint = nullptr;
    juce::Point<float> pressPosition { -1.0f, -1.0f };
    bool lassoActive = false;
    juce::Rectangle<float> lasso;
    juce::Array<CurvePoint> clipboard;
    float viewStart = 0.0f;
    float viewEnd = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
