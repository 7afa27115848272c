/*
 * Lays out the stutter panel and keeps a moving picture of the bar. A timer polls the record
 * position and adds the newly recorded columns to an off-screen image; paint stretches that image
 * and draws the write head, the grain and the grids over it from the processor's current values.
 * The mouse works in the other direction, turning the pointer position into normalised parameter
 * values. The panel and viewer keep references and pointers into the processor, so it must outlive
 * them.
 */
#include "effects/time/StutterUI.h"

#include "effects/time/StutterProcessor.h"
#include "ui/GraphBackground.h"

#include <cmath>

StutterUI::StutterUI (StutterProcessor& stutterProcessor)
    : processor (stutterProcessor),
      thruMeter (&stutterProcessor.thru, "Thru"),
      stutterMeter (&stutterProcessor.stutter, "Stutters"),
      viewer (stutterProcessor)
{
    thruMeter.setParameter (&processor.thru.volume, false);
    stutterMeter.setParameter (&processor.stutter.volume, false);

    // The buttons start unticked whatever the processor's flags are.
    for (auto* button : { &gateButton, &dynamicsButton })
        button->setClickingTogglesState (true);
    // The click has already flipped the toggle when this runs, so the state read here is the new
    // one. Ticking also puts the gate target back to 1; unticking leaves it alone.
    gateButton.onClick = [this]
    {
        processor.gateEnabled = gateButton.getToggleState();
        if (gateButton.getToggleState())
            processor.gateTarget = 1.0f;
    };
    dynamicsButton.onClick = [this] { processor.levelMatch = dynamicsButton.getToggleState(); };

    // The knobs follow the processor's parameter order and resized picks them by index, so
    // reordering the parameters changes which ones are laid out.
    for (int i = 0; i < processor.getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (processor.getExistingParam (i))));
    for (auto* child : std::initializer_list<juce::Component*> { &thruMeter, &stutterMeter, &viewer, &gateButton, &dynamicsButton })
        addAndMakeVisible (child);
    // Comes last because it triggers resized, which places the knobs and child components set up
    // above.
    setSize (700, 250);
}

StutterUI::~StutterUI() = default;

void StutterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    viewer.setBounds (4, 4, w - 8 - 60, h / 2 - 8);
    stutterMeter.setBounds (w - 60, 0, 30, h * 3 / 4);
    thruMeter.setBounds (w - 30, 0, 30, h * 3 / 4);
    const int y0 = h / 2 + 4;
    gateButton.setBounds (4, y0, 100, 25);
    dynamicsButton.setBounds (4, h / 2 + 4 + 30, 100, 25);
    // Grain Length, Window, Freq, Move, Position, Fade; the on switch, Mix
    // and the two levels (reached through the meters) are not shown.
    constexpr int knobCount = 6, knobSide = 80;
    // One row needs 150 + 6 * 80 = 630 pixels left of the meters, so a width of 690 or more, which
    // the initial 700 meets.
    if (150 + knobCount * knobSide <= w - 60)
    {
        for (int k = 2; k <= 7 && k < knobs.size(); ++k)
            knobs[k]->setBounds (150 + (k - 2) * knobSide, y0, knobSide, knobSide);
        return;
    }
    // Narrower than one row of them (a row of the effect rack): the knobs
    // share the room between the buttons and the meters in rows, so every
    // one shows whole.
    const int left = 110, room = juce::jmax (0, w - 64 - left);
    // At 400 by 250, room is 226, giving 3 columns of 75 pixels and 2 rows of 60. Index 6 is then
    // the fifth knob shown and lands in column 1, row 1.
    const int columns = juce::jlimit (1, knobCount, room / 70);
    const int rows = (knobCount + columns - 1) / columns;
    const int kw = room / columns, kh = juce::jmin (knobSide, (h - y0) / rows);
    for (int k = 2; k <= 7 && k < knobs.size(); ++k)
        knobs[k]->setBounds (left + ((k - 2) % columns) * kw, y0 + ((k - 2) / columns) * kh, kw, kh);
}

