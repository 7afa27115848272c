#include "effects/time/IR_Histogram.h"

#include "effects/time/ConvolutionProcessor.h"

#include <algorithm>
#include <cmath>

IR_Histogram::IR_Histogram (ConvolutionProcessor& processorToUse) : processor (processorToUse)
{
    setOpaque (true);
    setRepaintsOnMouseActivity (true);
    refresh();
    startTimer (500);
}

std::vector<float> IR_Histogram::columnLevels (const std::vector<float>& peakList, int width)
{
    std::vector<float> levels;
    const int bins = (int) peakList.size();
    if (bins == 0 || width <= 0)
        return levels;
    const float top = *std::max_element (peakList.begin(), peakList.end());
    levels.assign ((size_t) width, 0.0f);
    if (! (top > 0.0f))
        return levels;

    for (int c = 0; c < width; ++c)
    {
        const int first = (int) ((juce::int64) c * bins / width);
        const int last = juce::jmax (first, (int) ((juce::int64) (c + 1) * bins / width) - 1);
        float peak = 0.0f;
        for (int b = first; b <= last && b < bins; ++b)
            peak = std::max (peak, peakList[(size_t) b]);
        if (peak > 0.0f)
        {
            const float db = 20.0f * std::log10 (peak / top);
            levels[(size_t) c] = juce::jlimit (0.0f, 1.0f, 1.0f - db / floorDb);
        }
    }
    return levels;
}

std::vector<float> IR_Histogram::getColumnLevels() const
{
    return columns;
}

void IR_Histogram::refresh()
{
    const int serial = processor.getImpulseSerial();
    if (serial != shownSerial)
    {
        shownSerial = serial;
        const auto outline = processor.getImpulseOutline();
        peaks = outline.peaks;
        caption = outline.length > 0 && outline.sampleRate > 0.0
                      ? outline.fileName + "  " + juce::String ((double) outline.length / outline.sampleRate, 2) + " s"
                      : juce::String();
    }
    columns = columnLevels (peaks, juce::jmax (0, getWidth() - 4));
}

void IR_Histogram::timerCallback()
{
    if (processor.getImpulseSerial() != shownSerial)
    {
        refresh();
        repaint();
    }
}

void IR_Histogram::resized()
{
    refresh();
}

void IR_Histogram::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 8 || h < 8)
        return;

    // The panel's own frame, lit under the mouse and brighter while pressed.
    auto top = findColour (10020, true).withMultipliedBrightness (0.5f);
    auto bottom = findColour (10001, true).withRotatedHue ((float) w / 15000.0f);
    if (isMouseOver (true))
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }
    if (isMouseButtonDown())
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }
    g.fillAll (findColour (10000, true));
    g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, (float) h));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);

    const auto plot = getLocalBounds().reduced (2).toFloat();
    // Guides at -20 and -40 dB.
    g.setColour (findColour (10006, true).withAlpha (0.12f));
    for (const float db : { -20.0f, -40.0f })
    {
        const float y = plot.getBottom() - plot.getHeight() * (1.0f - db / floorDb);
        g.drawHorizontalLine ((int) y, plot.getX(), plot.getRight());
    }

    if (columns.empty())
    {
        g.setColour (findColour (10006, true).withAlpha (0.6f));
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.drawText ("No impulse loaded", getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    const auto accent = findColour (10005, true);
    g.setGradientFill (juce::ColourGradient::vertical (accent, plot.getY(), accent.withAlpha (0.55f), plot.getBottom()));
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c] > 0.0f)
        {
            const float barHeight = juce::jmax (1.0f, columns[c] * plot.getHeight());
            g.fillRect (plot.getX() + (float) c, plot.getBottom() - barHeight, 1.0f, barHeight);
        }

    if (caption.isNotEmpty())
    {
        g.setColour (findColour (10006, true).withAlpha (0.85f));
        g.setFont (juce::Font (11.0f));
        g.drawText (caption, getLocalBounds().reduced (6, 3), juce::Justification::topRight, true);
    }
}
