/*
 * Runs a stereo wet path through convolution, pre-delay, equaliser and compressor, and leaves the
 * blend with the dry signal to the frame. Impulse files are kept in the convolution's cache, so
 * that a saved state needs only a file name to find them again. The rest uploads the impulse, and
 * on request a preset that uses it, once the user has consented. Atomic flags carry the consent,
 * the pending question and the wanted preset between the calling threads and a background thread
 * that runs uploadNow.
 */
#include "effects/time/RookhallProcessor.h"

#include "effects/time/TimeEffectSetup.h"
#include "effects/time/RookhallUI.h"
#include "framework/PresetFiles.h"
#include "services/API_Adaptor.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

// Runs one upload of the impulse file away from the message thread.
class RookhallProcessor::Uploader : public juce::Thread
{
public:
    explicit Uploader (RookhallProcessor& ownerToUse) : juce::Thread ("Impulse Upload"), owner (ownerToUse) {}
    // The thread works on the owner's members, so it has to end before they go; the wait for
    // uploadNow to return lasts up to 45 seconds.
    ~Uploader() override { stopThread (45000); }
    void run() override { owner.uploadNow(); }

private:
    RookhallProcessor& owner;
};

RookhallProcessor::RookhallProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    wetBuffer.clear();
    preDelayRing.clear();
    effectType = type;

    mix.setName ("Mix", false);
    mix.setDefaultValue (0.85f, true);
    mix.setValueNormalised (0.85f, false);
    push.setName ("Push", false);
    preDelay.setName ("PreDelay", false);
    preDelay.setUnits ("ms");
    preDelay.setSkewForCentre (15.0f);
    preDelay.setDefaultValue (0.0f, true);
    preDelay.setValueNormalised (0.0f, false);
    hi.setName ("Hi", false);
    midHi.setName ("Mid Hi", false);
    mid.setName ("Mid", false);
    lo.setName ("Lo", false);
    out.setName ("Out", false);
    out.setDefaultValue (0.0f, false);

    for (auto* p : { &mix, &push, &preDelay, &hi, &midHi, &mid, &lo, &out })
        addParam (p);

    equaliser.loadsDefaultPreset = false;
    compressor.loadsDefaultPreset = false;
    convolution.loadsDefaultPreset = false;
    compressor.threshold.setPlainValue (-16.0f);
    compressor.ratio.setValueNormalised (0.75f, false);
    compressor.autoRelease.setPlainValue (1.0f);
    compressor.softClip.setPlainValue (1.0f);
    compressor.postGain.setPlainValue (0.0f);

    // The frame mixes, with the dry path waiting for the engine's latency.
    alwaysApplyMix = true;
    defaultPresetName = "Varne Underpass";
    registerParameters();
}

RookhallProcessor::~RookhallProcessor()
{
    // Goes first: the upload thread still uses the convolution, the metadata and the preset
    // functions of this object.
    uploader.reset();
    shutDown();
}

juce::AudioProcessorEditor* RookhallProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        sheet->setSeedColour (juce::Colour (0xff202530).withBrightness (0.1f));
        sheet->applyWidgetColours();
    }
    auto* editor = new AP_Editor (createInternalEditor(), this);
    // The editor may take any shape up to 10000 x 10000; an aspect ratio of 0 means none is
    // enforced.
    if (auto* constrainer = editor->getConstrainer())
    {
        constrainer->setMaximumSize (10000, 10000);
        constrainer->setFixedAspectRatio (0.0);
    }
    return editor;
}

juce::Component* RookhallProcessor::createInternalEditor()
{
    return new RookhallUI (*this);
}

void RookhallProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    convolution.setPlayHead (head);
    compressor.setPlayHead (head);
    equaliser.setPlayHead (head);
}

void RookhallProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    preparedRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    capacity = block;
    wetBuffer.setSize (2, block, false, true, true);
    convolution.prepareToPlay (preparedRate, block);
    compressor.prepareToPlay (preparedRate, block);
    equaliser.prepareToPlay (preparedRate, block);

    // Half a second of room beyond the longest pre-delay's 200 ms.
    preDelayRing.setSize (2, juce::jmax (block + 1, (int) (preparedRate * 0.5)) + block, false, true, true);
    // At 48 kHz with blocks of 512 the ring holds 24000 + 512 samples, while the longest delay
    // needs 9600. Clearing it keeps sound from before the prepare out of the first delayed blocks.
    preDelayRing.clear();
    preDelayWritePosition = 0;

    // Read after both were prepared. The pre-delay is left out because it is a wanted effect, not
    // a lag the dry path should make up for.
    setLatencySamples (convolution.getLatencySamples() + compressor.getLatencySamples());
}

void RookhallProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0)
        return;
    // The ring and the wet buffer are sized for the prepared block, so a longer one is answered
    // with silence rather than a reallocation on the audio thread.
    if (feedbackDetected.load() || n > capacity)
    {
        buffer.clear();
        return;
    }

    // Shrinks within the prepared storage. The copy below feeds a mono input to both wet channels,
    // as min (c, 0) picks channel 0 twice.
    wetBuffer.setSize (2, n, false, false, true);
    for (int c = 0; c < 2; ++c)
        wetBuffer.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, n);
    // The equaliser and compressor keep state: one bad sample would spoil them.
    timefx::clearNonFinite (wetBuffer);

    // The engine itself, without its processor's frame: that frame would
    // only mix the dry signal into the wet path while it fades in after a
    // prepare, and meter a level nobody shows.
    convolution.processInternal (wetBuffer, midi);

    // The block is written before the delayed one is read, so a delay shorter than the block finds
    // its newest samples. With a ring of 24512, a position of 24300 and 512 samples, 212 go to the
    // end and 300 to the start. One split is enough because the ring is longer than two blocks.
    const int ringLength = preDelayRing.getNumSamples();
    for (int c = 0; c < 2; ++c)
    {
        const int first = juce::jmin (n, ringLength - preDelayWritePosition);
        preDelayRing.copyFrom (c, preDelayWritePosition, wetBuffer, c, 0, first);
        preDelayRing.copyFrom (c, 0, wetBuffer, c, first, n - first);
    }
    const float ms = juce::jlimit (0.0f, (float) maxPreDelayMs, preDelay.getPlainValue());
    // 15 ms at 48 kHz gives 720 samples. Beyond ringLength - n the read would run into samples
    // this block has just overwritten.
    const int delay = juce::jlimit (0, ringLength - n, (int) (preparedRate / 1000.0 * ms));
    if (delay > 0)
    {
        // Adding the ring length keeps the remainder from going negative: 100 - 720 + 24512 gives
        // 23892.
        const int readPosition = (preDelayWritePosition - delay + ringLength) % ringLength;
        for (int c = 0; c < 2; ++c)
        {
            const int first = juce::jmin (n, ringLength - readPosition);
            wetBuffer.copyFrom (c, 0, preDelayRing, c, readPosition, first);
            wetBuffer.copyFrom (c, first, preDelayRing, c, 0, n - first);
        }
    }
    // Moves on only after the read, whose position counts back from the start of this block.
    preDelayWritePosition = (preDelayWritePosition + n) % ringLength;

    equaliser.processBlock (wetBuffer, midi);
    compressor.processBlock (wetBuffer, midi);

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, wetBuffer, c, 0, n);

    if (! std::isfinite (buffer.getRMSLevel (0, 0, n)))
        buffer.clear();
}

bool RookhallProcessor::loadImpulseFile (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    auto cached = file;
    // Files from elsewhere are copied in first, because writeExtraState saves the bare name and
    // readExtraState looks for it in the cache.
    if (! ConvolutionProcessor::isInsideCache (file))
    {
        cached = ConvolutionProcessor::cacheFileFor (file.getFileName());
        if (cached == juce::File() || ! cached.getParentDirectory().createDirectory())
            return false;
        // A different file of the same name already there is kept: the copy
        // goes beside it under a free name.
        if (cached.existsAsFile() && ! cached.hasIdenticalContentTo (file))
            cached = cached.getNonexistentSibling (false);
        // An identical file already in the cache is used as it stands; a name freed up above does
        // not exist yet and is copied.
        if (! cached.existsAsFile() && ! file.copyFileTo (cached))
            return false;
    }
    return convolution.loadImpulseResponse (cached);
}

void RookhallProcessor::writeExtraState (juce::ValueTree tree)
{
    if (const auto file = convolution.getImpulseFile(); file.existsAsFile())
        tree.setProperty ("convFile", file.getFileName(), nullptr);
    equaliser.writeStateInto (tree);
}

