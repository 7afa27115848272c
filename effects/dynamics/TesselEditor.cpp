/*
 * Shows the equaliser and edits its selected band. The band panel's controls write to the
 * processor and then have the curves rebuilt, while the popup changes the selection through the
 * processor. The processor answers with change messages, on which the editor passes the selection
 * to the graph and the panel reloads its controls from the band. The panel keeps one set of knobs
 * and points it at the parameters of whichever band is selected. A timer eases the side panel
 * between its two widths, laying the editor out again at each tick.
 */
#include "effects/dynamics/TesselEditor.h"

#include "effects/dynamics/TesselEQAP.h"
#include "ui/PanelPainters.h"
#include "ui/StyleSheet.h"

#include <algorithm>

namespace
{
// Returns a pointer into the given set, which must outlive its use. An unlisted mode gives
// nullptr, and the callers here test for it.
const juce::DrawablePath* modeIcon (const IconSet& icons, int mode)
{
    switch (mode)
    {
        case FilterModes::lowpass:   return &icons.lowPassIcon;
        case FilterModes::highpass:  return &icons.highPassIcon;
        case FilterModes::bandpass:  return &icons.bandPassIcon;
        case FilterModes::notch:     return &icons.notchIcon;
        case FilterModes::lowShelf:  return &icons.lowShelfIcon;
        case FilterModes::highShelf: return &icons.highShelfIcon;
        case FilterModes::peak:      return &icons.peakIcon;
        case FilterModes::lpBpHp:    return &icons.lpBpHpIcon;
        case FilterModes::lpNotchHp: return &icons.lpNotchHpIcon;
        case FilterModes::lsPeakHs:  return &icons.lsPeakHsIcon;
        default:                     return nullptr;
    }
}

// Prefers the default look when it is a StyleSheet; otherwise one fallback is made on first need
// and shared by later calls. The default look is looked up afresh at each call, so a replaced look
// is noticed.
const IconSet& defaultIcons()
{
    static StyleSheet* fallback = nullptr;
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        return *sheet;
    if (fallback == nullptr)
        fallback = new StyleSheet(); // deleted at shutdown
    return *fallback;
}

struct TopologyItem
{
    const char* name;
    int type;
};

// In menu order; the item id is the type + 1.
const TopologyItem topologyItems[] = {
    { "Modern", FilterTypes::linearSVF }, { "Analog", FilterTypes::saturatedSVF }, { "Warm", FilterTypes::saturatedStageSVF },
    { "Dark", FilterTypes::sallenKey }, { "Vintage Ladder", FilterTypes::ladder }, { "Modern Ladder", FilterTypes::modernLadder },
    { "Formant", FilterTypes::formant }, { "Comb", FilterTypes::comb }, { "Robot", FilterTypes::advancedComb },
    { "Chord", FilterTypes::multiPeak }, { "Metamorph", FilterTypes::metamorph }, { "Mirror", FilterTypes::mirrorSVF },
};
} // namespace

//==============================================================================
void TesselEditor::FilterBandControls::ChannelModeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Below six pixels either way nothing is painted.
    if (getWidth() < 6 || getHeight() < 6)
        return;
    paintButtonBackground (g, *this, highlighted, down, getToggleState());
    const float w = (float) getWidth(), h = (float) getHeight();
    // The two circles overlap to form a stereo sign. In a button of 20 by 20 the radius is 6, the
    // left edges lie at 1 and 7, and the pair spans 1 to 19.
    const float r = 0.3f * h;
    const auto k = findColour (10006, true).withMultipliedBrightness (1.1f);
    // Divides each channel's distance from white by 1.5, so a value of 105 becomes 155. Dark
    // colours gain more than light ones, and the alpha stays.
    const auto brighter = juce::Colour::fromRGBA ((juce::uint8) (255 - (255 - k.getRed()) / 1.5f), (juce::uint8) (255 - (255 - k.getGreen()) / 1.5f),
                                                  (juce::uint8) (255 - (255 - k.getBlue()) / 1.5f), k.getAlpha());
    const float lefts[] = { w / 2.0f - 1.5f * r, w / 2.0f - 0.5f * r };
    for (int side = 0; side < 2; ++side)
    {
        // Mode 0 is left, 1 is right and 2 is both. A side not in use is drawn at a quarter of the
        // strength.
        const float a = channelMode == side || channelMode == 2 ? 1.0f : 0.25f;
        const juce::Rectangle<float> circle (lefts[side], h / 2.0f - r, 2.0f * r, 2.0f * r);
        g.setColour (k.withAlpha (a * 0.2f));
        g.fillEllipse (circle);
        g.setColour (brighter.withAlpha (a * 0.6f));
        g.drawEllipse (circle, 1.0f);
    }
}

