#pragma once

#include <memory>
#include <vector>

#include "effects/dynamics/CompHistGraph.h"
#include "effects/dynamics/MiniView.h"
#include "effects/dynamics/ParaFreqGraph.h"
#include "effects/dynamics/TesselEditor.h"
#include "effects/dynamics/TransferCurve.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Button.h"
#include "ui/QL_Slider.h"

class CompressorProcessor;

// The section header of the dynamics editors: a small italic title over a
// radial fill, underlined.
void drawSectionHeader (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area);

// The compressor's panel: the gain-history graph between an input and an
// output meter, the dynamics knobs, and three views chosen by toggles: history
// only, response (transfer curve, knee, lookahead, mode, detector type) and
// input (detector equaliser, trigger, audition, stereo and mid/side routing).
// Below 715 x 520 it shows only the history graph and the transfer curve.
class CompressorUI : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    static constexpr int naturalWidth = 715, naturalHeight = 520;

    explicit CompressorUI (CompressorProcessor& compressorToEdit);
    ~CompressorUI() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void refreshControls();
    void paint (juce::Graphics& g) override;
    void resized() override;

    enum class View { history, response, input };
    View getView() const;

    CompressorProcessor& compressor;
    juce::OwnedArray<QL_Slider> knobs;
    std::unique_ptr<TransferCurve> transferCurve;
    CompHistGraph historyGraph;
    AudioLevelIndicator inputMeter, outputMeter;
    juce::DrawableButton historyButton { "history", juce::DrawableButton::ImageFitted };
    juce::DrawableButton responseButton { "response", juce::DrawableButton::ImageFitted };
    juce::DrawableButton inputButton { "input", juce::DrawableButton::ImageFitted };
    QL_Button autoReleaseButton;
    juce::TextButton peakButton { "Peak" }, rmsButton { "Rms" };
    QL_Button enableEqButton;
    QL_Button autoMakeupButton;
    juce::TextButton compressButton { "Compress" }, expandButton { "Expand" }, upButton { "Up" }, downButton { "Down" };
    juce::TextButton midByMidButton { "M" }, midBySideButton { "S" }, sideByMidButton { "M" }, sideBySideButton { "S" };
    juce::TextButton stereoButton;
    juce::TextButton auditionButton { "audition" };
    juce::ComboBox triggerBox;
    ParaFreqGraph detectorEqGraph;
    TesselEditor::FilterBandControls detectorEqControls;

private:
    void setUpViewButton (juce::DrawableButton& button, const juce::Path& icon, juce::Colour fill, juce::Colour offStroke,
                          juce::Colour onStroke, juce::Colour colour, juce::Colour onColour);
    void setUpClicks();
    void layOutHistoryView (int w, int h, float c);
    void layOutInputView (int w, int h, float c);
    void layOutResponseView (int w, int h, float c);
    void placeAutoRelease();
    QL_Slider& knob (int index) { return *knobs[index]; }

    MiniView miniView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorUI)
};
