/*
 * Shows a compressor's three band thresholds as bars and lets a drag set a threshold. paint puts a
 * bar's left edge at its threshold and mouseDrag turns the pointer's x back into one, so the two
 * must keep the same horizontal scale. Without a compressor only the background and frame are
 * drawn, and drags do nothing.
 */
#include "effects/dynamics/BandedAudioLevelIndicators.h"

#include "effects/dynamics/MBandCompressorProcessor.h"

BandedAudioLevelIndicators::BandedAudioLevelIndicators (MBandCompressorProcessor* compressor)
    : processor (compressor)
{
    startTimer (50);
}

BandedAudioLevelIndicators::~BandedAudioLevelIndicators()
{
    stopTimer();
}

int BandedAudioLevelIndicators::rowAt (float y) const
{
    // A drag above or below the display stays on the nearest row.
    const int rowHeight = juce::jmax (1, getHeight() / 3);
    // At a height of 120 a row is 40 high: y = 95 gives 2, while y = 130 gives 3 and is limited to
    // 2.
    return juce::jlimit (0, 2, (int) (y / (float) rowHeight));
}

void BandedAudioLevelIndicators::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setGradientFill (juce::ColourGradient (findColour (10020), 0.0f, 0.0f, findColour (10000), w, 0.0f, false));
    g.fillAll();

    if (auto* compressor = dynamic_cast<MBandCompressorProcessor*> (processor.get()))
    {
        const std::pair<int, float> rows[] = { { MBandCompressorProcessor::low, 80.0f },
                                               { MBandCompressorProcessor::middle, 40.0f },
                                               { MBandCompressorProcessor::high, 0.0f } };
        for (const auto& [band, top] : rows)
        {
            auto& c = compressor->bandCompressors[(size_t) band];
            // x is the bar's width, measured from the right edge: on a display 300 wide a
            // threshold of 0.75 gives 75, so the bar starts at 225.
            const float x = (1.0f - c.threshold.getValue()) * w;
            const float r = c.ratio.getPlainValue();
            g.setGradientFill (juce::ColourGradient (findColour (10020), w - x, 0.0f, findColour (10034), w + 1.0f - r * x, 0.0f, false));
            g.fillRect (w - x, top + 5.0f, x, 30.0f);
            g.setColour (findColour (10020));
            g.drawRect (w - x, top + 5.0f, x + 1.0f, 30.0f, 1.0f);
        }
    }
    g.setColour (findColour (10006));
    g.drawRect (0.0f, 0.0f, w, h - 1.0f, 1.0f);
}

void BandedAudioLevelIndicators::mouseDrag (const juce::MouseEvent& e)
{
    auto* compressor = dynamic_cast<MBandCompressorProcessor*> (processor.get());
    if (compressor == nullptr || getWidth() <= 0)
        return;
    const int row = rowAt (e.position.y);
    // A pointer beyond the left or right edge sets 0 or 1.
    compressor->bandCompressors[(size_t) row].threshold.setValueNormalised (
        juce::jlimit (0.0f, 1.0f, e.position.x / (float) getWidth()), true);
}
