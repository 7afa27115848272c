#pragma once

#include <atomic>

#include "dsp/ConvolutionEngine.h"
#include "framework/InternalPlugin.h"

// "Impulse Tester" (effect type 36): the convolution engine of the Rookhall
// reverb, which alone makes, feeds and prepares it. It convolves its stereo
// block with the first channel of one impulse-response file.
//
// Impulse files come from three places: the user's own (copied into the
// cache first by the reverb), the name a state stores, and the service's
// finished downloads. Names from states and answers are reduced to legal file
// names inside the download cache: no saved state or answer can make it read
// a file anywhere else.
class ConvolutionProcessor : public InternalPlugin
{
public:
    static constexpr int type = 36;
    // Longest impulse taken from a file, in seconds of the working rate.
    static constexpr double maxImpulseSeconds = 3.0;

    ConvolutionProcessor();
    ~ConvolutionProcessor() override;

    const juce::String getName() const override { return "Impulse Tester"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void reset() override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    // The engine's small panel (shown to staff inside the reverb's editor).
    juce::Component* createInternalEditor() override;

    // The folder the reverb's impulse downloads and imports live in.
    static juce::File getCacheFolder();
    // The file a stored or answered name stands for: its legal file name in
    // the cache folder ("../../x.wav" is x.wav there); none for an empty name.
    static juce::File cacheFileFor (const juce::String& storedName);
    // True for a file inside the download folders (symbolic links resolved).
    static bool isInsideCache (const juce::File& file);

    // Reads at most maxImpulseSeconds of the file's first channel (at the
    // working rate), trims its silence and normalises it; the engine fades
    // it in. False, and the previous impulse kept, when the file is missing
    // or no audio file.
    bool loadImpulseResponse (const juce::File& file);
    juce::File getImpulseFile() const;

    int getImpulseLength() const { return engine.getImpulseLength(); }
    const ConvolutionEngine& getEngine() const { return engine; }

    MidiParam mix { "Mix", mixParam };

private:
    // The working rate the three-second limit follows.
    double workingRate() const;

    ConvolutionEngine engine;
    mutable juce::CriticalSection fileLock;
    juce::File impulseFile;
    int preparedSampleRate = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionProcessor)
};
