#pragma once

#include "effects/time/OscScope.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/FFTGraphView.h"
#include "ui/Spectrogram.h"

#include <memory>

class InternalPlugin;
class LumiscopeAP;

// The Lumiscope's panel: a selector between the oscilloscope of the output
// ("Input"), the live spectrum ("FFT", drawn by this panel's own paint) and
// the spectrogram of the analysis history ("Histogram").
class LumiscopeUI : public ColorShiftingComponent,
                    public juce::ChangeListener,
                    private juce::Timer
{
public:
    enum View { inputView = 1, fftView = 2, histogramView = 3 };

    explicit LumiscopeUI (LumiscopeAP* processor);
    ~LumiscopeUI() override;

    // While on screen: shows the selected view's component only.
    void updateView();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    juce::ComboBox& getViewSelector() { return viewSelector; }
    OscScope& getScope() { return scope; }
    Spectrogram& getSpectrogram() { return *spectrogram; }
    FFTGraphView& getSpectrumView() { return spectrumView; }

private:
    class HistoryView;

    // The spectrum has no component of its own to repaint it: the panel
    // repaints itself while it shows it. Also shows the selected view once
    // the panel is on screen.
    void timerCallback() override;

    juce::WeakReference<InternalPlugin> processorRef;
    FFTGraphView spectrumView;
    OscScope scope;
    std::unique_ptr<Spectrogram> spectrogram;
    juce::ComboBox viewSelector { {} };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiscopeUI)
};
