/*
 * Draws a login button as a tinted background with a caption on the left and an image on the
 * right. The background is a free function that takes any component and its button state, so other
 * components can share the look; paint() calls it first and then draws on top.
 */
#include "browser/LoginImageButton.h"

LoginImageButton::LoginImageButton (const juce::String& text) : juce::ImageButton (text), caption (text)
{
}

void LoginImageButton::setMark (const juce::Image& image)
{
    // The first argument resizes the button to the image at once, so bounds must be set after this
    // call.
    setImages (true, true, true, image, 0.6f, {}, {}, 1.0f, {}, {}, 1.0f, {});
}

void LoginImageButton::paint (juce::Graphics& g)
{
    drawLoginButtonBackground (g, *this, isOver(), isDown(), getToggleState());

    const float x = 5.0f, y = 5.0f;
    const float w = (float) juce::jmax (getWidth() - 10, 0);
    const float h = (float) juce::jmax (getHeight() - 10, 0);
    // Leaves a column for the image slightly wider than the button's inner height: at 200 x 40, w
    // is 190 and h is 30, so the text gets 150 and the image 38.
    const float textWidth = juce::jmin (w, w - h - 10.0f);

    g.setColour (findColour (10006, true).withAlpha (0.66f));
    g.setFont (14.0f);
    g.drawText (caption, juce::Rectangle<float> (x + 15.0f, y, juce::jmax (0.0f, textWidth), h).toNearestInt(),
                juce::Justification::centredLeft, true);

    if (const auto image = getNormalImage(); image.isValid())
    {
        const juce::Rectangle<float> area (x + textWidth + 1.0f, y + 1.0f, juce::jmax (w - textWidth - 2.0f, 0.0f),
                                           juce::jmax (h - 2.0f, 0.0f));
        g.setOpacity (1.0f);
        g.drawImageWithin (image, juce::roundToInt (area.getX()), juce::roundToInt (area.getY()),
                           juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight()),
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
}

void drawLoginButtonBackground (juce::Graphics& g, juce::Component& component, bool over, bool down, bool toggled)
{
    const int w = component.getWidth(), h = component.getHeight();
    // Below this size nothing is drawn; from 10 pixels up the corner radius h / 3 - 2 is at least
    // 1.
    if (w < 10 || h < 10)
        return;

    auto base = toggled ? component.findColour (juce::TextButton::buttonOnColourId)
                        : component.findColour (juce::TextButton::buttonColourId);
    if (! toggled)
        base = base.withSaturation (juce::jlimit (0.0f, 0.33f, base.getSaturation()));
    // Only the property's presence counts, not its value. It comes after the saturation cap, so
    // the full "on" colour is kept.
    if (component.getProperties().contains ("alwaysOn"))
        base = component.findColour (juce::TextButton::buttonOnColourId);
    if (over || down)
        base = base.brighter (0.2f);
    if (! component.isEnabled())
        base = base.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.25f);
    // Shifts the tint slightly with the position in the parent: x + y = 300 turns the hue by 0.02.
    base = base.withRotatedHue ((float) (component.getX() + component.getY()) / 15000.0f);
    base = base.withAlpha (juce::jmin (0.45f, base.getFloatAlpha()));

    // Fades downwards over the height or half the width, whichever is larger: at 200 x 40 the
    // bottom edge still has 60% of the top's alpha.
    g.setGradientFill (juce::ColourGradient (base, (float) w / 2.0f, 0.0f, base.withAlpha (0.0f), (float) w / 2.0f,
                                             (float) juce::jmax (h, w / 2), false));
    if ((bool) component.getProperties().getWithDefault ("square", false))
        g.fillRect (1, 1, juce::jmax (w - 2, 0), juce::jmax (h - 2, 0));
    else
        g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), (float) (h / 3 - 2));
}
