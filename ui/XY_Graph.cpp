/*
 * Shows a subclass's picture through two swapped images and lets the mouse set two parameters by
 * position. The nested canvas compares keys built by describeSetting and describePicture to find
 * out whether anything changed, then invalidates either itself whole or just the drawn areas. Its
 * paint renders into the back image, shows the front one, puts the cursor and overlay on top and
 * finally swaps the two. Mouse presses and drags turn pixels into proportions and write them to
 * the parameters, whose values enter the next key and so bring the cursor up to date. Parameters
 * are weak references, so bothLinked guards the code that uses the pair.
 */
#include "ui/XY_Graph.h"

#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"
#include "ui/GraphBackground.h"
#include "ui/SyncRepaintComponent.h"
#include "ui/QuickColour.h"

namespace
{
// Upper limits for the off-screen images. A view 1600 pixels wide still renders 1280 across, and
// paint stretches the result over the canvas.
constexpr int maxBufferWidth = 1280;
constexpr int maxBufferHeight = 720;
constexpr int maxTrailLength = 48;

// Where the modulation pass leaves a parameter's tint: on its master when it
// forwards to one.
juce::Colour modulationColourOf (const MidiParam& parameter)
{
    const auto* master = parameter.getLinkedMaster();
    return (master != nullptr ? master : &parameter)->getModulationTint();
}

// True when either end of the range is away from zero: a maximum of 0 with a minimum of -0.2 gives
// 0.2 and counts as modulated.
bool hasAudioRateModulation (const ParameterValueObject& object)
{
    return juce::jmax (std::abs (object.audioRateMaximum.load()), std::abs (object.audioRateMinimum.load())) > 0.0f;
}
} // namespace

class XY_Graph::GraphCanvas : public SyncRepaintComponent
{
public:
    explicit GraphCanvas (XY_Graph& owner) : graph (owner)
    {
        // Clicks pass through to the graph underneath, whose mouse handlers move the parameters.
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
        enableEdgeFade();
    }

    void paint (juce::Graphics& g) override
    {
        auto* peer = getPeer();
        // Leaving before drawGraph keeps the subclass from rendering for a processor that is gone.
        if (peer == nullptr || peer->getNativeHandle() == nullptr || graph.hasLostProcessor())
            return;

        graph.updateColours();
        updateColours();

        const bool active = graph.isActive();
        if (active || ! graph.hasContent)
        {
            graph.drawGraph();
            graph.hasContent = true;
            // Uses the same index rule as getBackBuffer, so each area stays paired with the image
            // just rendered. It has to run before the swap below, which reverses that rule.
            drawnAreas[graph.currentBuffer ? 0 : 1] = graph.getDrawnArea();
        }
        else
        {
            // Frozen: whichever buffer is current shows the last frame.
            graph.buffers[1] = graph.buffers[0].createCopy();
            drawnAreas = { getLocalBounds(), getLocalBounds() };
        }

        if (graph.hasContent)
            g.drawImage (graph.getFrontBuffer(), getLocalBounds().toFloat());
        if (active && graph.drawCursorFlag)
            graph.drawCursor (g);
        if (graph.overlay)
            graph.paintOverlay (g);
        // Swapping last means the image rendered above is shown by the next paint. Swapping before
        // drawImage would show it at once and upset the two-paint count and the area bookkeeping
        // that rest on this delay.
        if (active)
            graph.currentBuffer = ! graph.currentBuffer;

        paintGraphBackground (g, *this);
    }

private:
    // The canvas shows the buffer rendered one paint earlier: a change takes
    // two paints to reach the screen.
    bool hasNewContent() override
    {
        PictureKey setting;
        graph.describeSetting (setting);
        // Size, colour, state and cursor changes can touch pixels outside the areas the graph
        // reported, so they request whole repaints. Two are needed: the first renders with the new
        // setting, the second shows that image.
        if (! settingShown || ! setting.showsSameAs (shownSetting))
        {
            shownSetting = setting;
            settingShown = true;
            wholeFrames = 2;
        }
        PictureKey key;
        // With nothing rendered yet, or a graph that cannot describe its picture, an equal key
        // would prove nothing, so the key is marked as moving.
        if (! graph.hasContent || ! graph.describeFrame (key))
            key.markMoving();
        return pictureChanged (key, 2);
    }