//==============================================================================
StutterUI::MeasureViewer::MeasureViewer (StutterProcessor& stutterProcessor)
    : processor (stutterProcessor),
      positionParam (&stutterProcessor.grainPosition),
      lengthParam (&stutterProcessor.grainLengthParam),
      onParam (&stutterProcessor.onSwitch)
{
    updateColours();
    waveImage = createUnbackedImage (juce::Image::RGB, 300, 50, false);
    waveImage.clear (waveImage.getBounds(), findColour (10034, true));
    processor.addChangeListener (this);
    startTimer (50);
}

StutterUI::MeasureViewer::~MeasureViewer()
{
    processor.removeChangeListener (this);
}

int StutterUI::MeasureViewer::getSamplesPerPixel() const
{
    // A bar shorter than the image is one sample per column, never zero.
    return juce::jmax (1, processor.getBarLength() / juce::jmax (1, waveImage.getWidth()));
}

// Averages the RMS of the first two channels: 0.4 and 0.2 give 0.3. A ring still flagged as
// cleared is silent, so it isn't scanned.
float StutterUI::MeasureViewer::levelOf (const juce::AudioBuffer<float>& ring, int from, int count) const
{
    if (count <= 0 || ring.hasBeenCleared())
        return 0.0f;
    float level = 0.5f * ring.getRMSLevel (0, from, count);
    if (ring.getNumChannels() > 1)
        level += 0.5f * ring.getRMSLevel (1, from, count);
    return level;
}

void StutterUI::MeasureViewer::timerCallback()
{
    drawNewRecording();
}

