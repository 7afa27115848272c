#pragma once

#include "framework/InternalPlugin.h"

// The synthesizer: the main processor of every deliverable.
class KovaAP : public InternalPlugin
{
public:
    KovaAP();
    ~KovaAP() override;

    const juce::String getName() const override { return "Kova"; }
    bool supportsMPE() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
};
