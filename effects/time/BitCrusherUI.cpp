/*
 * Builds one knob per crusher parameter, in index order, so the bare numbers given to knobs and
 * getParam are the same parameter indices. Change messages from the crusher and its nested filter
 * are merged into one asynchronous update. That update copies the filter's current parameter names
 * and tooltips to the knobs in front of it, refreshes the noise button and lays the panel out
 * again. The raw processor pointer is used only after the weak processorRef has proved that the
 * processor still exists.
 */
#include "effects/time/BitCrusherUI.h"

#include "effects/time/BitCrusherProcessor.h"
#include "framework/WaveGenMod.h"
#include "ui/StyleSheet.h"

namespace
{
// A 15-pixel strip just left of a component, as tall as it.
juce::Rectangle<int> stripLeftOf (const juce::Component& c)
{
    return { c.getX() - 15, c.getY(), 15, c.getHeight() };
}

std::unique_ptr<juce::Drawable> noiseImage (juce::Colour fill)
{
    // Under a look-and-feel of another class the path stays empty, but the button still gets a
    // valid drawable.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    auto image = std::make_unique<juce::DrawablePath>();
    if (sheet != nullptr)
        image->setPath (sheet->noiseIcon.getPath());
    image->setFill (fill);
    return image;
}
} // namespace

BitCrusherUI::BitCrusherUI (BitCrusherProcessor* crusher)
    : processorRef (crusher),
      processor (crusher),
      goniometer (crusher->leftScope, crusher->rightScope),
      filterGraph (&crusher->filter)
{
    getProperties().set ("miniview", true);
    for (int i = 0; i < crusher->getNumParams(); ++i)
    {
        auto* knob = knobs.add (new QL_Slider (crusher->getParam (i)));
        knob->style = 7;
        addAndMakeVisible (knob);
    }

    addAndMakeVisible (filterGraph);
    filterGraph.getTopologyBox().setVisible (true);
    filterGraph.getTopologyBox().toFront (false);
    filterGraph.fadeOnHover = true;
    filterGraph.updateFromFilter();
    // The graph shows the nested filter but acts for the crusher and its fronting knobs.
    filterGraph.setProcessor (crusher, 9, 10);

    if (auto* wave = dynamic_cast<WaveGenMod*> (crusher->lfo.get()))
    {
        // The graph exists only when the LFO is a WaveGenMod, so later code has to test lfoGraph
        // for null.
        lfoGraph = std::make_unique<WaveGeneratorGraph> (wave->getGeneratorPointer());
        lfoGraph->setProcessor (crusher, 13, 14);
        addAndMakeVisible (*lfoGraph);
        lfoGraph->refreshIfWaveChanged();
    }
    goniometer.setProcessor (crusher, 3, 4);
    addAndMakeVisible (goniometer);

    const auto off = noiseImage (juce::Colour (0xFFFFA500).withSaturation (0.4f));
    const auto on = noiseImage (juce::Colour (0xFF90EE90));
    // DrawableButton keeps copies of its images, so the two local ones may go at the end of the
    // constructor. The fifth argument is the image for the switched-on state.
    noiseButton.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    noiseButton.setEdgeIndent (3);
    noiseButton.setClickingTogglesState (true);
    noiseButton.setWantsKeyboardFocus (false);
    noiseButton.addListener (this);
    addAndMakeVisible (noiseButton);

    const std::pair<int, const char*> captions[] = { { 4, "Rate Redux" }, { 9, "Freq" }, { 10, "Res" }, { 11, "Gain" },
                                                     { 13, "Freq" }, { 14, "%" }, { 15, "Skew" }, { 16, "Phase" } };
    // These are starting captions. Those of knobs 9 to 11 are replaced in handleAsyncUpdate once
    // the filter reports another name.
    for (const auto& [index, caption] : captions)
        if (auto* knob = knobs[index])
            knob->setSliderName (caption);

    crusher->addChangeListener (this);
    crusher->filter.addChangeListener (this);
    // Fetches the filter's names once without waiting for a first change message.
    triggerAsyncUpdate();
    // Stays last: setSize calls resized() at once, which needs the knobs and the LFO graph in
    // place.
    setSize (620, 300);
}

BitCrusherUI::~BitCrusherUI()
{
    if (processorRef != nullptr)
    {
        processor->filter.removeChangeListener (this);
        processor->removeChangeListener (this);
    }
    noiseButton.removeListener (this);
    // Cancelled after the listeners are gone, so no late change message can queue another update.
    cancelPendingUpdate();
}

void BitCrusherUI::buttonClicked (juce::Button* button)
{
    if (button == &noiseButton && processorRef != nullptr)
        processor->noiseMode.setPlainValue (noiseButton.getToggleState() ? 1.0f : 0.0f);
}

void BitCrusherUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void BitCrusherUI::handleAsyncUpdate()
{
    if (processorRef == nullptr)
        return;
    auto& filter = processor->filter;
    // Crusher parameters 9 to 12 stand for filter parameters 2 to 5, while getParameterInfo counts
    // from 0: k = 2 pairs knob 11 with filter parameter 4 and info 2.
    for (int k = 0; k < 4; ++k)
    {
        auto* param = processor->getParam (9 + k);
        auto* source = filter.getExistingParam (2 + k);
        auto* knob = knobs[9 + k];
        if (param == nullptr || source == nullptr || knob == nullptr)
            continue;
        param->setName (source->getDisplayName(), false);
        // The knob's own name records the label last applied, so an unchanged name costs no
        // relabelling.
        if (knob->getName() != source->getDisplayName())
        {
            knob->setName (source->getDisplayName());
            knob->setSliderName (source->getDisplayName());
        }
        const auto tip = filter.getFilter().getParameterInfo (k).tooltip;
        if (tip.isNotEmpty())
            knob->setTooltip (tip);
    }
    // Without dontSendNotification this would come back through buttonClicked and write the
    // parameter again.
    noiseButton.setToggleState (processor->noiseMode.getPlainValue() != 0.0f, juce::dontSendNotification);
    // Parameter 11 may have been switched on or off with the filter type, which decides the
    // arrangement of knobs 9 to 11.
    resized();
}

void BitCrusherUI::paint (juce::Graphics& g)
{
    updateColours();
    // The bar fills the row above the filter graph up to 2 pixels before the button. At 620 x 300
    // the graph is 161 wide and the button 40, which leaves 119.
    const int barWidth = filterGraph.getWidth() - noiseButton.getWidth() - 2;
    if (getWidth() < 100 || getHeight() < 100 || barWidth < 60)
        return;
    const juce::Rectangle<int> bar (filterGraph.getX(), noiseButton.getY(), barWidth, noiseButton.getHeight());
    g.setColour (findColour (10001));
    g.fillRect (bar);
    g.setColour (findColour (10006));
    g.drawText ("Noise Mode", bar, juce::Justification::centred, true);
}

void BitCrusherUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // The other children keep their old bounds, so the goniometer has to come to the front to
    // cover them.
    if (W < 620 || H < 300)
    {
        goniometer.setBounds (getLocalBounds());
        goniometer.toFront (false);
        return;
    }

    const int a = H - 15;
    goniometer.setBounds (15, 0, a, a);
    knobs[4]->setBounds (stripLeftOf (goniometer));
    knobs[3]->setBounds (goniometer.getX(), goniometer.getBottom(), goniometer.getWidth(), 15);

    const int e = H / 3;
    knobs[2]->setBounds (goniometer.getRight() + 10, H / 12, e, e);
    knobs[6]->setBounds (goniometer.getRight() + 10, H / 12 + H / 2, e, e);

    const int g = knobs[2]->getRight() + 25;
    noiseButton.setBounds (W - 64, 0, 40, 25);
    filterGraph.setBounds (g, 27, W - g - 24, H / 2 + 10);

    const auto& graph = filterGraph;
    // With parameter 11 enabled it takes the strip beside the graph, and 9 and 10 share the row
    // below. Otherwise 10 moves to the strip and 9 gets the whole row.
    if (processorRef != nullptr && processor->getParam (11) != nullptr && processor->getParam (11)->isEnabled())
    {
        knobs[11]->setVisible (true);
        knobs[11]->setBounds (stripLeftOf (graph));
        knobs[9]->setBounds (graph.getX(), graph.getBottom(), graph.getWidth() / 2, 15);
        knobs[10]->setBounds (graph.getX() + graph.getWidth() / 2, graph.getBottom(), graph.getWidth() / 2, 15);
    }
    else
    {
        knobs[10]->setBounds (stripLeftOf (graph));
        knobs[9]->setBounds (graph.getX(), graph.getBottom(), graph.getWidth(), 15);
        knobs[11]->setVisible (false);
    }

    if (lfoGraph != nullptr)
    {
        // Leaves 4 pixels above the LFO graph and 15 below it for its knobs. At height 300 knob 9
        // ends at 202, so the graph runs from 206 to 285.
        const int top = knobs[9]->getBottom() + 4;
        lfoGraph->setBounds (g, top, W - g - 24, H - knobs[9]->getBottom() - 19);
        knobs[14]->setBounds (stripLeftOf (*lfoGraph));
        const int x = lfoGraph->getX(), w = lfoGraph->getWidth(), y = lfoGraph->getBottom();
        knobs[13]->setBounds (x, y, w / 3, 15);
        knobs[15]->setBounds (x + w / 3, y, w / 3, 15);
        knobs[16]->setBounds (x + 2 * w / 3, y, w / 3, 15);
    }
    knobs[1]->setBounds (W - 20, 0, 20, H - 15);
}
