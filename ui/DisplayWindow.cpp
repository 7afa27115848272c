/*
 * Shows a text in a window that shrinks and fades while a timer shifts its colours, then deletes
 * itself. The first timer call puts the window on the desktop and starts the animation; later
 * calls advance the colours and watch for the animation's end. Creation is posted to the message
 * thread, so the caller never waits for it.
 */
#include "ui/DisplayWindow.h"

namespace
{
constexpr int tickMs = 50;
constexpr int fadeMs = 2000;

bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

DisplayWindow::DisplayWindow (const juce::String& textToShow)
    : text (textToShow), animator (std::make_unique<juce::ComponentAnimator>())
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    toFront (false);
    setAlwaysOnTop (true);
    // Room is reserved by character count: five characters give 155 x 60.
    setSize (text.length() * 15 + 80, 60);
    setVisible (true);
    startTimer (tickMs);
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();
    // False leaves the window where it is instead of jumping to the final bounds.
    animator->cancelAllAnimations (false);
}

void DisplayWindow::paint (juce::Graphics& g)
{
    // Falls from 1 to 0 over 15 ticks, about 0.75 s, and stays there: at tick 3 it is 0.8 and the
    // hue turn 0.16. From tick 15 the background is black and the other colours are unturned.
    const float a = juce::jmax (0.0f, 1.0f - ticks / 15.0f);
    const float hueTurn = 0.2f * a;
    const float w = (float) getWidth(), h = (float) getHeight();

    const auto base = findColour (10020).withRotatedHue (hueTurn);
    g.setGradientFill (juce::ColourGradient (base.withMultipliedBrightness (0.8f * a), w / 3.0f, h / 3.0f,
                                             base.withMultipliedBrightness (0.5f * a), w, h, true));
    g.fillAll();

    const auto rim = findColour (10002).withRotatedHue (hueTurn);
    g.setGradientFill (juce::ColourGradient (rim, 0.0f, 0.0f, rim.withMultipliedBrightness (1.6f), w, h, false));
    g.drawRect (getLocalBounds(), 1);

    g.setColour (findColour (10006).withRotatedHue (hueTurn));
    g.setFont (juce::Font (h * 0.5f, juce::Font::bold));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 0.1f);
}

void DisplayWindow::timerCallback()
{
    // Without a display the window never gets onto the desktop, so the tick count and the
    // animation check are what keep this start from running twice.
    if (! isOnDesktop() && ticks == 0.0f && ! animator->isAnimating (this))
    {
        // Headless machines have no display to show it on; it still fades.
        if (hasDisplay())
            addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        const auto b = getBounds();
        // Half the size around the same centre: 200 x 60 ends as 100 x 30, inset by 50 and 15.
        animator->animateComponent (this, { b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4,
                                            b.getWidth() / 2, b.getHeight() / 2 },
                                    0.0f, fadeMs, false, 0.1, 1.0);
        return;
    }

    ticks += 1.0f;
    repaint();
    if (! animator->isAnimating (this))
    {
        // Deleted once this callback has returned, never inside it.
        stopTimer();
        // The safe pointer turns null if the window is destroyed before the message runs, and
        // deleting null does nothing.
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<DisplayWindow> (this)]
                                         { delete self.getComponent(); });
    }
}

void showMessageWindow (const juce::String& text)
{
    // Posting fails quietly when the message manager is gone or quitting.
    juce::MessageManager::callAsync ([text] { new DisplayWindow (text); });
}
