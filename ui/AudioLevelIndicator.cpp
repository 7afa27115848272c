/*
 * Shows a two-channel level meter with a gain fader over it. setParameter() builds the fader and,
 * if asked, takes the meter's decibel scale from the parameter's range. Levels go from the node
 * through toDecibels() and positionOf() to a height between 0 and 1. paint() records what it drew
 * and moves the peak marks, and hasNewContent() checks current levels against that record, so both
 * must use the same formulas.
 */
#include "ui/AudioLevelIndicator.h"

#include "framework/ChannelNode.h"
#include "framework/MidiParam.h"
#include "ui/QL_Slider.h"

#include <cmath>

// The name comes first because setParameter() passes it to the fader. Without a node there is no
// fader until a later call makes one.
AudioLevelIndicator::AudioLevelIndicator (ChannelNode* channelNode, const juce::String& name)
    : node (channelNode)
{
    setName (name);
    setWantsKeyboardFocus (false);
    // The whole meter, fader included, is drawn at 75 % opacity.
    setAlpha (0.75f);
    if (node != nullptr)
        setParameter (&node->volume, true);
}

AudioLevelIndicator::~AudioLevelIndicator() = default;

void AudioLevelIndicator::setParameter (MidiParam* parameter, bool takeRange)
{
    if (gainSlider != nullptr)
        removeChildComponent (gainSlider.get());
    gainSlider = std::make_unique<QL_Slider> (parameter);
    addAndMakeVisible (*gainSlider);

    if (parameter != nullptr && getName().isEmpty())
        setName (parameter->getName (10).substring (0, 10));
    if (gainSlider->getName() != getName())
    {
        gainSlider->setName (getName());
        gainSlider->updateNameLabel();
    }
    gainSlider->style = 1;

    if (parameter != nullptr)
    {
        // On a linear range from -60 to 12 the default lands at 60 / 72, about 0.833. A range that
        // does not contain 0 uses its nearer end.
        const auto& range = parameter->getMaxRange();
        // Where 0 dB sits on the fader, through the range's own skew: a plain
        // (0 - start) / (end - start) would put unity elsewhere on a skewed range.
        if (range.end > range.start)
            parameter->setDefaultValue (range.convertTo0to1 (juce::jlimit (range.start, range.end, 0.0f)), true);

        if (takeRange)
        {
            // A range that ends before it starts collapses to its start, which positionOf() treats
            // as empty.
            rangeMinimum = range.start;
            rangeMaximum = juce::jmax (range.end, rangeMinimum);
            rangeMinimum = juce::jmin (rangeMinimum, rangeMaximum);
        }
    }

    // Undoes an earlier setShowSlider (false).
    showSlider = true;
    resized();
}

void AudioLevelIndicator::setChannelNode (ChannelNode* newNode)
{
    node = newNode;
    setParameter (node != nullptr ? &node->volume : nullptr, true);
}

void AudioLevelIndicator::setShowSlider (bool show)
{
    showSlider = show;
    resized();
}

float AudioLevelIndicator::toDecibels (float level)
{
    // Written as a negation so that NaN gets the floor too, along with zero and negative levels. A
    // level of 0.5 gives about -6 dB.
    if (! (level > 0.0f))
        return -100.0f;
    return juce::jmax (-100.0f, 20.0f * std::log10 (level));
}

float AudioLevelIndicator::positionOf (float decibels) const
{
    const float range = rangeMaximum - rangeMinimum;
    // An empty range would divide by zero, so the meter is then either full or empty.
    if (range <= 0.0f)
        return decibels >= rangeMaximum ? 1.0f : 0.0f;
    return juce::jlimit (0.0f, 1.0f, (decibels - rangeMinimum) / range);
}

void AudioLevelIndicator::resized()
{
    if (gainSlider != nullptr)
    {
        gainSlider->setBounds (getLocalBounds());
        gainSlider->setVisible (showSlider && getWidth() > 10 && getHeight() > 30);
    }

    const auto h = (float) getHeight();
    auto shade = [] (juce::uint32 argb) { return juce::Colour (argb).withBrightness (0.9f).withSaturation (0.9f); };
    // Spans the whole meter and not the bar, so a colour stands for a fixed level and paint() can
    // look it up by position.
    gradient = juce::ColourGradient (juce::Colour (0xff006400).withAlpha (0.0f).withSaturation (0.9f), 0.0f, h,
                                     juce::Colour (0xffff0000), 0.0f, 0.0f, false);
    gradient.addColour (0.45, shade (0xff008000));
    gradient.addColour (0.75, shade (0xffffff00));
    gradient.addColour (0.95, shade (0xffffa500));
}

std::pair<float, float> AudioLevelIndicator::positionsNow (int channel) const
{
    const float rms = node != nullptr ? node->getRmsLevel (channel) : 0.0f;
    const float peak = node != nullptr ? node->getPeakLevel (channel) : 0.0f;
    return { positionOf (toDecibels (rms)), positionOf (toDecibels (peak)) };
}

bool AudioLevelIndicator::hasNewContent()
{
    if (paintedHeight != getHeight())
        return true;
    const float h = (float) getHeight();
    for (int k = 0; k < 2; ++k)
    {
        const auto [r, p] = positionsNow (k);
        if (r != painted[(size_t) k].first || p != painted[(size_t) k].second)
            return true;
        // The falling mark still moves while it is a visible fraction of a
        // pixel away from where it settles.
        const float hold = peakHold[(size_t) k];
        // The same step that paint() takes; change both together.
        const float next = p > hold ? p : 0.95f * hold + 0.05f * p;
        // A falling step is 0.05 of the gap, so repaints stop once the mark is within 0.3125
        // pixels of the peak.
        if (std::abs (next - hold) * h >= 1.0f / 64.0f)
            return true;
    }
    return false;
}

void AudioLevelIndicator::paint (juce::Graphics& g)
{
    if (! isShowing())
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // At a width of 20 the bars are 9 thick around x = 5 and 15, leaving a gap of 1 between them.
    const float thickness = juce::jmax (0.0f, w / 2.0f - 1.0f);
    paintedHeight = getHeight();

    for (int k = 0; k < 2; ++k)
    {
        const float x = k == 0 ? w / 4.0f : 3.0f * w / 4.0f;
        const auto [r, p] = positionsNow (k);
        painted[(size_t) k] = { r, p };

        g.setGradientFill (gradient);
        g.drawLine (x, h, x, (1.0f - r) * h, thickness);

        auto& hold = peakHold[(size_t) k];
        // Rises at once and falls by 5 % of the gap per paint, so its speed follows the paint
        // rate: from 1.0 over silence it goes to 0.95, then 0.9025.
        hold = p > hold ? p : 0.95f * hold + 0.05f * p;

        const auto markColour = gradient.getColourAtPosition (hold);
        g.setColour (markColour.withBrightness (juce::jmin (1.0f, markColour.getBrightness() * 1.25f)));
        const float markTop = (1.0f - hold) * h;
        g.drawLine (x, markTop, x, markTop + 2.0f, thickness);

        // The bar turns up to a third red as this frame's peak reaches the top.
        if (p > 0.975f)
        {
            // A peak position of 0.9875 gives an alpha of 0.165.
            g.setColour (juce::Colours::red.withAlpha (juce::jlimit (0.0f, 1.0f, (p - 0.975f) * 0.33f / 0.025f)));
            g.drawLine (x, h, x, (1.0f - r) * h, thickness);
        }
    }
}
