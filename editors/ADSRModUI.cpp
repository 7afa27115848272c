/*
 * Lays out an envelope's editor and runs its trigger strip, where a threshold line is dragged over
 * a live input meter. Levels are stored as linear gain but shown as heights on a 60 dB scale, with
 * toDb as the shared first step. A drag passes through valueChanged and applyProportion into the
 * envelope, and painting reads the envelope back. Timer ticks compare a key of the current picture
 * with the one stored by the last paint. The knobs are found by index, so the order in which the
 * constructor adds them must match resized.
 */
#include "editors/ADSRModUI.h"

#include "editors/ModUIKnobs.h"
#include "framework/ADSRMod.h"
#include "framework/MidiParam.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/GraphBackground.h"

#include <cmath>

namespace
{
float toDb (float level)
{
    // Zero, negative, infinite and NaN levels become -100 dB, so the logarithm only gets positive
    // finite input. A level of 1.0 gives 0 dB and 0.1 gives -20 dB.
    return level > 0.0f && std::isfinite (level) ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
}
} // namespace

//==============================================================================
ADSRModUI::TriggerLevel::TriggerLevel (ADSRMod& envelopeToTrigger)
    : juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox), envelope (envelopeToTrigger)
{
    setRange (0.0, 1.0);
    setTooltip ("Input Trigger Threshold: Adjust the level required to trigger the envelope.");
    // Starts the slider at the stored threshold: 0.1 is -20 dB, and (-20 + 60) / 60 is about two
    // thirds up. No notification is sent, so opening the editor writes nothing back.
    setValue (juce::jlimit (0.0f, 1.0f, (toDb (envelope.triggerLevel) + 60.0f) / 60.0f), juce::dontSendNotification);
    startTimer (50);
}

// Stopped here, while the members that a tick reads still exist.
ADSRModUI::TriggerLevel::~TriggerLevel() { stopTimer(); }

void ADSRModUI::TriggerLevel::applyProportion (float proportion)
{
    // A NaN would pass through the clamp below and end up as the threshold.
    if (! std::isfinite (proportion))
        return;
    // The inverse of thresholdShown: 0.5 gives -30 dB, a level of about 0.032, and the bottom
    // gives -60 dB, which is 0.001 and not silence.
    const float db = 60.0f * juce::jlimit (0.0f, 1.0f, proportion) - 60.0f;
    envelope.triggerLevel = db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
    repaint();
}

void ADSRModUI::TriggerLevel::valueChanged()
{
    // Only a gesture moves the threshold; setting the value in code does not.
    if (isMouseButtonDown())
        applyProportion ((float) valueToProportionOfLength (getValue()));
}

float ADSRModUI::TriggerLevel::levelShown() const
{
    return juce::jlimit (0.0f, 1.0f, (toDb (envelope.lastInputLevel.load()) + 60.0f) / 60.0f);
}

float ADSRModUI::TriggerLevel::thresholdShown() const
{
    return juce::jlimit (0.0f, 1.0f, (toDb (envelope.triggerLevel) + 60.0f) / 60.0f);
}

// The sheen follows the place on screen, so that is part of the picture too.
PictureKey ADSRModUI::TriggerLevel::pictureKey (float level, float threshold)
{
    PictureKey key;
    const auto screen = ColorShiftingComponent::isVisibleOnWindow (*this) ? getScreenBounds() : getBounds();
    key.add (level).add (threshold).add (screen.getX()).add (screen.getY()).add (getWidth()).add (getHeight());
    // These are the colours paint uses. One added there belongs here too, or a change of it would
    // leave the old picture standing.
    for (const int id : { 10006, 10020, 10034 })
        key.add (findColour (id, true));
    return key;
}

bool ADSRModUI::TriggerLevel::refresh()
{
    // Hidden, nothing shows; showing it again repaints it.
    if (! ColorShiftingComponent::isVisibleOnWindow (*this))
        return false;
    // Before the first paint there is no stored key to compare with, so the repaint is
    // unconditional.
    if (paintedOnce && pictureKey (levelShown(), thresholdShown()).showsSameAs (painted))
        return false;
    repaint();
    return true;
}

