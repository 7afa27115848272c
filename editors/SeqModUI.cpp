/*
 * Draws a step sequence as a curve with a play dot and lets the mouse set its steps, above a strip
 * of knobs. A press on the graph turns on the sequence's draw mode, presses and drags send it
 * values through drawAt, and release turns the mode off. The graph keeps no copy of the steps:
 * hasNewContent, makePath and paint read them from the sequence. The sequence must not be null and
 * must outlive the graph, which holds it by reference.
 */
#include "editors/SeqModUI.h"

#include "editors/ModUIKnobs.h"
#include "framework/MidiParam.h"
#include "framework/SeqMod.h"
#include "ui/GraphBackground.h"
#include "ui/GraphCurve.h"

//==============================================================================
SeqModUI::ModGraph::ModGraph (SeqMod& sequenceToShow)
    : sequence (sequenceToShow)
{
    setRepaintsOnMouseActivity (true);
    startTimer (50);
}

SeqModUI::ModGraph::~ModGraph()
{
    stopTimer();
    // A graph deleted in mid-drag gets no mouseUp, so draw mode is ended here; otherwise the
    // sequence would stay in it.
    if (drawing)
        sequence.setDrawMode (false);
}

bool SeqModUI::ModGraph::hasNewContent()
{
    // The key gathers what paint reads. Anything new that paint depends on must be added here too,
    // or its changes would not trigger a repaint.
    const int w = getWidth(), h = getHeight();
    PictureKey key;
    key.add (w).add (h).add (drawing).add (sequence.enabled.load()).add (sequence.getModType()).add (sequence.isRecording());
    key.add (findColour (10021, true));
    if (auto* parent = getParentComponent())
        key.add (parent->findColour (10021, true));
    // The values the curve is drawn through, and where the dot sits.
    for (int x = 0; x < w; x += 2)
        key.add (sequence.getValueAt ((float) x / (float) juce::jmax (1, w)));
    const float p = juce::jlimit (0.0f, 1.0f, sequence.getPlayPosition());
    key.add (p).add (sequence.getValueAt (p));
    // The bars show only while the pointer is over the graph or dragging, and only its x picks the
    // bright one, so y is left out of the key.
    if (isMouseOverOrDragging (true))
        key.add (getMouseXYRelative().x).add (sequence.getStepsParam().getPlainValue());
    return pictureChanged (key);
}

// The timer's frames are paced by the same check as the vertical blank's.
void SeqModUI::ModGraph::timerCallback()
{
    if (hasNewContent())
        repaint();
}

juce::Path SeqModUI::ModGraph::makePath() const
{
    const int w = getWidth(), h = getHeight();
    juce::Path path;
    // The insets below take 8 from the width and 16 from the height; at or under that no area is
    // left, and the empty path makes paint skip the curve.
    if (w <= 8 || h <= 16)
        return path;
    for (int x = 0; x < w; x += 2)
    {
        // Negated because y grows downwards. With h = 116 the fit below puts value 1 at y 8, 0 at
        // 58 and -1 at 108.
        const juce::Point<float> p ((float) x, -sequence.getValueAt ((float) x / (float) w));
        if (x == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    // The frame is always -1..1, so a flat sequence keeps its height.
    path.applyTransform (juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                             .getTransformToFit ({ 0.0f, -1.0f, (float) w, 2.0f },
                                                 { 4.0f, 8.0f, (float) w - 8.0f, (float) h - 16.0f }));
    return path;
}

void SeqModUI::ModGraph::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto path = makePath();
    if (! path.isEmpty())
        paintGraphCurve (g, *this, path, h);

    if (sequence.enabled.load() && sequence.getModType() != AutoMod::emptyKind && w > 0.0f && h > 0.0f)
    {
        const float p = juce::jlimit (0.0f, 1.0f, sequence.getPlayPosition());
        const float v = sequence.getValueAt (p);
        const auto colour = ! sequence.isRecording() ? juce::Colour (0xffffa500).withAlpha (0.55f)
                            : drawing              ? juce::Colour (0xffff0000).withAlpha (0.75f)
                                                   : juce::Colour (0xffff4500).withAlpha (0.66f);
        // Adding the dot's radius of 2 gives the curve's own insets of 4 and 8, so its centre lies
        // on the curve: v = 0 with h = 116 gives top 56, centre 58.
        const juce::Rectangle<float> dot ((w - 8.0f) * p + 2.0f, (0.5f - 0.5f * v) * (h - 16.0f) + 6.0f, 4.0f, 4.0f);
        g.setColour (colour);
        g.fillEllipse (dot);
        g.setColour (colour.withAlpha (1.0f));
        g.drawEllipse (dot, 1.0f);

        if (isMouseOverOrDragging (true))
        {
            const int n = juce::jmax (1, (int) sequence.getStepsParam().getPlainValue());
            const float barWidth = w / (float) n;
            const float mouseX = getMouseXYRelative().toFloat().x;
            for (int k = 0; k < n; ++k)
            {
                const float x = (float) k / (float) n * w;
                // Bars use the full height without the curve's insets and invert drawAt's mapping,
                // so a bar's top is at the pointer height that sets its value: 1 fills the graph,
                // -1 leaves nothing.
                const float top = (0.5f - 0.5f * sequence.getValueAt ((float) k / (float) n)) * h;
                const bool under = mouseX >= x && mouseX < x + barWidth;
                g.setColour (juce::Colours::white.withAlpha (under ? 0.3f : 0.15f));
                g.fillRect (x, top, barWidth, h - top);
            }
        }
    }
    paintGraphBackground (g, *this);
}

void SeqModUI::ModGraph::drawAt (juce::Point<float> position)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f || ! std::isfinite (position.x) || ! std::isfinite (position.y))
        return;
    // In a graph 200 by 100, the point (50, 25) gives position 0.25 and value 0.75 * 2 - 1 = 0.5.
    // A drag past an edge is held at that edge.
    sequence.setStepValue (juce::jlimit (0.0f, 1.0f, position.x / w),
                           juce::jlimit (0.0f, 1.0f, 1.0f - position.y / h) * 2.0f - 1.0f);
    repaint();
}

