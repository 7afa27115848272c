#include "framework/HostParameter.h"

#include "framework/MidiParam.h"

#include <cmath>

namespace
{
// The face whose report runs on this thread, if any.
thread_local const HostParameter* faceReporting = nullptr;
} // namespace

HostParameter::HostParameter (MidiParam& targetToUse)
    : juce::RangedAudioParameter (targetToUse.getParameterID(), targetToUse.getName (1024)),
      target (&targetToUse)
{
    targetToUse.setHostParameter (this);
    noteValueKnownToHost (getValue());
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
    // Our own report, handed straight back while it is made: the echo the
    // host sends later still has its awaited report to match.
    if (faceReporting == this)
        return;

    // A report reaches a host as an edit, which it sends back a block or so
    // later: by then the value may have moved on (the other face moved, a
    // state was restored), and applying it would undo the newer value. It
    // is no move of the host's own either.
    if (isEchoOfReport (newValue))
        return;

    // Known as the host's move before the value changes: the load after a
    // restore (on its worker) puts back restored values only where it sees
    // no move, so a value it finds changed must already show the move.
    static std::atomic<juce::uint64> moveClock { 0 };
    lastHostValue.store (newValue);
    lastHostMove.store (++moveClock);
    if (auto* t = target.get())
        t->setValue (newValue);
    // Never reported back, not even as the rounded value it became: the
    // host knows what it set.
    noteValueKnownToHost (getValue());
}

bool HostParameter::takeUnreportedValue (float& value, Road road)
{
    auto& known = valueKnownToHost[(size_t) road];
    float told = known.load();
    value = getValue();
    // Taken once: the two roads run on two threads, and each takes only its own.
    if (value == told || ! known.compare_exchange_strong (told, value))
        return false;
    awaitEcho (value);
    return true;
}

HostParameter::ScopedReport::ScopedReport (const HostParameter& face) : outer (faceReporting)
{
    faceReporting = &face;
}

HostParameter::ScopedReport::~ScopedReport()
{
    faceReporting = outer;
}

void HostParameter::noteValueRestored (float value)
{
    // Reports made before the restore carry values the restore replaced: a
    // host may still deliver copies of one by several roads (a queued edit,
    // its own copy of the settings passed on later), and none of them is a
    // move of the host's.
    restores.fetch_add (1);
    noteValueKnownToHost (value);
    awaitEcho (value);
}

void HostParameter::awaitEcho (float value)
{
    auto& report = reportsAwaitingEcho[nextReport.fetch_add (1) % reportsAwaitingEcho.size()];
    report.value.store (-1.0f);
    report.restoresBefore.store (restores.load());
    report.madeAt.store (juce::Time::getMillisecondCounter());
    report.value.store (value);
}

bool HostParameter::isEchoOfReport (float value)
{
    // A host sends a report back within a few blocks, by more than one road
    // at times; a report older than that is no longer awaited, so a real
    // move to the same value later still counts.
    constexpr juce::uint32 awaitedForMs = 2000;
    const auto now = juce::Time::getMillisecondCounter();
    for (auto& report : reportsAwaitingEcho)
    {
        if (now - report.madeAt.load() > awaitedForMs)
            continue;
        float awaited = report.value.load();
        const bool spent = awaited == spentMark;
        const float reported = spent ? report.spentValue.load() : awaited;
        if (reported < 0.0f || std::abs (value - reported) > 1.0e-6f)
            continue;
        // A report made before the latest restore: every copy of it is ours,
        // whether or not one came back already.
        if (report.restoresBefore.load() != restores.load())
            return true;
        // Otherwise one copy is awaited; a later equal value is a real move.
        if (spent)
            continue;
        report.spentValue.store (awaited);
        if (report.value.compare_exchange_strong (awaited, spentMark))
            return true;
    }
    return false;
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
