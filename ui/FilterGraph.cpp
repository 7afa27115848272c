/*
 * Draws a filter's frequency response over its live spectrum and offers choosers for the filter's
 * topology and mode. Changes in the processor arrive as change messages and lead to
 * updateFromFilter, which brings both choosers into line and repaints; a user's choice goes from
 * the chooser to the processor and then through the same update. Drawing samples the response,
 * eases the decibel window towards what has to fit, and then maps curve, grid and labels through
 * that one window. The processor can go before the graph does, so methods fetch it anew and test
 * it before use.
 */
#include "ui/FilterGraph.h"

#include "framework/MidiParam.h"
#include "services/KovaConstants.h"
#include "synth/FlowFilterProcessor.h"
#include "ui/GraphCurve.h"
#include "ui/StyleSheet.h"

#include <initializer_list>

namespace
{
// Kept in ascending order: paintOverChildren places labels from left to right and compares each
// with the one before.
const int gridFrequencies[] = { 50, 200, 500, 1000, 2000, 5000, 10000, 15000 };

constexpr int freqParameter = 2;
constexpr int secondKnobParameter = 3;
constexpr float defaultSpan = 48.0f;
// The counter runs from settleFrames down to waitUntil, so five calls of settleWindow pass before
// the axis starts to move.
constexpr int settleFrames = 10;
constexpr int waitUntil = 5;

struct ModeItem
{
    const char* text;
    int id;
};

// Returns null for an unknown mode or when the look and feel is not a StyleSheet. The icon belongs
// to the sheet.
const juce::DrawablePath* filterGraphModeIcon (juce::LookAndFeel& lookAndFeel, int mode)
{
    auto* sheet = dynamic_cast<StyleSheet*> (&lookAndFeel);
    if (sheet == nullptr)
        return nullptr;
    switch (mode)
    {
        case FilterModes::lowpass:   return &sheet->lowPassIcon;
        case FilterModes::highpass:  return &sheet->highPassIcon;
        case FilterModes::bandpass:  return &sheet->bandPassIcon;
        case FilterModes::notch:     return &sheet->notchIcon;
        case FilterModes::lowShelf:  return &sheet->lowShelfIcon;
        case FilterModes::highShelf: return &sheet->highShelfIcon;
        case FilterModes::peak:      return &sheet->peakIcon;
        case FilterModes::lpBpHp:    return &sheet->lpBpHpIcon;
        case FilterModes::lpNotchHp: return &sheet->lpNotchHpIcon;
        case FilterModes::lsPeakHs:  return &sheet->lsPeakHsIcon;
        default:                     return nullptr;
    }
}

void addModeItems (QL_IconComboBox& box, std::initializer_list<ModeItem> items)
{
    // An item without an icon gets this empty one and still shows its text.
    const juce::DrawablePath none;
    for (const auto& item : items)
    {
        const auto* icon = filterGraphModeIcon (box.getLookAndFeel(), item.id);
        box.addItem (icon != nullptr ? *icon : none, item.id, item.text);
    }
}

int indexOfId (const QL_IconComboBox& box, int id)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemId (i) == id)
            return i;
    return -1;
}

bool anyMouseButtonDown()
{
    return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
}
} // namespace

// The ids are topology numbers plus one, because a combo box uses id 0 for "nothing selected":
// "Analog", with id 2, is topology 1.
const FilterGraph::TopologyItems& FilterGraph::defaultTopologyItems()
{
    static const TopologyItems items {
        { "Clean", 14 }, { "Analog", 2 }, { "Morph", 19 }, { "Metamorph", 15 },
        { "Warm", 3 }, { "Harsh", 8 }, { "Vintage Ladder", 12 }, { "Fat Ladder", 13 },
        { "Metallic", 11 }, { "Mirror", 17 }, { "Harmonic", 9 }, { "Formant", 16 }
    };
    return items;
}

