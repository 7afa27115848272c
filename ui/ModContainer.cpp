/*
 * Runs the frame of one modulator: title, buttons, editor and, while it is closed, a trace of the
 * recent output. Selection and link mode live in the shared data, so the frame works out whether
 * it is open from that and its pin each time it is asked. Button clicks change the modulator, its
 * processor or the shared data, and the modulator's change message brings toggles, layout and
 * painting up to date. setModulator() moves the listener and replaces the editor, both for a new
 * modulator and for one that changed kind in place.
 */
#include "ui/ModContainer.h"

#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"
#include "ui/ModLinkViewer.h"
#include "ui/ModRowPanel.h"
#include "ui/ModulationLinkToggle.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
constexpr int modContainerSeedColourId = 10021, modContainerPanelRaisedColourId = 10020, deepBackgroundColourId = 10034;
constexpr int buttonSize = 17, buttonY = 3, modContainerFadeMs = 500;

// An outline of the icon's path in one colour, with a transparent fill.
std::unique_ptr<juce::Drawable> outlineOf (const juce::DrawablePath& icon, juce::Colour colour, float thickness)
{
    auto image = std::make_unique<juce::DrawablePath>();
    image->setPath (icon.getPath());
    image->setFill (juce::Colours::transparentBlack);
    image->setStrokeFill (colour);
    image->setStrokeType (juce::PathStrokeType (thickness));
    return image;
}

void setOutlineImages (juce::DrawableButton& button, const juce::DrawablePath& icon,
                       juce::Colour off, juce::Colour on, float offThickness, float onThickness)
{
    // DrawableButton keeps its own copies, so these two may go at the end of the function. The
    // null arguments are the over, down and disabled images; the last one is the image for the
    // toggled-on state.
    const auto offImage = outlineOf (icon, off, offThickness);
    const auto onImage = outlineOf (icon, on, onThickness);
    button.setImages (offImage.get(), nullptr, nullptr, nullptr, onImage.get());
}

bool modifierHeld (juce::ModifierKeys mods)
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}
} // namespace

