#pragma once

#include "ui/SyncRepaintComponent.h"

class CompressorProcessor;

// A scrolling picture of the compressor's recent input level, output level and
// gain change, one pixel column per meter value, drawn incrementally into a
// cached image. The gain band sits above a draggable separator, the level
// band below it; the threshold line can be dragged too. It only moves while
// the transport plays and no mouse button is held on it.
class CompHistGraph : public SyncRepaintComponent
{
public:
    // Sets how many meter values the compressor sends per second (20..2000)
    // by dragging right or up.
    class ZoomButton : public juce::Component
    {
    public:
        explicit ZoomButton (CompressorProcessor& compressorToZoom) : compressor (compressorToZoom) {}
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;

    private:
        CompressorProcessor& compressor;
        float startRate = 100.0f;
    };

    explicit CompHistGraph (CompressorProcessor& compressorToShow);
    ~CompHistGraph() override;

    float levelToY (float levelDb) const;
    float yToLevel (float y) const;
    float gainToY (float gainDb) const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;

    bool needsFullRedraw = true;
    float getSeparatorProportion() const { return separatorProportion; }
    int getWritePosition() const { return writePos; }
    float historyAt (int ringIndex, int which) const;
    ZoomButton& getZoomButton() { return zoomButton; }
    juce::TextButton& getInfoButton() { return infoButton; }

private:
    void drawGainHistory();
    void drawOverlay (juce::Graphics& g);
    void paintLevelBackground (juce::Graphics& g);
    bool nearThreshold (const juce::MouseEvent& e) const;
    bool nearSeparator (const juce::MouseEvent& e) const;

    CompressorProcessor& compressor;
    juce::Image historyImage;
    juce::Array<float> inputHistory, outputHistory, gainHistory;
    int historyLength = 500, writePos = 0;
    float lastInputY = 100.0f, lastOutputY = 100.0f, lastGainY = 100.0f;
    float floorDb = -60.0f;
    float dragStartValue = -1.0f;
    float separatorProportion = 0.33f;
    bool draggingSeparator = false;
    ZoomButton zoomButton;
    juce::TextButton infoButton { "i", "info" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompHistGraph)
};