TesselEditor::FilterBandControls::FilterBandControls (TesselEQAP& processorToShow)
    : processor (processorToShow), ownLook (std::make_unique<StyleSheet>())
{
    const char* captions[] = { "Freq", "Res", "Drive", "Slope" };
    for (int k = 0; k < 4; ++k)
    {
        // Band 0 merely gives the knobs something to start with; showSelectedBand points them at
        // the selected band's parameters.
        knobs[(size_t) k] = std::make_unique<QL_Slider> (&processor.bandParameter (0, k));
        knobs[(size_t) k]->setSliderName (captions[k]);
        addAndMakeVisible (*knobs[(size_t) k]);
    }

    enableButton.setImages (&ownLook->powerOffIcon, nullptr, nullptr, nullptr, &ownLook->powerOnIcon);
    enableButton.setClickingTogglesState (true);
    enableButton.onClick = [this]
    {
        const int band = processor.getSelectedBand();
        if (! TesselEQAP::isValidBand (band))
            return;
        // The button has already toggled when onClick runs, so its state is the one wanted.
        processor.getBand (band).enabled = enableButton.getToggleState();
        // Marked before the rebuild, because updateResponseCurves passes over bands whose flag is
        // down.
        processor.getBand (band).responseDirty = true;
        rebuildCurvesAtPanelWidth();
    };
    addAndMakeVisible (enableButton);

    // A first list without texts. rebuildModeItems replaces it with the one that fits the band's
    // topology.
    for (int mode = FilterModes::lowpass; mode <= FilterModes::peak; ++mode)
        addModeItem (mode, {});
    modeBox.onChange = [this]
    {
        const int band = processor.getSelectedBand();
        // The item id is the mode number itself, so it can go to the processor unchanged. An index
        // below 0 means that nothing is selected.
        const int index = modeBox.getSelectedIndex();
        if (! TesselEQAP::isValidBand (band) || index < 0)
            return;
        processor.setBandMode (band, modeBox.getItemId (index));
        processor.getBand (band).responseDirty = true;
        rebuildCurvesAtCurveWidth();
    };
    addAndMakeVisible (modeBox);

    topologyBox.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    // A ComboBox reserves id 0 for no selection, so the ids are shifted up by one and onChange
    // takes the one off again.
    for (const auto& item : topologyItems)
        topologyBox.addItem (item.name, item.type + 1);
    topologyBox.onChange = [this]
    {
        const int band = processor.getSelectedBand();
        const int id = topologyBox.getSelectedId();
        if (! TesselEQAP::isValidBand (band) || id <= 0)
            return;
        // The user has picked a new topology, so parameters that take on another name start from
        // its default instead of keeping a number that meant something else.
        processor.setBandTopology (band, id - 1, true);
        processor.getBand (band).responseDirty = true;
        rebuildCurvesAtCurveWidth();
        // The knob names, and possibly the list of modes, depend on the topology and are brought
        // up to date here.
        showSelectedBand();
    };
    addAndMakeVisible (topologyBox);

    channelButton.onClick = [this]
    {
        const int band = processor.getSelectedBand();
        if (! TesselEQAP::isValidBand (band))
            return;
        // Clicks cycle from both to left, to right and back to both: from 2 to 0, 1 and 2 again.
        channelButton.channelMode = (channelButton.channelMode + 1) % 3;
        channelButton.repaint();
        // Left is off in mode 1 alone and right in mode 0 alone, so mode 2 leaves both on.
        processor.getBand (band).useLeft = channelButton.channelMode != 1;
        processor.getBand (band).useRight = channelButton.channelMode != 0;
        processor.getBand (band).responseDirty = true;
        rebuildCurvesAtPanelWidth();
    };
    addAndMakeVisible (channelButton);

    removeButton.onClick = [this]
    {
        const int band = processor.getSelectedBand();
        if (! TesselEQAP::isValidBand (band))
            return;
        // Takes the band out of the signal path. Its object and parameters stay, so it can be
        // placed again later.
        processor.getBand (band).placed = false;
        // A removed band is no longer moved by any modulator.
        MidiParam* owned[] = { &processor.bandParameter (band, 0), &processor.bandParameter (band, 1),
                               &processor.bandParameter (band, 2), &processor.bandParameter (band, 3) };
        // The three kinds of modulator live in separate lists, and each is locked while it is
        // walked so that it does not change underneath the loop.
        for (auto* list : { &processor.modulators, &processor.metaModulators, &processor.midiModulators })
        {
            const juce::ScopedLock listLock (list->getLock());
            for (auto* modulator : *list)
                modulator->editLinks ([&owned] (std::vector<ModulationLink>& links)
                {
                    // Links are matched by the address of their target. One whose target is null
                    // matches none of the four and stays.
                    links.erase (std::remove_if (links.begin(), links.end(), [&owned] (const ModulationLink& link)
                    {
                        return std::find (std::begin (owned), std::end (owned), link.target.get()) != std::end (owned);
                    }), links.end());
                });
        }
        rebuildCurvesAtPanelWidth();
    };
    addAndMakeVisible (removeButton);

    setLookAndFeel (ownLook.get());
    // The amounts are top, left, bottom and right: they keep part of the panel within reach, so it
    // can be dragged back after being moved to an edge.
    constrainer.setMinimumOnscreenAmounts (20, 20, 20, 50);
    showSelectedBand();
    processor.addChangeListener (this);
}

