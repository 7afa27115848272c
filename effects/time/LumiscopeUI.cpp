#include "effects/time/LumiscopeUI.h"

#include "effects/time/LumiscopeAP.h"

LumiscopeUI::LumiscopeUI (LumiscopeAP* lumiscope)
    : processorRef (lumiscope),
      spectrumView (&lumiscope->analyser),
      scope (lumiscope),
      spectrogram (std::make_unique<Spectrogram> (&lumiscope->history))
{
    getProperties().set ("miniview", true);
    addAndMakeVisible (scope);
    addAndMakeVisible (*spectrogram);
    addAndMakeVisible (viewSelector);
    viewSelector.addItem ("Input", inputView);
    viewSelector.addItem ("FFT", fftView);
    viewSelector.addItem ("Histogram", histogramView);
    viewSelector.setSelectedId (inputView, juce::sendNotificationAsync);
    viewSelector.onChange = [this] { updateView(); };
    updateView();
    startTimerHz (30);
    setSize (600, 300);
}

LumiscopeUI::~LumiscopeUI()
{
    stopTimer();
}

void LumiscopeUI::updateView()
{
    if (! isActiveOnScreen())
        return;
    const int selected = viewSelector.getSelectedId();
    scope.setVisible (selected == inputView);
    spectrogram->setVisible (selected == histogramView);
    repaint();
}

void LumiscopeUI::timerCallback()
{
    if (viewSelector.getSelectedId() == fftView && isActiveOnScreen())
        repaint();
}

void LumiscopeUI::paint (juce::Graphics& g)
{
    updateColours();
    if (viewSelector.getSelectedId() == fftView)
        spectrumView.drawSpectrum (g);
}

void LumiscopeUI::resized()
{
    const int W = getWidth(), H = getHeight();
    viewSelector.setBounds (W / 2 - 30, 4, 60, 17);
    spectrumView.fitToArea (W, H);
    spectrogram->setBounds (getLocalBounds());
    scope.setBounds (getLocalBounds());
}
