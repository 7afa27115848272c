#include "ui/DisplayWindow.h"

namespace
{
constexpr int tickMs = 50;
constexpr int fadeMs = 2000;
} // namespace

DisplayWindow::DisplayWindow (const juce::String& textToShow)
    : text (textToShow), animator (std::make_unique<juce::ComponentAnimator>())
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    setSize (text.length() * 15 + 80, 60);
    setVisible (true);
    startTimer (tickMs);
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();
    animator->cancelAllAnimations (false);
}

void DisplayWindow::paint (juce::Graphics& g)
{
    const float fade = juce::jmax (0.0f, 1.0f - ticks / 15.0f);
    g.fillAll (juce::Colours::darkgrey.withMultipliedBrightness (fade));
    g.setColour (juce::Colours::white);
    g.drawRect (getLocalBounds());
    g.setFont (juce::Font ((float) getHeight() * 0.5f, juce::Font::bold));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 0.1f);
}

void DisplayWindow::timerCallback()
{
    if (! isOnDesktop() && ticks == 0.0f)
    {
        // Headless machines have no display to show it on.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        {
            addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
            toFront (false);
            const auto b = getBounds();
            animator->animateComponent (this, { b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4,
                                                b.getWidth() / 2, b.getHeight() / 2 },
                                        0.0f, fadeMs, false, 0.1, 1.0);
        }
    }

    ticks += 1.0f;
    repaint();
    if (ticks * (float) tickMs >= (float) fadeMs)
        delete this;
}
