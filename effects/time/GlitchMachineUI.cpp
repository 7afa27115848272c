/*
 * Builds the panel of the glitch effect and keeps its filter section in step with the filter.
 * Knobs are made in parameter order and addressed by index throughout, so captions, layout and
 * headers all depend on the order in which the processor adds its parameters. A change in the
 * filter arrives through changeListenerCallback(), which defers the work to handleAsyncUpdate()
 * for renaming and redrawing.
 */
#include "effects/time/GlitchMachineUI.h"

#include "effects/time/GlitchProcessor.h"
#include "ui/PanelHeader.h"

namespace
{
// The filter's parameters start at index 11, so its "Mix" is 12 and these four are 13 to 16.
constexpr int firstFilterKnob = 13; // "Freq", "Res", "Drive", "Slope" of the filter

juce::Font captionFont()
{
    return juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f);
}
} // namespace

GlitchMachineUI::GlitchMachineUI (GlitchProcessor* glitch)
    : processor (glitch),
      viewer (glitch),
      chanceEditor (&glitch->sequence),
      thruMeter (&glitch->thru, "Thru"),
      glitchMeter (&glitch->wet, "Glitches"),
      filterGraph (&glitch->filter),
      envelopeEditor (glitch->envelope)
{
    setFocusContainerType (FocusContainerType::focusContainer);
    addAndMakeVisible (viewer);
    addAndMakeVisible (chanceEditor);
    chanceEditor.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    if (auto* dry = glitch->getParam (1))
    {
        dry->setName ("Thru", false);
        thruMeter.setParameter (dry, true);
    }
    if (auto* wetGain = glitch->getParam (2))
    {
        wetGain->setName ("Wet", false);
        glitchMeter.setParameter (wetGain, true);
    }
    addAndMakeVisible (thruMeter);
    addAndMakeVisible (glitchMeter);
    addAndMakeVisible (filterGraph);
    filterGraph.getTopologyBox().setVisible (true);
    filterGraph.getTopologyBox().toFront (false);
    filterGraph.fadeOnHover = true;
    filterGraph.updateFromFilter();
    glitch->filter.addChangeListener (this);

    for (int i = 0; i < glitch->getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (glitch->getParam (i))));
    const std::pair<int, const char*> captions[] = { { 1, "Thru" }, { 2, "Wet" }, { 7, "Reverse" }, { 8, "Chance" },
                                                     { 9, "Amount" }, { 10, "Ramp" }, { 12, "Mix" }, { 13, "Freq" },
                                                     { 14, "Res" }, { 15, "Drive" }, { 16, "Slope" } };
    // An index past the end yields a null pointer from the array, so a shorter parameter list just
    // leaves captions out.
    for (const auto& [index, caption] : captions)
        if (auto* knob = knobs[index])
            knob->setSliderName (caption);
    // Covers the knobs that resized() places; 11 is left out because it gets no place there.
    for (int i = 3; i <= 16; ++i)
        if (auto* knob = knobs[i]; knob != nullptr && i != 11)
        {
            knob->forceRotary = true;
            knob->captionFromParameter = i >= firstFilterKnob;
        }

    addAndMakeVisible (envelopeEditor);
    setSize (720, 300);
}

GlitchMachineUI::~GlitchMachineUI()
{
    // Listening ends before the pending update is cancelled, so no late change can queue another
    // one. The processor must still exist here.
    processor->filter.removeChangeListener (this);
    cancelPendingUpdate();
}

void GlitchMachineUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Several changes in a row merge into one update on the message thread.
    triggerAsyncUpdate();
}

void GlitchMachineUI::handleAsyncUpdate()
{
    auto& filter = processor->filter.getFilter();
    // The same four knobs serve each filter type, so their parameters take the names of the type
    // now set before the knobs are refreshed.
    for (int i = 0; i < 4; ++i)
        if (auto* param = processor->getParam (firstFilterKnob + i))
            param->setName (filter.getParameterInfo (i).name, false);
    for (int i = 11; i <= 17; ++i)
        if (auto* knob = knobs[i])
            knob->refreshFromParameter();
    filterGraph.drawGraph();
}