void SeqModUI::ModGraph::mouseDown (const juce::MouseEvent& e)
{
    drawing = true;
    sequence.setDrawMode (true);
    drawAt (e.position);
}

void SeqModUI::ModGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! drawing)
    {
        drawing = true;
        sequence.setDrawMode (true);
    }
    drawAt (e.position);
}

void SeqModUI::ModGraph::mouseUp (const juce::MouseEvent&)
{
    drawing = false;
    sequence.setDrawMode (false);
    repaint();
}

//==============================================================================
SeqModUI::SeqModUI (SeqMod* sequenceToEdit)
    : AutoModUI (AutoMod::Ptr (sequenceToEdit)), sequence (sequenceToEdit), graph (*sequenceToEdit)
{
    // The order of these calls fixes the indexes that resized and getKnob use: 0 is Length, 6
    // Sync, 7 Range. A knob added in between would shift the layout.
    ModUIKnobs::add (*this, knobs, sequence->getLengthParam(), {}, "Sequence Length: Adjust the number of bars or beats.");
    ModUIKnobs::add (*this, knobs, sequence->getStepsParam(), {}, "Divisions: Adjust the number of steps per beat.");
    ModUIKnobs::add (*this, knobs, sequence->getDestParam(), {}, "Slope Anchor: Adjust the timing of the slope inflection point.");
    ModUIKnobs::add (*this, knobs, sequence->getAmtParam(), {}, "Slope Amount: Adjust the intensity of the slope curves.");
    ModUIKnobs::add (*this, knobs, sequence->getShapeParam(), {}, "Slope Shape: Choose the curve shape between steps.");
    ModUIKnobs::add (*this, knobs, sequence->getSkewParam(), {}, "Shape Control: Modulate the step sequence shape.");
    ModUIKnobs::add (*this, knobs, sequence->getSyncParam(), {}, "Sync: Lock the sequence to host tempo.");
    ModUIKnobs::add (*this, knobs, sequence->getRangeParam(), {}, "Range: Adjust the vertical range of the sequence.");

    clearButton.setTooltip ("Clear Automation: Reset all sequence steps to zero.");
    clearButton.onClick = [this] { sequence->fillSteps (0.0f); graph.repaint(); };
    addAndMakeVisible (graph);
    addAndMakeVisible (clearButton);
    // Presses on the children too end the recording's "changed" notice.
    addMouseListener (this, true);
}

SeqModUI::~SeqModUI()
{
    removeMouseListener (this);
}

void SeqModUI::mouseDown (const juce::MouseEvent&)
{
    sequence->setRecordStateChanged (false);
}

void SeqModUI::paint (juce::Graphics&)
{
    updateColours();
}

void SeqModUI::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    graph.setBounds (ModUIKnobs::box (4.0f, 0.0f, w - 8.0f, 0.6f * h));
    // The clear button sits in the graph's top right corner.
    const int side = juce::jmin (18, graph.getWidth() / 6, graph.getHeight() / 3);
    clearButton.setBounds (graph.getRight() - side - 4, 4, side, side);
    // Under 35 pixels of width the knobs keep the bounds they had.
    if (w / 3.5f < 10.0f)
        return;
    const float top = (float) graph.getBottom() + 4.0f;
    // Six full columns and one of half width: w = 260 gives k = 40, with the two switches stacked
    // in the last 20 pixels.
    const float k = w / 6.5f;
    // Text-only before the bounds: the knob's own layout gives a text-only
    // knob's label all of it, a drawn knob's only a strip under the body.
    for (int i : { 0, 2, 4 })
        knobs[i]->textOnly = true;
    for (int i = 0; i < 6; ++i)
        knobs[i]->setBounds (ModUIKnobs::box ((float) i * k, top, k, h - top));
    const float half = (h - top) / 2.0f;
    knobs[6]->setBounds (ModUIKnobs::box (6.0f * k, top, k / 2.0f, half));
    knobs[7]->setBounds (ModUIKnobs::box (6.0f * k, top + half, k / 2.0f, half));
    // Switches too small for a caption under them show only their state;
    // their tooltips name them.
    for (int i : { 6, 7 })
    {
        // Needs the bounds set above. With h = 200 each switch is about 38 high and keeps its
        // caption; with h = 180 it is about 34 high and loses it.
        knobs[i]->showNameLabel = knobs[i]->getHeight() >= 35;
        knobs[i]->getLabel().setVisible (knobs[i]->showNameLabel && knobs[i]->isVisible());
    }
}