TesselEditor::FilterBandControls::~FilterBandControls()
{
    // Unsubscribes first, so no message arrives during teardown. The look is then detached from
    // the panel and its children, since ownLook dies with this object and a component must not be
    // left pointing at it.
    processor.removeChangeListener (this);
    setLookAndFeel (nullptr);
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
}

// The mode number serves as the item id, which onChange and rebuildModeItems read back. A mode
// without an icon gets no entry.
void TesselEditor::FilterBandControls::addModeItem (int mode, const juce::String& text)
{
    if (const auto* icon = modeIcon (*ownLook, mode))
        modeBox.addItem (*icon, mode, text);
}

void TesselEditor::FilterBandControls::rebuildCurvesAtPanelWidth()
{
    // One curve point per pixel of this panel, before updateResponseCurves applies its limits: a
    // width of 220 is raised to 250 points.
    processor.updateResponseCurves (getWidth());
}

void TesselEditor::FilterBandControls::rebuildCurvesAtCurveWidth()
{
    processor.updateResponseCurves ((int) processor.getResponsePath (-1).getBounds().getRight());
}

void TesselEditor::FilterBandControls::refresh()
{
    // While hidden the panel does no work on a change.
    if (isActiveOnScreen())
        showSelectedBand();
}

void TesselEditor::FilterBandControls::showSelectedBand()
{
    // Loads the whole panel from the processor. Without a valid selection the controls keep their
    // last state and the panel is just laid out and repainted.
    const int band = processor.getSelectedBand();
    if (TesselEQAP::isValidBand (band))
    {
        auto& b = processor.getBand (band);
        const auto c = b.colour;
        // The panel has a StyleSheet of its own, so taking on the band's colour does not recolour
        // the default look.
        ownLook->setSeedColour (c);

        enableButton.setColour (juce::TextButton::buttonColourId, c.withMultipliedBrightness (0.5f));
        enableButton.setColour (juce::TextButton::buttonOnColourId, c);
        enableButton.setColour (juce::TextButton::textColourOffId, c);
        enableButton.setColour (juce::TextButton::textColourOnId, c.withMultipliedBrightness (2.5f));
        // Set without notification: this displays the band's state and must not run onClick, which
        // would write it back and rebuild the curves.
        enableButton.setToggleState (b.enabled.load(), juce::dontSendNotification);

        channelButton.channelMode = b.useLeft.load() && b.useRight.load() ? 2 : (b.useLeft.load() ? 0 : 1);
        channelButton.repaint();

        const int type = processor.getBandTopology (band);
        const int mode = processor.getBandMode (band);
        // 0 stands for an empty selection.
        const int shownMode = modeBox.getSelectedIndex() >= 0 ? modeBox.getItemId (modeBox.getSelectedIndex()) : 0;
        // Rebuilding the list ends in a change message from the processor, which leads back here.
        // The comparison ends that round trip, because by then the type and mode shown match the
        // band's.
        if (type != shownType || mode != shownMode)
        {
            // Remembered before the rebuild, so a later call finds the type already shown.
            shownType = type;
            topologyBox.setSelectedId (type + 1, juce::dontSendNotification);
            rebuildModeItems();
        }

        auto& filter = b.filter;
        for (int k = 0; k < 4; ++k)
        {
            auto& parameter = processor.bandParameter (band, k);
            // The filter names its parameters according to what they do at present. An empty name
            // leaves the existing one in place.
            const auto name = filter.getParameterName (k);
            if (name.isNotEmpty())
                parameter.setName (name, false);
            // The same four knobs serve the ten bands; they are attached to another parameter, not
            // made anew.
            knobs[(size_t) k]->setParameter (&parameter, false);
            knobs[(size_t) k]->setSliderName (parameter.getDisplayName());
        }
    }
    resized();
    repaint();
}

