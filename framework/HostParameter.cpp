#include "framework/HostParameter.h"

#include "framework/MidiParam.h"

HostParameter::HostParameter (MidiParam& targetToUse)
    : juce::RangedAudioParameter (targetToUse.getParameterID(), targetToUse.getName (1024)),
      target (&targetToUse)
{
    targetToUse.setHostParameter (this);
}

HostParameter::~HostParameter()
{
    if (auto* t = target.get())
        t->setHostParameter (nullptr);
}

MidiParam* HostParameter::getTarget() const { return target.get(); }

float HostParameter::getValue() const                 { auto* t = target.get(); return t != nullptr ? t->getValue() : 0.0f; }
void HostParameter::setValue (float newValue)
{
    if (auto* t = target.get())
        t->setValue (newValue);
    static std::atomic<juce::uint64> moveClock { 0 };
    lastHostValue.store (newValue);
    lastHostMove.store (++moveClock);
    markValueMoved();
}

float HostParameter::getDefaultValue() const
{
    if (capturedDefault >= 0.0f)
        return capturedDefault;
    auto* t = target.get();
    return t != nullptr ? t->getDefaultValue() : 0.0f;
}

void HostParameter::captureDefault()
{
    if (auto* t = target.get())
        capturedDefault = t->getValue();
}

juce::String HostParameter::getName (int length) const { auto* t = target.get(); return t != nullptr ? t->getName (length) : juce::String(); }
// The units are part of the value text ("8 kHz", "1/4 dot"), which changes
// them with the value; a separate label would show them twice.
juce::String HostParameter::getLabel() const          { return {}; }
int HostParameter::getNumSteps() const                { auto* t = target.get(); return t != nullptr ? t->getNumSteps() : juce::AudioProcessor::getDefaultNumParameterSteps(); }
bool HostParameter::isDiscrete() const                { auto* t = target.get(); return t != nullptr && t->isDiscrete(); }
bool HostParameter::isBoolean() const                 { auto* t = target.get(); return t != nullptr && t->isBoolean(); }
bool HostParameter::isOrientationInverted() const     { auto* t = target.get(); return t != nullptr && t->isOrientationInverted(); }
bool HostParameter::isAutomatable() const             { auto* t = target.get(); return t == nullptr || t->isAutomatable(); }
bool HostParameter::isMetaParameter() const           { auto* t = target.get(); return t != nullptr && t->isMetaParameter(); }

juce::String HostParameter::getText (float normalisedValue, int maximumLength) const
{
    auto* t = target.get();
    return t != nullptr ? t->getText (normalisedValue, maximumLength) : juce::String();
}

float HostParameter::getValueForText (const juce::String& text) const
{
    auto* t = target.get();
    return t != nullptr ? t->getValueForText (text) : 0.0f;
}

juce::String HostParameter::getCurrentValueAsText() const
{
    auto* t = target.get();
    return t != nullptr ? t->getCurrentValueAsText() : juce::String();
}

const juce::NormalisableRange<float>& HostParameter::getNormalisableRange() const
{
    auto* t = target.get();
    return t != nullptr ? t->getNormalisableRange() : fallbackRange;
}
