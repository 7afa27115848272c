/*
 * Draws and edits an envelope follower. The history graph and the range slider both read the
 * values the follower publishes for display; the graph scrolls an image by one step per paint,
 * while the slider repaints on a timer. Edits go the other way, from a drag on the slider through
 * applyRange into the follower's window. The knobs are bound straight to the follower's
 * parameters, and their order in the array fixes their places in the layout.
 */
#include "editors/EnvFollModUI.h"

#include "editors/ModUIKnobs.h"
#include "framework/EnvFollMod.h"
#include "framework/MidiParam.h"
#include "ui/GraphBackground.h"

#include <cmath>

namespace
{
// Maps a linear level to 0..1 over the range -60 to 0 dB. A level of 0.1 is -20 dB and gives 40 /
// 60, about 0.67; 0.001 or less gives 0. Zero and non-finite levels are taken as -100 dB, which
// keeps them away from the logarithm.
float levelToUnit (float level)
{
    const float a = std::abs (level);
    const float db = a > 0.0f && std::isfinite (a) ? juce::jmax (-100.0f, 20.0f * std::log10 (a)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
}

float unitOrZero (float v) { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; }
} // namespace

//==============================================================================
EnvFollModUI::HistGraph::HistGraph (EnvFollMod& followerToShow)
    : follower (followerToShow)
{
    image = createUnbackedImage (juce::Image::RGB, 100, 50, true);
}

float EnvFollModUI::HistGraph::yOf (float value) const
{
    // Leaves a 4 pixel margin at top and bottom: in an image 50 high, 1 lands at y 4 and 0 at y
    // 46.
    return (float) (image.getHeight() - 8) * (1.0f - value) + 4.0f;
}

void EnvFollModUI::HistGraph::resized()
{
    // Below 100 by 50 the old image stays, so the image is never smaller than that and paint can
    // count on its width.
    if (getWidth() < 100 || getHeight() < 50)
        return;
    // A new image starts empty, so a resize loses the history. Above 1280 by 720 the image stops
    // growing and paint stretches it to the bounds.
    image = createUnbackedImage (juce::Image::RGB, juce::jmin (getWidth(), 1280), juce::jmin (getHeight(), 720), true);
    image.clear (image.getBounds(), findColour (10034, true));
}

bool EnvFollModUI::HistGraph::hasNewContent()
{
    // What the audio thread last published, never its live fields.
    const auto shown = follower.getDisplayedValues();
    // Cleaned the same way as in paint, which stores the values compared here. A raw NaN would
    // differ from itself and keep the graph repainting forever.
    const float out = unitOrZero (shown.phase), in = unitOrZero (shown.previousInput);
    PictureKey key;
    key.add (getWidth()).add (getHeight()).add (findColour (10021, true));
    if (auto* parent = getParentComponent())
        key.add (parent->findColour (10021, true));
    const bool restyled = pictureChanged (key);
    // Any change of size, colour or value starts the count again. With an image 100 wide, 52
    // steady frames are still painted, 104 pixels of scrolling, before this reports nothing new.
    if (restyled || in != previousInput || out != previousOutput)
        steadyFrames = 0;
    // Each frame scrolls 2 pixels: the width over 2 frames clears the old lines.
    if (steadyFrames > image.getWidth() / 2 + 1)
        return false;
    ++steadyFrames;
    return true;
}

void EnvFollModUI::HistGraph::paint (juce::Graphics& g)
{
    updateColours();
    // What the audio thread last published, never its live fields.
    const auto shown = follower.getDisplayedValues();
    const float out = unitOrZero (shown.phase), in = unitOrZero (shown.previousInput);

    const int W = image.getWidth(), H = image.getHeight();
    // Each paint moves the picture 2 pixels left, so the last line's end at W - 1 comes to W - 3,
    // where the new line starts and joins it.
    image.moveImageSection (0, 0, 2, 0, W - 2, H);
    // Three columns are cleared though the scroll is two, because the new line also covers the
    // column at W - 3.
    const int fresh = juce::jmin (3, W);
    image.clear ({ W - fresh, 0, fresh, H }, findColour (10034));
    {
        juce::Graphics ig (image);
        ig.setColour (findColour (10020).withAlpha (0.6f));
        ig.drawLine ((float) W - 3.0f, yOf (previousInput), (float) W - 1.0f, yOf (in), 1.0f);
        ig.setColour (findColour (10005));
        ig.drawLine ((float) W - 3.0f, yOf (previousOutput), (float) W - 1.0f, yOf (out), 1.6f);
    }
    // Stored only after drawing: they are the start of the next line and what hasNewContent
    // compares with.
    previousInput = in;
    previousOutput = out;
    g.drawImage (image, getLocalBounds().toFloat());
    paintGraphBackground (g, *this);
}

//==============================================================================
EnvFollModUI::RangeTrigger::RangeTrigger (EnvFollMod& followerToEdit)
    : juce::Slider (juce::Slider::TwoValueVertical, juce::Slider::NoTextBox), follower (followerToEdit)
{
    setRange (-60.0, 0.0);
    setMinAndMaxValues (follower.getWindowBottom(), follower.getWindowTop(), juce::sendNotificationAsync);
    // Repaints 20 times a second, since the input level behind the handles moves without any
    // slider event.
    startTimer (50);
}

EnvFollModUI::RangeTrigger::~RangeTrigger()
{
    stopTimer();
}

void EnvFollModUI::RangeTrigger::applyRange (float low, float high)
{
    if (! std::isfinite (low) || ! std::isfinite (high))
        return;
    // Both ends are held to -60..0 and the top is never below the bottom. Low -20 with high -30
    // becomes -20 and -20, which then opens to -20 and -19.
    float lo = juce::jlimit (-60.0f, 0.0f, low);
    float hi = juce::jmax (juce::jlimit (-60.0f, 0.0f, high), lo);
    if (lo == hi)
    {
        // At the limits the window opens inwards: 0 and 0 becomes -1 and 0, while -60 and -60
        // becomes -60 and -59.
        if (lo >= 0.0f)
            lo = -1.0f;
        else if (lo <= -60.0f)
            hi = -59.0f;
        else
            hi = lo + 1.0f;
    }
    follower.setWindow (lo, hi);
    repaint();
}

void EnvFollModUI::RangeTrigger::valueChanged()
{
    // Only the user's drag moves the window.
    if (isMouseButtonDown())
        applyRange ((float) getMinValue(), (float) getMaxValue());
}

void EnvFollModUI::RangeTrigger::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (10034, true));
    const float level = follower.getDisplayedValues().inputLevel;
    // The bar grows from the bottom: a level of -30 dB fills the lower half.
    const float d = levelToUnit (level);
    g.setColour (findColour (10020, true).withAlpha (0.66f));
    g.fillRect (0.0f, (1.0f - d) * h, w, d * h);
    g.setColour (findColour (10006, true));
    for (const double value : { getMinValue(), getMaxValue() })
    {
        // Handle lines stay 2 pixels inside the edges: at a height of 100, 0 dB is drawn at y 2,
        // -30 at 50 and -60 at 98.
        const float y = (1.0f - (float) valueToProportionOfLength (value)) * (h - 4.0f) + 2.0f;
        g.drawLine (2.0f, y, w - 2.0f, y, 2.5f);
    }
    paintGraphBackground (g, *this);
}

