#pragma once

#include "ui/FFTGraphView.h"
#include "ui/XY_Graph.h"

#include <memory>

class TesselEQAP;

// The Tessel EQ's frequency graph: every band's curve and the whole curve on
// a mel-scaled axis with a self-ranging level axis, a node per placed band to
// drag (frequency across, the second knob up and down), bands added by
// double click, parameter menus on right click, and the equaliser's input,
// output or difference spectrum behind. Message thread only.
class ParaFreqGraph : public XY_Graph,
                      public juce::ChangeBroadcaster
{
public:
    explicit ParaFreqGraph (TesselEQAP& processorToShow);
    ~ParaFreqGraph() override;

    void setSelectedBand (int band);
    int getActiveBand() const { return activeBand; }

    float getBandY (int band) const;
    juce::Point<float> getBandPosition (int band, bool baseValues) const;

    float xToProportion (float x) const override;
    float yToProportion (float y) const override;

    void drawGraph() override;
    void paintOverlay (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void resized() override;

    void applyGraphOptions (int display, int colour);
    // One frame's update of the level window from the curves and nodes.
    void updateLevelWindow();
    // The curves at `pointCount` points, then the level window: what a frame
    // does before it draws.
    void refreshCurves (int pointCount);

    // The right-click menu of a band's node, and what choosing one of its
    // items does (ids as the menu holds them).
    juce::PopupMenu buildParameterMenus (int band) const;
    void handleMenuResult (int band, int result);
    static constexpr int xMenuOffset = 100000, yMenuOffset = 200000;

    float getTop() const { return dbTop; }
    float getBottom() const { return dbBottom; }
    juce::TextButton& getFftButton() { return fftButton; }
    FFTGraphView::GraphOptions& getGraphOptions() { return outputView->getOptions(); }

private:
    float levelRange() const;
    float levelToY (float level) const;
    int hitBand (juce::Point<float> position) const;
    void showParameterMenus (int band);
    void handleParameterMenuResult (MidiParam& parameter, int code);
    void openModLinkViewer (MidiParam& parameter);
    void restoreOption (const char* buttonId);

    TesselEQAP& eq;
    int activeBand = 0;
    juce::TextButton fftButton { "fft", "info" };
    std::unique_ptr<FFTGraphView> inputView, outputView, differenceView;
    float dbTop = 24.0f, dbBottom = -24.0f;
    int rangeHold = 30;
    juce::Path curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParaFreqGraph)
};
