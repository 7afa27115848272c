#pragma once

#include <functional>

#include "framework/InternalPlugin.h"

namespace kova::test
{
// The least processor: its own processing does nothing (or what a test asks),
// so the frame around it can be measured.
class PassThroughProcessor : public InternalPlugin
{
public:
    using InternalPlugin::InternalPlugin;
    // The worker calls this class's hooks: it stops while all of it exists.
    ~PassThroughProcessor() override { shutDown(); }

    const juce::String getName() const override { return "PassThrough"; }
    void prepareInternal (double rate, int blockSize) override
    {
        preparedRate = rate;
        preparedBlockSize = blockSize;
    }
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++processCalls;
        lastProcessedSamples = buffer.getNumSamples();
        if (process)
            process (buffer, midi);
    }
    bool isLoading() const override { return loading || InternalPlugin::isLoading(); }

    std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)> process;
    bool loading = false;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    int processCalls = 0;
    int lastProcessedSamples = 0;
};
} // namespace kova::test
