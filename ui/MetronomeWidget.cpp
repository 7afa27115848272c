/*
 * Shows and sets the tempo of the shared play head. Typing in the field and tapping the button
 * twice both end in setBpm() within the tempo limits, while the 50 ms timer carries changes made
 * elsewhere back into the field. Field updates are sent without notification, so they do not come
 * back through labelTextChanged(). The timer also drops a first tap that no second one follows.
 */
#include "ui/MetronomeWidget.h"

#include "services/MySharedData.h"

namespace
{
// The cast drops the fraction: 127.9 reads as 127.
juce::String metronomeWidgetTempoText (double bpm)
{
    return juce::String ((int) bpm);
}
} // namespace

MetronomeWidget::MetronomeWidget()
    : sharedData (getSharedData()),
      clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    // One click opens the editor, and losing the focus keeps the typed text rather than discarding
    // it.
    tempoField.setEditable (true, false, false);
    tempoField.addListener (this);
    addAndMakeVisible (tempoField);

    tapButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (10006));
    tapButton.addListener (this);
    addAndMakeVisible (tapButton);

    addAndMakeVisible (display);
    startTimer (50);
}

MetronomeWidget::~MetronomeWidget()
{
    tapButton.removeListener (this);
    tempoField.removeListener (this);
}

void MetronomeWidget::setClock (std::function<double()> millisecondClock)
{
    clock = std::move (millisecondClock);
}

void MetronomeWidget::buttonClicked (juce::Button* button)
{
    if (button != &tapButton)
        return;

    const double now = clock();
    if (firstTapTime > 0.0)
    {
        // Two taps 500 ms apart give 60000 / 500 = 120; taps closer than 200 ms are held at 300.
        const double bpm = juce::jlimit (minimumTempo, maximumTempo, 60000.0 / (now - firstTapTime));
        sharedData->playHead.setBpm ((float) bpm);
        cancelTap();
    }
    else
    {
        firstTapTime = now;
        tapButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd700));
        tapButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff000000));
    }
}

void MetronomeWidget::cancelTap()
{
    firstTapTime = 0.0;
    tapButton.setColour (juce::TextButton::buttonOnColourId, findColour (10001));
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (10006));
}

void MetronomeWidget::labelTextChanged (juce::Label* label)
{
    if (label != &tempoField)
        return;

    // Text without a number (an emptied field) keeps the tempo rather than
    // falling to the slowest one.
    const auto text = tempoField.getText().trim();
    if (! text.containsAnyOf ("0123456789"))
    {
        tempoField.setText (metronomeWidgetTempoText (shownTempo), juce::dontSendNotification);
        return;
    }

    const double bpm = juce::jlimit (minimumTempo, maximumTempo, (double) text.getFloatValue());
    sharedData->playHead.setBpm ((float) bpm);
    // The timer only rewrites the field when the tempo moves; a clamped entry
    // equal to the tempo would otherwise stay in it.
    tempoField.setText (metronomeWidgetTempoText (bpm), juce::dontSendNotification);
}

void MetronomeWidget::timerCallback()
{
    const auto position = sharedData->playHead.getPosition();
    const auto bpm = position.hasValue() ? position->getBpm() : juce::Optional<double>();
    if (bpm.hasValue())
    {
        // Label::setText() closes an open editor, so rewriting the field on every tick would break
        // off the user's typing.
        if (*bpm != shownTempo)
        {
            shownTempo = *bpm;
            tempoField.setText (metronomeWidgetTempoText (shownTempo), juce::dontSendNotification);
        }
    }
    else
    {
        shownTempo = 120.0;
        tempoField.setText ("120", juce::dontSendNotification);
    }

    // After 2000 ms the tap is forgotten, so about 30 BPM (60000 / 2000) is the slowest tempo that
    // taps can reach, though 20 can be typed.
    if (firstTapTime > 0.0 && clock() - firstTapTime > 2000.0)
        cancelTap();
}

void MetronomeWidget::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10000));
    g.setColour (findColour (10001));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (findColour (10006));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("BPM", 3, 0, 25, getHeight(), juce::Justification::centredLeft, true);
}

void MetronomeWidget::resized()
{
    tapButton.setBounds (25, 2, 30, getHeight() - 4);
    // The fixed widths put the field at x = 55 and the beat boxes at 95; the boxes get the
    // remaining width less a 3 pixel margin.
    tempoField.setBounds (tapButton.getRight(), 3, 40, getHeight() - 6);
    const int left = tempoField.getRight();
    display.setBounds (left, 4, getWidth() - left - 3, getHeight() - 8);
}