void ADSRModUI::TriggerLevel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float e = levelShown(), t = thresholdShown();
    // The key is built from the very values drawn below. Reading the level a second time could
    // give a newer one, and refresh would then take an outdated picture for a current one.
    painted = pictureKey (e, t);
    paintedOnce = true;
    g.fillAll (findColour (10034, true));
    g.setColour (findColour (10020, true).withAlpha (0.66f));
    // y grows downwards: a level height of 0.75 in a strip 100 pixels high fills from y = 25 to
    // the bottom.
    g.fillRect (0.0f, (1.0f - e) * h, w, e * h);
    g.setColour (findColour (10006, true));
    g.drawLine (2.0f, (1.0f - t) * h, w - 2.0f, (1.0f - t) * h, 4.5f);
    paintGraphBackground (g, *this);
}

//==============================================================================
ADSRModUI::ADSRModUI (ADSRMod* envelopeToEdit)
    : AutoModUI (AutoMod::Ptr (envelopeToEdit)), envelope (envelopeToEdit), graph (envelopeToEdit), trigger (*envelopeToEdit)
{
    // The envelope pointer must not be null: the trigger has already taken it by reference.
    addAndMakeVisible (graph);
    ModUIKnobs::add (*this, knobs, envelope->getAttackParam(), "A", "Attack Time\nhow quickly the sound builds");
    ModUIKnobs::add (*this, knobs, envelope->getDecayParam(), "D", "Decay Time\nhow quickly the sound falls back");
    ModUIKnobs::add (*this, knobs, envelope->getSustainParam(), "S", "Sustain Level\nhow loud this is when held");
    ModUIKnobs::add (*this, knobs, envelope->getReleaseParam(), "R", "Release Time\nhow quickly the sound fades away");
    // The slopes are dragged in the graph.
    ModUIKnobs::add (*this, knobs, envelope->getAttackSlopeParam(), {}, {}, false);
    ModUIKnobs::add (*this, knobs, envelope->getDecaySlopeParam(), {}, {}, false);
    ModUIKnobs::add (*this, knobs, envelope->getReleaseSlopeParam(), {}, {}, false);
    ModUIKnobs::add (*this, knobs, envelope->getSyncParam(), {}, "Sync: Lock the envelope to the host tempo.");
    addAndMakeVisible (trigger);
}

ADSRModUI::~ADSRModUI() = default;

void ADSRModUI::paint (juce::Graphics& g)
{
    updateColours();
    g.setColour (findColour (10006));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("Hit", juce::Rectangle<int> (trigger.getX(), 0, trigger.getWidth(), 20), juce::Justification::centred, true);
}

void ADSRModUI::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // A tenth of the width, capped at 20, less 8: 12 pixels from a width of 200 upwards.
    trigger.setBounds (ModUIKnobs::box (2.0f, 22.0f, juce::jmin (0.1f * w, 20.0f) - 8.0f, h - 26.0f));
    const int c = trigger.getRight() + 8;
    graph.setBounds (ModUIKnobs::box ((float) c, 0.0f, w - (float) c, 0.6f * h));
    const float column = (float) graph.getWidth() / 4.0f;
    const float top = (float) graph.getBottom() + 4.0f;
    for (int i = 0; i < 4; ++i)
        knobs[i]->setBounds (ModUIKnobs::box ((float) c + (float) i * column, top, column, h - top));
    for (int i = 4; i < 7; ++i)
        knobs[i]->setBounds ({});
    // The tempo lock sits as a small switch in the graph's top right corner.
    const int side = juce::jmin (44, graph.getWidth() / 4);
    // A graph 400 pixels wide gives a switch of 44, one 120 wide gives 30.
    knobs[7]->setBounds (graph.getRight() - side - 2, 2, side, juce::jmin (22, graph.getHeight() / 3));
}
