#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// The base of the program's own components. Its colours are its parent's,
// shifted a little in hue, saturation and brightness, so nested panels step
// away from their parents; it holds the shared state, and it knows whether it
// is really being painted on screen, so views that animate can skip all work
// while nobody sees them.
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent();
    ~ColorShiftingComponent() override;

    // Message thread, at the start of a paint. Re-derives the program's colour
    // ids and the widget colours from the parent's when the parent's seed
    // colour (10021) or this component's shift changed; otherwise one compare.
    void updateColours();

    // Takes effect at the next colour update. The brightness factor stays.
    void setColourShift (float hueShift, float saturationFactor);

    // A colour as this component derives it from its parent's.
    juce::Colour shiftColour (juce::Colour colour) const;

    // Message thread. True only on a native window, once the system has run
    // for half a second, while an editor is painting and with a non-empty size.
    bool isActiveOnScreen() const;

    // True when the component and every parent are visible and the topmost is
    // on a window. juce::Component::isShowing also asks the window system
    // whether the window is minimised, a round trip to the X server, too dear
    // for what runs at every frame or tick.
    static bool isVisibleOnWindow (const juce::Component& component);

protected:
    std::shared_ptr<MySharedData> sharedData;

private:
    float workingHueRotation = 0.01f;
    float saturationFactor = 1.01f;
    float brightnessFactor = 0.95f;
    float hueShift = 0.02f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};

// A drawing buffer for graphs. JUCE 7 keeps no second copy of a software
// image, so this is a plain image of that type.
juce::Image createUnbackedImage (juce::Image::PixelFormat format, int width, int height, bool clear,
                                 const juce::ImageType& type = juce::SoftwareImageType());
