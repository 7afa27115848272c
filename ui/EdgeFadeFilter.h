#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// A component effect that fades a component's edges: the shared glow image,
// stretched as a nine-slice over the component, masks its picture.
class EdgeFadeFilter : public juce::ImageEffectFilter
{
public:
    explicit EdgeFadeFilter (float edgeFraction = 0.03f);
    ~EdgeFadeFilter() override;

    // The width of the faded border of a w × h picture, in pixels.
    static int edgeSize (int width, int height, float edgeFraction);

    // Scale and alpha are not used. The source is faded in place: a
    // component's effect gets a picture made for the one paint.
    void applyEffect (juce::Image& source, juce::Graphics& destination, float scale, float alpha) override;

private:
    void rebuildMask (int width, int height);

    std::shared_ptr<MySharedData> sharedData;
    float edgeFraction;
    juce::Image mask;
    int cachedWidth = 0, cachedHeight = 0;
    float cachedFraction = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (EdgeFadeFilter)
};