    // Rectangles recorded at the old size no longer fit, so both areas fall back to the whole
    // canvas until the next renders replace them.
    void resized() override { drawnAreas = { getLocalBounds(), getLocalBounds() }; }

    // While only the graph's picture changes, the next paint shows the
    // buffer drawn last in place of the other: only where either was drawn
    // can a pixel change. (The parents under this transparent canvas paint
    // again wherever it repaints.)
    void repaintFrame() override
    {
        const auto& front = graph.getFrontBuffer();
        // Drawn areas can serve as canvas coordinates only while image and canvas are the same
        // size. Once the image is capped or left at an earlier size, the whole canvas is
        // repainted.
        const bool unscaled = front.getWidth() == getWidth() && front.getHeight() == getHeight();
        if (wholeFrames > 0 || ! graph.hasContent || ! unscaled)
        {
            // Clamped because this branch is also taken with the counter already at zero, for
            // example with a scaled image.
            wholeFrames = juce::jmax (0, wholeFrames - 1);
            repaint();
            return;
        }
        // The union covers what disappears with one image and what appears with the other. Content
        // moving from x 10 to 30 in one and 50 to 70 in the other repaints 10 to 70.
        const auto area = drawnAreas[0].getUnion (drawnAreas[1]).getIntersection (getLocalBounds());
        if (! area.isEmpty())
            repaint (area);
    }

    XY_Graph& graph;
    // Element i is where buffers[i] was last drawn.
    std::array<juce::Rectangle<int>, 2> drawnAreas;
    PictureKey shownSetting;
    bool settingShown = false;
    int wholeFrames = 2;
};

XY_Graph::XY_Graph (InternalPlugin* owner, int xParameterIndex, int yParameterIndex)
    : processor (owner), givenProcessor (owner != nullptr)
{
    // Gives both images a valid size before the first layout, and for views too small for
    // resized() to replace them.
    for (auto& buffer : buffers)
        buffer = createUnbackedImage (juce::Image::ARGB, 500, 500, true);

    optionsButton.setClickingTogglesState (true);
    // Matches the initial value of overlay; from then on the click handler copies the button state
    // into it.
    optionsButton.setToggleState (true, juce::dontSendNotification);
    optionsButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    optionsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
    addChildComponent (optionsButton);
    optionsButton.onClick = [this]
    {
        overlay = optionsButton.getToggleState();
        repaint();
    };

    setParameters (xParameterIndex, yParameterIndex);

    // Must exist before the first resized(), which uses it without a check.
    canvas = std::make_unique<GraphCanvas> (*this);
    addAndMakeVisible (*canvas);
}

XY_Graph::~XY_Graph()
{
    // The canvas paints through this graph: it goes first, with its frame source.
    canvas.reset();
}

juce::Component& XY_Graph::getCanvas() { return *canvas; }

// Binds both axes or neither: indices 3 and -1 leave both parameters null, as does a missing
// processor.
void XY_Graph::setParameters (int xParameterIndex, int yParameterIndex)
{
    auto* owner = processor.get();
    const bool both = owner != nullptr && xParameterIndex != -1 && yParameterIndex != -1;
    xParameter = both ? owner->getExistingParam (xParameterIndex) : nullptr;
    yParameter = both ? owner->getExistingParam (yParameterIndex) : nullptr;
}

void XY_Graph::setProcessor (InternalPlugin* owner, int xParameterIndex, int yParameterIndex)
{
    processor = owner;
    // Passing null also clears this flag, so a graph deliberately left without a processor is not
    // taken for one that lost it.
    givenProcessor = owner != nullptr;
    setParameters (xParameterIndex, yParameterIndex);
}

// Leaves the processor alone, so isActive still consults that processor's enabled parameter if
// there is one.
void XY_Graph::setParameterObjects (MidiParam* x, MidiParam* y)
{
    xParameter = x != nullptr && y != nullptr ? x : nullptr;
    yParameter = x != nullptr && y != nullptr ? y : nullptr;
}

