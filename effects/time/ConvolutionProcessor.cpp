#include "effects/time/ConvolutionProcessor.h"

#include "dsp/ImpulseConditioner.h"
#include "effects/time/FIRImpulseFilterUI.h"
#include "services/API_Adaptor.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/PresetNames.h"

#include <algorithm>

ConvolutionProcessor::ConvolutionProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    effectType = type;
    addParam (&mix);
    loadsDefaultPreset = false;
    registerParameters();

    // Finished downloads of impulses are taken before the framework applies
    // (and removes) the rest of the client's answers.
    getApi().onResponse = [weak = juce::WeakReference<InternalPlugin> (this)]
    {
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* processor = dynamic_cast<ConvolutionProcessor*> (weak.get()))
                processor->changeListenerCallback (&processor->getApi());
        });
    };
}

ConvolutionProcessor::~ConvolutionProcessor()
{
    getApi().onResponse = nullptr;
    shutDown();
}

juce::File ConvolutionProcessor::getCacheFolder()
{
    return apiMediaFolder().getChildFile ("1").getChildFile ("Rookhall");
}

juce::File ConvolutionProcessor::cacheFileFor (const juce::String& storedName)
{
    // Either separator ends a folder: only the last part names the file.
    const auto name = toLegalFileName (storedName.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false).trim());
    if (name.isEmpty())
        return {};
    return getCacheFolder().getChildFile (name);
}

bool ConvolutionProcessor::isInsideCache (const juce::File& file)
{
    return isInsideFolder (file, userDownloadsFolder()) || isInsideFolder (file, commonDownloadsFolder());
}

double ConvolutionProcessor::workingRate() const
{
    const double shared = sharedData != nullptr ? (double) sharedData->getSampleRate() : 0.0;
    if (shared > 0.0 && std::isfinite (shared))
        return shared;
    return preparedSampleRate > 0 ? (double) preparedSampleRate : 44100.0;
}

bool ConvolutionProcessor::loadImpulseResponse (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels == 0 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples <= 0)
        return false;

    // The limit counts samples of the file, as many as three seconds of the
    // working rate.
    const auto limit = (juce::int64) (workingRate() * maxImpulseSeconds);
    const int length = (int) juce::jmin (reader->lengthInSamples, limit);
    juce::AudioBuffer<float> impulse (1, length);
    if (! reader->read (&impulse, 0, length, 0, true, false))
        return false;

    ImpulseConditioner::sanitise (impulse);
    auto trimmed = ImpulseConditioner::trimSilence (impulse);
    ImpulseConditioner::normalise (trimmed);
    engine.setImpulse (trimmed, reader->sampleRate);

    const juce::ScopedLock lock (fileLock);
    impulseFile = file;
    return true;
}

juce::Component* ConvolutionProcessor::createInternalEditor()
{
    return new FIRImpulseFilterUI (*this);
}

juce::File ConvolutionProcessor::getImpulseFile() const
{
    const juce::ScopedLock lock (fileLock);
    return impulseFile;
}

void ConvolutionProcessor::prepareInternal (double sampleRate, int blockSize)
{
    // The three-second limit follows the new rate. Read before the engine
    // is prepared, which then builds it at once instead of fading it in.
    if ((int) sampleRate != preparedSampleRate)
    {
        preparedSampleRate = (int) sampleRate;
        if (const auto file = getImpulseFile(); file.existsAsFile())
            loadImpulseResponse (file);
    }

    engine.prepare (sampleRate, blockSize, 2);
    setLatencySamples (engine.getLatency());
}

void ConvolutionProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer);
}

void ConvolutionProcessor::reset()
{
    engine.reset();
    const juce::ScopedLock lock (fileLock);
    impulseFile = juce::File();
}

void ConvolutionProcessor::writeExtraState (juce::ValueTree tree)
{
    // The name only: states travel between machines, and a path is read
    // back as a name in the cache anyway.
    if (const auto file = getImpulseFile(); file.existsAsFile())
        tree.setProperty ("file", file.getFileName(), nullptr);
}

void ConvolutionProcessor::readExtraState (juce::ValueTree tree)
{
    const auto path = tree["file"].toString();
    if (path.isEmpty())
        return;

    if (loadImpulseResponse (cacheFileFor (path)))
        return;

    const auto presetName = tree["preset_name"].toString();
    if (presetName.isNotEmpty() && loadImpulseResponse (cacheFileFor (presetName.replace (" ", "_") + ".wav")))
        return;

    auto name = presetName.isNotEmpty() ? presetName : tree["presetName"].toString();
    if (name.isNotEmpty() && cacheFileFor (path).getFileNameWithoutExtension().isNotEmpty())
        getApi().downloadClipByFile (name, "Rookhall");
}

void ConvolutionProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
    if (source != &getApi())
        return;

    // Newest first: the download the user asked for last is the one that
    // sounds. Every finished impulse download is used up here, the older
    // ones included, so a later pass does not load them again.
    auto answers = getApi().getResponses();
    std::stable_sort (answers.begin(), answers.end(), [] (const auto& a, const auto& b) { return a.arrivalTime > b.arrivalTime; });
    bool loaded = false;
    for (const auto& answer : answers)
    {
        if (! answer.url.toString (false).startsWith ("file"))
            continue;
        const juce::File file (juce::File::isAbsolutePath (answer.text) ? answer.text : juce::String());
        if (! file.hasFileExtension (".wav;.aif;.aiff;.flac;.mp3"))
            continue;
        if (! loaded && isInsideCache (file))
            loaded = loadImpulseResponse (file);
        getApi().removeResponse (answer);
    }
    handleApiResponses();
}
