#include "effects/time/RingModProcessor.h"

#include "effects/time/RingModUI.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

RingModProcessor::RingModProcessor()
{
    effectType = type;
    carrierBuffer.clear();
    workBuffer.clear();

    auto generator = carrier.getGenerator();
    generator->refreshWavetable();
    generator->waveType = 0;
    generator->stereo = false;

    // A quarter bar at the middle of the knob, 1/256 .. 2 bars.
    juce::NormalisableRange<float> bars (1.0f / 256.0f, 2.0f);
    bars.skew = std::log (0.5f) / std::log (0.12328767f);
    freq.setModeRange (ParameterValueObject::beatMode, bars, 0, false);
    freq.setBeatQuantise (3);
    toneDepth.setValueNormalised (0.0f, false);

    flanger.depth.setValueNormalised (0.03f, false);
    flanger.spread.setPlainValue (1.0f);
    chorus.stereo.setPlainValue (1.0f);

    flangerEnable.setPlainValue (0.0f);
    flangerMix.setValueNormalised (1.0f, false);
    flangerFreq.setBeatQuantise (3);
    flangerFeedback.setValueNormalised (0.2f, false);
    chorusEnable.setPlainValue (0.0f);
    chorusDepth.setValue (0.66f);
    stereoEnable.setPlainValue (0.0f);
    stereoMix.setValueNormalised (1.0f, false);
    stereoWidth.setPlainValue (0.5f);

    for (auto* p : { &enable, &mix, &freq, &warp, &phase, &tone, &toneDepth,
                     &flangerEnable, &flangerMix, &flangerFreq, &flangerFeedback,
                     &chorusEnable, &chorusMix, &chorusFreq, &chorusDepth,
                     &stereoEnable, &stereoMix, &stereoWidth, &stereoMin, &stereoMax })
    {
        addParam (p);
        p->addListener (this);
    }
    const std::pair<MidiParam*, const char*> sectionNames[] = {
        { &flangerEnable, "Flanger Enable" }, { &flangerMix, "Flanger Mix" }, { &flangerFreq, "Flanger F" },
        { &flangerFeedback, "Flanger Feedback" }, { &chorusEnable, "Chorus Enable" }, { &chorusMix, "Chorus Mix" },
        { &chorusFreq, "Chorus F" }, { &chorusDepth, "Chorus Depth" }, { &stereoEnable, "Stereo Enable" },
        { &stereoMix, "Stereo Mix" }, { &stereoWidth, "Stereo Width" }, { &stereoMin, "Stereo Min" },
        { &stereoMax, "Stereo Max" } };
    for (const auto& [parameter, name] : sectionNames)
        parameter->setName (name, true);
    // The sections' switches are ours to save: presets carry them.
    for (auto* p : { &flangerEnable, &chorusEnable, &stereoEnable })
        p->saveMode = 0;

    // The sections are driven from here: no preset of their own, and the
    // frame of each applies its own mix after it ran.
    for (auto* section : getSections())
    {
        section->loadsDefaultPreset = false;
        section->alwaysApplyMix = true;
    }
    registerParameters();
}

RingModProcessor::~RingModProcessor()
{
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getExistingParam (i))
            p->removeListener (this);
    shutDown();
}

juce::AudioProcessorEditor* RingModProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xff7fffd4).withBrightness (0.1f).withSaturation (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* RingModProcessor::createInternalEditor()
{
    return new RingModUI (*this);
}

bool RingModProcessor::isLoading() const
{
    return InternalPlugin::isLoading() || flanger.isLoading() || chorus.isLoading() || stereo.isLoading()
        || carrier.isLoading();
}

void RingModProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    carrier.setPlayHead (head);
    stereo.setPlayHead (head);
    flanger.setPlayHead (head);
    chorus.setPlayHead (head);
}

void RingModProcessor::readExtraState (juce::ValueTree tree)
{
    // The carrier's state, here and now. Its shape knobs are ours too and
    // came back with our own parameters; the rest is read from its child.
    if (auto saved = tree.getChildWithName (carrier.getSanitisedName()); saved.isValid())
    {
        for (auto* p : { &carrier.amp, &carrier.pitchOffset })
            p->readValueState (saved);
        carrier.readExtraState (saved);
    }
    carrier.getGenerator()->stereo = false;

    // Each section in a child of its own: the Flanger's and the Chorus's LFO
    // would otherwise share one.
    for (auto* section : getSections())
        if (auto saved = tree.getChildWithName (section->getSanitisedName()); saved.isValid())
            section->readExtraState (saved);

    for (auto* rate : { &flangerFreq, &chorusFreq })
        if (auto* object = rate->getValueObject())
            object->resetCurrentRange();
    sendChangeMessage();
}

void RingModProcessor::writeExtraState (juce::ValueTree tree)
{
    // A host moves the shape knobs without change messages: the generator
    // takes them on before it is saved, as a restore will apply them.
    for (auto* shape : { &carrier.warp, &carrier.phase, &carrier.tone })
        carrier.changeListenerCallback (shape);
    carrier.writeStateInto (tree);
    for (auto* section : getSections())
        section->writeExtraState (tree.getOrCreateChildWithName (section->getSanitisedName(), nullptr));
}

void RingModProcessor::prepareInternal (double sampleRate, int blockSize)
{
    stereo.prepareToPlay (sampleRate, blockSize);
    carrierBuffer.setSize (2, blockSize, false, false, false);
    workBuffer.setSize (2, blockSize, false, false, false);
    carrierBuffer.clear();
    workBuffer.clear();
    carrier.prepareToPlay (sampleRate, blockSize);
    flanger.prepareToPlay (sampleRate, blockSize);
    chorus.prepareToPlay (sampleRate, blockSize);
}

void RingModProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    const int channels = juce::jlimit (1, 2, c);
    // The frame never hands over more than was prepared, so this keeps the storage.
    carrierBuffer.setSize (2, n, true, false, true);
    workBuffer.setSize (2, n, true, false, true);

    carrier.processBlock (carrierBuffer, midi);
    workBuffer.clear();
    for (int k = 0; k < juce::jmin (channels, c); ++k)
    {
        const float* in = buffer.getReadPointer (k);
        const float* wave = carrierBuffer.getReadPointer (k);
        float* out = workBuffer.getWritePointer (k);
        for (int i = 0; i < n; ++i)
        {
            const float x = in[i];
            out[i] = 2.0f * (std::isfinite (x) ? x : 0.0f) * wave[i];
        }
    }
    // A lone channel goes through the stereo sections as dual mono, so
    // their mid/side steps neither halve nor widen it.
    if (channels == 1)
        workBuffer.copyFrom (1, 0, workBuffer, 0, 0, n);

    for (auto* section : getSections())
        if (section->enabledParam.getPlainValue() != 0.0f)
            section->processBlock (workBuffer, midi);

    for (int k = 0; k < juce::jmin (channels, c); ++k)
        buffer.copyFrom (k, 0, workBuffer, k, 0, n);
}
