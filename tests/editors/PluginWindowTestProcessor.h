#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kova::test
{
// An editor of a fixed size that paints itself in one colour.
class SizedEditor : public juce::AudioProcessorEditor
{
public:
    SizedEditor (juce::AudioProcessor& processor, int width, int height) : juce::AudioProcessorEditor (processor)
    {
        setSize (width, height);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::orange); }
};

// A processor from outside the program, as a host sees one: it does nothing
// but name itself and, when it offers one, make its editor at a given size.
class EditorSizeProcessor : public juce::AudioProcessor
{
public:
    EditorSizeProcessor (juce::String nameToUse, int width, int height, bool withEditor = true)
        : name (std::move (nameToUse)), editorWidth (width), editorHeight (height), editorOffered (withEditor)
    {
        addParameter (new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain", 0.0f, 1.0f, 0.5f));
    }
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new SizedEditor (*this, editorWidth, editorHeight); }
    bool hasEditor() const override { return editorOffered; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::String name;
    int editorWidth, editorHeight;
    bool editorOffered;
};
} // namespace kova::test
