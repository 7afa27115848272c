#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <vector>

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

// Presses, drags and releases through the window, as the pointer would: the
// press moves the keyboard focus the way a real one does.
inline void pointerDrag (juce::Component& window, juce::Point<int> from, juce::Point<int> to)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
    auto send = [&] (juce::Point<int> at, juce::ModifierKeys mods)
    {
        peer->handleMouseEvent (source, at.toFloat(), mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    send (from, {});
    send (from, down);
    for (int step = 1; step <= 8; ++step)
        send (from + (to - from) * step / 8, down);
    send (to, {});
}

// The windows of this type on the desktop, in the desktop's order.
template <typename Type>
std::vector<Type*> desktopComponentsOf()
{
    std::vector<Type*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = dynamic_cast<Type*> (desktop.getComponent (i)))
            found.push_back (c);
    return found;
}

// True when anything at all was drawn into the (cleared) image.
inline bool anyPixelDrawn (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}

// The component drawn on its own into a cleared image.
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// The square a rotary knob of this size draws its value arc in (its body
// fills the middle three quarters).
inline juce::Rectangle<float> knobBox (int width, int height)
{
    const float size = (float) juce::jmin (height - 18, width - 8);
    return { (float) width / 2.0f - size / 2.0f, 4.0f, size, size };
}

// The pixel of a rotary knob's drawing at the angle of a normalised value
// (the sweep runs clockwise from the lower left to the lower right), at
// `radius` times the half side of the knob's box from its centre.
inline juce::Colour knobPixel (const juce::Image& image, float value, float radius)
{
    const auto box = knobBox (image.getWidth(), image.getHeight());
    const float angle = juce::MathConstants<float>::pi * (1.25f + 1.5f * value);
    const float r = radius * box.getWidth() / 2.0f;
    return image.getPixelAt (juce::roundToInt (box.getCentreX() + r * std::sin (angle) - 0.5f),
                             juce::roundToInt (box.getCentreY() - r * std::cos (angle) - 0.5f));
}

// Brightness of a rotary knob's drawing halfway along its pointer, were the
// pointer at the normalised value: bright on the pointer, dark beside it.
inline float knobPointerBrightness (const juce::Image& image, float value)
{
    return knobPixel (image, value, 0.375f).getBrightness();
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
