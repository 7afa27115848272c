#include "effects/dynamics/FFTScope.h"

FFTScope::FFTScope (FFTProcessor* analyser)
    : view (std::make_unique<FFTGraphView> (analyser))
{
}

FFTScope::~FFTScope()
{
    // Stops the render thread before anything it draws for goes.
    view.reset();
}

void FFTScope::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10034).withAlpha (0.66f));
    view->drawSpectrum (g);
}

void FFTScope::resized()
{
    view->fitToArea (getWidth(), getHeight());
}
