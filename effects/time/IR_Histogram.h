#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ConvolutionProcessor;

// The loaded impulse of a convolution engine as columns of its peak level
// (-60 dB at the foot to the impulse's own peak at the top), over the time
// it lasts. Reads the engine's outline again whenever a new impulse arrived.
class IR_Histogram : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr float floorDb = -60.0f;

    explicit IR_Histogram (ConvolutionProcessor& processor);

    // The height of each drawn column, 0 (nothing) to 1 (the impulse's peak),
    // for the present width; empty while no impulse is loaded.
    std::vector<float> getColumnLevels() const;
    // Columns of `width` for the peaks of an outline.
    static std::vector<float> columnLevels (const std::vector<float>& peaks, int width);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void refresh();

    ConvolutionProcessor& processor;
    int shownSerial = -1;
    std::vector<float> peaks;
    std::vector<float> columns;
    juce::String caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IR_Histogram)
};
