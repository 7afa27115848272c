#pragma once

#include "ui/FFTGraphView.h"
#include "ui/QL_ComboBox.h"
#include "ui/QL_IconComboBox.h"
#include "ui/XY_Graph.h"

#include <memory>
#include <utility>
#include <vector>

class FlowFilterProcessor;

// The response of a FlowFilter as a filled decibel curve over the spectrum of
// its output, with a frequency and decibel grid and a cursor for the cutoff
// (X) and the second knob (Y). Two choosers for the topology and the mode fade
// in over the graph while the pointer is on it. The vertical axis follows the
// response slowly, so the whole curve stays in view without jumping.
class FilterGraph : public XY_Graph,
                    public juce::ChangeListener
{
public:
    // The topology menu's entries: text and item id (topology number + 1).
    using TopologyItems = std::vector<std::pair<juce::String, int>>;
    static const TopologyItems& defaultTopologyItems();

    // A decibel range of the vertical axis.
    struct Window
    {
        float top, bottom;
        bool operator== (const Window& other) const { return top == other.top && bottom == other.bottom; }
    };

    explicit FilterGraph (FlowFilterProcessor* processor);
    ~FilterGraph() override;

    // Brings both choosers in line with the processor and repaints; only on screen.
    void updateFromFilter();
    // Follows another processor's type and mode (the cursor and spectrum stay).
    void setFilterProcessor (FlowFilterProcessor* other);
    // Rebuilds the mode chooser for the topology family and keeps the
    // processor's mode one the list offers.
    void fillFilterModeMenu();
    // Replaces the topology chooser's entries and selects the running topology.
    void fillTopologyMenu (const TopologyItems& items, juce::NotificationType notification);

    FlowFilterProcessor* getFilterProcessor() const;

    // The range the axis heads for, from the last sampled response and the Y knob.
    Window getTargetWindow() const;
    // One frame of the axis following its target.
    void settleWindow (Window target);
    Window getWindow() const { return { windowTop, windowBottom }; }
    // The vertical position of a level on the current axis.
    float gainToY (float decibels) const;
    // The sampled response on the current axis, one point per sample.
    juce::Path createResponsePath() const;

    QL_IconComboBox& getModeBox() { return modeBox; }
    QL_ComboBox& getTopologyBox() { return topologyBox; }
    FFTGraphView* getSpectrum() const { return spectrum.get(); }
    bool isGridVisible() const { return gridVisible; }

    bool fadeOnHover = true;
    // An owner that wants neither grid nor "i" button clears it before the first layout.
    bool gridAllowed = true;

    void drawGraph() override;
    void paintOverlay (juce::Graphics& g) override;
    // The grid's labels, over the canvas: its edge fade would dim them.
    void paintOverChildren (juce::Graphics& g) override;
    float yToProportion (float y) const override;
    float proportionToY (float proportion) const override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

protected:
    bool describePicture (PictureKey& key) override;

private:
    // The "i" button's 20 pixels in the top left corner, and a gap after it.
    static constexpr int optionsButtonRoom = 22;

    float span() const;
    // The spectrum reads the processor's analyser from its own thread: it
    // goes as soon as the processor is seen gone.
    bool processorGone();

    juce::WeakReference<InternalPlugin> filterProcessor;
    std::unique_ptr<FFTGraphView> spectrum;
    QL_IconComboBox modeBox { "mode" };
    QL_ComboBox topologyBox { "topology" };
    int shownTopology = -1;
    juce::ComponentAnimator animator;
    bool gridVisible = true;
    float windowTop = 24.0f, windowBottom = -24.0f;
    int settleCounter = 10;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};
