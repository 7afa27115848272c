/*
 * Redraws on a 40 ms timer, and each paint first moves newly queued values into two rings, then
 * draws both rings as stroked paths. The paths are built in data units, one step per slot, and
 * only afterwards stretched to the component's size. Because painting is what reads the queues,
 * the history advances only when the graph is painted.
 */
#include "effects/dynamics/EnvGraph.h"

#include "effects/dynamics/EnvFollowerProcessor.h"
#include "ui/GraphBackground.h"

EnvGraph::EnvGraph (EnvFollowerProcessor& eq)
    : processor (&eq)
{
    // Filled to full length at once, because paint() reads every slot even before the first value
    // arrives.
    levels.insertMultiple (0, 0.0f, ringSize);
    envelopes.insertMultiple (0, 0.0f, ringSize);
    startTimer (40);
}

EnvGraph::~EnvGraph()
{
    stopTimer();
}

void EnvGraph::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10034));

    // The weak reference turns null when the processor is deleted; the graph then goes on drawing
    // the values it already holds.
    if (auto* follower = dynamic_cast<EnvFollowerProcessor*> (processor.get()))
    {
        // The index moves on by what the read returned and wraps at the ring's end: 298 plus 5
        // becomes 3.
        if (follower->levelHistoryQueue != nullptr)
            levelIndex = (levelIndex + follower->levelHistoryQueue->readIntoRing (levels, levelIndex)) % ringSize;
        if (follower->envelopeHistoryQueue != nullptr)
            envelopeIndex = (envelopeIndex + follower->envelopeHistoryQueue->readIntoRing (envelopes, envelopeIndex)) % ringSize;
    }

    // Oldest on the left. Levels in dB read downwards from 0 to -100; the
    // envelope rises upwards from 0 to 1. Each scale is fixed, so the traces
    // keep their meaning whatever the values, and the paths stay open: they
    // are stroked, and a closing edge would cross the graph.
    juce::Path levelPath, envelopePath;
    for (int i = 0; i < ringSize; ++i)
    {
        const int slot = (levelIndex + i + 1) % ringSize;
        // Negated because y grows downwards: -40 dB lands at 40, and anything above 0 dB stays on
        // the top edge.
        const juce::Point<float> level ((float) i, juce::jlimit (0.0f, 100.0f, -levels[slot]));
        const juce::Point<float> envelope ((float) i, 1.0f - juce::jlimit (0.0f, 1.0f, envelopes[slot]));
        if (i == 0)
        {
            levelPath.startNewSubPath (level);
            envelopePath.startNewSubPath (envelope);
        }
        else
        {
            levelPath.lineTo (level);
            envelopePath.lineTo (envelope);
        }
    }

    const int w = getWidth(), h = getHeight();
    const auto fit = [] (juce::Rectangle<float> from, juce::Rectangle<float> to)
    {
        // Stretches each axis on its own, since 299 steps across and a range of 100 or 1 down
        // share no proportions with the target.
        return juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (from, to);
    };
    const float last = (float) (ringSize - 1);
    // At a graph height of 120 the levels fill y 40 to 112, so -50 dB is drawn at 76; the
    // envelope's 1 is at 8 and its 0 at 48.
    levelPath.applyTransform (fit ({ 0.0f, 0.0f, last, 100.0f },
                                   { 4.0f, (float) (h / 3), (float) (w - 8), (float) (2 * h / 3 - 8) }));
    envelopePath.applyTransform (fit ({ 0.0f, 0.0f, last, 1.0f }, { 4.0f, 8.0f, (float) (w - 8), (float) (h / 3) }));

    const juce::PathStrokeType thin (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    const juce::PathStrokeType thick (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    g.setColour (findColour (10006).withBrightness (0.4f));
    g.strokePath (levelPath, thin);
    g.setColour (findColour (10005).withBrightness (0.4f));
    g.strokePath (envelopePath, thick);
    g.setColour (juce::Colour (0xffd3d3d3).withAlpha (0.77f));
    const float y = (float) (2 * h / 3 + h / 3);
    g.drawLine (0.0f, y, (float) w, y);
    paintGraphBackground (g, *this);
}
