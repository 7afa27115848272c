#pragma once

#include "framework/FftFrame.h"
#include "ui/SyncRepaintComponent.h"

class FFT_History;

// The time-frequency picture of an analysis history: one image column per
// frame, overwritten as a ring from left to right, with a gold cursor at the
// newest column. A chooser picks what the columns show. Each paint draws only
// the frames that are new since the last one.
class Spectrogram : public SyncRepaintComponent
{
public:
    enum Mode
    {
        fftMagnitude = 1,
        fftPhase,
        fftChange,
        melFft,
        melChange,
        mfcc,
        mfccChange
    };

    // The history is not owned and must outlive the view.
    explicit Spectrogram (FFT_History* historyToShow);
    ~Spectrogram() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The columns drawn so far, one per frame.
    const juce::Image& getImage() const { return image; }

    // What a column shows at height v (0 bottom, 1 top) of the frequency
    // axis; negative where the display keeps the brightness below.
    static float columnValue (const FftFrame& frame, int mode, float v, double sampleRate);

private:
    void drawNewColumns();
    void drawColumn (const FftFrame& frame, int index, int frameCount, int mode, double sampleRate);
    void paintFrequencyGrid (juce::Graphics& g);
    void paintBevelEdges (juce::Graphics& g);

    FFT_History* history;
    juce::Image image;
    juce::ComboBox modeBox;
    juce::ComboBox secondBox;
    // The history's frame position drawn up to (see FFT_History::getFramePosition).
    juce::int64 drawnPosition = 0;
    // Reused for every frame copied out of the history.
    FftFrame frameCopy;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spectrogram)
};
