/*
 * Turns three slider positions into the seed of the look and feel's colour scheme, live while they
 * move. Slider changes and drags both lead to applyColour, which stores the colour, hands it to
 * the style sheet and then has the window re-read its colours. A timer polls the keyboard focus
 * ten times a second and deletes the panel once the focus is gone, so nobody may hold a plain
 * pointer to it for longer.
 */
#include "ui/ColorShifter.h"

#include "ui/StyleSheet.h"

ColorShifter::ColorShifter (juce::Colour seed)
{
    struct Setup
    {
        juce::Slider& slider;
        double minimum, maximum, value;
    };
    const Setup setups[] = {
        { hueSlider, 0.0, 1.0, (double) seed.getHue() },
        { saturationSlider, 0.1, 0.66, (double) seed.getSaturation() },
        { brightnessSlider, 0.05, 0.95, (double) seed.getBrightness() },
    };
    for (const auto& setup : setups)
    {
        setup.slider.setSliderStyle (juce::Slider::LinearHorizontal);
        setup.slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        setup.slider.setRange (setup.minimum, setup.maximum);
        // The seed is clamped to the slider's range: a grey seed with saturation 0 starts at 0.1.
        // No notification goes out and the listener is added afterwards, so opening the panel does
        // not change the scheme.
        setup.slider.setValue (juce::jlimit (setup.minimum, setup.maximum, setup.value), juce::dontSendNotification);
        setup.slider.addListener (this);
        addAndMakeVisible (setup.slider);
    }

    // With nested events on, drags and releases on the sliders also reach mouseDrag and mouseUp
    // here, which keeps lastRelease right for presses on a child.
    addMouseListener (this, true);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    startTimer (100);
}

ColorShifter::~ColorShifter()
{
    removeMouseListener (this);
}

void ColorShifter::applyColour()
{
    colour = juce::Colour ((float) hueSlider.getValue(), (float) saturationSlider.getValue(),
                           (float) brightnessSlider.getValue(), 1.0f);
    repaint();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        sheet->setSeedColour (colour);

    // Sent only after the sheet has its new seed, since components look their colours up again in
    // answer to it.
    if (auto* top = getTopLevelComponent())
        top->sendLookAndFeelChange();
}

void ColorShifter::sliderValueChanged (juce::Slider*)
{
    applyColour();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)
{
    applyColour();
}

// The border brightens under the mouse.
void ColorShifter::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ColorShifter::mouseExit (const juce::MouseEvent&)  { repaint(); }

void ColorShifter::mouseUp (const juce::MouseEvent&)
{
    lastRelease = juce::Time::getMillisecondCounter();
}

void ColorShifter::timerCallback()
{
    // Focus on a slider counts as the panel's own, and a held button keeps the panel open whatever
    // the focus does.
    if (hasKeyboardFocus (true) || isMouseButtonDown (true))
        return;
    // Some window managers take the window's focus for as long as the
    // pointer is held (a grab) and give it back just after the release: a
    // focus that is nowhere right after a press on the panel has not left it.
    if (juce::Component::getCurrentlyFocusedComponent() == nullptr
        && juce::Time::getMillisecondCounter() - lastRelease < 300)
        return;

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // Must stay the last statement: no member may be touched after it.
    delete this;
}

void ColorShifter::resized()
{
    // Three equal rows, each slider starting at its row's middle, which leaves room above for the
    // label. A height of 98 gives rows of 30 and sliders at y 19, 49 and 79.
    const float row = (float) (getHeight() - 8) / 3.0f;
    const int width = getWidth() - 20;
    hueSlider.setBounds (10, (int) (row * 0.5f + 4.0f), width, 15);
    saturationSlider.setBounds (10, (int) (row * 1.5f + 4.0f), width, 15);
    brightnessSlider.setBounds (10, (int) (row * 2.5f + 4.0f), width, 15);
}

void ColorShifter::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10001));

    // The hue scale under the colour slider.
    const juce::Colour red (0xffff0000);
    const auto hueArea = hueSlider.getBounds();
    // Both ends are red because the hue circle closes; the stops at 0.1 to 0.9 supply the hues
    // that a plain blend from red to red would lack.
    juce::ColourGradient hues (red, 0.0f, 0.0f, red, (float) getWidth(), 0.0f, false);
    for (int step = 1; step <= 9; ++step)
        hues.addColour (step / 10.0, red.withRotatedHue ((float) step / 10.0f));
    g.setGradientFill (hues);
    g.fillRect (hueArea.getX(), hueArea.getBottom(), hueArea.getWidth(), 4);

    g.setColour (findColour (10006));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    const std::pair<juce::Slider*, const char*> labels[] = {
        { &saturationSlider, "Saturation" }, { &brightnessSlider, "Brightness" }, { &hueSlider, "Color" }
    };
    for (const auto& [slider, text] : labels)
        g.drawText (text, slider->getX(), slider->getY() - 14, slider->getWidth(), 12, juce::Justification::centred, true);

    if (getWidth() < 8 || getHeight() < 8)
        return;

    auto top = findColour (10020).withMultipliedBrightness (0.5f);
    // The hue drifts with the width: 300 pixels turn it by 0.02.
    auto bottom = findColour (10001).withRotatedHue ((float) getWidth() / 15000.0f);
    if (isMouseOver (true))
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }
    if (hasKeyboardFocus (true))
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }
    g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, (float) getHeight()));
    g.drawRect (getLocalBounds(), 2);
}