//==============================================================================
EnvFollModUI::EnvFollModUI (EnvFollMod* followerToEdit)
    : AutoModUI (AutoMod::Ptr (followerToEdit)), follower (followerToEdit), history (*followerToEdit),
      rangeTrigger (*followerToEdit)
{
    // The order of these calls fixes the indices that resized and getKnob use: attack 0, release
    // 1, hold 2, the slopes 3 and 4, sync 5. The follower must not be null, as the initialisers
    // above already dereference it.
    ModUIKnobs::add (*this, knobs, follower->getAttackParam(), {},
                     "Attack Time\nHow quickly the envelope follower responds to increasing volume");
    ModUIKnobs::add (*this, knobs, follower->getReleaseParam(), {},
                     "Release Time\nHow quickly the envelope follower responds to decreasing volume");
    ModUIKnobs::add (*this, knobs, follower->getHoldParam(), {}, "Smooth\nAdditional smoothing for the envelope follower output");
    // The two slope knobs are 24 pixels square: too small for a knob's body
    // or for their "slope" caption, which would show as "sl...". They keep
    // the drag that sets the slope.
    ModUIKnobs::add (*this, knobs, follower->getAttackSlopeParam(), {}, {}).hideNameLabel();
    ModUIKnobs::add (*this, knobs, follower->getReleaseSlopeParam(), {}, {}).hideNameLabel();
    ModUIKnobs::add (*this, knobs, follower->getSyncParam(), {}, "Sync\nLock timing to host tempo", false);
    // Unlike addAndMakeVisible, this leaves the knob's visibility as it is.
    addChildComponent (knobs[5]);
    addAndMakeVisible (history);
    addAndMakeVisible (rangeTrigger);
}

EnvFollModUI::~EnvFollModUI() = default;

void EnvFollModUI::paint (juce::Graphics& g)
{
    updateColours();
    g.setColour (findColour (10006));
    g.setFont (juce::Font (10.0f, juce::Font::italic));
    // The caption is 5 pixels wider than the slider on each side and ends at y 20, just above the
    // slider's top at 22.
    g.drawText ("Range", juce::Rectangle<int> (rangeTrigger.getX() - 5, 0, rangeTrigger.getWidth() + 10, 20),
                juce::Justification::centred, true);
}

void EnvFollModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // The left part is fixed: the slider ends at 25, so the knobs start at x 35, 89 and 143,
    // whatever the width.
    rangeTrigger.setBounds (5, 22, 20, juce::jmax (0, h - 40));
    const int x = rangeTrigger.getRight() + 10;
    history.setBounds (x + 10, 0, juce::jmax (0, w - x - 10), h / 2);
    const int top = h / 2 + 4;
    knobs[0]->setBounds (x, top, 50, 50);
    knobs[1]->setBounds (knobs[0]->getRight() + 4, top, 50, 50);
    knobs[2]->setBounds (knobs[1]->getRight() + 4, top, 50, 50);
    // The 13 pixel offset centres a 24 pixel slope knob under its 50 pixel time knob.
    knobs[3]->setBounds (knobs[0]->getX() + 13, knobs[0]->getBottom() + 4, 24, 24);
    knobs[4]->setBounds (knobs[1]->getX() + 13, knobs[1]->getBottom() + 4, 24, 24);
    knobs[5]->setBounds (3 * w / 4, 3 * h / 4 - 20, 40, 40);
}
