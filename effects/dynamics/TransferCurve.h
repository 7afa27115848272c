#pragma once

#include <array>

#include "ui/SyncRepaintComponent.h"

class CompressorProcessor;

// The compressor's static input/output curve with the recent input/output
// level pairs as fading dots, level histograms along both edges, the current
// point and the threshold line. Pressing or dragging sets "Threshold" from
// the height and "Ratio" from the width.
class TransferCurve : public SyncRepaintComponent
{
public:
    explicit TransferCurve (CompressorProcessor& compressorToShow);

    // 0 at 0 dB and above, 1 at -60 dB and below.
    static float levelFraction (float levelDb);
    static float fractionToLevel (float fraction);
    float levelToY (float levelDb) const { return (float) getHeight() * levelFraction (levelDb); }

    float getLastInputX() const { return lastInputX; }
    float getLastOutputY() const { return lastOutputY; }
    const juce::Path& getCurvePath() const { return curvePath; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void setFromMouse (const juce::MouseEvent& e);
    void drawDots (juce::Graphics& trail, int count);

    std::array<juce::Image, 2> trails;
    int currentTrail = 0;
    juce::Array<float> inputLevels, outputLevels;
    int ringPos = 0;
    std::array<float, 60> inputHistogram {}, outputHistogram {};
    juce::ColourGradient inputHistogramGradient, outputHistogramGradient;
    float lastInputX = 0.0f, lastOutputY = 0.0f;
    juce::Path curvePath;
    CompressorProcessor& compressor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransferCurve)
};