// An axis whose parameter does not exist is given -1. A processor with three parameters has index
// 2 for the first axis and -1 for the second.
FilterGraph::FilterGraph (FlowFilterProcessor* processorToShow)
    : XY_Graph (processorToShow,
                processorToShow != nullptr && processorToShow->getNumParams() > freqParameter ? freqParameter : -1,
                processorToShow != nullptr && processorToShow->getNumParams() > secondKnobParameter ? secondKnobParameter : -1),
      filterProcessor (processorToShow)
{
    if (processorToShow != nullptr)
        spectrum = std::make_unique<FFTGraphView> (processorToShow->findAnalyser());

    addModeItems (modeBox, { { "LP", 1 }, { "HP", 2 }, { "BP", 3 }, { "Notch", 4 },
                             { "Peak", 7 }, { "LShelf", 5 }, { "HShelf", 6 } });
    topologyBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    // Sent asynchronously so that the message arrives after onChange has been set below; sent at
    // once it would find no handler.
    fillTopologyMenu (defaultTopologyItems(), juce::sendNotificationAsync);

    topologyBox.onChange = [this]
    {
        auto* p = getFilterProcessor();
        const int id = topologyBox.getSelectedId();
        if (p == nullptr || id < 1)
            return;
        // The topology has to be set first, since fillFilterModeMenu asks the processor which
        // modes now apply.
        p->setTopology (id - 1);
        fillFilterModeMenu();
        updateFromFilter();
    };
    modeBox.onChange = [this]
    {
        auto* p = getFilterProcessor();
        const int index = modeBox.getSelectedIndex();
        // While the processor's topology differs from the shown one, the box may still list the
        // modes of the old topology, so a choice made from it is dropped.
        if (p == nullptr || index < 0 || index >= modeBox.getNumItems() || p->getTopology() != shownTopology)
            return;
        p->setFilterType (modeBox.getItemId (index));
        updateFromFilter();
    };

    // Both choosers start hidden; mouseEnter fades them in when fadeOnHover is set.
    addChildComponent (topologyBox);
    addChildComponent (modeBox);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    drawCursorFlag = true;
    setWantsKeyboardFocus (false);
    if (processorToShow != nullptr)
        processorToShow->addChangeListener (this);
    getOptionsButton().setVisible (true);
    // A light grey "on" fill under the look and feel's light letter left the
    // "i" at 3:1; a dark one keeps it readable on its dark corner.
    getOptionsButton().setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff555555));
    updateFromFilter();
}

FilterGraph::~FilterGraph()
{
    // The animator works on the two choosers, so it is stopped where they stand before they are
    // destroyed.
    animator.cancelAllAnimations (false);
    if (auto* p = getFilterProcessor())
        p->removeChangeListener (this);
}

FlowFilterProcessor* FilterGraph::getFilterProcessor() const
{
    // The cast holds because the constructor and setFilterProcessor, which set this reference,
    // both take a FlowFilterProcessor.
    return static_cast<FlowFilterProcessor*> (filterProcessor.get());
}

// More than a test: once the processor is gone it also deletes the spectrum, which ends that
// view's render thread. Callers therefore look at spectrum after calling this, not before.
bool FilterGraph::processorGone()
{
    if (getFilterProcessor() != nullptr)
        return false;
    spectrum.reset();
    return true;
}

void FilterGraph::fillTopologyMenu (const TopologyItems& items, juce::NotificationType notification)
{
    // Cleared silently, so that no handler runs for the moment in which the box is empty.
    topologyBox.clear (juce::dontSendNotification);
    for (const auto& item : items)
        topologyBox.addItem (item.first, item.second);
    if (auto* p = getFilterProcessor())
        topologyBox.setSelectedId (p->getTopology() + 1, notification);
}

//==============================================================================
void FilterGraph::updateFromFilter()
{
    // Off screen nothing is taken over and shownTopology stays behind, so a later call still
    // notices the difference.
    if (! isActiveOnScreen() || processorGone())
        return;
    auto* p = getFilterProcessor();

    const int topology = p->getTopology();
    if (topology != shownTopology)
    {
        shownTopology = topology;
        // No notification here: the change came from the processor and must not be sent back to it
        // as a user's choice.
        topologyBox.setSelectedId (topology + 1, juce::dontSendNotification);
        fillFilterModeMenu();
    }

    const int index = modeBox.getSelectedIndex();
    const int shownMode = index >= 0 && index < modeBox.getNumItems() ? modeBox.getItemId (index) : 0;
    // This does notify, but the round ends there: the handler sets the mode the processor already
    // has, and the next update finds nothing to change.
    if (shownMode != p->getFilterMode())
        modeBox.setSelectedId (p->getFilterMode());

    if (p->enabledShare.getPlainValue() != 0.0f)
        repaint();
}

void FilterGraph::setFilterProcessor (FlowFilterProcessor* other)
{
    auto* old = getFilterProcessor();
    if (other == old)
        return;
    // The listener moves with the reference. Left registered, the old processor would go on
    // triggering updates of a graph that no longer shows it.
    if (old != nullptr)
        old->removeChangeListener (this);
    filterProcessor = other;
    if (other != nullptr)
        other->addChangeListener (this);
    updateFromFilter();
}