ModRow::ModContainer::ModContainer (AutoMod::Ptr modulatorToShow)
    : modulator (std::move (modulatorToShow))
{
    jassert (modulator != nullptr);

    // Made before anything else because the icons and colours below are read from it. It belongs
    // to this frame, so the alpha change stays within it.
    styleSheet = std::make_unique<StyleSheet>();
    styleSheet->setSeedColour (modulator->colour);
    styleSheet->setColour (deepBackgroundColourId, styleSheet->findColour (deepBackgroundColourId).withAlpha (0.33f));
    setLookAndFeel (styleSheet.get());

    // The icons start in the modulator's colour; the row recolours them.
    setIcons (modulator->colour, 1.2f);
    clearButton.setImages (styleSheet->crossIcon.createCopy().get());

    const std::pair<juce::DrawableButton*, const char*> buttons[] = {
        { &enableButton, "Enable/Disable Modulator" },
        { &clearButton, "Clear/Remove Modulator" },
        { &linkButton, "Link\nLink this mod to a slider or knob" },
        { &pinButton, "Pin Modulator open" },
        { &showLinksButton, "Show Links\nView all parameters linked to this modulator" },
    };
    for (auto [button, tip] : buttons)
    {
        button->setTooltip (tip);
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (button);
    }
    // These three hold an on/off state that their click handlers read back. The clear button's
    // toggle is set by code to tell a filled slot from an empty one.
    for (auto* button : { &enableButton, &linkButton, &pinButton })
        button->setClickingTogglesState (true);

    enableButton.onClick = [this] { enableClicked(); };
    clearButton.onClick = [this] { clearClicked(); };
    linkButton.onClick = [this] { linkClicked(); };
    pinButton.onClick = [this] { pinClicked(); };
    showLinksButton.onClick = [this] { showLinksClicked(); };
    // Set without a notification, so pinClicked() does not run during construction.
    pinButton.setToggleState (true, juce::dontSendNotification);

    // Its own and its children's moves, enters and exits show and hide the
    // buttons. (A listener on the whole desktop would make JUCE poll the
    // pointer a hundred times a second for as long as the frame exists.)
    addMouseListener (this, true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    setColour (modContainerSeedColourId, modulator->colour);

    for (auto* button : { &enableButton, &clearButton, &linkButton })
        button->setVisible (false);
    for (auto* button : { &enableButton, &clearButton, &linkButton, &pinButton })
        button->setAlpha (0.0f);

    // The first call takes the modulator again: it registers and makes the editor.
    auto first = modulator;
    // Cleared so that setModulator() does not try to remove a listener that was not added yet;
    // first holds the modulator meanwhile.
    modulator = nullptr;
    setModulator (first);
}

ModRow::ModContainer::~ModContainer()
{
    if (modulator != nullptr)
        modulator->removeChangeListener (this);
    removeMouseListener (this);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // The animator is shared by the whole desktop and may still be fading these buttons; false
    // leaves them where they are instead of jumping to the end state.
    for (auto* button : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
        animator.cancelAnimation (button, false);
    // The editor goes while the style sheet it may draw with still exists, and the frame lets go
    // of the style sheet before that is deleted: JUCE does not own a look-and-feel set on a
    // component.
    editor.reset();
    setLookAndFeel (nullptr);
    styleSheet.reset();
}

void ModRow::ModContainer::setModulator (AutoMod::Ptr newModulator)
{
    // Ignoring null keeps the member set from here on, which paint(), the click handlers and
    // others rely on when they use it without a test.
    if (newModulator == nullptr)
        return;
    if (modulator != nullptr)
        modulator->removeChangeListener (this);
    modulator = std::move (newModulator);
    modulator->addChangeListener (this);

    if (editor != nullptr)
        removeChildComponent (editor.get());
    // The old editor is deleted before the new one is made, so the two do not exist side by side.
    editor.reset();
    editor = modulator->createEditor();
    // Remembered so that changeListenerCallback() can tell when the modulator no longer fits this
    // editor.
    editorKind = modulator->getModType();
    if (editor != nullptr)
        addAndMakeVisible (*editor);

    enableButton.setToggleState (isActive(), juce::dontSendNotification);
    clearButton.setToggleState (modulator->getModType() != AutoMod::emptyKind, juce::dontSendNotification);
    // Places the new editor and, through isOpen(), decides whether it shows.
    resized();
    repaint();
}

void ModRow::ModContainer::setModColour (juce::Colour colour)
{
    styleSheet->setSeedColour (colour);
    // Setting the same pointer again would do nothing in JUCE; going through null makes the frame
    // and its children hear of the new colours.
    setLookAndFeel (nullptr);
    setLookAndFeel (styleSheet.get());
    setIcons (colour, 1.4f);
}

void ModRow::ModContainer::setIcons (juce::Colour colour, float enableOnThickness)
{
    // The off colour is a dull version of the given one and the on colour lies 65 % of the way
    // back: from full brightness, off is 0.66 and on about 0.88.
    const auto off = colour.withBrightness (0.66f).withSaturation (0.25f);
    const auto on = off.interpolatedWith (colour, 0.65f);
    setOutlineImages (enableButton, styleSheet->powerOnIcon, off, on, 1.2f, enableOnThickness);
    setOutlineImages (linkButton, styleSheet->linkIcon, off, on, 2.3f, 2.5f);
    setOutlineImages (pinButton, styleSheet->pinIcon, off, on, 1.5f, 1.7f);
    setOutlineImages (showLinksButton, styleSheet->slidersIcon, off, on, 1.5f, 1.7f);
}

bool ModRow::ModContainer::isSelected() const
{
    return sharedData != nullptr && modulator != nullptr && sharedData->getSelectedModulator() == modulator.get();
}

bool ModRow::ModContainer::isActive() const
{
    // An empty slot counts as inactive even while its enabled flag is true.
    return modulator != nullptr && modulator->enabled.load() && modulator->getModType() != AutoMod::emptyKind;
}

bool ModRow::ModContainer::isOpen() const
{
    // Selection opens the frame only inside a row, while a pinned frame is open wherever it sits.
    return (isSelected() && findModRow() != nullptr) || isPinned();
}

ModRow* ModRow::ModContainer::findModRow() const
{
    return findParentComponentOfClass<ModRow>();
}

void ModRow::ModContainer::updateButtons()
{
    juce::DrawableButton* const all[] = { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton };
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const bool active = isActive();

    if (isMouseOver (true))
    {
        // Stops fades still running from the last exit, which would go on working against the
        // visibility and alpha set below.
        for (auto* button : all)
            animator.cancelAnimation (button, false);
        const bool focused = isSelected() || isPinned();
        enableButton.setVisible (focused);
        for (auto* button : { &linkButton, &showLinksButton, &pinButton })
            button->setVisible (active && focused);
        // Clearing is offered for a disabled or empty slot, so a working modulator has to be
        // switched off first. The button shares its place with the link button; since one needs
        // active and the other its opposite, they do not show together here.
        clearButton.setVisible (! active && ! modulator->isFixed && focused);
        clearButton.setToggleState (modulator->getModType() != AutoMod::emptyKind, juce::dontSendNotification);
        // The constructor left four of the buttons at alpha 0, where being visible would not be
        // enough to show them.
        for (auto* button : all)
            button->setAlpha (1.0f);
        return;
    }

    animator.fadeOut (&enableButton, modContainerFadeMs);
    animator.fadeOut (&clearButton, modContainerFadeMs);
    // Another modulator was selected meanwhile. The toggle is reset silently, because a
    // notification would run linkClicked() and take the selection back.
    if (linkButton.getToggleState() && ! isSelected())
        linkButton.setToggleState (false, juce::dontSendNotification);
    // A link button that is on stays while link mode waits for its knob.
    if (! linkButton.getToggleState() || ! active)
        animator.fadeOut (&linkButton, modContainerFadeMs);
    animator.fadeOut (&showLinksButton, modContainerFadeMs);
    animator.fadeOut (&pinButton, modContainerFadeMs);
}

void ModRow::ModContainer::enableClicked()
{
    const bool on = enableButton.getToggleState();
    // On an empty slot the toggle reads off even when the flag is true, so a click can land on the
    // value already stored; then no message goes out.
    if (on != modulator->enabled.load())
    {
        modulator->enabled = on;
        modulator->sendChangeMessage();
    }
    updateButtons();
    repaint();
}

void ModRow::ModContainer::clearClicked()
{
    auto* row = findModRow();
    if (row == nullptr || modulator->isFixed || row->getProcessor() == nullptr)
        return;
    auto& processor = *row->getProcessor();
    const int index = processor.getModulatorIndex (modulator.get());
    if (index < 0)
        return;

    // Clearing takes two steps: the first click turns a filled slot into an empty one, and a
    // further click on the empty slot removes it.
    if (modulator->getModType() != AutoMod::emptyKind)
    {
        // Read before the type is changed, since isSelected() compares with the modulator held
        // now, which is about to be replaced.
        const bool wasSelected = isSelected();
        processor.setModulatorType (index, AutoMod::emptyKind);
        if (wasSelected)
            sharedData->setSelectedModulator (nullptr);
        // Re-points this frame at the empty slot that replaced the modulator.
        row->rebuild();
    }
    else
    {
        // The row follows through the processor's change message.
        processor.removeModulator (index);
    }
}

void ModRow::ModContainer::linkClicked()
{
    // Runs for switching on and for switching off, and selects this modulator either way. Mode and
    // colour are set first, so whatever reacts to the selection finds them in place.
    sharedData->modLinkMode = linkButton.getToggleState();
    sharedData->modLinkColour = modulator->colour;
    sharedData->setSelectedModulator (modulator.get());
    updateButtons();
}

void ModRow::ModContainer::pinClicked()
{
    auto* row = findModRow();
    if (row == nullptr)
        return;
    // The toggle has already flipped here, so this is the unpinning of a selected frame. Without
    // dropping the selection, isOpen() would stay true and the frame would not close.
    if (! isPinned() && isSelected())
    {
        // Closed here and now, without telling every other view.
        sharedData->selectedModulator = nullptr;
        row->resized();
    }
}

void ModRow::ModContainer::showLinksClicked()
{
    auto* row = findModRow();
    if (row == nullptr)
        return;
    // The viewer deletes itself when it closes.
    auto* viewer = new ModLinkViewer (row->getProcessor(), modulator);
    viewer->setVisible (true);
    // The offset of 10 puts the pointer just inside the viewer's top left corner.
    const auto mouse = juce::Desktop::getMousePosition();
    viewer->setTopLeftPosition (mouse.x - 10, mouse.y - 10);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    viewer->grabKeyboardFocus();
}

void ModRow::ModContainer::mouseDown (const juce::MouseEvent& event)
{
    // As the frame listens to itself, JUCE delivers a press on it twice, once directly and once
    // through the listener; the isSelected() test leaves the second nothing to select. Presses on
    // children also arrive here, hence the check of the original component.
    if (event.originalComponent == this && findModRow() != nullptr && ! isSelected())
    {
        sharedData->setSelectedModulator (modulator.get());
        updateButtons();
    }

    // From here on the press may link a knob, which needs link mode and this modulator as the
    // selected one. The listener covers the frame and its children, so knobs elsewhere are not
    // handled here.
    if (! sharedData->modLinkMode || ! isSelected())
        return;
    auto* knob = ModRowPanel::knobUnder (event.originalComponent);
    if (knob == nullptr || knob->getParameter() == nullptr)
        return;

    toggleModulationLinkForPress (event, knob->getParameter(), modulator.get());
    if (modifierHeld (event.mods))
        return; // link mode stays on for the next knob

    sharedData->modLinkMode = false;
    // If the link button is already off, the call below sends nothing and the selection stays
    // cleared.
    sharedData->setSelectedModulator (nullptr);
    // With a click notification: the link action runs again and reselects this modulator.
    linkButton.setToggleState (false, juce::sendNotificationSync);
    linkButton.repaint();
    updateButtons();
}

void ModRow::ModContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    enableButton.setBounds (3, buttonY, buttonSize, buttonSize);
    pinButton.setBounds (20, buttonY, buttonSize, buttonSize);
    linkButton.setBounds (w - 20, buttonY, buttonSize, buttonSize);
    showLinksButton.setBounds (w - 37, buttonY, buttonSize, buttonSize);
    clearButton.setBounds (w - 20, buttonY, buttonSize, buttonSize);

    if (editor == nullptr)
        return;
    // Also called when the selection, pin or enabled state changes, so the editor's visibility is
    // settled here and not just its size. A closed frame hides its editor but keeps it.
    if (isOpen())
    {
        editor->setVisible (true);
        editor->setAlpha (1.0f);
        editor->repaint();
    }
    else
    {
        editor->setVisible (false);
    }
    // Set even while hidden, so the editor has the right size when it next opens. The top of 22
    // clears the buttons, which end at 3 + 17 = 20.
    editor->setBounds (4, 22, w - 8, h - 24);
}

void ModRow::ModContainer::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (h <= 14 || w < 40)
        return;

    const bool selected = isSelected() && findModRow() != nullptr;
    const bool dimmed = ! modulator->enabled.load() || modulator->getModType() == AutoMod::emptyKind;
    auto base = findColour (modContainerPanelRaisedColourId);
    base = selected ? base.withBrightness (0.4f).withSaturation (0.6f) : base.withBrightness (0.2f).withSaturation (0.3f);
    if (dimmed)
        base = base.withMultipliedSaturation (0.6f).withMultipliedBrightness (0.6f);

    g.setGradientFill (juce::ColourGradient::vertical (base, 0.0f, base.withBrightness (0.1f), (float) h));
    g.fillRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 4.0f);

    g.setColour (base.withLightness (0.6f).withAlpha (dimmed ? 0.33f : 0.7f));
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    g.drawText (modulator->getDisplayName().toUpperCase(), 0, 4, w, 12, juce::Justification::centred, true);

    if (selected || dimmed || isPinned())
        return;

    // The recent output, upside down so that high values draw high; the two
    // lone points keep the scale at -1..1 whatever the values.
    const auto values = modulator->getDisplayHistory();
    // Kept as the state last painted, for hasNewContent() to compare with.
    shownHistory = values;
    juce::Path trace;
    trace.startNewSubPath (0.0f, 1.0f);
    trace.startNewSubPath (0.0f, -1.0f);
    for (int i = 0; i < values.size(); ++i)
    {
        const juce::Point<float> point ((float) i, -values.getUnchecked (i));
        if (i == 0)
            trace.startNewSubPath (point);
        else
            trace.lineTo (point);
    }
    // With no value or just one, the path has no width and could not be scaled.
    const auto bounds = trace.getBounds();
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;
    // In a frame 200 wide and 80 high the trace fills x 4 to 196 and y 34 to 66, so an output of 1
    // draws at 34, 0 at 50 and -1 at 66.
    trace.scaleToFit (4.0f, (float) h / 2.0f - 6.0f, (float) w - 8.0f, (float) h / 2.0f - 8.0f, false);
    g.setColour (modulator->colour);
    g.strokePath (trace, juce::PathStrokeType (1.33f));
}

bool ModRow::ModContainer::hasNewContent()
{
    // The same cases in which paint() leaves out the trace. The two must change together, or new
    // output would go unnoticed or cause repaints that show nothing new.
    if (getHeight() <= 14 || getWidth() < 40 || (isSelected() && findModRow() != nullptr) || isPinned() || ! modulator->enabled.load()
        || modulator->getModType() == AutoMod::emptyKind)
        return false;
    return modulator->getDisplayHistory() != shownHistory;
}

void ModRow::ModContainer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != modulator.get())
        return;
    // The slot's modulator changed its kind in place (the last slot of a
    // list is emptied rather than removed): the old kind's editor must go.
    if (modulator->getModType() != editorKind)
    {
        // setModulator() replaces the editor and also sets the toggles, lays out and repaints, so
        // nothing is left to do after it.
        auto same = modulator;
        setModulator (same);
        return;
    }
    enableButton.setToggleState (isActive(), juce::dontSendNotification);
    updateButtons();
    // The change may have opened or closed the frame, which resized() turns into showing or hiding
    // the editor.
    resized();
    repaint();
}