MidiParam* XY_Graph::getXParameter() const { return xParameter.get(); }
MidiParam* XY_Graph::getYParameter() const { return yParameter.get(); }

bool XY_Graph::bothLinked() const
{
    return xParameter != nullptr && yParameter != nullptr;
}

// Separates a graph that never had a processor, which still paints, from one whose weak reference
// has since become null.
bool XY_Graph::hasLostProcessor() const
{
    return givenProcessor && processor == nullptr;
}

// A disabled component or a processor whose enabled value is 0 freezes the graph. Without a bound
// pair that is the whole test; with one, both parameters must be enabled too.
bool XY_Graph::isActive()
{
    if (! isEnabled())
        return false;
    if (auto* owner = processor.get())
        if (owner->enabledParam.getPlainValue() == 0.0f)
            return false;
    if (! bothLinked())
        return true;
    return xParameter->isEnabled() && yParameter->isEnabled();
}

void XY_Graph::paintOverlay (juce::Graphics&) {}

bool XY_Graph::describePicture (PictureKey&) { return false; }

bool XY_Graph::describeFrame (PictureKey& key)
{
    describeSetting (key);
    return describePicture (key);
}

void XY_Graph::describeSetting (PictureKey& key)
{
    const bool active = isActive();
    key.add (getWidth()).add (getHeight()).add (active).add (overlay).add (drawCursorFlag).add (hasLostProcessor());
    // The colours a paint derives come from this graph's and its parent's
    // seed (a colour lookup builds a pooled name: two are enough).
    key.add (QuickColour::find (*this, 10021, true));
    if (auto* parent = getParentComponent())
        key.add (QuickColour::find (*parent, 10021, true));

    // Applies the conditions under which the cursor is drawn, so a hidden cursor causes no
    // repaints. The history write index is included because new trail entries can move the dots
    // while the parameter values stand still.
    if (active && drawCursorFlag && bothLinked())
        for (auto* parameter : { xParameter.get(), yParameter.get() })
        {
            key.add (parameter->getValue()).add (parameter->getDisplayedModulation()).add (modulationColourOf (*parameter));
            if (const auto* object = parameter->getValueObject())
                key.add (object->historyWriteIndex.load()).add (hasAudioRateModulation (*object)).add (object->getAudioRateColour());
        }
}

float XY_Graph::xToProportion (float x) const
{
    return getWidth() > 0 ? juce::jlimit (0.0f, 1.0f, x / (float) getWidth()) : 0.0f;
}

// Pixels grow downwards but values upwards, hence the flip: at height 200, y 50 gives 0.75.
float XY_Graph::yToProportion (float y) const
{
    return getHeight() > 0 ? juce::jlimit (0.0f, 1.0f, 1.0f - y / (float) getHeight()) : 0.0f;
}

float XY_Graph::proportionToX (float proportion) const
{
    return (float) getWidth() * juce::jlimit (0.0f, 1.0f, proportion);
}

float XY_Graph::proportionToY (float proportion) const
{
    return (float) getHeight() * (1.0f - juce::jlimit (0.0f, 1.0f, proportion));
}

// Callers must have checked bothLinked, since both references are used unguarded.
void XY_Graph::setBoth (juce::Point<float> position)
{
    xParameter->setValueNormalised (xToProportion (position.x), true);
    yParameter->setValueNormalised (yToProportion (position.y), true);
}

void XY_Graph::mouseDown (const juce::MouseEvent& e)
{
    if (! bothLinked())
        return;
    // Remembers that gestures are open, so mouseUp closes them even if the pair is no longer
    // complete. Each gesture begins before its parameter's first change, which keeps that change
    // inside it.
    gestureOpen = true;
    xParameter->beginGesture();
    xParameter->setValueNormalised (xToProportion (e.position.x), true);
    yParameter->beginGesture();
    yParameter->setValueNormalised (yToProportion (e.position.y), true);
}

void XY_Graph::mouseDrag (const juce::MouseEvent& e)
{
    if (! bothLinked())
        return;
    setMouseCursor (juce::MouseCursor::NoCursor);
    setBoth (e.position);
}

