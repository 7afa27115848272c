#pragma once

#include <atomic>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MultiBandEQProcessor.h"
#include "effects/time/ConvolutionProcessor.h"
#include "framework/InternalPlugin.h"

// "Rookhall" (effect type 39), the convolution reverb: a copy of the input
// goes through the convolution engine, a pre-delay, a four-band equaliser and
// a compressor. The processing frame mixes it with the dry signal ("Mix",
// the dry path delayed by the engine's latency) and applies "Out" (the
// output node's "Volume"); neither is applied here a second time.
//
// Its impulse is the loaded preset's asset (a download of the service's
// "Rookhall" pack) or, for a session, the impulse file it names in the cache;
// the user's own files are copied into the cache when loaded, so sessions
// restore them too.
class RookhallProcessor : public InternalPlugin
{
public:
    static constexpr int type = 39;
    // The type older saved chains name for this effect (its engine's).
    static constexpr int formerType = ConvolutionProcessor::type;
    static constexpr double maxPreDelayMs = 200.0;

    RookhallProcessor();
    ~RookhallProcessor() override;

    const juce::String getName() const override { return "Rookhall"; }
    double getTailLengthSeconds() const override { return ConvolutionProcessor::maxImpulseSeconds; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    // The user's own impulse file: copied into the cache (under its legal
    // name) unless it is there already, then loaded from there. False for a
    // missing or unreadable file.
    bool loadImpulseFile (const juce::File& file);

    // Sends the engine's impulse file to the service as the preset's asset,
    // only once the user has agreed (setUploadConsent) and never on the
    // message thread, which it would block for the whole upload: called
    // there, it hands the upload to a background thread. Without an answer
    // yet it uploads nothing, marks the question as waiting and sends a
    // change message, so that the editor asks the user; it never waits for
    // the answer.
    void refreshAsset (bool wait) override;
    // True when an upload ran or was started.
    bool startAssetUpload();
    // The user's answer (message thread). Agreeing while a question waits
    // starts the upload that asked it, on a background thread.
    void setUploadConsent (bool given);
    bool hasUploadConsent() const { return uploadConsent.load() == consentGiven; }
    bool isConsentQuestionWaiting() const { return consentWanted.load(); }
    // Waits for a background upload to end; false on time-out.
    bool waitForUpload (int timeoutMs);

    // The staff's step after loading an impulse file: the preset named after
    // it is saved at once; it is shared with the service, together with the
    // impulse as its asset, on the same terms as the impulse (the user's
    // answer to refreshAsset's question). False when the save failed.
    bool saveAndShareImpulsePreset();
    bool isPresetUploadWaiting() const { return presetUploadWanted.load(); }

    MultiBandEQProcessor equaliser;
    CompressorProcessor compressor;
    ConvolutionProcessor convolution;

    // Parameters, in the order of the parameter list.
    MidiParam mix { juce::String(), mixParam };
    MidiParam push { juce::String(), compressor.preGain };
    MidiParam preDelay { "PreDelay", { 0.0f, (float) maxPreDelayMs } };
    MidiParam hi { juce::String(), equaliser.hi };
    MidiParam midHi { juce::String(), equaliser.midHi };
    MidiParam mid { juce::String(), equaliser.mid };
    MidiParam lo { juce::String(), equaliser.low };
    MidiParam out { juce::String(), outNode.volume };

    // Set by nothing in the program yet; while set the output is silence.
    std::atomic<bool> feedbackDetected { false };

private:
    class Uploader;
    void uploadNow();

    juce::AudioBuffer<float> wetBuffer { 2, 512 };
    juce::AudioBuffer<float> preDelayRing { 2, 1 };
    int preDelayWritePosition = 0;
    double preparedRate = 44100.0;
    int capacity = 0;
    // Off until the user chooses: not asked, given or refused.
    enum { consentNotAsked, consentGiven, consentRefused };
    std::atomic<int> uploadConsent { consentNotAsked };
    std::atomic<bool> consentWanted { false };
    // A preset to share once its impulse is the asset.
    std::atomic<bool> presetUploadWanted { false };
    std::unique_ptr<Uploader> uploader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RookhallProcessor)
};