void FilterGraph::fillFilterModeMenu()
{
    auto* p = getFilterProcessor();
    if (p == nullptr)
        return;

    // Read before the box is cleared, as clearing loses the selection.
    const int index = modeBox.getSelectedIndex();
    const int remembered = index >= 0 && index < modeBox.getNumItems() ? modeBox.getItemId (index) : 0;
    modeBox.clear();

    auto& filter = p->getFilter();
    bool morph = false;
    // While a type change is pending, the menu follows the type to come and not the filter on
    // display. With neither known, the plain modes are listed.
    if (p->hasPendingTypeChange())
        morph = filter.pendingType == FilterTypes::metamorph || filter.pendingType == FilterTypes::morph;
    else if (const auto* display = filter.getDisplayFilter())
        morph = display->isMorphType();

    int fallback = FilterModes::lowpass;
    if (morph)
    {
        addModeItems (modeBox, { { "LP-BP-HP", 9 }, { "LP-Notch-HP", 10 }, { "LS-Peak-HS", 11 } });
        fallback = FilterModes::lpBpHp;
    }
    else
    {
        addModeItems (modeBox, { { "LP", 1 }, { "HP", 2 }, { "BP", 3 }, { "Notch", 4 },
                                 { "Peak", 7 }, { "LS", 5 }, { "HS", 6 } });
    }

    // The processor's own mode wins if the new menu has it, then the mode selected before, then
    // the fallback. Going from "LP" to a morph type, id 1 is in neither of the first two places,
    // so the choice falls to lpBpHp.
    int chosen = fallback;
    if (indexOfId (modeBox, p->getFilterMode()) >= 0)
        chosen = p->getFilterMode();
    else if (remembered > 0 && indexOfId (modeBox, remembered) >= 0)
        chosen = remembered;
    modeBox.setSelectedId (chosen);
    modeBox.repaint();

    // Told directly, without waiting for the box's own message, so processor and menu agree when
    // this returns.
    if (chosen >= 1 && chosen != p->getFilterMode())
        p->setFilterType (chosen);
}

//==============================================================================
float FilterGraph::span() const
{
    // A window less than 1 dB high counts as 48 dB, which keeps gainToY from dividing by zero.
    const float s = windowTop - windowBottom;
    return s < 1.0f ? defaultSpan : s;
}

float FilterGraph::gainToY (float decibels) const
{
    // With a window of 24 to -24 and a height of 480, 24 dB is at 0, 12 dB at 120 and 0 dB at 240.
    return (1.0f - (decibels - windowBottom) / span()) * (float) getHeight();
}

// The proportion covers -24 to 24 dB however far the window reaches. With a window of 36 to -36
// and a height of 360, y = 90 is 18 dB and gives 0.875; y = 0 is 36 dB and is held at 1.
float FilterGraph::yToProportion (float y) const
{
    const float h = (float) juce::jmax (1, getHeight());
    return juce::jlimit (0.0f, 1.0f, ((1.0f - y / h) * span() + windowBottom + 24.0f) / 48.0f);
}

float FilterGraph::proportionToY (float proportion) const
{
    // Undoes yToProportion except for its limits: in the same window 0.875 gives 18 dB and y = 90.
    return gainToY (48.0f * proportion - 24.0f);
}

FilterGraph::Window FilterGraph::getTargetWindow() const
{
    // The window is never smaller than this. The response is stored as attenuation, so its sign is
    // turned: an attenuation of -30 is a gain of 30 and lifts the top.
    Window target { 24.0f, -24.0f };
    if (auto* p = getFilterProcessor())
        for (const double attenuation : p->getFilter().responseCurve)
        {
            target.top = juce::jmax (target.top, (float) -attenuation);
            target.bottom = juce::jmin (target.bottom, (float) -attenuation);
        }

    if (auto* y = getYParameter())
    {
        // The handle, modulation included, gets 3 dB of room on both sides. At full value it sits
        // at 24 dB and asks for a top of 27.
        const float f = juce::jlimit (0.0f, 1.0f, y->getValue() + y->getDisplayedModulation()) * 48.0f - 24.0f;
        target.top = juce::jmax (target.top, f + 3.0f);
        target.bottom = juce::jmin (target.bottom, f - 3.0f);
    }
    // Adds a tenth of the height above everything: with nothing outside the least window the top
    // becomes 24 + 4.8 = 28.8.
    target.top += 0.1f * (target.top - target.bottom);
    return target;
}

