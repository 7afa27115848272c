/*
 * Draws the pattern and edits it with the mouse, writing straight into the ChanceSequence, which
 * it does not own and which may be null. A 100 ms timer repaints it, which moves the play-head
 * line and shows a newly fired step without any message from the audio side. The painted bars and
 * the mouse use the same scaling from a 0 to 1 position to a step index.
 */
#include "effects/time/ChanceSequenceUI.h"

#include "services/MySharedData.h"
#include "ui/GraphBackground.h"

#include <cmath>

namespace
{
bool lightTheme()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (10021).getBrightness() >= 0.5f;
}
} // namespace

ChanceSequenceUI::ChanceSequenceUI (ChanceSequence* sequenceToEdit)
    : sequence (sequenceToEdit)
{
    setOpaque (true);
    startTimer (100);
}

ChanceSequenceUI::~ChanceSequenceUI()
{
    stopTimer();
}

juce::Rectangle<float> ChanceSequenceUI::barBounds (int step) const
{
    const float width = (float) getWidth(), height = (float) getHeight();
    const int n = sequence != nullptr ? sequence->steps.size() : 0;
    // The limit of 0.99 keeps the index below n: with 16 steps the largest result is 15.84, cut to
    // 15.
    const int index = (int) ((float) n * juce::jlimit (0.0f, 0.99f, (float) step * 0.0625f));
    const float v = sequence != nullptr ? sequence->chanceOf (index) : 0.0f;
    const float w = (width - 8.0f) * 0.0625f;
    // Chance 0 puts the top 3 pixels above the bottom and still leaves a bar 1 pixel high. Chance
    // 1 gives m = 0 and a bar of height - 2.
    const float m = juce::jmin ((1.0f - v) * height, height - 3.0f);
    const float h = juce::jmax (height - 2.0f - m, 1.0f);
    return { w * (float) step + 5.0f, m + 1.0f, w - 2.0f, h };
}

int ChanceSequenceUI::playHeadX() const
{
    const auto& playHead = sharedData->playHead;
    const auto position = playHead.getPosition();
    const double p = position.hasValue() ? position->getPpqPosition().orFallback (0.0) : 0.0;
    const int d = juce::jmax (1, playHead.getNumerator());
    // Takes a bar as d quarter notes counted from position 0: at 6 quarters with d = 4 the line
    // stands at 0.5, mid-width. fmod keeps the sign, so a position before 0, say -1, gives -0.25
    // and is wrapped to 0.75.
    double bar = std::fmod (p / d, 1.0);
    if (bar < 0.0)
        bar += 1.0;
    return (int) (bar * getWidth());
}

void ChanceSequenceUI::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    if (width < 80)
        return;
    updateColours();

    const bool light = lightTheme();
    const auto base = findColour (10020);
    const auto a = base.withBrightness (light ? 0.45f : 0.17f);
    const auto b = base.withBrightness (light ? 0.3f : 0.07f);
    juce::ColourGradient bands (a, 0.0f, 0.0f, b, (float) width, 0.0f, false);
    // The pairs of nearly equal stops make hard edges: each quarter of the width fades from a to
    // b, then jumps back to a.
    for (const auto& [at, colour] : { std::pair { 0.25, b }, { 0.2501, a }, { 0.5, b }, { 0.501, a }, { 0.75, b }, { 0.7501, a } })
        bands.addColour (at, colour);
    g.setGradientFill (bands);
    g.fillAll();

    for (int i = 0; i < ChanceSequence::numSteps; ++i)
    {
        const auto bar = barBounds (i);
        const bool lit = sequence != nullptr && sequence->currentStep == i;
        const auto c = lit ? findColour (10005) : a.withBrightness (light ? 0.3f : 0.6f);
        // The gradient spans the component's height, not the bar's, so a short bar shows only the
        // darker lower end.
        g.setGradientFill (juce::ColourGradient (c.withMultipliedBrightness (0.85f), 0.0f, 0.0f,
                                                 c.withMultipliedBrightness (0.33f), 0.0f, (float) height, false));
        g.fillRect (bar);
        g.setGradientFill (juce::ColourGradient (c.withMultipliedBrightness (1.05f), 0.0f, 0.0f,
                                                 c.withMultipliedBrightness (0.75f), 0.0f, (float) height, false));
        g.drawRect (bar, 1.0f);
    }

    g.setColour (findColour (10005));
    const float x = (float) playHeadX();
    g.drawLine (x, 2.0f, x, (float) height - 2.0f);

    paintGraphBackground (g, *this);
}

void ChanceSequenceUI::mouseDown (const juce::MouseEvent& e)
{
    // No repaint here; the timer shows the change within about 100 ms.
    setStepFromMouse (e);
}

void ChanceSequenceUI::mouseDrag (const juce::MouseEvent& e)
{
    setStepFromMouse (e);
    repaint();
}

void ChanceSequenceUI::setStepFromMouse (const juce::MouseEvent& e)
{
    const float px = e.position.x, py = e.position.y;
    const float width = (float) getWidth(), height = (float) getHeight();
    // Positions beyond the left or right edge are ignored, while those above or below are clamped
    // to chance 1 or 0. In a 320 x 100 component a click at (100, 25) sets step 5 to 0.75.
    if (sequence == nullptr || px < 0.0f || px > width || width <= 0.0f || height <= 0.0f)
        return;
    const int n = sequence->steps.size();
    const int index = (int) ((float) n * juce::jlimit (0.0f, 0.99f, px / width));
    // Only existing steps: the audio thread reads the array while this runs.
    if (index >= 0 && index < n)
        sequence->steps.set (index, juce::jlimit (0.0f, 1.0f, 1.0f - py / height));
}
