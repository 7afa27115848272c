#pragma once

#include "effects/dynamics/LimiterControl.h"
#include "effects/dynamics/ParaFreqGraph.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_ComboBox.h"
#include "ui/QL_IconComboBox.h"
#include "ui/QL_Slider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class StyleSheet;
class TesselEQAP;

// The Tessel EQ's panel: the frequency graph, a collapsible side column with
// the mix knob, the output meter with the post gain and the limiter strip,
// and a floating panel with the selected band's controls. Message thread only.
class TesselEditor : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     private juce::Timer
{
public:
    // The selected band's controls: enable, topology, mode, channels, remove
    // and its four knobs. Dragged around within the editor.
    class FilterBandControls : public ColorShiftingComponent,
                               public juce::ChangeListener
    {
    public:
        // Left only, right only or both channels, shown as two circles.
        class ChannelModeButton : public juce::TextButton
        {
        public:
            ChannelModeButton() : juce::TextButton ("channelMode") {}
            void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
            int channelMode = 2;
        };

        explicit FilterBandControls (TesselEQAP& processorToShow);
        ~FilterBandControls() override;

        void refresh();
        // Shows the selected band whatever the screen says.
        void showSelectedBand();
        void rebuildModeItems();

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void changeListenerCallback (juce::ChangeBroadcaster* source) override;

        QL_Slider& getKnob (int k) { return *knobs[(size_t) k]; }
        juce::DrawableButton& getEnableButton() { return enableButton; }
        QL_ComboBox& getTopologyBox() { return topologyBox; }
        QL_IconComboBox& getModeBox() { return modeBox; }
        ChannelModeButton& getChannelButton() { return channelButton; }
        juce::TextButton& getRemoveButton() { return removeButton; }

    private:
        void addModeItem (int mode, const juce::String& text);
        void rebuildCurvesAtPanelWidth();
        void rebuildCurvesAtCurveWidth();

        TesselEQAP& processor;
        // First: the children use it until they are gone.
        std::unique_ptr<StyleSheet> ownLook;
        std::array<std::unique_ptr<QL_Slider>, 4> knobs;
        juce::DrawableButton enableButton { "enable", juce::DrawableButton::ImageFitted };
        QL_ComboBox topologyBox { "topology" };
        QL_IconComboBox modeBox { {} };
        ChannelModeButton channelButton;
        juce::TextButton removeButton { "X" };
        int shownType = -1;
        juce::ComponentDragger dragger;
        juce::ComponentBoundsConstrainer constrainer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterBandControls)
    };

    // The band chooser: a coloured ring with the selected band's number.
    class FilterSelectorCombo : public QL_ComboBox
    {
    public:
        explicit FilterSelectorCombo (TesselEQAP& processorToShow);
        void paint (juce::Graphics& g) override;
        void showPopup() override;

    private:
        TesselEQAP& processor;
    };

    explicit TesselEditor (TesselEQAP& processorToShow);
    ~TesselEditor() override;

    void refresh();
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    ParaFreqGraph& getGraph() { return graph; }
    FilterBandControls& getBandControls() { return bandControls; }
    LimiterControl& getLimiterControl() { return limiterControl; }
    juce::TextButton& getSidePanelButton() { return sidePanelButton; }
    float getSidePanelWidth() const { return sidePanelWidth; }
    AudioLevelIndicator& getOutputMeter() { return outputMeter; }

private:
    void timerCallback() override;

    TesselEQAP& processor;
    ParaFreqGraph graph;
    QL_Slider mixKnob;
    int shownBand = -1;
    float sidePanelWidth = 24.0f, sidePanelTarget = 24.0f;
    FilterSelectorCombo bandSelector;
    LimiterControl limiterControl;
    FilterBandControls bandControls;
    AudioLevelIndicator outputMeter;
    juce::TextButton sidePanelButton { "<<" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselEditor)
};