void FilterGraph::settleWindow (Window target)
{
    // The axis holds still while a mouse button is down, so that the scale does not move under a
    // drag. Reaching the target also restarts the waiting period for the next change.
    if (anyMouseButtonDown() || target == getWindow())
    {
        settleCounter = settleFrames;
        return;
    }
    if (settleCounter > waitUntil)
    {
        --settleCounter;
        return;
    }
    // Both edges ease together, so a response that falls below the floor
    // comes into view as surely as one that rises above the top.
    auto ease = [] (float& value, float goal)
    {
        // Covers a tenth of the remaining way per call: from 28.8 towards 40 the first step gives
        // 29.92. The snap within 0.01 lets the window come to equal its target, and so ends the
        // movement that describePicture reports.
        value = 0.9f * value + 0.1f * goal;
        if (std::abs (value - goal) < 0.01f)
            value = goal;
    };
    ease (windowTop, target.top);
    ease (windowBottom, target.bottom);
}

juce::Path FilterGraph::createResponsePath() const
{
    juce::Path path;
    auto* p = getFilterProcessor();
    if (p == nullptr)
        return path;
    const auto& curve = p->getFilter().responseCurve;
    const int k = curve.size();
    for (int i = 0; i < k; ++i)
    {
        // Points lie at 1/k to k/k of the width, so the curve starts one step in from the left and
        // ends on the right edge. An empty response gives an empty path.
        const juce::Point<float> point (proportionToX ((float) (i + 1) / (float) k), gainToY ((float) -curve[i]));
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    return path;
}

//==============================================================================
void FilterGraph::drawGraph()
{
    if (! isActiveOnScreen() || processorGone() || getWidth() <= 0 || getHeight() <= 0)
        return;
    auto* p = getFilterProcessor();

    auto& back = getBackBuffer();
    back.clear (back.getBounds(), findColour (10034, true).withAlpha (0.33f));

    // One response point for every two pixels. The order matters: the target window is worked out
    // from this fresh response, and the path is then built with the window just settled.
    p->sampleResponseCurve (getWidth() / 2);
    settleWindow (getTargetWindow());

    // The buffer may be smaller than a very large graph: draw in graph units.
    juce::Graphics g (back);
    g.addTransform (juce::AffineTransform::scale ((float) back.getWidth() / (float) getWidth(),
                                                  (float) back.getHeight() / (float) getHeight()));
    paintGraphCurve (g, *this, createResponsePath(), gainToY (0.0f));
    if (spectrum != nullptr)
        spectrum->drawSpectrum (g);
}

bool FilterGraph::describePicture (PictureKey& key)
{
    // What changes the picture has to go into the key, including both edges of the window, which
    // scale the curve.
    key.add (gridVisible).add (windowTop).add (windowBottom);
    auto* p = getFilterProcessor();
    key.add ((const void*) p);
    if (p == nullptr)
        return true;
    key.add (p->getTopology()).add (p->getFilterMode()).add (p->hasPendingTypeChange());
    // Modulation is added beside the value, because it can move the picture while the value stays
    // the same.
    for (int i = 0; i < p->getNumParams(); ++i)
        if (auto* parameter = p->getExistingParam (i))
            key.add (parameter->getValue()).add (parameter->getDisplayedModulation());
    // The response sampled at the last paint: while the filter still glides
    // to new settings it differs from frame to frame.
    for (const double attenuation : p->getFilter().responseCurve)
        key.add (attenuation);
    // The axis still easing towards the response.
    if (! (getTargetWindow() == getWindow()))
        key.markMoving();
    // The counter stands for the spectrum's pixels. It stops once a silent spectrum has faded out,
    // so from then on it adds no difference.
    if (spectrum != nullptr)
        key.add (spectrum->getPictureGeneration());
    return true;
}

void FilterGraph::paintOverlay (juce::Graphics& g)
{
    if (! gridVisible)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (findColour (10006, true).withAlpha (0.1f));
    for (const int hz : gridFrequencies)
    {
        const float x = proportionToX (spectrumFrequencyRange.convertTo0to1 ((float) hz));
        if (x > 0.0f && x < w)
            g.drawVerticalLine (juce::roundToInt (x), 0.0f, h);
    }
    // A line every 6 dB up to the window's top. The test on y leaves out lines on or beyond the
    // edges: with the bottom at -24 the lowest line falls on y = h and is not drawn.
    for (int d = -24; (float) d <= windowTop; d += 6)
    {
        const float y = gainToY ((float) d);
        if (y > 0.0f && y < h)
            g.drawHorizontalLine (juce::roundToInt (y), 0.0f, w);
    }

    // Painted after the lines, so that it covers those passing behind the button.
    g.setColour (findColour (10034, true));
    g.fillRoundedRectangle (getOptionsButton().getBounds().toFloat(), 8.0f);
}

void FilterGraph::paintOverChildren (juce::Graphics& g)
{
    XY_Graph::paintOverChildren (g);
    if (! gridVisible || ! overlay || processorGone())
        return;

    // Each label on a chip of the deep background, so that it reads (4.5:1)
    // on every seed and over the response's fill as well.
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto font = juce::Font (12.0f);
    const auto chip = findColour (10034, true).withAlpha (0.8f);
    const auto textColour = findColour (10006, true).withAlpha (0.8f);
    g.setFont (font);
    // The chip is as wide as the text, at most as wide as the box, and lies at the end the text is
    // aligned to: right-aligned text 12 wide in a box of 18 has its chip begin about 6 in.
    const auto label = [&] (const juce::String& text, juce::Rectangle<float> box, juce::Justification justification)
    {
        const float width = juce::jmin (box.getWidth(), font.getStringWidthFloat (text));
        const float left = justification == juce::Justification::centredRight ? box.getRight() - width : box.getX();
        g.setColour (chip);
        g.fillRoundedRectangle (left - 2.0f, box.getY() - 1.0f, width + 4.0f, box.getHeight() + 2.0f, 3.0f);
        g.setColour (textColour);
        g.drawText (text, box, justification);
    };

    // In a narrow graph the last ones would run into each other: a label
    // that would touch the one before it is left out.
    float previousEnd = -1.0e6f;
    for (const int hz : gridFrequencies)
    {
        const float x = proportionToX (spectrumFrequencyRange.convertTo0to1 ((float) hz));
        const auto text = hz >= 1000 ? juce::String (hz / 1000) + "k" : juce::String (hz);
        // The last ones stay inside the graph's right edge.
        const float textWidth = font.getStringWidthFloat (text);
        // Normally 2 pixels right of the line. In a graph 400 wide, text 18 wide starts at 379 at
        // the latest.
        const float left = juce::jmin (x + 2.0f, w - textWidth - 3.0f);
        if (x > 0.0f && x < w && left >= previousEnd + 4.0f)
        {
            label (text, { left, h - 14.0f, 40.0f, 12.0f }, juce::Justification::centredLeft);
            previousEnd = left + textWidth;
        }
    }
    // The same steps as the lines in paintOverlay, so that labels and lines stay paired; change
    // both together.
    for (int d = -24; (float) d <= windowTop; d += 6)
    {
        const float y = gainToY ((float) d);
        // A label above its line, or below it where there is no room above;
        // none where the "i" button is.
        const juce::Rectangle<float> box (0.0f, y >= 15.0f ? y - 14.0f : y + 2.0f, 18.0f, 12.0f);
        if (y > 0.0f && y < h && ! (getOptionsButton().isVisible() && box.intersects (getOptionsButton().getBounds().toFloat())))
            label (juce::String (d), box, juce::Justification::centredRight);
    }
}

//==============================================================================
void FilterGraph::mouseEnter (const juce::MouseEvent&)
{
    modeBox.toFront (false);
    if (! fadeOnHover)
        return;
    animator.fadeIn (&topologyBox, 250);
    animator.fadeIn (&modeBox, 250);
}

void FilterGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto one of the choosers also leaves the graph itself. The test includes child
    // components, so the choosers do not fade while in use.
    if (isMouseOver (true) || ! fadeOnHover)
        return;
    animator.fadeOut (&topologyBox, 1000);
    animator.fadeOut (&modeBox, 1000);
}

