/*
 * Wires the RingMod's panel to its processor and lays it out. A click on a section switch writes
 * that section's enable parameter, while change messages from the carrier, the wave menu and the
 * processor come in through one callback and are copied back to the switches and knobs. Both
 * directions use the table from sections(), which ties a button to its parameter and knob indices.
 * The processor may be deleted first, so the handlers check the weak owner reference before they
 * touch it.
 */
#include "effects/time/RingModUI.h"

#include "effects/time/RingModProcessor.h"

RingModUI::RingModUI (RingModProcessor& ringMod)
    : owner (&ringMod),
      processor (ringMod),
      waveGraph (ringMod.carrier.getGenerator()),
      scope (&ringMod),
      xyPad (&ringMod)
{
    getProperties().set ("miniview", true);
    addAndMakeVisible (waveGraph);
    waveGraph.valueQueue = ringMod.carrier.getDisplayQueue();
    // Like the pad: carrier rate across, mix up.
    waveGraph.setProcessor (&ringMod, 2, 1);
    addAndMakeVisible (scope);
    addAndMakeVisible (xyPad);

    const struct { juce::TextButton& button; juce::Colour dark, bright; } looks[] = {
        { flangerButton, juce::Colour (0xff8b0000), juce::Colour (0xffff0000) },
        { chorusButton, juce::Colour (0xff006400), juce::Colour (0xff008000) },
        { stereoButton, juce::Colour (0xff00008b), juce::Colour (0xff0000ff) },
    };
    for (const auto& look : looks)
    {
        addAndMakeVisible (look.button);
        look.button.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        look.button.setClickingTogglesState (true);
        look.button.addListener (this);
        // Off and on share the dark background; only the text colour tells them apart.
        look.button.setColour (juce::TextButton::buttonColourId, look.dark);
        look.button.setColour (juce::TextButton::buttonOnColourId, look.dark);
        look.button.setColour (juce::TextButton::textColourOnId, look.bright.withLightness (0.75f));
    }

    // Each parameter gets a slider, even the switches at 0, 7, 11 and 15, so that a knob's index
    // is its parameter's index. Those four get no bounds in resized.
    for (int i = 0; i < ringMod.getNumParams(); ++i)
    {
        auto* slider = knobs.add (new QL_Slider (ringMod.getExistingParam (i)));
        slider->style = 7;
        addAndMakeVisible (slider);
        slider->updateNameLabel();
    }
    // The indices follow the order in which RingModProcessor's constructor adds its parameters: 8
    // is flangerMix, 12 chorusMix, 16 stereoMix. A parameter inserted there shifts these, the
    // table in sections() and the numbers in resized.
    const std::pair<int, const char*> captions[] = { { 8, "Mix" }, { 9, "Freq" }, { 10, "Feedback" },
                                                     { 12, "Mix" }, { 13, "Freq" }, { 14, "Depth" },
                                                     { 16, "Mix" }, { 17, "Width" }, { 18, "Min" }, { 19, "Max" } };
    for (const auto& [index, caption] : captions)
        knob (index).setSliderName (caption);
    knob (18).setVisible (false);
    knob (19).setVisible (false);

    ringMod.carrier.addChangeListener (this);
    waveGraph.getWaveMenu().addChangeListener (this);
    ringMod.addChangeListener (this);
    // A new editor is not on screen yet: it takes the switches' state at once
    // rather than showing every section off until the next change.
    syncWithProcessor();
    // This runs resized, which reaches for the knobs by index, so it has to follow the loop that
    // makes them.
    setSize (fullWidth, fullHeight);
}

RingModUI::~RingModUI()
{
    // The wave menu belongs to this panel's own graph and still exists here, whatever became of
    // the processor.
    waveGraph.getWaveMenu().removeChangeListener (this);
    if (owner != nullptr)
    {
        processor.carrier.removeChangeListener (this);
        processor.removeChangeListener (this);
    }
}

// The entries hold references, so setting enable through one changes the processor's own
// parameter.
std::array<RingModUI::Section, 3> RingModUI::sections()
{
    return { Section { flangerButton, processor.flangerEnable, { 8, 9, 10 } },
             Section { chorusButton, processor.chorusEnable, { 12, 13, 14 } },
             Section { stereoButton, processor.stereoEnable, { 16, 17, 18, 19 } } };
}

void RingModUI::setSectionKnobsEnabled (const Section& section, bool on)
{
    for (int index : section.knobIndices)
        knob (index).setEnabled (on);
}

void RingModUI::buttonClicked (juce::Button* button)
{
    if (owner == nullptr)
        return;
    const bool on = button->getToggleState();
    for (const auto& section : sections())
        if (&section.button == button)
        {
            section.enable.setPlainValue (on ? 1.0f : 0.0f);
            setSectionKnobsEnabled (section, on);
        }
}

void RingModUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (owner == nullptr)
        return;
    // The menu's choice goes to the generator before the refresh below, which compares the graph
    // with it.
    if (source == &waveGraph.getWaveMenu())
        processor.carrier.getGenerator()->waveType = waveGraph.getWaveMenu().getSelectedIndex();
    refreshFromProcessor();
}

void RingModUI::refreshFromProcessor()
{
    if (isActiveOnScreen())
        syncWithProcessor();
}

void RingModUI::syncWithProcessor()
{
    if (owner == nullptr)
        return;
    waveGraph.refreshIfWaveChanged();
    for (const auto& section : sections())
    {
        const bool on = section.enable.getPlainValue() != 0.0f;
        // With a notification this would call buttonClicked and write the value straight back to
        // the parameter.
        section.button.setToggleState (on, juce::dontSendNotification);
        setSectionKnobsEnabled (section, on);
    }
}

void RingModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // One short side is enough: 620 x 419 shows the scope alone. The other children keep their old
    // bounds, covered by the scope in front.
    if (w < fullWidth || h < fullHeight)
    {
        scope.setBounds (getLocalBounds());
        scope.toFront (false);
        return;
    }

    knob (1).setBounds (0, 0, 13, h - 13);
    xyPad.setBounds (13, 0, 2 * w / 3, h - 13);
    knob (2).setBounds (13, h - 13, xyPad.getWidth(), 13);

    const int right = xyPad.getRight() + 4;
    waveGraph.setBounds (right, 0, w - right, h / 4);
    waveGraph.setAlpha (0.66f);

    const int half = (int) ((w - xyPad.getRight() - 8) * 0.5);
    const int m = waveGraph.getBottom();
    knob (3).setBounds (right, m, half, 20);
    knob (4).setBounds (right + half, m, half, 20);
    knob (5).setBounds (right, m + 22, half, 20);
    knob (6).setBounds (right + half, m + 22, half, 20);

    // At 620 x 420, right is 430 and top 155, so the columns are 63 wide and the three rows 81
    // high, starting at 175. Stereo fills two of them, since knobs 18 and 19 are hidden.
    const int third = (w - right) / 3, top = knob (6).getBottom() + 8;
    const int rowTop = top + 20, row = (h - top - 20) / 3;
    int column = 0;
    for (const auto& section : sections())
    {
        const int x = right + column * third;
        section.button.setBounds (x, top, third, 20);
        int r = 0;
        for (int index : section.knobIndices)
            if (index != 18 && index != 19)
                knob (index).setBounds (x, rowTop + r++ * row, third, row);
        ++column;
    }

    scope.setBounds (0, 0, w, h);
    scope.toBack();
}
