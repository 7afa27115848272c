/*
 * Draws the beats of the current bar from the shared play head. The timer and paint() both build a
 * snapshot with currentlyShown(); paint() stores the one it draws, and the timer repaints when a
 * fresh one differs. A snapshot left at its defaults, with -1 beats, means that no boxes are
 * drawn.
 */
#include "ui/MetronomeDisplay.h"

#include "services/MySharedData.h"

MetronomeDisplay::MetronomeDisplay()
    : sharedData (getSharedData())
{
    startTimer (50);
}

MetronomeDisplay::~MetronomeDisplay() = default;

MetronomeDisplay::Shown MetronomeDisplay::currentlyShown() const
{
    Shown now;
    const auto position = sharedData->playHead.getPosition();
    if (! position.hasValue())
        return now;
    if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm == 0.0)
        return now;

    const double ppq = position->getPpqPosition().orFallback (0.0);
    const auto signature = position->getTimeSignature();
    const int beatsPerBar = signature.hasValue() ? signature->numerator : 4;
    // A host may send a signature of no beats; there is no bar to draw then.
    if (beatsPerBar <= 0)
        return now;

    now.beatsPerBar = beatsPerBar;
    // Counts from 0 within the bar: ppq 6.5 in four beats gives 6 % 4 = 2, so paint() fills three
    // boxes.
    now.beat = (int) (float) ppq % beatsPerBar;
    now.colour = findColour (10005).getARGB();
    now.outlined = juce::LookAndFeel::getDefaultLookAndFeel().findColour (10021).getBrightness() >= 0.5f;
    return now;
}

void MetronomeDisplay::timerCallback()
{
    if (! (currentlyShown() == shown))
        repaint();
}

void MetronomeDisplay::paint (juce::Graphics& g)
{
    shown = currentlyShown();
    if (shown.beatsPerBar <= 0)
        return;

    const int beatsPerBar = shown.beatsPerBar;
    const int width = getWidth();
    auto colour = juce::Colour (shown.colour);
    for (int i = 0; i <= shown.beat; ++i)
    {
        colour = colour.withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
        // Multiplying before dividing spreads the rounding: 3 beats over 200 pixels start at 0, 66
        // and 133, each 65 wide to leave a gap.
        const juce::Rectangle<int> box (i * width / beatsPerBar, 0, width / beatsPerBar - 1, getHeight());
        g.setColour (colour);
        g.fillRect (box);
        if (shown.outlined)
        {
            g.setColour (colour.withMultipliedBrightness (0.5f));
            g.drawRect (box, 1);
        }
    }
}
