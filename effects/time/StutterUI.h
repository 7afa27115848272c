#pragma once

#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class MidiParam;
class StutterProcessor;

// The Stutter's panel: a view of the bar being recorded in which a click
// starts a stutter (across: where in the bar, up: how long the grain), the
// meters of the dry and stutter paths, the "Gate" and "Dynamics" buttons and
// the six grain knobs.
class StutterUI : public ColorShiftingComponent
{
public:
    explicit StutterUI (StutterProcessor& processor);
    ~StutterUI() override;

    void resized() override;

    // The bar view: the level profile of the recording drawn as it arrives
    // (mirrored about the centre line), the write head, the looped grain
    // with its read head, and the window and grain grids.
    class MeasureViewer : public ColorShiftingComponent,
                          private juce::Timer,
                          private juce::ChangeListener
    {
    public:
        explicit MeasureViewer (StutterProcessor& processor);
        ~MeasureViewer() override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        // Draws the recording that arrived since the last call into the
        // profile image (what the 50 ms timer does).
        void drawNewRecording();
        // Ring samples per column of the profile image; never 0.
        int getSamplesPerPixel() const;
        const juce::Image& getWaveImage() const { return waveImage; }
        int getLastDrawnPosition() const { return lastDrawnPos; }

    private:
        void timerCallback() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }
        float levelOf (const juce::AudioBuffer<float>& ring, int from, int count) const;
        void follow (juce::Point<float> pointer);

        StutterProcessor& processor;
        int lastDrawnPos = 0;
        juce::Image waveImage;
        juce::Point<float> lastPoint;
        MidiParam* positionParam;
        MidiParam* lengthParam;
        MidiParam* onParam;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasureViewer)
    };

    MeasureViewer& getViewer() { return viewer; }
    juce::TextButton& getGateButton() { return gateButton; }
    juce::TextButton& getDynamicsButton() { return dynamicsButton; }
    AudioLevelIndicator& getThruMeter() { return thruMeter; }
    AudioLevelIndicator& getStutterMeter() { return stutterMeter; }
    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }

private:
    StutterProcessor& processor;
    juce::OwnedArray<QL_Slider> knobs;
    AudioLevelIndicator thruMeter, stutterMeter;
    MeasureViewer viewer;
    juce::TextButton gateButton { "Gate" }, dynamicsButton { "Dynamics" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterUI)
};