void TesselEditor::FilterBandControls::rebuildModeItems()
{
    // Fills the list for the band's topology, picks a mode it offers, and has the parameters
    // described again to suit.
    const int band = processor.getSelectedBand();
    if (! TesselEQAP::isValidBand (band))
        return;

    modeBox.clear();
    const bool morphing = processor.isMorphing (band);
    const int wanted = processor.getBandMode (band);
    // Morphing topologies sweep between three responses, so their entries name a trio; the others
    // offer one response per entry.
    if (morphing)
    {
        addModeItem (FilterModes::lpBpHp, "LP-BP-HP");
        addModeItem (FilterModes::lpNotchHp, "LP-Notch-HP");
        addModeItem (FilterModes::lsPeakHs, "LS-Peak-HS");
    }
    else
    {
        const std::pair<int, const char*> items[] = { { FilterModes::lowpass, "LP" }, { FilterModes::highpass, "HP" },
                                                      { FilterModes::bandpass, "BP" }, { FilterModes::notch, "Notch" },
                                                      { FilterModes::peak, "Peak" }, { FilterModes::lowShelf, "LS" },
                                                      { FilterModes::highShelf, "HS" } };
        for (const auto& [mode, text] : items)
            addModeItem (mode, text);
    }

    // The band's own mode stays when the new list offers it; otherwise the
    // list's first.
    int selected = morphing ? FilterModes::lpBpHp : FilterModes::lowpass;
    // Going from Modern to Analog, a notch stays a notch. Going to Metamorph, the notch is not on
    // offer and LP-BP-HP takes its place.
    for (int i = 0; i < modeBox.getNumItems(); ++i)
        if (modeBox.getItemId (i) == wanted && wanted > 0)
            selected = wanted;
    modeBox.setSelectedId (selected);

    // setBandMode ends by refreshing the parameters itself, so each branch refreshes them once,
    // and the description follows the new topology even when the mode stays.
    if (selected != processor.getBandMode (band))
        processor.setBandMode (band, selected);
    else
        processor.refreshBandParameters (band);
}

void TesselEditor::FilterBandControls::paint (juce::Graphics& g)
{
    // Without a valid band the panel is painted in a neutral grey.
    const int band = processor.getSelectedBand();
    const auto c = (TesselEQAP::isValidBand (band) ? processor.getBand (band).colour : juce::Colour (0xFF555555)).withMultipliedSaturation (0.5f);
    const auto bounds = getLocalBounds().toFloat();
    juce::ColourGradient fill (c.withMultipliedBrightness (0.5f), 0.0f, 0.0f,
                               c.withMultipliedBrightness (0.5f).withMultipliedAlpha (0.5f), 0.0f, bounds.getHeight(), false);
    g.setGradientFill (fill);
    g.fillRoundedRectangle (bounds, 8.0f);
    // Replaces the first colour stop alone, so the outline starts brighter than the fill and fades
    // into the same lower colour.
    fill.setColour (0, c);
    g.setGradientFill (fill);
    // Drawn in by half the line's width, which keeps the outer edge of the stroke inside the
    // component.
    g.drawRoundedRectangle (bounds.reduced (0.75f), 8.0f, 1.5f);
}

void TesselEditor::FilterBandControls::resized()
{
    // At a width of 220 the topology box is 88 wide and the row ends at 174, clear of the remove
    // button at 200. The knobs start at 4, 52, 100 and 148 and end at 192.
    const int w = getWidth();
    enableButton.setBounds (4, 6, 20, 20);
    topologyBox.setBounds (enableButton.getRight() + 4, 6, (int) (w * 0.4f), 20);
    modeBox.setBounds (topologyBox.getRight() + 4, 6, 30, 20);
    channelButton.setBounds (modeBox.getRight() + 4, 6, 20, 20);
    removeButton.setBounds (w - 20, 3, 17, 17);
    int x = 4;
    for (auto& knob : knobs)
    {
        knob->setBounds (x, 28, 44, 44);
        x = knob->getRight() + 4;
    }
}