void StutterUI::MeasureViewer::drawNewRecording()
{
    const int head = processor.getRecordPosition();
    if (lastDrawnPos == head)
        return;

    // Held until the function returns, since the ring reference below points into it.
    const auto recording = processor.getRecording();
    const int length = processor.getBarLength();
    if (recording == nullptr || length <= 0)
        return;
    const auto& ring = recording->ring;

    const int spp = getSamplesPerPixel();
    // A head behind the last drawn position means the recording has wrapped. Only the rest of the
    // old bar is drawn now: with a length of 96000, 90000 drawn and the head at 3000, the target
    // is 96000, and the next tick starts from 0.
    const int target = lastDrawnPos <= head ? head : length;
    const int x0 = lastDrawnPos / spp, x1 = target / spp;
    if (x1 > x0)
    {
        juce::Graphics g (waveImage);
        const float imageHeight = (float) waveImage.getHeight();
        g.setColour (juce::Colours::black);
        g.fillRect (x0, 0, x1 - x0, waveImage.getHeight());

        const auto text = findColour (10006, true);
        auto shade = [&text] (float level) { return text.withMultipliedBrightness (level); };
        juce::Path profile;
        // Starting at the previous end point joins this stretch to the one already drawn.
        profile.startNewSubPath (lastPoint);
        juce::ColourGradient gradient (text, (float) x0, 0.0f, text, (float) x1, 0.0f, false);
        // Column x1 is included although it may be only partly recorded; a draw that continues
        // from here starts at that column and measures it again.
        for (int v = x0; v <= x1; ++v)
        {
            const int from = v * spp;
            // Shortens the last column to what the bar still holds. When the target is the bar's
            // end, x1 can start at or past it, and the next line then takes its level as 0.
            const int count = juce::jmin (spp, length - from);
            const float level = from < length ? levelOf (ring, from, count) : 0.0f;
            // Level grows downwards from the image's top edge, which paint places on the centre
            // line in both halves.
            lastPoint = { (float) v, level * imageHeight };
            profile.lineTo (lastPoint);
            if (v == x0)
                gradient.setColour (0, shade (level));
            else if (v == x1)
                gradient.setColour (gradient.getNumColours() - 1, shade (level));
            else if (v % 2 == 0)
                gradient.addColour ((double) (v - x0) / (double) (x1 - x0), shade (level));
        }
        lastDrawnPos = target;

        // Copied before the shape is closed, so the white stroke follows the levels but not the
        // baseline.
        const auto outline = profile;
        profile.lineTo ((float) x1, 0.0f);
        profile.lineTo ((float) x0, 0.0f);
        profile.closeSubPath();
        g.setGradientFill (gradient);
        g.fillPath (profile);
        g.setColour (juce::Colours::white);
        g.strokePath (outline, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // At the end of the bar (or with less than a column to draw) the next
    // tick starts again from the left edge.
    if (lastDrawnPos == length || x1 == x0)
    {
        lastDrawnPos = 0;
        lastPoint.x = 0.0f;
    }
    repaint();
}

void StutterUI::MeasureViewer::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    const float imageWidth = (float) waveImage.getWidth(), imageHeight = (float) waveImage.getHeight();

    // The profile mirrored about the centre line: flipped above, upright below.
    g.drawImageTransformed (waveImage, juce::AffineTransform::scale (w / imageWidth, -(h / 2.0f) / imageHeight)
                                           .translated (0.0f, h / 2.0f));
    g.drawImage (waveImage, { 0.0f, h / 2.0f, w, h / 2.0f }, juce::RectanglePlacement::stretchToFit);

    const float length = (float) juce::jmax (1, processor.getBarLength());
    g.setColour (juce::Colour (0xffffd700));
    // Marks how far the image has been drawn, not the processor's own record position, so the line
    // stays with the edge of the profile.
    g.fillRect ((float) (int) ((float) lastDrawnPos * w / length), 0.0f, 1.0f, h);

    const int start = processor.getStutterStart();
    g.setColour (juce::Colour (0xffe0ffff).withAlpha (processor.isStutterOn() ? 0.7f : 0.3f));
    g.fillRect ((float) start * w / length, 0.0f, w * processor.getGrainSpanSamples() / length, h);
    // The read position counts from the start of the grain, so the start is added to place it in
    // the bar.
    g.fillRect ((float) (int) ((float) ((int) processor.getReadPosition() + start) * w / length), 0.0f, 1.0f, h);

    auto grid = [&] (float samples, juce::Colour colour, float y, float height)
    {
        const float cell = w * samples / length;
        // Cells of 4 pixels or less are too fine to show, and a zero cell would keep the loop
        // below from ending. Written as a negation, the test rejects NaN too.
        if (! (cell > 4.0f))
            return;
        g.setColour (colour);
        for (float x = 0.0f; x < w; x += cell)
            g.fillRect (x + 1.0f, y, cell - 2.0f, height);
    };
    grid (processor.getGrainWindowSamples(), juce::Colour (0xff808080), 2.0f, 10.0f);
    grid (processor.getGrainLengthSamples(), juce::Colour (0xff87ceeb), 14.0f, 5.0f);

    paintGraphBackground (g, *this);
}

void StutterUI::MeasureViewer::resized()
{
    if (getWidth() < 100 || getHeight() < 20)
        return;
    // Each half of the view shows the whole image, hence the extra 0.5 on the height: 600 by 100
    // gives 900 by 75. Rescaling keeps the profile drawn so far.
    waveImage = waveImage.rescaled ((int) (getWidth() * 1.5), (int) (getHeight() * 1.5 * 0.5), juce::Graphics::lowResamplingQuality);
}

void StutterUI::MeasureViewer::mouseDown (const juce::MouseEvent& e)
{
    onParam->setValue (1.0f);
    if (processor.liveParam.getPlainValue() == 1.0f)
        processor.enabledParam.setValue (1.0f);
    // Opens a gesture on both parameters before follow changes them, so the whole drag counts as
    // one edit; mouseUp must close both.
    positionParam->beginGesture();
    lengthParam->beginGesture();
    follow (e.position);
}

void StutterUI::MeasureViewer::mouseDrag (const juce::MouseEvent& e)
{
    follow (e.position);
}

// Drags can leave the component, so both values are clamped. At 600 by 100, a pointer at (150, 25)
// sets position to 0.25 and length to 0.75 of their normalised ranges.
void StutterUI::MeasureViewer::follow (juce::Point<float> pointer)
{
    // Across: where in the bar; up: how long the grain.
    positionParam->setValueNormalised (juce::jlimit (0.0f, 1.0f, pointer.x / (float) juce::jmax (1, getWidth())), true);
    lengthParam->setValueNormalised (juce::jlimit (0.0f, 1.0f, 1.0f - pointer.y / (float) juce::jmax (1, getHeight())), true);
}

void StutterUI::MeasureViewer::mouseUp (const juce::MouseEvent&)
{
    // With liveParam at 1 the stutter lasts only while the button is held; otherwise it stays on
    // after the release.
    if (processor.liveParam.getPlainValue() == 1.0f)
        onParam->setValue (0.0f);
    positionParam->endGesture();
    lengthParam->endGesture();
}
