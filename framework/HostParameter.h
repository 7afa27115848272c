#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class MidiParam;

// What a host sees of one MidiParam. JUCE's processor owns and deletes the
// parameters it hosts, while the program's parameters are members of their
// processors, voices and effects; this small forwarder is the object JUCE
// owns, so neither side deletes the other's. It reads as a default parameter
// once its MidiParam is gone.
class HostParameter : public juce::RangedAudioParameter
{
public:
    explicit HostParameter (MidiParam& target);
    ~HostParameter() override;

    MidiParam* getTarget() const;

    // The two roads by which a VST3 plug-in tells its host of a value that
    // moved without the host: an output parameter change of process (the
    // audio thread; a host that records automation reads these) and an edit
    // through the component handler, begin, perform and end (the message
    // thread; a host that keeps its own copy of each value, JUCE's among
    // them, takes these). Each road tells each new value once.
    enum class Road { output = 0, edit = 1 };

    // The value the host holds for this parameter: what it set, or what it
    // was last told. A value that moved by another road (the other parameter
    // that fronts the same value) differs from it until the processor tells
    // the host.
    void noteValueKnownToHost (float value)
    {
        for (auto& known : valueKnownToHost)
            known.store (value);
    }
    // A restore gave the parameter this value, and the host reads it back.
    // A host may still send an earlier report of ours back after that,
    // carrying its fresh copy (the restored value) by then: that is no move
    // of its own, and on a value another face moved meanwhile it would undo
    // the newer value.
    void noteValueRestored (float value);
    // True, with the value, when the host has not been told the current
    // value by this road. The value is then taken as told by it, and as one
    // the host may send back as its own move. Any thread, without a lock.
    bool takeUnreportedValue (float& value, Road road);
    // Whether takeUnreportedValue might find a value to take by this road,
    // without taking it: a quick look before any lock.
    bool mayHaveUnreportedValue (Road road) const
    {
        const float value = getValue();
        return ! (value == valueKnownToHost[(size_t) road].load());
    }
    // Held while the processor tells the host of a value taken above. A host
    // may apply it back to this face from within the call (a plug-in wrapper
    // that keeps its own copy does): that copy is ours, not the host's move,
    // and by then another face may have moved the value on.
    class ScopedReport
    {
    public:
        explicit ScopedReport (const HostParameter& face);
        ~ScopedReport();
        ScopedReport (const ScopedReport&) = delete;
        ScopedReport& operator= (const ScopedReport&) = delete;
    private:
        const HostParameter* outer;
    };
    // A host's "default" is the value a new instance holds: the processor
    // takes it once construction is complete.
    void captureDefault();
    // When the host last set a value, on one clock for all parameters (0:
    // never), so that of two faces of one value the later move is known.
    juce::uint64 getLastHostMove() const { return lastHostMove.load(); }
    float getLastHostValue() const { return lastHostValue.load(); }

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override;
    bool isAutomatable() const override;
    bool isMetaParameter() const override;
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

private:
    juce::WeakReference<MidiParam> target;
    juce::NormalisableRange<float> fallbackRange;
    float capturedDefault = -1.0f;
    std::array<std::atomic<float>, 2> valueKnownToHost { { std::atomic<float> { -1.0f }, std::atomic<float> { -1.0f } } };
    // The last values reported to the host that it has not sent back yet,
    // with when they were reported; a few may be under way at once.
    // A report's value is -1 while its slot is empty, and spentMark once a
    // copy came back (the value then in spentValue).
    static constexpr float spentMark = -2.0f;
    struct Report
    {
        std::atomic<float> value { -1.0f };
        std::atomic<float> spentValue { -1.0f };
        std::atomic<juce::uint32> madeAt { 0 };
        std::atomic<juce::uint64> restoresBefore { 0 };
    };
    // Restores so far: reports made before the latest are known as ours
    // however often they come back.
    std::atomic<juce::uint64> restores { 0 };
    std::array<Report, 8> reportsAwaitingEcho;
    std::atomic<unsigned> nextReport { 0 };
    bool isEchoOfReport (float value);
    void awaitEcho (float value);
    std::atomic<juce::uint64> lastHostMove { 0 };
    std::atomic<float> lastHostValue { 0.0f };
};
