#pragma once

#include "effects/dynamics/CurveGraph.h"
#include "effects/dynamics/LimiterControl.h"
#include "effects/dynamics/MiniView.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Button.h"
#include "ui/QL_Slider.h"
#include "ui/SyncRepaintComponent.h"

class VeyraAP;

// The Veyra panel (700 x 450): the spectrum strip whose middle band is
// dragged, the scrolling history of input, output and band gain with the
// curve graph over its level band, two floating panels (dynamics knobs; bank
// and morph), the meters with the pre and post gains, auto make-up, mix,
// the audition button and the limiter strip. Below 700 x 400 only the
// history and the curve graph show.
class VeyraUI : public ColorShiftingComponent,
                public juce::ChangeListener,
                public juce::AsyncUpdater
{
public:
    // A titled panel that floats over the others and is dragged by its body.
    class FloatingPanel : public ColorShiftingComponent
    {
    public:
        explicit FloatingPanel (const juce::String& title);
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;

    private:
        juce::String title;
        juce::ComponentDragger dragger;
    };

    // Drive, Attack, Release and Smooth.
    class ControlContainer : public FloatingPanel
    {
    public:
        explicit ControlContainer (VeyraAP& processor);
        void resized() override;

        juce::OwnedArray<QL_Slider> knobs;
    };

    // Bank A/B, the morph switch and the morph amount; a change message on
    // each bank choice.
    class MorphContainer : public FloatingPanel,
                           public juce::ChangeBroadcaster
    {
    public:
        explicit MorphContainer (VeyraAP& processor);
        void resized() override;
        void chooseBank (bool bankB);
        void setMorphEnabled (bool enabled);

        VeyraAP& processor;
        QL_Slider morphKnob;
        juce::TextButton aButton { "A" }, bButton { "B" };
        juce::DrawableButton enabledButton { "enabled", juce::DrawableButton::ImageFitted };
    };

    // The input spectrum with the processed band between the crossovers;
    // its edges or its middle are dragged.
    class FFTBand : public SyncRepaintComponent
    {
    public:
        explicit FFTBand (VeyraAP& processor);
        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        VeyraAP& processor;
        juce::Array<float> spectrum, peakHold;
        float peakDecay = 0.66f;
        float loStartValue = 0.0f, hiStartValue = 1.0f;
    };

    // Input level, output level and band gain scrolling by, one column per
    // queued value, while the transport plays; the gain band above a
    // draggable separator, the level band below it.
    class HistoryGraph : public SyncRepaintComponent
    {
    public:
        // Drag right or up for more values per second (20..2000).
        class ZoomButton : public juce::Component
        {
        public:
            explicit ZoomButton (VeyraAP& p) : processor (p) {}
            void paint (juce::Graphics& g) override;
            void mouseDown (const juce::MouseEvent& e) override;
            void mouseDrag (const juce::MouseEvent& e) override;

        private:
            VeyraAP& processor;
            float startRate = 600.0f;
        };

        explicit HistoryGraph (VeyraAP& processor);
        ~HistoryGraph() override;
        float levelToY (float levelDb) const;
        float gainToY (float gainDb) const;
        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void lookAndFeelChanged() override;

        float getSeparatorProportion() const { return separatorProportion; }
        int getWritePosition() const { return writePos; }
        juce::TextButton& getInfoButton() { return infoButton; }

    private:
        void renderHistory();
        void drawReadout (juce::Graphics& g);
        bool nearSeparator (const juce::MouseEvent& e) const;

        VeyraAP& processor;
        juce::Image historyImage;
        juce::Array<float> inputHistory, outputHistory, gainHistory;
        int historyLength = 500, writePos = 0;
        float lastInputY = 100.0f, lastOutputY = 100.0f, lastGainY = 100.0f;
        bool needsFullRedraw = true;
        float floorDb = -60.0f;
        float separatorProportion = 0.15f;
        bool draggingSeparator = false;
        ZoomButton zoomButton;
        juce::TextButton infoButton { "i", "info" };
    };

    explicit VeyraUI (VeyraAP& processorToEdit);
    ~VeyraUI() override;

    void refreshControls();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    VeyraAP& processor;
    juce::OwnedArray<QL_Slider> knobs;
    CurveGraph curveGraph;
    HistoryGraph historyGraph;
    AudioLevelIndicator inputMeter, outputMeter;
    QL_Button autoReleaseButton;
    juce::TextButton peakButton { "Peak" }, rmsButton { "Rms" };
    QL_Button autoMakeupButton;
    juce::DrawableButton auditionButton { "audition", juce::DrawableButton::ImageFitted };
    LimiterControl limiterControl;
    ControlContainer controlContainer;
    MorphContainer morphContainer;
    FFTBand fftBand;

private:
    QL_Slider& knobNamed (const juce::String& name);

    bool processorChanged = false, morphChanged = false;
    MiniView miniView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeyraUI)
};
