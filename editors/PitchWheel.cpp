/*
 * Adds a spring and a sending timer to the wheel. Press and release both start the timer;
 * springTick() lets the bend decay only while the mouse button is up, then sends the position. The
 * tick that reaches 0 stops the timer but still sends, so the resting position goes out too.
 */
#include "editors/PitchWheel.h"

#include "framework/MidiParam.h"
#include "synth/MidiInbox.h"
#include "synth/QL_Synthesiser.h"

#include <cmath>

PitchWheel::PitchWheel (const juce::String& name, MidiParam* parameterToUse, QL_Synthesiser* synth, MidiInbox* inboxToUse)
    : ModWheel (name, parameterToUse), synthesiser (synth), inbox (inboxToUse)
{
}

PitchWheel::~PitchWheel()
{
    spring.stopTimer();
}

void PitchWheel::restartSpring()
{
    spring.startTimer (tickMs);
}

// The knob's own press and release still run: they open and close the drag
// and its host gesture, without which the wheel could not be moved at all.
void PitchWheel::mouseDown (const juce::MouseEvent& e)
{
    ModWheel::mouseDown (e);
    restartSpring();
}

void PitchWheel::mouseUp (const juce::MouseEvent& e)
{
    ModWheel::mouseUp (e);
    restartSpring();
}

void PitchWheel::springTick()
{
    auto* p = getParameter();
    if (p != nullptr && ! isMouseButtonDown())
    {
        const float v = p->getPlainValue();
        p->setPlainValue (v * 0.7f);
        // Multiplying alone would only creep towards 0. Starting from 1, the bend snaps to 0 on
        // the 14th tick, about 0.7 s after release; a value that is not finite snaps at once.
        if (std::abs (0.9f * v) < 0.01f || ! std::isfinite (v))
        {
            p->setPlainValue (0.0f);
            spring.stopTimer();
        }
        repaint();
    }
    sendPitchWheel();
}

void PitchWheel::sendPitchWheel()
{
    auto* p = getParameter();
    if (synthesiser == nullptr || p == nullptr)
        return;

    const float normalised = juce::jlimit (0.0f, 1.0f, p->getValue());
    // Clamped first, so the result stays within the 14 bits of a pitch-wheel message, 0 to 16383.
    const int value = (int) (normalised * 16383.0f);
    auto send = [this] (const juce::MidiMessage& message)
    {
        if (midiHandler)
            midiHandler (message);
        else if (inbox != nullptr)
            inbox->post (message);
    };

    if (synthesiser->isLegacyModeEnabled())
    {
        for (int channel = 1; channel <= 16; ++channel)
            send (juce::MidiMessage::pitchWheel (channel, value));
        return;
    }

    const auto layout = synthesiser->getZoneLayout();
    // The master channel is 1 for the lower zone and 16 for the upper. Channel 1 is also used when
    // both zones are active, or neither.
    const bool upperOnly = ! layout.getLowerZone().isActive() && layout.getUpperZone().isActive();
    send (juce::MidiMessage::pitchWheel (upperOnly ? 16 : 1, value));
}
