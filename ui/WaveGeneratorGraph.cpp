/*
 * Draws a generator's wave into the graph's back buffer and keeps the wave menu and the generator
 * in step. A drawing runs updateSamples, then makePath, then the fill and the stroke, and leaves
 * in drawnArea the rows it took. The samples and writeIndex carry over between drawings, which
 * lets a queue's trace scroll; resized sets their length. describePicture gathers the values the
 * picture depends on into a key.
 */
#include "ui/WaveGeneratorGraph.h"

#include "framework/MidiParam.h"
#include "ui/GraphCurve.h"

WaveGeneratorGraph::WaveGeneratorGraph (std::shared_ptr<WaveGenerator> waveGenerator)
    : XY_Graph (nullptr, -1, -1),
      generator (std::move (waveGenerator))
{
    if (generator != nullptr)
    {
        generator->addChangeListener (this);
        syncMenuWithGenerator();
    }

    // Added without being made visible: the menu stays hidden until mouseEnter fades it in.
    addChildComponent (waveMenu);
    waveMenu.addChangeListener (this);
    if (isActiveOnScreen())
        syncMenuWithGenerator();

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    // Both broadcasters hold plain pointers to this graph, and the shared generator can outlive
    // it, so the graph leaves their lists first.
    waveMenu.removeChangeListener (this);
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

// The menu ignores a generator it already has, so a repeated call merely renews the selection.
void WaveGeneratorGraph::syncMenuWithGenerator()
{
    waveMenu.setSelectedIndex (generator->waveType.load());
    waveMenu.setWaveGenerator (generator);
}

void WaveGeneratorGraph::refreshIfWaveChanged()
{
    if (isActiveOnScreen() && generator != nullptr)
        waveMenu.setSelectedIndex (generator->waveType.load());
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // updating is set while the menu is matched to the generator: a menu message delivered within
    // that call is not taken for a user's choice.
    if (updating || generator == nullptr)
        return;

    if (source == &waveMenu)
    {
        // The comparison ends the loop between the two: a message that arrives when they already
        // agree changes nothing.
        if (waveMenu.getSelectedIndex() != generator->waveType.load())
            generator->setWaveType (waveMenu.getSelectedIndex());
    }
    else if (source == generator.get())
    {
        const juce::ScopedValueSetter<bool> guard (updating, true);
        if (generator->waveType.load() != waveMenu.getSelectedIndex())
            waveMenu.setSelectedIndex (generator->waveType.load());
        repaint();
    }
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    animator.fadeIn (&waveMenu, 250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the menu also counts as leaving the graph. With children included in the test,
    // the menu stays while the pointer is over it.
    if (! isMouseOverOrDragging (true))
        animator.fadeOut (&waveMenu, 1000);
}

void WaveGeneratorGraph::resized()
{
    // A collapsed graph keeps its samples and layout.
    if (getWidth() <= 10 || getHeight() <= 10)
        return;

    XY_Graph::resized();
    ringLength = getWidth();
    samples.clearQuick();
    // One sample for each pixel column, zeroed so that a trace starts flat after a resize.
    samples.insertMultiple (0, 0.0f, ringLength);
    // Keeps the index inside a shortened ring: 500 in a ring of 300 becomes 200. The size check
    // above rules out a zero length.
    writeIndex %= ringLength;
    waveMenu.setBounds (getWidth() - 32, 2, 30, 17);
}

void WaveGeneratorGraph::updateSamples()
{
    const int n = samples.size();
    if (generator == nullptr || n == 0)
        return;

    if (valueQueue != nullptr)
    {
        // The index moves on by the count returned and wraps: 290 plus 20 in a ring of 300 gives
        // 10. makePath starts reading there.
        writeIndex = (writeIndex + valueQueue->readIntoRing (samples, writeIndex)) % ringLength;
        return;
    }

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    // The audio thread's last published values, each read once.
    const float span = generator->frequency.load (std::memory_order_relaxed)
                     * generator->pitchRatio.load (std::memory_order_relaxed) * 100.0f * (float) n;
    // The samples run from half a span before the phase to half a span after it, which puts the
    // current phase in the middle of the graph.
    const float start = generator->displayPhase.load (std::memory_order_relaxed) - span / 2.0f;
    for (int i = 0; i < n; ++i)
    {
        // fmod keeps the sign, so -1 stays -1 and the step below lifts it to about 5.28, inside
        // one turn.
        float phase = std::fmod (start + span * (float) i / (float) juce::jmax (1, n - 1), twoPi);
        if (phase < 0.0f)
            phase += twoPi;
        // Negated because y grows downwards: positive values are drawn above the middle.
        samples.set (i, -generator->getDisplaySample (phase));
    }
}

juce::Path WaveGeneratorGraph::makePath (float h) const
{
    float scale = 1.0f;
    if (auto* y = getYParameter())
        scale = y->getPlainValueNormalised();

    juce::Path path;
    const int n = samples.size();
    for (int i = 0; i < n; ++i)
    {
        const float v = samples[(i + writeIndex) % juce::jmax (1, ringLength)] * scale;
        // Maps -1.2 to 8, 0 to the middle and 1.2 to h - 8. With h = 100, a v of 1 gives 8 + 2.2 /
        // 2.4 * 84 = 85.
        const juce::Point<float> point ((float) i, 8.0f + (v + 1.2f) / 2.4f * (h - 16.0f));
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    // Keep the vertical bounds from collapsing onto a flat line.
    path.startNewSubPath (0.0f, 1.0f);
    path.startNewSubPath (0.0f, -1.0f);
    return path;
}

bool WaveGeneratorGraph::describePicture (PictureKey& key)
{
    key.add (generator.get());
    if (generator == nullptr)
        return true;
    if (auto* y = getYParameter())
        key.add (y->getPlainValueNormalised());
    key.add (writeIndex).add (samples.size());
    // With a queue the shape settings stay out of the key, since updateSamples then takes its
    // values from the queue alone.
    if (valueQueue != nullptr)
    {
        // The trace scrolls while the generator's output comes in.
        if (valueQueue->getNumReady() > 0)
            key.markMoving();
        return true;
    }
    // The shape around the phase follows from these and the table alone
    // (one lookup here, where drawing the samples looks the table up for each).
    const int type = generator->waveType.load();
    key.add (generator->displayPhase.load (std::memory_order_relaxed))
       .add (generator->frequency.load (std::memory_order_relaxed))
       .add (generator->pitchRatio.load (std::memory_order_relaxed)).add (type)
       .add (generator->skew.load (std::memory_order_relaxed))
       .add (generator->overtoneDepth.load (std::memory_order_relaxed));
    if (generator->manager != nullptr)
    {
        if (type != namedType)
        {
            namedType = type;
            typeTableName = WavetableManager::algorithmicName (type);
        }
        const auto table = generator->manager->findWavetable (typeTableName);
        // The table's address and its playable state both count, so a table that arrives or is
        // replaced later changes the key though no setting moved.
        key.add ((const void*) table.get()).add (table != nullptr && table->isPlayable());
    }
    return true;
}

void WaveGeneratorGraph::drawGraph()
{
    // Undrawn, the buffer keeps what it had: any of it may show.
    drawnArea = getLocalBounds();
    if (! isActiveOnScreen())
        return;
    updateColours();
    if (generator == nullptr)
        return;

    updateSamples();
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto path = makePath (h);

    // The curve's rows and the fill between it and the middle line, with
    // room for the strokes' width and their smoothing.
    float top = h / 2.0f, bottom = h / 2.0f;
    bool finite = true, started = false;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
        {
            if (started)
                break; // the bounds keepers after the curve
            started = true;
        }
        // One infinite or NaN row is enough to leave drawnArea at the full bounds set at the top.
        finite = finite && std::isfinite (it.y1);
        top = juce::jmin (top, it.y1);
        bottom = juce::jmax (bottom, it.y1);
    }
    if (finite)
        drawnArea = juce::Rectangle<float> (0.0f, top, w, bottom - top).getSmallestIntegerContainer()
                        .expanded (0, 3).getIntersection (getLocalBounds());

    auto& buffer = getBackBuffer();
    // The buffer still holds the last drawing, and without this the new curve would be laid over
    // it.
    buffer.clear (buffer.getBounds(), juce::Colours::transparentBlack);
    juce::Graphics g (buffer);
    paintGraphCurve (g, *this, path, h / 2.0f);

    juce::ColourGradient gradient (juce::Colours::transparentBlack, 0.0f, 0.0f,
                                   juce::Colours::transparentBlack, w, 0.0f, false);
    // The two stops nearly touch: the stroke fades in from the left edge in one colour, switches
    // at the middle, and fades out to the right in the other.
    gradient.addColour (0.5, findColour (10005, true));
    gradient.addColour (0.501, findColour (10034, true).withAlpha (0.75f));
    g.setGradientFill (gradient);
    g.strokePath (path, juce::PathStrokeType (1.75f));
}