void GlitchMachineUI::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // Below this size the widths worked out further down could turn negative.
    if (W < 50.0f || H < 50.0f)
        return;

    const int h0 = (int) (H * 0.67f);
    thruMeter.setBounds (0, 0, 40, h0);
    glitchMeter.setBounds ((int) W - 40, 0, 40, h0);

    // At 720 by 300, e is 44 and f is 421.3: the middle column takes two thirds of the width
    // between the meters.
    const float e = (float) thruMeter.getWidth() + 4.0f;
    const float f = (W - 2.0f * e) * 2.0f / 3.0f;
    viewer.setBounds ((int) e, 0, (int) f, (int) (H * 0.25f));
    chanceEditor.setBounds ((int) e, viewer.getBottom() + 4, (int) f, (int) (H * 0.5f));

    auto place = [this] (int knob, float x, float y, float w, float h)
    {
        if (auto* k = knobs[knob])
            k->setBounds ((int) x, (int) y, (int) w, (int) h);
    };
    // The 12 extra pixels leave room for the group header, which paint() draws from 11 pixels
    // above the knobs.
    const float y = (float) chanceEditor.getBottom() + 4.0f + 12.0f;
    const float w = (f - 4.0f) / 8.0f;
    for (int k = 0; k < 4; ++k)
        place (3 + k, e + (float) k * w, y, w, H - y);
    const float x0 = e + 4.0f * w + 4.0f;
    place (8, x0, y, w, H - y);
    place (9, x0 + w, y, w, H - y);
    place (10, x0 + 2.0f * w, y, w, H - y);
    place (7, x0 + 3.0f * w, y, w, H - y);

    const float K = (float) chanceEditor.getRight() + 4.0f;
    // With the chance editor ending at 465, K is 469 and R is 720 - 469 - 44 = 207, which stops 4
    // pixels short of the right meter.
    const float R = W - K - 40.0f - 4.0f;
    envelopeEditor.setBounds ((int) K, 0, (int) R, viewer.getHeight());
    filterGraph.setBounds ((int) K, chanceEditor.getY(), (int) R, chanceEditor.getHeight());
    filterGraph.getTopologyBox().setVisible (true);
    filterGraph.getTopologyBox().toFront (false);
    filterGraph.updateFromFilter();

    const float fy = (float) filterGraph.getBottom() + 4.0f + 12.0f;
    // Five knobs with four gaps of 4 pixels: (207 - 16) / 5 = 38.2 each.
    const float v = (R - 16.0f) / 5.0f;
    place (12, K, fy, v, H - fy);
    for (int k = 1; k < 5; ++k)
        place (12 + k, K + (float) k * (v + 4.0f), fy, v, H - fy);
}

void GlitchMachineUI::paint (juce::Graphics& g)
{
    updateColours();
    auto header = [&] (int first, int last, const char* title)
    {
        auto* a = knobs[first];
        auto* b = knobs[last];
        // Before the first layout the knobs have no width, so there is nothing to span.
        if (a == nullptr || b == nullptr || a->getWidth() == 0)
            return;
        const juce::Rectangle<float> area ((float) a->getX(), (float) a->getY() - 11.0f,
                                           (float) (b->getRight() - a->getX()), 10.0f);
        drawPanelHeader (g, *this, title, area, false);
    };
    header (3, 6, "Grain");
    // Knob 7 is placed to the right of 8, 9 and 10, so it ends this group.
    header (8, 7, "Pitch Shift");
    header (12, 16, "Filter");
}

void GlitchMachineUI::paintOverChildren (juce::Graphics& g)
{
    g.setColour (findColour (10006).withAlpha (0.6f));
    g.setFont (captionFont());
    g.drawText ("Chance", chanceEditor.getBounds(), juce::Justification::centredTop, true);
    g.drawText ("ADSR", envelopeEditor.getBounds(), juce::Justification::centredTop, true);
}