void TesselEditor::FilterBandControls::mouseDown (const juce::MouseEvent& e)
{
    // A press on the panel's background moves the panel itself; the constrainer set up in the
    // constructor limits how far.
    dragger.startDraggingComponent (this, e);
}

void TesselEditor::FilterBandControls::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, &constrainer);
}

void TesselEditor::FilterBandControls::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

//==============================================================================
TesselEditor::FilterSelectorCombo::FilterSelectorCombo (TesselEQAP& processorToShow)
    : QL_ComboBox ("Filter Select"), processor (processorToShow)
{
    setTextWhenNothingSelected ("filter");
}

void TesselEditor::FilterSelectorCombo::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ComboBox::backgroundColourId));
    // Paints its own face instead of the box's text: a disc in the band's colour with its number
    // counted from 1, or a grey caption when no band is selected.
    const int band = processor.getSelectedBand();
    const auto bounds = getLocalBounds().toFloat();
    if (! TesselEQAP::isValidBand (band))
    {
        g.setColour (juce::Colour (0xFF808080));
        g.drawText ("filter", bounds, juce::Justification::centred);
        return;
    }
    const auto c = processor.getBand (band).colour;
    g.setColour (c);
    g.drawEllipse (bounds.reduced (2.0f), 1.5f);
    g.setColour (c.withAlpha (0.3f));
    g.fillEllipse (bounds.reduced (2.0f));
    g.setColour (c);
    g.drawText (juce::String (band + 1), bounds, juce::Justification::centred);
}

// Lists the ten bands, unplaced ones included, and choosing one of those puts it into use through
// selectBand. The menu is built anew each time, so colours, icons and the tick follow the present
// state.
void TesselEditor::FilterSelectorCombo::showPopup()
{
    const auto& icons = defaultIcons();
    juce::PopupMenu menu;
    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        const auto& band = processor.getBand (b);
        auto colour = band.colour;
        // A disabled band keeps a trace of its hue but reads as grey.
        if (! band.enabled.load())
            colour = colour.withMultipliedSaturation (0.05f);
        juce::PopupMenu::Item item (juce::String (b + 1));
        // A popup menu reports 0 when it is dismissed, so the ids start at 1 and the callback
        // subtracts the one.
        item.itemID = b + 1;
        item.colour = colour;
        item.isTicked = b == processor.getSelectedBand();
        const int mode = processor.getBandMode (b);
        // Modes numbered above the peak are listed without a picture.
        if (const auto* icon = modeIcon (icons, mode); icon != nullptr && mode <= FilterModes::peak)
        {
            // The shared icon is const and serves other places, so its outline is copied into a
            // new drawable that can take this band's colours.
            auto image = std::make_unique<juce::DrawablePath>();
            image->setPath (icon->getPath());
            image->setFill (colour);
            image->setStrokeFill (colour.withMultipliedAlpha (0.2f));
            image->setStrokeThickness (1.5f);
            item.image = std::move (image);
        }
        menu.addItem (std::move (item));
    }

    // The menu answers later, when this box may have been deleted along with its editor. The safe
    // pointer is null by then and the callback leaves without touching it.
    juce::Component::SafePointer<FilterSelectorCombo> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result)
    {
        if (safe == nullptr)
            return;
        if (result != 0)
            safe->processor.selectBand (result - 1);
        // Runs for a dismissed menu as well, so the popup state is closed whether or not a band
        // was chosen.
        safe->hidePopup();
        safe->repaint();
    });
}

