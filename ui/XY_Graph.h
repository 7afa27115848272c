#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/PictureKey.h"

#include <array>
#include <memory>
#include <vector>

class InternalPlugin;
class MidiParam;

// The base of the square graph views. A subclass renders into the back one of
// two off-screen images (drawGraph) while a child canvas, repainted at most 40
// times a second, shows the other; the view thus runs one frame behind the
// rendering. The graph can be bound to an X and a Y parameter of its
// processor, which the mouse drags and whose cursor, modulated position and
// audio-rate modulation trail the canvas draws. Processor and parameters are
// held weakly: a graph whose processor has gone draws nothing.
class XY_Graph : public ColorShiftingComponent
{
public:
    // Indices into the processor's parameter array; -1 for none.
    XY_Graph (InternalPlugin* processor, int xParameterIndex, int yParameterIndex);
    ~XY_Graph() override;

    // Render into getBackBuffer().
    virtual void drawGraph() = 0;
    // Whether the graph should render now; frozen graphs keep their last frame.
    virtual bool isActive();
    // Drawn over the buffer and the cursor, in canvas coordinates.
    virtual void paintOverlay (juce::Graphics& g);

    // What the canvas would show at its next frame: size, colours, cursor
    // and whatever the graph adds (describePicture). The canvas repaints
    // only when this changes. False when the graph cannot tell.
    bool describeFrame (PictureKey& key);
    // The part of describeFrame that is not the graph's own picture: size,
    // colours, state and cursor. A change there changes the whole canvas.
    void describeSetting (PictureKey& key);

    virtual float xToProportion (float x) const;
    virtual float yToProportion (float y) const;
    virtual float proportionToX (float proportion) const;
    virtual float proportionToY (float proportion) const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // The parameter cursor: trail, base marker and modulated marker.
    void drawCursor (juce::Graphics& g);
    // A ring of 10 px at a normalised position (y up).
    void drawMarker (juce::Graphics& g, float nx, float ny, juce::Colour colour);

    // One dot of the audio-rate trail, drawn as four concentric circles.
    struct TrailDot
    {
        juce::Point<float> centre;
        float sizeFactor;
        float alphaFactor;
    };
    // The trail around a modulated position, oldest first: at most the last
    // 48 audio-rate history entries of the two parameters.
    std::vector<TrailDot> getTrail (float modulatedX, float modulatedY) const;

    MidiParam* getXParameter() const;
    MidiParam* getYParameter() const;
    // Rebinds the graph to other parameters of its processor (-1: none).
    void setParameters (int xParameterIndex, int yParameterIndex);
    // Binds the graph to a processor and two of its parameters, as the
    // constructor would: for a graph whose owner only knows them later, or
    // that shows one processor's data but edits another's parameters.
    void setProcessor (InternalPlugin* owner, int xParameterIndex, int yParameterIndex);
    // Binds the graph to two parameters that no processor of its own holds
    // (the effects rack's pad plays a chain slot's macros); none unbinds.
    void setParameterObjects (MidiParam* x, MidiParam* y);
    // True when the graph was given a processor that no longer exists.
    bool hasLostProcessor() const;

    juce::Image& getBackBuffer()  { return buffers[currentBuffer ? 0 : 1]; }
    juce::Image& getFrontBuffer() { return buffers[currentBuffer ? 1 : 0]; }
    bool hasRenderedContent() const { return hasContent; }
    juce::Component& getCanvas();
    juce::TextButton& getOptionsButton() { return optionsButton; }

    bool drawCursorFlag = true;
    bool overlay = true;

protected:
    // Adds to the key all that drawGraph and paintOverlay draw. A graph that
    // does not override it cannot tell, and repaints at every frame.
    virtual bool describePicture (PictureKey& key);
    // Where the last drawGraph drew into the back buffer (the rest of it is
    // clear): while only the graph's picture changes, a frame repaints no
    // more than this for the buffer it shows and the one it showed. The
    // whole graph by default.
    virtual juce::Rectangle<int> getDrawnArea() const { return getLocalBounds(); }

    juce::WeakReference<InternalPlugin> processor;

private:
    class GraphCanvas;
    friend class GraphCanvas;

    void setBoth (juce::Point<float> position);
    bool bothLinked() const;
    juce::Colour trailColour() const;

    bool givenProcessor = false;
    bool gestureOpen = false;
    juce::Time lastFrameTime { 0 };
    float frameRate = 0.0f;
    juce::WeakReference<MidiParam> xParameter, yParameter;
    std::array<juce::Image, 2> buffers;
    bool currentBuffer = false;
    bool hasContent = false;
    juce::TextButton optionsButton { "i" };
    std::unique_ptr<GraphCanvas> canvas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};