void XY_Graph::mouseUp (const juce::MouseEvent&)
{
    // Only the gestures a press opened are closed, on whichever parameter is still there.
    if (! gestureOpen)
        return;
    gestureOpen = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    if (auto* x = xParameter.get())
        x->endGesture();
    if (auto* y = yParameter.get())
        y->endGesture();
}

void XY_Graph::paintOverChildren (juce::Graphics& g)
{
    if (sharedData == nullptr || ! sharedData->debugMode.load() || getWidth() < 50 || getHeight() < 50 || ! isShowing())
        return;

    // The rate and its time stamp stand still while a mouse button is held, so the first
    // measurement after release spans the whole press.
    if (! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
    {
        const auto now = juce::Time::getCurrentTime();
        const double seconds = (now - lastFrameTime).inSeconds();
        // Two paints 40 ms apart give 25; two within the same clock tick give 0 rather than a
        // division by zero. The time stamp starts at zero, so the first result is tiny and the
        // test below hides it.
        frameRate = seconds > 0.0 ? (float) (1.0 / seconds) : 0.0f;
        lastFrameTime = now;
    }

    if (frameRate > 1.0f)
    {
        g.setColour (juce::Colours::white);
        g.setFont (30.0f);
        g.drawText ("FPS " + juce::String ((int) frameRate), juce::Rectangle<int> (10, 35, 100, 30),
                    juce::Justification::centredLeft);
    }
}

void XY_Graph::resized()
{
    if (getWidth() > 40 && getHeight() > 10)
    {
        updateColours();
        const auto background = findColour (10000, true);
        for (auto& buffer : buffers)
        {
            buffer = createUnbackedImage (juce::Image::ARGB, juce::jmin (getWidth(), maxBufferWidth),
                                          juce::jmin (getHeight(), maxBufferHeight), false);
            // The next paint shows one image before the graph has rendered into it at the new
            // size, so both start as plain background.
            buffer.clear (buffer.getBounds(), background);
        }
    }
    canvas->setBounds (getLocalBounds());
    // Keeps the options button and other children above the canvas.
    canvas->toBack();
    optionsButton.setBounds (0, 0, 20, 20);
}

// Both value objects must exist; drawCursor ensures this by calling only when getTrail returned
// dots. The colour is an even mix when both axes are modulated, x's when only x is, and y's
// otherwise.
juce::Colour XY_Graph::trailColour() const
{
    const auto& x = *xParameter->getValueObject();
    const auto& y = *yParameter->getValueObject();
    const bool xModulated = hasAudioRateModulation (x);
    juce::Colour colour = y.getAudioRateColour();
    if (xModulated && hasAudioRateModulation (y))
        colour = x.getAudioRateColour().interpolatedWith (y.getAudioRateColour(), 0.5f);
    else if (xModulated)
        colour = x.getAudioRateColour();
    return juce::Colour::fromHSV (colour.getHue(), colour.getSaturation(), 0.75f * colour.getLightness(), 1.0f);
}

std::vector<XY_Graph::TrailDot> XY_Graph::getTrail (float modulatedX, float modulatedY) const
{
    std::vector<TrailDot> dots;
    if (! bothLinked())
        return dots;
    const auto* x = xParameter->getValueObject();
    const auto* y = yParameter->getValueObject();
    if (x == nullptr || y == nullptr)
        return dots;

    // The history rings are written by the audio thread; a torn entry only
    // misplaces one dot for one frame.
    const int xWritten = x->historyWriteIndex, yWritten = y->historyWriteIndex;
    // The write indices are running counts, wrapped only when the ring is read. With counts of 100
    // and 60, the loop covers entries 52 to 99, and the second parameter contributes 0 from entry
    // 60 on.
    const int n = juce::jmax (xWritten, yWritten);
    if (n <= 0)
        return dots;

    constexpr int ring = ParameterValueObject::historySize;
    const int count = juce::jmin (n, maxTrailLength);
    dots.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const int entry = n - count + i;
        const float cx = entry < xWritten ? x->audioRateHistory[(size_t) (entry % ring)].load (std::memory_order_relaxed) : 0.0f;
        const float cy = entry < yWritten ? y->audioRateHistory[(size_t) (entry % ring)].load (std::memory_order_relaxed) : 0.0f;
        // Without an offset on either axis the dot would sit exactly on the modulated position.
        if (cx == 0.0f && cy == 0.0f)
            continue;
        // Runs from 0 for the oldest entry to just under 1 for the newest. Over 48 entries the
        // size factor falls from 2.9 to about 2.51 while alpha rises from 0.02 to about 0.098, so
        // older dots are larger and fainter.
        const float t = (float) i / (float) count;
        dots.push_back ({ { proportionToX (juce::jlimit (0.0f, 1.0f, modulatedX + cx)),
                            proportionToY (juce::jlimit (0.0f, 1.0f, modulatedY + cy)) },
                          (1.0f - t) * 0.4f + 2.5f,
                          t * 0.08f + 0.02f });
    }
    return dots;
}

