#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/ParamLinkableComponent.h"

#include <functional>
#include <memory>

class MidiParam;

// The on/off and momentary button of every editor, bound to one MidiParam it
// never owns (unless it made the parameter itself, see getOrCreateParameter).
// A parameter made a momentary switch is on only while pressed; any other
// parameter toggles on each press. Both change the value inside one host
// gesture per press. It draws the parameter's icon, or its own name, over a
// background in the parameter's colour, and glows while the parameter learns
// MIDI or is modulated.
class QL_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    explicit QL_Button (MidiParam* parameter);
    ~QL_Button() override;

    // The bound parameter; a button without one (or whose parameter is gone)
    // first makes its own, named "button" on 0..1, which lives as long as it.
    MidiParam* getOrCreateParameter();

    // Square corners when non-zero. Repaints only when the flag changes.
    void setSquare (int flag);

    // Re-reads glow, colours and (with captionFromParameter) the name from the
    // parameter, and repaints; only while the button is really on screen.
    void updateFromParameter();

    // Called after a press changed the value.
    std::function<void()> onClick;

    // The name follows the parameter's display name on every change.
    bool captionFromParameter = false;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Keys are left to the rest of the editor.
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    bool keyStateChanged (bool, juce::Component*) override { return false; }

private:
    void bind (MidiParam* newParameter);
    bool isMomentary() const;
    juce::Colour getIconColour (bool lit, bool hasIcon, juce::Colour iconStroke) const;

    juce::GlowEffect glow;
    int lastSquare = 12;
    std::unique_ptr<MidiParam> ownParameter;
    juce::WeakReference<MidiParam> parameter;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QL_Button)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_Button)
};
