/*
 * Covers the parent component while the processor is busy, and draws a dimmed frame with a centred
 * "Saving" box when saving is all that is going on. The timer callback drives it: each tick asks
 * the processor for its state, shows or hides the overlay, requests a repaint and advances
 * animationStep, which paint turns into a number of dots. The processor is held weakly, so
 * timerCallback and paint test it for null before they call isLoadingOrDownloading, which makes no
 * such test itself.
 */
#include "ui/NotificationScreen.h"

#include "framework/InternalPlugin.h"
#include "services/API_Adaptor.h"

namespace
{
// A rounded box with a two-tone rim, lighter towards its upper left.
void paintNoticeBox (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
{
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    g.setColour (colour);
    g.fillRoundedRectangle (x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f, 4.0f);

    const auto light = colour.withMultipliedBrightness (1.35f).withRotatedHue (x / 15000.0f);
    const auto dark = colour.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / 15000.0f);
    const juce::Point<float> near (0.2f * w, 0.2f * h), far (0.9f * w, 0.9f * h);

    g.setGradientFill (juce::ColourGradient (light, near, dark, far, true));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, w - 3.0f, h - 3.0f, 4.0f, 1.5f);
    // The outer line takes the same gradient with its colours swapped, so the two lines of the rim
    // contrast along their length.
    g.setGradientFill (juce::ColourGradient (dark, near, light, far, true));
    g.drawRoundedRectangle (x + 0.75f, y + 0.75f, w - 1.5f, h - 1.5f, 4.0f, 1.5f);
}
} // namespace

NotificationScreen::NotificationScreen (InternalPlugin* processorToWatch)
    : processor (processorToWatch)
{
    startTimer (100);
    toFront (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
    setSize (10, 10);
}

NotificationScreen::~NotificationScreen() = default;

bool NotificationScreen::isLoadingOrDownloading() const
{
    return processor->getApi().isDownloading ({}) || processor->isLoading();
}

void NotificationScreen::resized()
{
    if (auto* parent = getParentComponent())
        setSize (parent->getWidth(), parent->getHeight());
}

void NotificationScreen::timerCallback()
{
    if (processor == nullptr)
        return;

    // Saving counts too, so its notice is seen while the processor writes.
    if (isLoadingOrDownloading() || processor->isSaving())
    {
        setVisible (true);
        repaint();
        // Runs 0, 1, 2, 3, 0, so paint shows one to four dots on each side of the word.
        animationStep = (animationStep + 1) % 4;
    }
    else
    {
        setVisible (false);
        animationStep = 0;
    }
}

void NotificationScreen::paint (juce::Graphics& g)
{
    if (processor == nullptr)
        return;

    updateColours();
    // Loading or downloading wins over saving: the overlay is then visible but draws nothing.
    if (isLoadingOrDownloading() || ! processor->isSaving())
        return;

    const auto dots = juce::String::repeatedString (".", animationStep + 1);
    const auto message = dots + " Saving " + dots;
    if (auto* parent = getParentComponent())
        setSize (parent->getWidth(), parent->getHeight());

    g.fillAll (findColour (10000).withAlpha (0.5f));

    const int width = getWidth(), height = getHeight();
    // An 800 by 600 frame gets the full 210 by 90 box; one of 300 by 120 gets 150 by 60.
    const int boxWidth = juce::jmin (210, width / 2);
    const int boxHeight = juce::jmin (90, height / 2);
    const auto box = juce::Rectangle<int> (boxWidth, boxHeight).withCentre ({ width / 2, height / 2 });
    paintNoticeBox (g, box.toFloat(), findColour (10001));

    g.setColour (findColour (10006));
    g.drawText (message, width / 2 - boxWidth / 2, height / 2 - 10, boxWidth, 20, juce::Justification::centred, true);
}
