/*
 * Splits painting in two: one entry is gated on visibility, the other always redraws the back
 * buffer when it is valid.
 */
#include "effects/time/ModGraph.h"

ModGraph::ModGraph (InternalPlugin* owner)
    : XY_Graph (owner, xParameterIndex, yParameterIndex)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setOpaque (false);
}

void ModGraph::drawGraph()
{
    if (isActiveOnScreen())
        renderFrame();
}

void ModGraph::renderFrame()
{
    auto& image = getBackBuffer();
    if (! image.isValid())
        return;
    // Cleared before the processor check, so a lost processor leaves a blank pad, not the last
    // frame.
    image.clear (image.getBounds(), juce::Colours::transparentBlack);
    if (processor == nullptr)
        return;
    juce::Graphics g (image);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    const float w = juce::jmax (0.0f, (float) image.getWidth() - 6.0f), h = juce::jmax (0.0f, (float) image.getHeight() - 6.0f);
    g.drawRect (3.0f, 3.0f, w, h, 1.5f);
}