void FilterGraph::resized()
{
    // The grid needs permission, at least 150 pixels each way and the "i" button switched on. The
    // painting methods read just this result, so a change in any of these shows after the next
    // resized.
    gridVisible = gridAllowed && getWidth() >= 150 && getHeight() >= 150 && getOptionsButton().getToggleState();
    getOptionsButton().setVisible (gridAllowed);
    if (! processorGone() && spectrum != nullptr)
        spectrum->fitToArea (getWidth(), getHeight());
    modeBox.setBounds (getWidth() - 35, 2, 35, 24);
    // A graph too narrow for the whole chooser gives it what is left between
    // the "i" button (in the top left corner, where the graph places it) and
    // the mode box, so its choice is written whole and apart from the button.
    const int leftEdge = getOptionsButton().isVisible() ? optionsButtonRoom : 2;
    // In a graph 300 wide the mode box starts at 265 and the chooser at 145, with its full 120. In
    // one 120 wide without the button, it starts at 2 and gets 83.
    const int topologyX = juce::jmax (leftEdge, modeBox.getX() - 120);
    topologyBox.setBounds (topologyX, 2, juce::jmax (0, modeBox.getX() - topologyX), 24);
    XY_Graph::resized();
}

void FilterGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The update reads the processor's whole current state, so several changes merged into one
    // message lose nothing.
    updateFromFilter();
}
