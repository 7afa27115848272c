#include "ui/MetronomeDisplay.h"

#include "services/MySharedData.h"

MetronomeDisplay::MetronomeDisplay()
    : sharedData (getSharedData())
{
    startTimer (50);
}

MetronomeDisplay::~MetronomeDisplay() = default;

void MetronomeDisplay::paint (juce::Graphics& g)
{
    const auto position = sharedData->playHead.getPosition();
    if (! position.hasValue())
        return;
    if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm == 0.0)
        return;

    const double ppq = position->getPpqPosition().orFallback (0.0);
    const auto signature = position->getTimeSignature();
    const int beatsPerBar = signature.hasValue() ? signature->numerator : 4;
    // A host may send a signature of no beats; there is no bar to draw then.
    if (beatsPerBar <= 0)
        return;

    const int beat = (int) (float) ppq % beatsPerBar;
    const int width = getWidth();
    const bool outlined = juce::LookAndFeel::getDefaultLookAndFeel().findColour (10021).getBrightness() >= 0.5f;

    auto colour = findColour (10005);
    for (int i = 0; i <= beat; ++i)
    {
        colour = colour.withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
        const juce::Rectangle<int> box (i * width / beatsPerBar, 0, width / beatsPerBar - 1, getHeight());
        g.setColour (colour);
        g.fillRect (box);
        if (outlined)
        {
            g.setColour (colour.withMultipliedBrightness (0.5f));
            g.drawRect (box, 1);
        }
    }
}
