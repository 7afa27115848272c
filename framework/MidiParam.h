#pragma once

#include "framework/MidiLearner.h"
#include "framework/ParameterValueObject.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class HostParameter;
#include <functional>

// The parameter of every processor, voice, modulator and effect slot. A host
// parameter that fronts a shared ParameterValueObject: the host sees the
// active mode's maximum range, the user works inside the current range, and
// the signal code reads the value object's plain value. MIDI- and
// key-learnable; learn calls go to a main-processor "master" parameter that
// fronts the same value object, when there is one.
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Value::Listener,
                  private juce::Timer
{
public:
    enum ControlStyle { continuous = 0, toggleSwitch = 1, momentary = 2 };

    MidiParam (const juce::String& name, juce::NormalisableRange<float> range);
    MidiParam (const juce::String& name, MidiParam& other);
    explicit MidiParam (MidiParam& other);
    ~MidiParam() override;

    // MidiLearner, forwarded to the linked master when there is one.
    bool isMapped() const override;
    bool isLearningKey() const override;
    void setLearningKey (bool on) override;
    juce::KeyPress getMappedKey() const override;
    void setMappedKey (const juce::KeyPress& key) override;
    const juce::OwnedArray<MidiMapEntry>& getMidiMap() const override;
    void addMapEntry (const MidiMapEntry& entry) override;
    void handleMidiValue (float value, int key) override;
    int getValueAsMidi() const override;
    void clearMappings() override;

    // Host interface.
    // Inline: the audio thread reads a few of these every block.
    float getValue() const override
    {
        const auto* object = getValueObject();
        if (object == nullptr)
            return 0.0f;
        const float v = object->normalisedValue;
        return isInverted() ? 1.0f - v : v;
    }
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

    // Value access.
    // Read on any thread (the audio thread too) while a link may swap it.
    ParameterValueObject* getValueObject() const { return currentValueObject.load (std::memory_order_acquire); }
    // Inline: the audio thread reads a few dozen of these every block.
    float getPlainValue() const
    {
        const auto* object = getValueObject();
        return object != nullptr ? object->getPlainValue() : 0.0f;
    }
    float getPlainValueNormalised() const;
    void setPlainValue (float plain);
    void setValueNormalised (float value, bool notify, int key = 0);
    const juce::NormalisableRange<float>& getCurrentRange() const;
    const juce::NormalisableRange<float>& getMaxRange() const;
    void setRange (float min, float max);
    void setCurrentAndMaxRange (float min, float max);
    void setModeRange (int mode, const juce::NormalisableRange<float>& range, int rootNote, bool rootSelectable);
    void setSkew (float skew);
    void setSkewForCentre (float centre);
    float skewProportion (float proportion) const;
    void setDefaultValue (float value, bool normalised);
    void setUnits (const juce::String& text);
    juce::String getUnits() const;
    void setBeatQuantise (int index);
    void setPitchQuantise (int mask);
    void setPitchRoot (int note);
    void setModulationSum (float modulation);
    // Block frame, audio thread: makes the block's summed modulation part of
    // the value the signal code reads from the next block on.
    void settleModulation (float sum);
    float getDisplayedModulation() const;
    bool isModulated() const;
    void setEnabled (bool on);
    bool isEnabled() const;
    bool isGestureActive() const;
    void beginGesture();
    void endGesture();
    bool handleKeyTrigger (const juce::KeyPress& key, bool pressed);
    void setInverted (bool on) { setInvertedFlag (on); }

    // Sharing.
    void linkTo (MidiParam* source, bool takeName, bool copyState);
    void setValueObject (ParameterValueObject* newObject);
    void updateMasterLink();
    MidiParam* getLinkedMaster() const { return linkedMaster.get(); }
    bool isMainProcessorParameter() const;

    // Named steps. Position and index conversions are safe for a single step.
    void setChoices (const juce::StringArray& names, bool numeric);
    const juce::StringArray& getStepNames() const { return stepNames; }
    bool stepNamesAreValues() const { return numericStepNames; }
    int getStepIndex (float normalised) const;
    float getStepPosition (int stepIndex) const;

    void makeSwitch (int style);

    // How fractions and ratios read: "1/" or "1:" (0.25 reads "1/4"), ":1"
    // (0.75 reads "4.0:1"), or empty for plain numbers.
    void setTextPrefix (const juce::String& prefix) { textPrefix = prefix; }
    const juce::String& getTextPrefix() const { return textPrefix; }

    // The forwarder that a processor hands to JUCE in this parameter's place.
    void setHostParameter (HostParameter* parameter) { hostParameter = parameter; }
    HostParameter* getHostParameter() const { return hostParameter; }
    // When the host last set this parameter (0: never); later moves are larger.
    juce::uint64 getLastHostMove() const;
    int getControlStyle() const { return controlStyle; }

    // Saved state: value state in presets and sessions, settings in the
    // processor's settings file; the save mode decides which goes where.
    void writeValueState (juce::ValueTree tree) const;
    void readValueState (juce::ValueTree tree);
    // While one lives, value states read on its thread still bring back
    // ranges and units, but leave the values on these objects as they are:
    // a load reading again values a host restore set already (and the host
    // may have moved since) must not show a host another value meanwhile.
    class ValuesKept
    {
    public:
        explicit ValuesKept (juce::Array<const ParameterValueObject*> objects);
        ~ValuesKept();
        static bool keeps (const ParameterValueObject* object);

    private:
        juce::Array<const ParameterValueObject*> objects;
        ValuesKept* outer;
        JUCE_DECLARE_NON_COPYABLE (ValuesKept)
    };
    void saveSettings (juce::ValueTree settings) const;
    void loadSettings (juce::ValueTree settings);

    int saveMode = 0;
    bool metaFlag = false;
    bool offStateFlag = false;
    bool mainInstanceFlag = false; // set on the parameters of the main processor
    juce::String description;
    // Drifts toward the colours of the modulators that move this parameter:
    // written by the audio thread, read by the views.
    juce::Colour getModulationTint() const { return juce::Colour (modulationTint.load (std::memory_order_relaxed)); }
    void setModulationTint (juce::Colour colour) { modulationTint.store (colour.getARGB(), std::memory_order_relaxed); }
    std::atomic<juce::uint32> modulationTint { 0xFFFFFFFFu };
    std::function<void()> valueCallback;
    juce::ValueTree stateTree { "paramState" };

    // Host gestures reach the host directly from the changing thread unless
    // the host needs them on the message thread (Bitwig Studio).
    static bool sendsHostGesturesDirectly();
    static void updateHostGestureMode(); // asks HostEnvironment; called when the main processor prepares

    // The seam to the processor list: walks the parameters of every
    // main-instance processor under the list's lock, in list and array order,
    // until the visitor answers false. Installed by the shared state.
    using MainParameterVisitor = std::function<bool (MidiParam&)>;
    using MainParameterWalker = std::function<void (const MainParameterVisitor&)>;
    static void setMainParameterWalker (MainParameterWalker walker);

    // Millisecond clock of the gesture timing; tests install their own
    // (null restores the system clock).
    using Clock = juce::uint32 (*)();
    static void setClock (Clock clock);

private:
    void valueObjectChanged (ParameterValueObject& object) override;
    void valueChanged (juce::Value& value) override;
    void timerCallback() override;
    void deliverGestureToHost();
    void attach();
    void detach();
    bool isHosted() const { return hostParameter != nullptr || getParameterIndex() != -1; }
    void hostBeginGesture();
    void hostEndGesture();
    void notifyHostOfValue (float normalised);
    float toNormalised (float plain) const;
    float toPlain (float normalised) const;
    MidiLearner* forwardTarget() const;
    static juce::uint32 now();

    // The owning references, changed by one thread at a time (a link);
    // everything else reads the published pointer.
    ParameterValueObject::Ptr valueObject, retiredValueObject;
    std::atomic<ParameterValueObject*> currentValueObject { valueObject.get() };
    juce::StringArray stepNames;
    juce::String textPrefix;
    // Hosts set values from several threads at once; the state tree's value
    // mirror is written by one of them at a time (a busy one skips it).
    juce::SpinLock stateTreeLock;
    bool numericStepNames = false;
    // Hosts set values from several threads at once.
    std::atomic<juce::uint32> lastSetTime { 0 };
    juce::WeakReference<MidiParam> linkedMaster;
    int controlStyle = continuous;
    bool hostGestureOpen = false;
    HostParameter* hostParameter = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiParam)
};
