#pragma once

#include "framework/FFTProcessor.h"
#include "framework/FFT_History.h"
#include "framework/InternalPlugin.h"

// The "Lumiscope" analyser (effect type 21): the audio passes through
// unchanged while a nested analyser keeps it for a live spectrum and a
// history of analysis frames. Its editor switches between an oscilloscope,
// the spectrum and a spectrogram of the history.
class LumiscopeAP : public InternalPlugin,
                    private juce::Timer
{
public:
    static constexpr int effectTypeNumber = 21;

    LumiscopeAP();
    ~LumiscopeAP() override;

    const juce::String getName() const override { return "Lumiscope"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    // True once a block was analysed: the history's thread should run.
    bool isHistoryWanted() const { return historyWanted.load(); }

    FFTProcessor analyser;
    FFT_History history { analyser };

private:
    // Message thread: starts the history's thread once blocks are analysed,
    // and again whenever it has stopped. Starting a thread is no work for the
    // audio thread, which only raises the flag.
    void timerCallback() override;

    std::atomic<bool> historyWanted { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiscopeAP)
};
