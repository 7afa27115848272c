/*
 * Three views share the panel's whole area: scope and spectrogram are children switched by
 * visibility, while the spectrum is drawn by paint when both are hidden. updateView applies the
 * selector's choice only on screen, so a 30 Hz timer compares the choice with what is visible and
 * catches up later.
 */
#include "effects/time/LumiscopeUI.h"

#include "effects/time/LumiscopeAP.h"

// The spectrogram of the processor's history. The history is a member of the
// processor, so once the processor is gone the view paints only its
// background and never reaches for the history.
class LumiscopeUI::HistoryView : public Spectrogram
{
public:
    // The base keeps a plain pointer to the history, so the weak reference decides whether it may
    // be used. A null owner leaves both null.
    explicit HistoryView (LumiscopeAP* owner)
        : Spectrogram (owner != nullptr ? &owner->history : nullptr), processor (owner)
    {
    }

    void paint (juce::Graphics& g) override
    {
        if (processor != nullptr)
            Spectrogram::paint (g);
        else
        {
            updateColours();
            g.fillAll (findColour (10034));
        }
    }

    void resized() override
    {
        if (processor != nullptr)
            Spectrogram::resized();
    }

private:
    juce::WeakReference<InternalPlugin> processor;
};

LumiscopeUI::LumiscopeUI (LumiscopeAP* lumiscope)
    : processorRef (lumiscope),
      spectrumView (&lumiscope->analyser),
      scope (lumiscope),
      spectrogram (std::make_unique<HistoryView> (lumiscope))
{
    getProperties().set ("miniview", true);
    addAndMakeVisible (scope);
    addAndMakeVisible (*spectrogram);
    // Added last to stay in front of the two views, which cover the whole panel.
    addAndMakeVisible (viewSelector);
    viewSelector.addItem ("Input", inputView);
    viewSelector.addItem ("FFT", fftView);
    viewSelector.addItem ("Histogram", histogramView);
    // The notification arrives from the message loop, after onChange has been set below, so it
    // runs updateView once more.
    viewSelector.setSelectedId (inputView, juce::sendNotificationAsync);
    viewSelector.onChange = [this] { updateView(); };
    updateView();
    startTimerHz (30);
    // Calls resized(), so the children have to exist by now.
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
    if (! isActiveOnScreen())
        return;
    // A selection made before the panel reached the screen was not applied.
    const int selected = viewSelector.getSelectedId();
    // Choosing the spectrum requires both children hidden; a scope still visible then triggers the
    // update.
    if (scope.isVisible() != (selected == inputView) || spectrogram->isVisible() != (selected == histogramView))
        updateView();
    if (selected == fftView)
        repaint();
}

void LumiscopeUI::paint (juce::Graphics& g)
{
    updateColours();
    // spectrumView was given a pointer into the processor, so it may draw only while the processor
    // lives.
    if (viewSelector.getSelectedId() == fftView && processorRef != nullptr)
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
