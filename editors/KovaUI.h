#pragma once

#include "ui/BeatTimer.h"
#include "ui/ColorShiftingComponent.h"

#include <array>
#include <functional>
#include <memory>

class AudioLevelIndicator;
class EffectsRack;
class FilterGraph;
class InternalPlugin;
class KovaAP;
class ModRow;
class ModWheel;
class MPE_NoteDisplay;
class PitchWheel;
class QL_MidiKeyboardComponent;
class QL_Slider;
class SynthOscScope;
class WavetableVoiceEditor;
class XYSynthPad;

// The synth's editor: the oscillator panel on the left, the effects rack on
// the right, the filter and unison controls or the preset search in the
// centre, the modulator row and the keyboard at the bottom, over an animated
// oscilloscope of the output. Six buttons show and hide the panels; with all
// of them hidden the XY pad fills the editor. Message thread only; the
// processor outlives it.
class KovaUI : public ColorShiftingComponent,
               public juce::DragAndDropTarget,
               public juce::ChangeListener,
               public juce::AsyncUpdater,
               private BeatTimer
{
public:
    class EffectsContainer;
    class OscillatorContainer;
    class KeyboardContainer;
    class FilterContainer;

    enum PanelButton { allButton = 0, keysButton, controlsButton, browseButton, modsButton, emptyButton, numPanelButtons };

    // The preset search of the centre column lives in a layer above this
    // one, which registers its maker at start; without one the column holds
    // an empty panel.
    using BrowserMaker = std::function<juce::Component* (InternalPlugin&)>;
    static BrowserMaker searchLayoutMaker;

    static constexpr int defaultWidth = 1078, defaultHeight = 715;
    static constexpr int animationMs = 300;

    explicit KovaUI (KovaAP& processor);
    ~KovaUI() override;

    KovaAP& getProcessor() const { return processor; }

    // Places the panels for the toggles of the keys, controls, browse and
    // mods buttons; animated, panels slide in and out over 300 ms.
    void updateLayout (bool animate);
    // What a click on panel button `index` does, after the click toggled it.
    void handlePanelButton (int index);
    // Re-reads the processor: poly button, knob enablement, the filter
    // graph's axes. Only while the editor is on screen.
    void refreshFromProcessor();

    // Knob i is bound to processor parameter i; null where none is shown.
    QL_Slider* getKnob (int parameterIndex) const;
    juce::DrawableButton& getPanelButton (int index) { return *panelButtons[(size_t) index]; }
    juce::TextButton& getPolyButton() { return polyButton; }
    juce::TextButton& getDebugButton() { return debugButton; }
    FilterGraph& getFilterGraph() const { return *filterGraph; }
    XYSynthPad& getPad() const { return *pad; }
    SynthOscScope& getOscilloscope() const { return *oscilloscope; }
    QL_MidiKeyboardComponent& getKeyboard() const { return *keyboard; }
    PitchWheel& getPitchWheel() const { return *pitchWheel; }
    ModWheel& getModWheel() const { return *modWheel; }
    MPE_NoteDisplay& getNoteDisplay() const { return *noteDisplay; }
    ModRow& getModRow() const { return *modRow; }
    juce::Component& getBrowser() const { return *browser; }
    juce::Component& getEffectsPanel() const;
    juce::Component& getOscillatorPanel() const;
    juce::Component& getKeyboardPanel() const;
    juce::Component& getFilterPanel() const;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override { return true; }

private:
    void timerCallback() override;
    void moveTo (juce::Component& panel, juce::Rectangle<int> target, bool visible, bool animate);
    void slideIn (juce::Component& panel, juce::Rectangle<int> target, juce::Point<int> from, float alpha);
    void slideOut (juce::Component& panel, juce::Rectangle<int> target);
    void placeCentreColumn (bool animate, bool controls, bool browse, int bottom);
    void filterModeChosen (int modeId);
    void openDebugPanel();
    void hideFadedPanels();
    std::array<juce::Component*, 7> getPanels() const;

    KovaAP& processor;
    // Runs the processor's 50 ms poll on the display's beat while the
    // editor lives (the processor's own timer rests meanwhile).
    struct ProcessorPoll : BeatTimer
    {
        explicit ProcessorPoll (KovaAP& p);
        ~ProcessorPoll() override;
        void timerCallback() override;
        KovaAP& processor;
    };
    ProcessorPoll processorPoll { processor };
    std::shared_ptr<MySharedData> keptSharedData;
    std::unique_ptr<SynthOscScope> oscilloscope;
    std::unique_ptr<juce::Component> browser;
    std::unique_ptr<XYSynthPad> pad;
    juce::TextButton polyButton { "Poly" };
    std::unique_ptr<FilterGraph> filterGraph;
    std::unique_ptr<QL_MidiKeyboardComponent> keyboard;
    std::unique_ptr<PitchWheel> pitchWheel;
    std::unique_ptr<ModWheel> modWheel;
    std::unique_ptr<EffectsRack> effectsRack;
    std::unique_ptr<EffectsContainer> effectsPanel;
    std::unique_ptr<MPE_NoteDisplay> noteDisplay;
    std::unique_ptr<AudioLevelIndicator> outputMeter;
    std::unique_ptr<KeyboardContainer> keyboardPanel;
    std::unique_ptr<FilterContainer> filterPanel;
    std::unique_ptr<WavetableVoiceEditor> voiceEditor;
    std::unique_ptr<OscillatorContainer> oscillatorPanel;
    juce::OwnedArray<QL_Slider> knobs;
    juce::OwnedArray<juce::DrawablePath> iconDrawables;
    bool laidOutKeys = true, laidOutMods = true, laidOutControls = true, laidOutBrowse = true;
    bool hasLaidOut = false;
    std::unique_ptr<ModRow> modRow;
    juce::TextButton debugButton { "Wave" };
    std::array<std::unique_ptr<juce::DrawableButton>, numPanelButtons> panelButtons;
    std::array<bool, numPanelButtons> savedToggles { true, true, true, true, true, true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KovaUI)
};
