#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class MySharedData;

// The processor base of the synth and of every effect. For now it only holds
// what the shared state and the current-processor scope need: registration
// with the shared state, a parent and a weak-reference master. The block frame,
// parameters, state and editor come with the processor framework.
class InternalPlugin : public juce::AudioProcessor
{
public:
    InternalPlugin();
    ~InternalPlugin() override;

    // The processor that was current on the constructing thread.
    InternalPlugin* getParentPlugin() const { return parentPlugin.get(); }

    const juce::String getName() const override { return name; }
    void setName (const juce::String& newName) { name = newName; }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

protected:
    std::shared_ptr<MySharedData> sharedData;

private:
    juce::String name { "InternalPlugin" };
    juce::WeakReference<InternalPlugin> parentPlugin;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
