/*
 * Builds one knob per processor parameter, in parameter-list order, so a knob's index is its
 * parameter's index throughout. The layout runs left to right, each column starting 4 pixels after
 * the previous one's right edge, and painting takes the header positions from the bounds that
 * layout set. Reordering the processor's parameters means changing the indices here too.
 */
#include "effects/time/OverdriveUI.h"

#include "effects/time/OverdriveProcessor.h"
#include "ui/PanelHeader.h"

namespace
{
constexpr int meterWidth = 35;

// The 10-pixel strip just above a section, as wide as it.
juce::Rectangle<float> headerAbove (juce::Rectangle<int> section)
{
    return section.withY (section.getY() - 10).withHeight (10).toFloat();
}
} // namespace

// The processor must not be null: the initialisers already reach into its equaliser, nodes and
// compressor.
OverdriveUI::OverdriveUI (OverdriveProcessor* processor)
    : scope (processor),
      spectrum (&processor->equaliser.analyser),
      driveMeter (&processor->inNode, "Drive"),
      postMeter (&processor->outNode, "Post"),
      transferCurve (processor->compressor.createTransferCurve())
{
    // Parameters 2 and 16 are the input and output node volumes. Their knobs are created below as
    // well, but the layout gives them no bounds.
    driveMeter.setParameter (processor->getParam (2), false);
    postMeter.setParameter (processor->getParam (16), false);
    for (auto* c : std::initializer_list<juce::Component*> { &driveMeter, &postMeter, &scope, &spectrum, transferCurve.get() })
        addAndMakeVisible (c);

    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        auto* knob = knobs.add (new QL_Slider (processor->getParam (i)));
        addAndMakeVisible (knob);
    }
    // Mix and the distortion amounts stay round knobs whatever their shape.
    for (int i : { 1, 3, 4, 5, 6, 7 })
        knobs[i]->forceRotary = true;
    // Shorter captions for threshold (12), attack (14) and release (15).
    knobs[12]->setSliderName ("Level");
    knobs[14]->setSliderName ("A");
    knobs[15]->setSliderName ("R");
    // Must come last: setting the size runs the layout, which needs the knobs to exist.
    setSize (600, 210);
}

OverdriveUI::~OverdriveUI() = default;

void OverdriveUI::paint (juce::Graphics& g)
{
    updateColours();
    drawPanelHeader (g, *this, "Distortion", headerAbove (scopeArea), false);
    drawPanelHeader (g, *this, "Equalizer", headerAbove (spectrum.getBounds()), false);
    drawPanelHeader (g, *this, "Compressor", headerAbove (transferCurve->getBounds()), false);
}

void OverdriveUI::resized()
{
    const int w = getWidth(), h = getHeight();
    driveMeter.setBounds (0, 0, meterWidth, h);
    const int b = driveMeter.getRight() + 4;

    // The top 12 pixels leave room for the 10-pixel header strip.
    scopeArea = { b, 12, (int) (0.4 * w), (int) (0.6 * h) };
    scope.setBounds (scopeArea);
    // The row is 5.2 knob widths long: Fatten, a gap of 0.2, then the four distortion amounts. At
    // a width of 600 a knob is about 46 pixels wide and the second starts 55 pixels in.
    const double l = 0.4 * w / 5.2;
    const int rowTop = scopeArea.getBottom() + 4;
    const double offsets[] = { 0.0, 1.2, 2.2, 3.2, 4.2 };
    for (int k = 0; k < 5; ++k)
        knobs[3 + k]->setBounds (b + (int) (offsets[k] * l), rowTop, (int) l, h - rowTop);

    const int v = scopeArea.getRight() + 4;
    spectrum.setBounds (v, 12, (int) (0.15 * w), (int) (0.6 * h));
    const int bandWidth = spectrum.getWidth() / 4;
    const int bandTop = spectrum.getBottom() + 4;
    for (int k = 0; k < 4; ++k)
        knobs[8 + k]->setBounds (v + k * bandWidth, bandTop, bandWidth, h - 4 - bandTop);

    const int K = spectrum.getRight() + 4;
    // Takes what is left after reserving the post meter and its gap, so that meter ends exactly at
    // the right edge.
    transferCurve->setBounds (K, 12, w - K - meterWidth - 4, (int) (0.6 * h));
    const int curveWidth = transferCurve->getWidth() / 4;
    const int curveTop = transferCurve->getBottom() + 4;
    for (int k = 0; k < 4; ++k)
        knobs[12 + k]->setBounds (K + k * curveWidth, curveTop, curveWidth, h - curveTop);

    const int X = transferCurve->getRight() + 4;
    // The meter stops level with the top of the knob rows, leaving the corner below it for the mix
    // knob.
    postMeter.setBounds (X, 0, meterWidth, transferCurve->getBottom() + 4);
    knobs[1]->setBounds (X, postMeter.getBottom() + 4, meterWidth, h - 4 - postMeter.getBottom() - 4);
}