//==============================================================================
TesselEditor::TesselEditor (TesselEQAP& processorToShow)
    : processor (processorToShow),
      graph (processorToShow),
      mixKnob (&processorToShow.mix),
      bandSelector (processorToShow),
      limiterControl (processorToShow.outputLimiter),
      bandControls (processorToShow),
      outputMeter (&processorToShow.outNode, {})
{
    setName ("Para EQ UI");
    getProperties().set ("miniview", true);
    // The graph is subscribed to below as well, and both sources arrive in the same callback,
    // which therefore reads the selection from the processor and not from the sender.
    processor.addChangeListener (this);

    addAndMakeVisible (graph);
    addAndMakeVisible (mixKnob);
    addChildComponent (bandSelector);
    addAndMakeVisible (limiterControl);
    addAndMakeVisible (outputMeter);
    addAndMakeVisible (sidePanelButton);
    bandControls.setSize (220, 80);
    bandControls.setAlwaysOnTop (true);
    // An x of -1 marks the panel as not yet positioned. refresh looks for it and moves the panel
    // into view at the first selection.
    bandControls.setTopLeftPosition (-1, -1);
    addChildComponent (bandControls);

    // The meter is tied to the post gain, so level and gain share one control.
    outputMeter.setParameter (&processor.postGain, false);
    graph.addChangeListener (this);

    sidePanelButton.setClickingTogglesState (true);
    sidePanelButton.onClick = [this]
    {
        const bool open = sidePanelButton.getToggleState();
        // The click sets just the target width; timerCallback moves the actual width there at
        // intervals of 60 ms.
        sidePanelTarget = open ? 70.0f : 24.0f;
        sidePanelButton.setButtonText (open ? ">>" : "<<");
        startTimer (60);
    };

    // Comes after the children have been added, because a change of size calls resized, which lays
    // them out. 800 by 400 is large enough for the full layout.
    setSize (800, 400);
    refresh();
}

TesselEditor::~TesselEditor()
{
    // The timer and both subscriptions end before the members are destroyed, so no callback
    // reaches a half-destroyed editor.
    stopTimer();
    graph.removeChangeListener (this);
    processor.removeChangeListener (this);
}

void TesselEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const int selected = processor.getSelectedBand();
    // The processor also sends messages when a band's parameters are described again. Those leave
    // the selection alone and need no new layout here, as the panel listens for itself.
    if (selected == shownBand)
        return;
    // Updated before refresh, which therefore finds no difference and does not reload the panel a
    // second time; that is why the panel is refreshed directly here.
    shownBand = selected;
    graph.setSelectedBand (selected);
    bandControls.refresh();
    refresh();
}

void TesselEditor::refresh()
{
    if (! isActiveOnScreen())
        return;
    const int selected = processor.getSelectedBand();
    // First showing of the band panel: it goes to the lower left corner, at y = 316 in an editor
    // 400 high, and becomes visible.
    if (selected != -1 && bandControls.getX() == -1)
    {
        bandControls.setTopLeftPosition (4, getHeight() - bandControls.getHeight() - 4);
        bandControls.setVisible (true);
    }
    if (selected != shownBand)
    {
        bandControls.refresh();
        limiterControl.refresh();
    }
    resized();
    repaint();
}

void TesselEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // The full layout needs at least 790 by 390. At 800 by 400 with a side panel of 70, the graph
    // is 726 wide and the column beside it starts at 730 and is 66 wide.
    if (w >= 790 && h >= 390)
    {
        const int c = (int) sidePanelWidth;
        bandSelector.setBounds (0, h - 24, 20, 20);
        bandSelector.setVisible (false);
        graph.setBounds (0, 0, w - c - 4, h);
        const int x0 = graph.getRight() + 4;
        const int width = w - x0 - 4;
        const int gh = graph.getHeight();
        mixKnob.setBounds (x0, graph.getY(), width, gh / 5);
        outputMeter.setBounds (x0, mixKnob.getBottom() + 4, width, 2 * gh / 5);
        // The 28 pixels taken off leave room for the button: at a height of 400 the limiter runs
        // from 248 to 380, where the button begins.
        limiterControl.setBounds (x0, outputMeter.getBottom() + 4, width, 2 * gh / 5 - 28);
        sidePanelButton.setBounds (x0, graph.getBottom() - 20, 20, 20);
    }
    else
    {
        // In a small editor the graph fills the area and is raised above the other controls,
        // without taking the keyboard focus.
        graph.setBounds (getLocalBounds());
        graph.toFront (false);
    }
}

void TesselEditor::timerCallback()
{
    // Moving by a fraction of the remaining way would approach the target without reaching it, so
    // within half a pixel the width jumps there and the timer stops.
    if (std::abs (sidePanelTarget - sidePanelWidth) < 0.5f)
    {
        sidePanelWidth = sidePanelTarget;
        stopTimer();
    }
    else
    {
        // Each tick covers a fifth of what is left: opening from 24 to 70 gives 33.2, then 40.56,
        // so the movement slows towards its end.
        sidePanelWidth += (sidePanelTarget - sidePanelWidth) * 0.2f;
    }
    resized();
}
