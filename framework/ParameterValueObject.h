#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

// Beat-length quantiser: snaps a length in measures (sign kept) by one of the
// division rules of the beat mode (2 dotted, 3 straight, 4 triplet, 5 nearest
// of those, 6/9 whole numbers, 7/8 even numbers, 10 reciprocal, 11 fives + 1).
double snapToDivision (double value, int index);

// The value of one parameter, shared by every MidiParam that shows it. Holds the
// three range modes (free, beat, pitch), the quantisers, and the modulation of
// the current block, including the audio-rate buffers the signal code reads.
class ParameterValueObject : public juce::ReferenceCountedObject,
                             public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    static constexpr int audioRateSize = 8192;
    static constexpr int historySize = 64;

    enum Mode { unquantisedMode = 0, beatMode = 1, pitchMode = 2 };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void valueObjectChanged (ParameterValueObject& object) = 0;
    };

    struct ModeRecord
    {
        bool available = false;
        juce::NormalisableRange<float> maxRange, currentRange;
        int rootNote = 0;
        bool rootSelectable = false;
        juce::String units;
        float defaultValue = 0.0f;
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    // Ranges and modes; all act on the active mode unless one is named.
    const juce::NormalisableRange<float>& getCurrentRange() const { return activeRecord().currentRange; }
    const juce::NormalisableRange<float>& getMaxRange() const     { return activeRecord().maxRange; }
    void setCurrentAndMaxRange (float start, float end);
    void setCurrentRange (float start, float end);
    void setMaxRangeSkew (float skew);
    void resetCurrentRange();
    void setModeRange (int mode, const juce::NormalisableRange<float>& range, int rootNote, bool rootSelectable);
    void setPitchRoot (int note) { pitch.rootNote = note; }
    void setUnits (const juce::String& text);
    const juce::String& getUnits() const { return units; }
    // The units the modulators' timing asks about every block, told apart
    // once where the text is set rather than by comparing it each time.
    enum UnitsKind { otherUnits = 0, millisecondUnits, measureUnits, decibelUnits, percentUnits };
    UnitsKind getUnitsKind() const { return (UnitsKind) unitsKind.load (std::memory_order_relaxed); }
    float getDefaultValue() const;
    void setDefaultValue (float value, bool normalised);
    void setBeatQuantise (int index);
    void setPitchQuantise (int mask);
    float quantise (float plainValue) const;

    int getActiveMode() const          { return activeMode.load(); }
    int getBeatQuantiseIndex() const   { return beatQuantiseIndex.load(); }
    int getPitchScaleMask() const      { return pitchScaleMask.load(); }
    ModeRecord& getModeRecord (int mode);
    const ModeRecord& getModeRecord (int mode) const;

    // Value, gestures and listeners.
    float getPlainValue() const { return plainValue; }
    void setValue (float plain, bool notify);
    void beginGesture();
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void notifyListeners (bool synchronous);

    // Display.
    void setColour (juce::Colour newColour, bool keep);
    juce::Colour getColour() const { return colour.withAlpha (1.0f); }
    void setIconPath (const juce::Path& path)       { firstIcon = path; }
    void setSecondIconPath (const juce::Path& path) { secondIcon = path; }
    bool hasModulationLinks() const { return linkCount > 0; }

    // Audio-rate modulation. The buffers are made when the flag is switched on
    // (message thread), so the block-time calls below never allocate.
    void setAudioRateEnabled (bool enabled);
    bool isAudioRateEnabled() const { return audioRateEnabled; }
    void prepareAudioRateInput (int numSamples);
    void computeAudioRateValues (int numSamples);
    // The input row for any writer (the whole row may then hold values);
    // the modulators, which add to it up to a sample, use writeAudioRateInput.
    float* getAudioRateInput()
    {
        raiseWritten (inputWrittenEnd, audioRateCapacity);
        return audioRateInput;
    }
    float* writeAudioRateInput (int endSample)
    {
        raiseWritten (inputWrittenEnd, endSample);
        return audioRateInput;
    }
    const float* getAudioRateOutput() const { return audioRateOutput; }
    int getAudioRateCapacity() const        { return audioRateCapacity; }
    // Audio thread, for every parameter each block: inline, and a store only
    // when the sum moved.
    void publishModulation()
    {
        const float sum = modulationSum.load (std::memory_order_relaxed);
        if (displayedModulation.load (std::memory_order_relaxed) != sum)
            displayedModulation.store (sum);
    }
    void clearDisplayedModulation (int numSamples);
    void clearModulation();
    // The main processor's frame publishes the values it settled as it
    // settles them, and walks every value of its own only after a sum was
    // written some other way: such writers count themselves here.
    static void noteModulationWritten() { modulationWrites.fetch_add (1, std::memory_order_release); }
    static juce::uint32 getModulationWrites() { return modulationWrites.load (std::memory_order_acquire); }
    // The processor whose walk last found this value among its own (null:
    // none, its settled sum then waits for a walk as before). A tag only.
    std::atomic<const void*> publisher { nullptr };

    // Fields the parameter, the processor frame and the modulators work on directly.
    std::atomic<int> gestureCounter { 0 };
    std::atomic<int> gestureStamp { 0 };
    juce::Path firstIcon, secondIcon;
    juce::FillType firstIconFill { juce::Colours::transparentBlack }, firstIconStrokeFill { juce::Colours::white };
    juce::FillType secondIconFill { juce::Colours::transparentBlack }, secondIconStrokeFill { juce::Colours::white };
    juce::Colour colour { 0x00FFFFFFu };
    // Read by every thread that sets or settles the value; a mode change may
    // come from another one.
    std::atomic<bool> integerFlag { false };
    bool switchFlag = false; // an on/off value: knobs show it as a switch
    // Set by the audio thread while a step sequencer records this value.
    std::atomic<bool> recordingFlag { false };
    // Set by a host, an editor or a load and read by the audio thread (which
    // settles modulated values into the plain one): single atomic values.
    std::atomic<float> normalisedValue { 0.0f };
    std::atomic<bool> initialised { false };
    // Settled by the audio thread, read by whoever sets or shows the value.
    std::atomic<float> modulationSum { 0.0f };

    // The modulation of each sample of the block, summed by the audio
    // thread's modulators. Most values are never modulated per sample, and
    // an instance or a restore makes hundreds of them: the row is zeroed on
    // its first use, not when the object is made. No allocation either way.
    class PerSampleRow
    {
    public:
        PerSampleRow();
        ~PerSampleRow();
        // Whatever is handed out for writing counts as written.
        float* data()                       { return written(); }
        const float* data() const           { return ready(); }
        float* begin()                      { return written(); }
        float* end()                        { return written() + audioRateSize; }
        float& operator[] (size_t i)        { return written()[i]; }
        float operator[] (size_t i) const   { return ready()[i]; }
        float& back()                       { return written()[audioRateSize - 1]; }
        static constexpr size_t size()      { return (size_t) audioRateSize; }

        // Zeroes the first n values, unless nothing has written them since
        // they were last zeroed: a silent block clears no row twice.
        void zeroFirst (int n)
        {
            n = juce::jlimit (0, audioRateSize, n);
            auto* row = ready();
            if (knownZero >= n)
                return;
            std::fill (row, row + n, 0.0f);
            knownZero = n;
        }

    private:
        float* ready() const
        {
            if (! zeroed)
            {
                std::fill (values, values + audioRateSize, 0.0f);
                zeroed = true;
                knownZero = audioRateSize;
            }
            used = true;
            return values;
        }

        float* written()
        {
            auto* row = ready();
            knownZero = 0;
            return row;
        }

        // A row of the shared pool: a fresh one is zero already and
        // occupies no memory until a block writes it.
        float* const values;
        mutable bool zeroed = false;
        mutable bool used = false;
        mutable int knownZero = 0; // the first values known to be zero

        JUCE_DECLARE_NON_COPYABLE (PerSampleRow)
    };
    PerSampleRow perSampleModulation;
    std::atomic<float> displayedModulation { 0.0f };
    // Summed by the audio thread's modulators; a modulator retyped on the
    // message thread clears it.
    std::atomic<float> pendingModulation { 0.0f };
    float settledModulation = 0.0f; // what the last block applied (audio thread)
    juce::uint32 settleStamp = 0;   // the block that last settled this value
    int linkCount = 0;
    bool outputComputed = false;
    bool inputWritten = false;
    std::atomic<float> audioRateMaximum { 0.0f }, audioRateMinimum { 0.0f };
    // Set by the audio thread to the colour of the audio modulator driving it.
    juce::Colour getAudioRateColour() const { return juce::Colour (audioRateColour.load (std::memory_order_relaxed)); }
    void setAudioRateColour (juce::Colour c) { audioRateColour.store (c.getARGB(), std::memory_order_relaxed); }
    std::atomic<juce::uint32> audioRateColour { 0xFFFFFF00u };
    // Written by the audio thread, read by the graphs: single atomic values.
    std::array<std::atomic<float>, historySize> audioRateHistory {};
    std::atomic<int> historyWriteIndex { 0 };
    juce::Value gestureValue { juce::var (false) };
    juce::Value enabledValue { juce::var (true) };
    bool debugFlag = false;
    std::atomic<juce::uint32> lastChangeTime { 0 };

private:
    static inline std::atomic<juce::uint32> modulationWrites { 0 };
    void handleAsyncUpdate() override;
    ModeRecord& activeRecord();
    const ModeRecord& activeRecord() const;
    void storePlainValue (float plain);
    void limitToCurrentRange();

    juce::String units;
    std::atomic<int> unitsKind { otherUnits };
    // The quantiser and mode are switched (a voice rebuild, a load) while
    // hosts and the audio thread set and settle values: single atomic values,
    // so a concurrent reader sees the old mode or the new one.
    std::atomic<int> beatQuantiseIndex { 0 };
    std::atomic<int> pitchScaleMask { 1 };
    std::atomic<float> plainValue { 0.0f };
    bool audioRateEnabled = false;
    // Rows of the shared pool, made when audio rate is first switched on.
    float* audioRateInput = nullptr;
    float* audioRateOutput = nullptr;
    int audioRateCapacity = 0;
    // How far into each row a value other than zero may have been written
    // since it was last cleared: a restore clears hundreds of values whose
    // rows were mostly never written, and clearing them whole wrote (and
    // first touched) 64 KB each. Written by the audio thread, read by
    // whoever clears.
    std::atomic<int> inputWrittenEnd { 0 }, outputWrittenEnd { 0 };
    void raiseWritten (std::atomic<int>& end, int sample)
    {
        const int limited = juce::jlimit (0, audioRateCapacity, sample);
        if (limited > end.load (std::memory_order_relaxed))
            end.store (limited, std::memory_order_relaxed);
    }
    ModeRecord pitch, unquantised, beat;
    std::atomic<int> activeMode { unquantisedMode };
    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueObject)
};
