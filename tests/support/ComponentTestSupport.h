#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace kova::test
{
// Presses at `from`, drags to `to` and releases on the component, as the
// mouse would, without needing a window under the pointer. `held` is held
// throughout, `pressedWhileDragging` only after the press.
inline void dragOn (juce::Component& component, juce::Point<float> from, juce::Point<float> to,
                    juce::ModifierKeys held = {}, juce::ModifierKeys pressedWhileDragging = {})
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    auto event = [&] (juce::Point<float> at, bool dragged)
    {
        auto mods = held.withFlags (juce::ModifierKeys::leftButtonModifier);
        if (dragged)
            mods = mods.withFlags (pressedWhileDragging.getRawFlags());
        return juce::MouseEvent (source, at, mods, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                 &component, &component, now, from, now, 1, dragged);
    };
    component.mouseDown (event (from, false));
    component.mouseDrag (event (to, true));
    component.mouseUp (event (to, true));
}

// The component drawn on its own into a cleared image.
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Alpha of a 60 × 60 rotary knob's drawing halfway along its pointer, were
// the pointer at the normalised value.
inline juce::uint8 knobPointerAlpha (const juce::Image& image, float value, float startAngle, float endAngle)
{
    const float angle = startAngle + value * (endAngle - startAngle);
    return image.getPixelAt (juce::roundToInt (30.0f + 14.0f * std::sin (angle)),
                             juce::roundToInt (30.0f - 14.0f * std::cos (angle))).getAlpha();
}

inline void runMessageLoop (int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop in short slices until the condition holds or the
// limit passes; the condition's last answer.
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int limitMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        runMessageLoop (10);
    }
    return true;
}
} // namespace kova::test