// The preset's asset comes first. If it is absent, outside the cache or fails to load, the saved
// file name is looked up in the cache instead; with no name either, no impulse is loaded.
void RookhallProcessor::readExtraState (juce::ValueTree tree)
{
    // Asked only when there is an asset: asking makes an empty one, which
    // the next save would then carry.
    const auto asset = meta.getChildWithName ("asset").isValid() ? getAssetFile() : juce::File();
    convolution.reset();
    if (! (asset.existsAsFile() && ConvolutionProcessor::isInsideCache (asset) && convolution.loadImpulseResponse (asset)))
        if (const auto name = tree["convFile"].toString(); name.isNotEmpty())
            convolution.loadImpulseResponse (ConvolutionProcessor::cacheFileFor (name));

    equaliser.loadState (tree);
    sendChangeMessage();
}

void RookhallProcessor::refreshAsset (bool wait)
{
    if (uploadConsent.load() != consentGiven)
    {
        // Asked once: a refusal stands for this instance.
        if (uploadConsent.load() == consentNotAsked && convolution.getImpulseFile().existsAsFile()
            && ! consentWanted.exchange (true))
            sendChangeMessage();
        return;
    }
    // uploadNow blocks its caller, so a wait is honoured only off the message thread; on it, or
    // with no message manager, the upload runs in the background.
    if (! wait || juce::MessageManager::getInstanceWithoutCreating() == nullptr
        || juce::MessageManager::getInstance()->isThisTheMessageThread())
        startAssetUpload();
    else
        uploadNow();
}

void RookhallProcessor::setUploadConsent (bool given)
{
    // Stored before the start below, because startAssetUpload turns back without consent.
    uploadConsent.store (given ? consentGiven : consentRefused);
    if (! given)
        presetUploadWanted = false;
    // Reads and clears the pending question in one step, so consent starts an upload only if
    // refreshAsset had asked for one.
    const bool waiting = consentWanted.exchange (false);
    if (given && waiting)
        startAssetUpload();
    sendChangeMessage();
}

bool RookhallProcessor::startAssetUpload()
{
    if (! hasUploadConsent() || ! convolution.getImpulseFile().existsAsFile())
        return false;
    // One upload runs at a time. True means that one is under way, not that it succeeded.
    if (uploader != nullptr && uploader->isThreadRunning())
        return true;
    uploader = std::make_unique<Uploader> (*this);
    uploader->startThread();
    return true;
}

// True if nothing is running any more, whatever the outcome; false if the time ran out first.
bool RookhallProcessor::waitForUpload (int timeoutMs)
{
    return uploader == nullptr || uploader->waitForThreadToExit (timeoutMs);
}

void RookhallProcessor::uploadNow()
{
    // Repeats only through the continue: if impulse B is loaded while A uploads and a preset is
    // waiting, the next pass sends B. Consent and the file are checked again on each pass.
    for (;;)
    {
        const auto file = convolution.getImpulseFile();
        if (! hasUploadConsent() || ! file.existsAsFile())
            return;
        const auto record = getApi().uploadClip (file, "Rookhall", true);
        const bool uploaded = record.isValid() && record.hasProperty ("id");
        // A newer impulse loaded meanwhile is the one its preset needs.
        if (convolution.getImpulseFile() != file && presetUploadWanted.load())
            continue;
        if (uploaded)
            updateAssetInfo (record, false);

        // A preset shared without its impulse would load nothing anywhere
        // else: it goes only with its asset, saved again so the file names
        // the asset too.
        if (! presetUploadWanted.exchange (false) || ! uploaded || ! savePreset())
            return;
        // Taken after the save, so that it describes the preset file just written.
        const auto info = getMeta();
        const auto preset = PresetFiles::findPresetFile (getName(), info["name"].toString());
        if (preset.existsAsFile())
            getApi().uploadPreset (info, preset, false);
        return;
    }
}

bool RookhallProcessor::saveAndShareImpulsePreset()
{
    if (! savePreset())
        return false;
    // The preset is already saved locally, so a refusal still counts as success; only the sharing
    // is skipped.
    if (uploadConsent.load() == consentRefused)
        return true;
    // Set before the refresh, since the upload thread may look at it at once. If consent is still
    // open, it stays set until setUploadConsent starts the upload or clears it.
    presetUploadWanted = true;
    refreshAsset (false);
    return true;
}
