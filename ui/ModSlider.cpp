/*
 * A vertical slider from -100 to 100 that paints two bars for its modulator's output, one along
 * each side edge, before the ordinary slider is drawn on top. The output is read afresh at each
 * paint.
 */
#include "ui/ModSlider.h"

ModSlider::ModSlider (AutoMod::Ptr modulatorToShow)
    : SyncRepaintProxy (static_cast<juce::Component&> (*this)), modulator (std::move (modulatorToShow))
{
    setRange (-100.0, 100.0, 0.0);
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 100, 20);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix (" %");
    setSliderSnapsToMousePosition (true);
    // A double-click, or a single click with Alt held, returns the depth to 0.
    setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
}

void ModSlider::paint (juce::Graphics& g)
{
    if (modulator == nullptr)
        return;

    // The displayed state's newest value as the audio thread last published it.
    const float output = modulator->getDisplayedValues().value;

    const auto colour = modulator->colour;
    const float width = (float) getWidth();
    const float middle = (float) getHeight() / 2.0f;
    // The y the bars reach: at a height of 100, output 1 gives 0 (top), 0 gives 50 (the middle, so
    // nothing is drawn) and -1 gives 100 (bottom).
    const float reach = (float) getHeight() * (1.0f - output) / 2.0f;

    if (reach != middle)
    {
        g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.1f), 0.0f, middle,
                                                 colour.withAlpha (0.66f), 0.0f, reach, false));
        g.drawLine (3.0f, middle, 3.0f, reach, 4.0f);
        g.drawLine (width - 3.0f, middle, width - 3.0f, reach, 4.0f);
    }

    juce::Slider::paint (g);
}
