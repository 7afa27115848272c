// A tiny VST3 effect for the tests: a gain with a few parameters that have
// text values, and a state block of its own.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// A stereo effect whose output can be predicted exactly: every sample is multiplied by one factor
// per block. Its saved state also carries a count of restores, so a test can tell from a later
// save whether a state was really loaded.
class TestGainProcessor : public juce::AudioProcessor
{
public:
    TestGainProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        // The processor takes ownership of the parameters, and the members only point to them. The
        // order of the addParameter calls sets the parameter indices: gain 0, invert 1, mode 2.
        // The gain's text has one decimal, so 0 reads "0.0".
        addParameter (gain = new juce::AudioParameterFloat (
                          juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
                          juce::AudioParameterFloatAttributes().withLabel ("dB")
                              .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })));
        addParameter (invert = new juce::AudioParameterBool (juce::ParameterID { "invert", 1 }, "Invert", false));
        addParameter (mode = new juce::AudioParameterChoice (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "Clean", "Warm", "Hot" }, 0));
    }

    const juce::String getName() const override { return "Kova Test Gain"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
            && layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // A gain of 6 dB gives a factor of about 1.995, and inverting makes it -1.995. The floor
        // of -1000 dB lies far below the parameter's lowest value of -24 dB, which therefore still
        // gives about 0.063 and not silence.
        float g = juce::Decibels::decibelsToGain (gain->get(), -1000.0f);
        if (invert->get())
            g = -g;
        buffer.applyGain (g);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Values are stored in plain units: the gain in dB and the mode as its index. The stream is
    // opened without appending, so earlier contents of the block are replaced.
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        juce::ValueTree state ("KovaTestGain");
        state.setProperty ("gain", gain->get(), nullptr);
        state.setProperty ("invert", invert->get(), nullptr);
        state.setProperty ("mode", mode->getIndex(), nullptr);
        state.setProperty ("restores", restores, nullptr);
        juce::MemoryOutputStream stream (destination, false);
        state.writeToStream (stream);
    }

    void setStateInformation (const void* data, int size) override
    {
        const auto state = juce::ValueTree::readFromData (data, (size_t) size);
        // Data that does not parse gives an invalid tree, which fails this test too. Parameters
        // and counter then stay as they were.
        if (! state.hasType ("KovaTestGain"))
            return;
        *gain = (float) state.getProperty ("gain", 0.0f);
        *invert = (bool) state.getProperty ("invert", false);
        *mode = (int) state.getProperty ("mode", 0);
        // Counts on from the loaded state, not from this instance's own counter: a state saved
        // with 2 makes it 3, whatever it was before.
        restores = (int) state.getProperty ("restores", 0) + 1;
    }

private:
    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterBool* invert = nullptr;
    juce::AudioParameterChoice* mode = nullptr;
    int restores = 0;
};
} // namespace

// The JUCE plugin wrapper calls this for each new instance and owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestGainProcessor();
}