void XY_Graph::drawCursor (juce::Graphics& g)
{
    if (! bothLinked())
        return;
    auto& x = *xParameter;
    auto& y = *yParameter;

    const float mx = juce::jlimit (0.0f, 1.0f, x.getValue() + x.getDisplayedModulation());
    const float my = juce::jlimit (0.0f, 1.0f, y.getValue() + y.getDisplayedModulation());

    const auto trail = getTrail (mx, my);
    if (! trail.empty())
    {
        const auto colour = trailColour();
        struct Ring { float diameter, alpha; };
        // Painted from large and faint to small and strong, so the overlapping layers build up a
        // bright centre with a soft edge.
        constexpr Ring rings[] = { { 16.0f, 0.3f }, { 11.0f, 0.6f }, { 7.0f, 0.85f }, { 4.0f, 1.0f } };
        for (const auto& dot : trail)
            for (const auto& ring : rings)
            {
                const float size = ring.diameter * dot.sizeFactor;
                g.setColour (colour.withAlpha (ring.alpha * dot.alphaFactor));
                g.fillEllipse (juce::Rectangle<float> (size, size).withCentre (dot.centre));
            }
    }

    const float bx = x.getValue(), by = y.getValue();
    drawMarker (g, bx, by, findColour (10005, true));

    const juce::Point<float> base (proportionToX (bx), proportionToY (by));
    const juce::Point<float> modulated (proportionToX (mx), proportionToY (my));
    const float distance = base.getDistanceFrom (modulated);
    // The tint fades in with the distance between base and modulated position: nothing up to 8
    // pixels, half strength at 12 and the full 0.33 from 16 on.
    const auto colour = modulationColourOf (x).interpolatedWith (modulationColourOf (y), 0.5f)
                            .withMultipliedAlpha (0.33f * juce::jlimit (0.0f, 1.0f, (distance - 8.0f) * 0.125f));
    // The line stops 7 pixels short of each centre, clear of the markers' 5 pixel radius. At a
    // distance of 20 it is 6 pixels long; at 14 or less nothing would remain between the ends.
    if (distance > 14.0f)
    {
        const juce::Line<float> line (base, modulated);
        g.setColour (colour);
        g.drawLine ({ line.getPointAlongLine (7.0f), line.getPointAlongLine (distance - 7.0f) }, 1.0f);
    }
    if (distance > 8.0f)
        drawMarker (g, mx, my, colour);
}

void XY_Graph::drawMarker (juce::Graphics& g, float nx, float ny, juce::Colour colour)
{
    if (getWidth() < 10 || getHeight() < 10)
        return;
    // Centres the circle on the position with y flipped: in a 200 by 100 view, 0.5 and 0.25 give a
    // centre at 100, 75.
    const juce::Rectangle<float> circle ((float) getWidth() * nx - 5.0f, (1.0f - ny) * (float) getHeight() - 5.0f, 10.0f, 10.0f);
    // Multiplied, so a modulated marker fades in with its distance.
    g.setColour (colour.withMultipliedAlpha (0.6f));
    g.fillEllipse (circle);
    g.setColour (colour);
    g.drawEllipse (circle, 1.3f);
}
