/*
 * Binds four controls to a limiter in both directions. A user's move goes out through the onClick
 * and onValueChange handlers, while the limiter's change messages come back through
 * changeListenerCallback() and refresh() to showLimiterSettings(). That method sets the controls
 * without notification, so the handlers do not run and write the values back. The limiter counts
 * attack and release in samples, and both directions convert them at getWorkingRate().
 */
#include "effects/dynamics/LimiterControl.h"

#include "framework/SimpleLimiter.h"
#include "services/MySharedData.h"
#include "ui/StyleSheet.h"

#include <cmath>

LimiterControl::LimiterControl (SimpleLimiter& limiterToControl) : limiter (limiterToControl)
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        enableButton.setImages (&sheet->powerOffIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);
    enableButton.setClickingTogglesState (true);
    enableButton.setToggleState (limiter.isEnabled(), juce::dontSendNotification);
    enableButton.onClick = [this] { limiter.setEnabled (enableButton.getToggleState()); };

    thresholdSlider.setRange (-12.0, -3.0);
    // The parent paints the gain reduction beneath this slider, and an opaque track would cover
    // it.
    thresholdSlider.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    thresholdSlider.onValueChange = [this] { limiter.setThreshold ((float) thresholdSlider.getValue()); };

    attackKnob.setRange (0.1, 20.0);
    attackKnob.setTextValueSuffix ("ms");
    attackKnob.setNumDecimalPlacesToDisplay (0);
    // Milliseconds to samples: 10 ms at 44100 becomes 441.
    attackKnob.onValueChange = [this] { limiter.setAttack ((float) attackKnob.getValue() * getWorkingRate() / 1000.0f); };

    releaseKnob.setRange (5.0, 2500.0);
    releaseKnob.setTextValueSuffix ("ms");
    releaseKnob.setNumDecimalPlacesToDisplay (0);
    releaseKnob.onValueChange = [this] { limiter.setRelease ((float) releaseKnob.getValue() * getWorkingRate() / 1000.0f); };

    for (auto* child : std::initializer_list<juce::Component*> { &enableButton, &thresholdSlider, &attackKnob, &releaseKnob })
        addAndMakeVisible (child);

    showLimiterSettings();
    limiter.addChangeListener (this);
}

LimiterControl::~LimiterControl()
{
    // The limiter is held by reference, so it must still exist here.
    limiter.removeChangeListener (this);
}

float LimiterControl::getWorkingRate() const
{
    const float rate = sharedData != nullptr ? sharedData->getSampleRate() : 0.0f;
    // A rate of zero would make showLimiterSettings() divide by zero, so a usual rate stands in
    // until a real one is known.
    return rate > 0.0f ? rate : 44100.0f;
}

float LimiterControl::reductionDepth (float gain)
{
    // A gain of 0.5 is about -6 dB, which gives 1 - 18 / 24 = 0.25. Zero or negative gain skips
    // the logarithm and counts as -100 dB, which the limit below turns into 1; gains above 1 end
    // at 0.
    const float reduction = gain > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (gain)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, 1.0f - (reduction + 24.0f) / 24.0f);
}

void LimiterControl::refresh()
{
    if (isActiveOnScreen())
        showLimiterSettings();
}

void LimiterControl::showLimiterSettings()
{
    // Shown, not written back: values outside a control's range stay in the
    // limiter until the user moves that control.
    const float rate = getWorkingRate();
    enableButton.setToggleState (limiter.isEnabled(), juce::dontSendNotification);
    thresholdSlider.setValue (limiter.getThreshold(), juce::dontSendNotification);
    attackKnob.setValue (limiter.getAttack() * 1000.0f / rate, juce::dontSendNotification);
    releaseKnob.setValue (limiter.getRelease() * 1000.0f / rate, juce::dontSendNotification);
}

void LimiterControl::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void LimiterControl::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10001, true).withAlpha (0.66f));

    if (limiter.isEnabled())
    {
        const float d = reductionDepth (limiter.getGain());
        const auto bar = thresholdSlider.getBounds().toFloat();
        g.setColour (juce::Colour (0xFFFFD700).withBrightness (d * 0.6f + 0.3f).withRotatedHue (d * 0.07f));
        // The bar hangs from the top and grows downwards. At depth 1 it would be as tall as the
        // slider, so jmin keeps it inside the 2 pixel margin.
        g.fillRect (bar.getX() + 2.0f, bar.getY() + 2.0f, bar.getWidth() < 5.0f ? 0.0f : bar.getWidth() - 4.0f,
                    juce::jmin (bar.getHeight() - 4.0f, bar.getHeight() * d));
    }

    g.setColour (findColour (10006, true).withAlpha (0.66f));
    for (auto [knob, letter] : { std::pair<juce::Slider*, const char*> { &attackKnob, "A" }, { &releaseKnob, "R" } })
        g.drawText (letter, juce::Rectangle<int> (knob->getX(), knob->getY() - 20, knob->getWidth(), 17), juce::Justification::centred);

    // The quarter turn about (10, 53) stands the text on end: its 38 by 20 box lands on x 0 to 20
    // and y 25 to 63, between the button and the threshold bar. The saved state undoes the turn
    // when the method ends.
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 10.0f, 53.0f));
    g.drawText (juce::String ("Limiter").toUpperCase(), juce::Rectangle<int> (0, 43, 38, 20), juce::Justification::centredLeft);
}

void LimiterControl::resized()
{
    enableButton.setBounds (0, 0, 20, 20);
    thresholdSlider.setBounds (0, 70, 20, getHeight() - 74);
    // At a width of 50 or less the knobs keep the bounds they had.
    if (getWidth() > 50)
    {
        const float x = (float) getWidth() - 37.0f;
        attackKnob.setBounds (juce::Rectangle<float> (x, (float) (getHeight() / 3) - 16.5f, 33.0f, 33.0f).toNearestInt());
        releaseKnob.setBounds (juce::Rectangle<float> (x, (float) (2 * getHeight() / 3) - 16.5f + 10.0f, 33.0f, 33.0f).toNearestInt());
    }
}
