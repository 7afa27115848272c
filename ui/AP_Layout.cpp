/*
 * Assembles an editor frame around a panel and makes the frame fit it. The constructor builds the
 * child controls, then sets the size, which runs resized(). That method is the hub: the two
 * toggles, the child bounds callback and some menu choices end in it, and it finishes by changing
 * the frame's own size to suit the visible strips. The timer polls power, live and the window's
 * position and asks for repaints. paint() records the pixel scale, then paintOverChildren()
 * rebuilds the cached glow and backdrop when they no longer fit. Ids from buildMainMenu() come
 * back through handleMenuResult().
 */
#include "ui/AP_Layout.h"

#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/ParameterValueObject.h"
#include "services/MySharedData.h"
#include "ui/AudioSettingsLayout.h"
#include "ui/ColorShifter.h"
#include "ui/CustomMenuItem.h"
#include "ui/MetronomeWidget.h"
#include "ui/ModRow.h"
#include "ui/NotificationScreen.h"
#include "ui/PresetQuickLaunch.h"
#include "ui/PresetsComboBox.h"
#include "ui/QL_Button.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

// These start empty, and calling an empty std::function throws, so each use below tests its maker
// first.
AP_Layout::PageMaker AP_Layout::accountPageMaker;
AP_Layout::PageMaker AP_Layout::savePanelMaker;
AP_Layout::PageMaker AP_Layout::presetBrowserMaker;

namespace
{
constexpr int background = 10000, textColour = 10006, seedColour = 10021, dimmed = 10034;
// Side of the square controls in the top bar and the gap above them; the bar's controls therefore
// end at y = 23.
constexpr int barControl = 21, barTop = 2;
const juce::Colour layoutPurple (0xff800080), orange (0xffffa500);

// Null when the default look-and-feel is of another class, so callers test the result and do
// without icons.
StyleSheet* layoutStyleSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

// Takes a pointer to member, so a caller can name the icon without having a sheet at hand. The
// same drawable goes in for the normal and the toggled-on state, as several of these buttons stay
// toggled on. Without a sheet the button is left as it was.
void layoutSetIcon (juce::DrawableButton& button, juce::DrawablePath StyleSheet::*icon)
{
    if (auto* sheet = layoutStyleSheet())
    {
        const auto& path = sheet->*icon;
        button.setImages (&path, nullptr, nullptr, nullptr, &path);
    }
}

// Five points between radii 5 and 10 around (10, 10), so the shape fits a 20 by 20 box. The fill
// is fully transparent, which leaves just the yellow outline.
std::unique_ptr<juce::Drawable> makeStar()
{
    juce::Path star;
    star.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f, 0.0f);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (star);
    drawable->setStrokeFill (juce::Colour (0xffffff00));
    drawable->setStrokeThickness (2.0f);
    drawable->setFill (juce::Colour (0x00000000));
    return drawable;
}

// An undefined wrapper type counts as standalone here, while a null processor gets no audio page.
// The menu and showAudioSettings() both ask this, so the item and the action agree.
bool offersAudioSettings (const InternalPlugin* processor)
{
    return processor != nullptr
        && (processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone
            || processor->wrapperType == juce::AudioProcessor::wrapperType_Undefined);
}
} // namespace

// A null panel or processor is allowed: the switches then get no parameter and the panel steps are
// skipped. setSize() has to stay last, since it runs resized(), which uses the bar's controls,
// both strips and the natural size.
AP_Layout::AP_Layout (juce::Component* panelToShow, InternalPlugin* processorToShow)
    : panel (panelToShow), processor (processorToShow)
{
    notificationScreen = std::make_unique<NotificationScreen> (processor);
    metronome = std::make_unique<MetronomeWidget>();
    modRow = std::make_unique<ModRow> (processor);
    addChildComponent (*notificationScreen);

    powerButton = std::make_unique<QL_Button> (processor != nullptr ? &processor->enabledParam : nullptr);
    addAndMakeVisible (*powerButton);
    // The panel follows the power parameter's value: anything but zero enables it.
    powerButton->onClick = [this]
    {
        if (panel != nullptr && processor != nullptr)
            panel->setEnabled (processor->enabledParam.getValue() != 0.0f);
    };
    liveButton = std::make_unique<QL_Button> (processor != nullptr ? &processor->liveParam : nullptr);
    addAndMakeVisible (*liveButton);

    addAndMakeVisible (automationToggle);
    automationToggle.setClickingTogglesState (true);
    layoutSetIcon (automationToggle, &IconSet::slidersIcon);
    automationToggle.setColour (juce::TextButton::buttonOnColourId, layoutPurple);
    automationToggle.setColour (juce::TextButton::textColourOffId, layoutPurple);
    automationToggle.setColour (juce::TextButton::textColourOnId, layoutPurple.withMultipliedLightness (2.0f));
    // resized() reads the toggle state to show or hide the modulation row, so a new layout pass is
    // enough.
    automationToggle.onClick = [this] { resized(); };
    automationToggle.setTooltip ("Automation & Mods");

    addAndMakeVisible (*modRow);
    addChildComponent (*metronome);

    // Registration brings later changes of pointer presence; the present state has to be asked
    // for, or a frame opened under an active pointer could be without tips until the next change.
    PointerPresence::add (*this);
    if (PointerPresence::isActive())
        makeTooltipWindow();

    const auto star = makeStar();
    // setImages() takes a copy, so the local star may go out of scope.
    favouritesToggle.setImages (star.get());
    addAndMakeVisible (favouritesToggle);
    favouritesToggle.setClickingTogglesState (true);
    favouritesToggle.onClick = [this] { resized(); };

    quickLaunch = std::make_unique<PresetQuickLaunch> (processor);
    addChildComponent (*quickLaunch);
    setRepaintsOnMouseActivity (true);

    if (panel != nullptr)
        addAndMakeVisible (*panel);
    presetsBox = std::make_unique<PresetsComboBox> (processor);
    addAndMakeVisible (*presetsBox);

    nextButton.addListener (this);
    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setTooltip ("Next Preset");
    previousButton.addListener (this);
    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    previousButton.setTooltip ("Previous Preset");
    // These buttons do not toggle on a click, so setting the state once gives them their "on" look
    // for good. dontSendNotification keeps this setup from counting as a click.
    for (auto* button : { &nextButton, &previousButton })
    {
        addAndMakeVisible (*button);
        button->setToggleState (true, juce::dontSendNotification);
    }

    const int allEdges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight;
    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    layoutSetIcon (saveButton, &IconSet::saveIcon);
    saveButton.setConnectedEdges (allEdges);
    saveButton.setTooltip ("Save preset");
    saveButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (refreshButton);
    layoutSetIcon (refreshButton, &IconSet::reloadIcon);
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
    refreshButton.setWantsKeyboardFocus (false);
    refreshButton.setConnectedEdges (allEdges);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");
    refreshButton.onClick = [this]
    {
        if (processor != nullptr)
            processor->refreshPresetFromServer();
    };

    addAndMakeVisible (menuButton);
    menuButton.addListener (this);
    layoutSetIcon (menuButton, &IconSet::menuIcon);
    menuButton.setConnectedEdges (allEdges);
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd700).withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    // Added hidden; setPresetControlsVisible() below shows it together with the other preset
    // controls.
    addChildComponent (browseButton);
    browseButton.addListener (this);
    layoutSetIcon (browseButton, &IconSet::folderIcon);
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setTooltip ("Browse presets");
    browseButton.setToggleState (true, juce::dontSendNotification);

    // Not a child yet: resized() adds it once debug mode is on.
    debugButton.addListener (this);
    debugButton.setColour (juce::TextButton::buttonColourId, orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, orange);

    setPresetControlsVisible (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);

    // The size the panel arrives with, at least 300 by 200, becomes its natural size, which
    // resized() gives it on each full pass. For a 300 by 200 panel the frame starts at 300 by 200
    // and that first pass grows it to 308 by 229.
    naturalWidth = (float) juce::jmax (panel != nullptr ? panel->getWidth() : 0, 300);
    naturalHeight = (float) juce::jmax (panel != nullptr ? panel->getHeight() : 0, 200);
    setSize ((int) naturalWidth, (int) naturalHeight);
}

// With no parent the tips get a desktop window of their own, so they can reach past the frame's
// edge. The delay is 700 ms.
void AP_Layout::makeTooltipWindow()
{
    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 700);
    tooltipWindow->setWantsKeyboardFocus (false);
    tooltipWindow->setOpaque (false);
}

// When the pointer goes inactive with a tip on show, the window survives this call and the timer
// tries again later.
void AP_Layout::pointerPresenceChanged (bool active)
{
    if (active && tooltipWindow == nullptr)
        makeTooltipWindow();
    dropIdleTooltipWindow();
}

void AP_Layout::dropIdleTooltipWindow()
{
    // A tip on show stays until the pointer moves or leaves.
    if (tooltipWindow != nullptr && ! PointerPresence::isActive() && ! tooltipWindow->isVisible())
        tooltipWindow.reset();
}

// The timer and the presence callbacks stop first, because both use the tooltip window and must
// not run on a half-destroyed frame. The controls tied to the processor's parameters then go ahead
// of the panel.
AP_Layout::~AP_Layout()
{
    stopTimer();
    PointerPresence::remove (*this);
    tooltipWindow.reset();
    presetsBox.reset();
    quickLaunch.reset();
    modRow.reset();
    liveButton.reset();
    powerButton.reset();
    notificationScreen.reset();
    // Before the processor, which outlives the editor.
    panel.reset();
}

//==============================================================================
void AP_Layout::setPresetControlsVisible (bool shouldBeVisible)
{
    // Remembered because resized() applies it again on each full layout pass.
    presetControlsShown = shouldBeVisible;
    // The casts give the list one element type. Hiding the favourites button leaves its toggle
    // state alone, so an open favourites strip stays open.
    for (juce::Component* control : { (juce::Component*) presetsBox.get(), (juce::Component*) &nextButton,
                                      (juce::Component*) &previousButton, (juce::Component*) &refreshButton,
                                      (juce::Component*) &browseButton, (juce::Component*) &saveButton,
                                      (juce::Component*) &favouritesToggle })
        if (control != nullptr)
            control->setVisible (shouldBeVisible);
}

// Hides just the button. An open modulation row stays, as its visibility comes from the toggle
// state.
void AP_Layout::setAutomationButtonVisible (bool shouldBeVisible)
{
    automationToggle.setVisible (shouldBeVisible);
}

void AP_Layout::setAutomationToolsShown (bool shouldBeShown)
{
    // A silent change does not run onClick, so the layout pass is started by hand.
    automationToggle.setToggleState (shouldBeShown, juce::dontSendNotification);
    resized();
}

//==============================================================================
void AP_Layout::resized()
{
    // In miniview the panel takes the parent's whole size, or the frame's own when there is no
    // parent, and comes to the front to cover the bar. Returning here keeps the frame from
    // resizing itself around the natural size.
    if (miniview)
    {
        if (panel != nullptr)
        {
            const auto* parent = getParentComponent();
            panel->setBounds (0, 0, parent != nullptr ? parent->getWidth() : getWidth(),
                              parent != nullptr ? parent->getHeight() : getHeight());
            panel->toFront (false);
        }
        return;
    }

    setPresetControlsVisible (presetControlsShown);

    const int width = getWidth();
    // The preset box sits in the middle and its neighbours chain off each other's edges, so the
    // order of these calls matters. At a width of 608 the box spans 254 to 354, previous starts at
    // 233, next at 354, browse at 379, save at 400, refresh at 421 and favourites at 450, while
    // the menu button hangs off the right edge at 583.
    powerButton->setBounds (4, barTop, barControl, barControl);
    liveButton->setBounds (powerButton->getRight(), barTop, barControl, barControl);
    presetsBox->setBounds (width / 2 - 50, barTop, 100, barControl);
    previousButton.setBounds (presetsBox->getX() - barControl, barTop, barControl, barControl);
    nextButton.setBounds (presetsBox->getRight(), barTop, barControl, barControl);
    browseButton.setBounds (nextButton.getRight() + 4, barTop, barControl, barControl);
    saveButton.setBounds (browseButton.getRight(), barTop, barControl, barControl);
    refreshButton.setBounds (saveButton.getRight(), barTop, barControl, barControl);
    favouritesToggle.setBounds (refreshButton.getRight() + 8, barTop, barControl, barControl);
    menuButton.setBounds (width - barControl - 4, barTop, barControl, barControl);
    // A metronome made visible later needs another layout pass to get its place beside the menu
    // button.
    if (metronome->isVisible())
        metronome->setBounds (menuButton.getX() - 130, barTop, 130, barControl);
    automationToggle.setBounds (liveButton->getRight() + 16, barTop, barControl, barControl);

    // Adding a button that is already a child is harmless, so this can run on each pass. The
    // panel's resized() is called directly because unchanged bounds would not trigger it.
    if (sharedData->debugMode.load())
    {
        addAndMakeVisible (debugButton);
        debugButton.setBounds (width - 40, 30, 35, 21);
        debugButton.setAlwaysOnTop (true);
        if (panel != nullptr)
            panel->resized();
    }

    quickLaunch->setVisible (favouritesToggle.getToggleState());
    if (quickLaunch->isVisible())
        quickLaunch->setBounds (4, 25, width - 8, 35);

    // Without the favourites strip the panel starts at 25. With it, the strip spans 25 to 60 and
    // the panel starts at 62.
    const int panelTop = quickLaunch->isVisible() ? quickLaunch->getBottom() + 2 : 25;
    // This can come back through childBoundsChanged() as a nested resized(). The nested pass sets
    // the same bounds, which causes no further callback, so it ends there.
    if (panel != nullptr)
        panel->setBounds (4, panelTop, (int) naturalWidth, (int) naturalHeight);
    const int panelBottom = panelTop + (int) naturalHeight;
    const int panelWidth = (int) naturalWidth;

    modRow->setVisible (automationToggle.getToggleState());
    // For a panel 200 high that starts at 25, bottom is 229 without the modulation row. With it,
    // the row spans 231 to 381 and bottom becomes 383.
    int bottom = panelBottom + 4;
    if (modRow->isVisible())
    {
        modRow->setBounds (4, bottom + 2, width - 8, 150);
        bottom = modRow->getBottom() + 2;
    }

    // A new size runs resized() again, which moves the controls that were placed from the old
    // width. The second pass arrives at the same size and stops, because the target depends on the
    // natural size and the toggles and not on the current size. Keep it that way, or the layout
    // would not settle.
    if (getHeight() != bottom || getWidth() != panelWidth + 8)
        setSize (panelWidth + 8, bottom);
}

// A panel that changes its own size gets its natural size back from the new pass. Other children
// are ignored, as the layout moves them itself.
void AP_Layout::childBoundsChanged (juce::Component* child)
{
    if (child != nullptr && (child == panel.get() || child == quickLaunch.get()))
        resized();
}

// Returning false lets JUCE offer the key to the parent component.
bool AP_Layout::keyPressed (const juce::KeyPress& key)
{
    return panel != nullptr && panel->keyPressed (key);
}

// JUCE reports that some key changed but not which one, so releases are found by polling. A
// parameter whose mapped key is up is told so on each change, not just at the moment of release.
// Nothing is done while a TextEditor has the focus, so typing does not reach the parameters or the
// panel.
bool AP_Layout::keyStateChanged (bool isKeyDown)
{
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;

    if (processor != nullptr)
        for (int i = 0; i < processor->getNumParams(); ++i)
            if (auto* parameter = processor->getExistingParam (i))
            {
                const auto key = parameter->getMappedKey();
                // A key code of 0 belongs to a default KeyPress, which stands for no mapping.
                if (key.getKeyCode() != 0 && ! juce::KeyPress::isKeyCurrentlyDown (key.getKeyCode()))
                    parameter->handleKeyTrigger (key, false);
            }
    return panel != nullptr && panel->keyStateChanged (isKeyDown);
}

void AP_Layout::timerCallback()
{
    // Catches a tip that was still on show when the pointer went away.
    dropIdleTooltipWindow();
    if (processor != nullptr)
    {
        // Polling also picks up changes that did not come from a click on the switches. frameState
        // keeps what was last noted: 2 for live, 1 for power off, 0 for neither.
        const float live = processor->liveParam.getPlainValue();
        const float power = processor->enabledParam.getPlainValue();
        if (live == 1.0f && frameState != 2)
        {
            frameState = 2;
            repaint();
        }
        else if (power == 0.0f && frameState != 1)
        {
            frameState = 1;
            repaint();
        }
        else if (live != 1.0f && power != 0.0f && frameState != 0)
        {
            frameState = 0;
            repaint();
        }
    }

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // The glow leans towards the display's centre, so moving the window makes it stale. The
    // top-level position is compared because the frame's own position in its parent does not
    // change when the window is dragged.
    if (auto* top = getTopLevelComponent())
    {
        const auto position = top->getScreenPosition();
        if (position != lastScreenPosition)
        {
            lastScreenPosition = position;
            glowStale = true;
            repaint();
        }
    }
}

//==============================================================================
void AP_Layout::paint (juce::Graphics& g)
{
    // Stored for paintOverChildren(), which JUCE calls later in the same pass and which picks the
    // glow's resolution from it.
    pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    updateColours();
    g.fillAll (findColour (background));
}

// Lays the power-off shade, the state band, the outline and the translucent backdrop over the
// children. A switch without a parameter counts as neither live nor off.
void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    const bool live = liveButton->getOrCreateParameter() != nullptr && liveButton->getOrCreateParameter()->getValue() != 0.0f;
    const bool off = powerButton->getOrCreateParameter() != nullptr && powerButton->getOrCreateParameter()->getValue() == 0.0f;

    if (off)
    {
        g.setColour (findColour (dimmed).withAlpha (0.33f));
        // Trimming 24 pixels leaves the top bar unshaded.
        g.fillRect (getLocalBounds().withTrimmedTop (24));
    }

    const auto colourOf = [] (MidiParam& parameter)
    {
        const auto* object = parameter.getValueObject();
        return object != nullptr ? object->getColour() : juce::Colour (0x00000000);
    };
    // Live decides the colour even when power is off too. With neither, the colour stays clear and
    // the band below shows nothing.
    juce::Colour k (0x00000000);
    if (live && processor != nullptr)
        k = colourOf (processor->liveParam);
    else if (off && processor != nullptr)
        k = colourOf (processor->enabledParam);

    // The gradient runs from y = 0 to 34, with full colour between 17 and about 23.8, but the
    // filled strip starts at 24. So just the tail shows: nearly full colour under the bar, fading
    // to nothing at 34.
    const float t = (float) liveButton->getBottom() + 11.0f;
    juce::ColourGradient band (k.withAlpha (0.25f), 0.0f, 0.0f, k.withAlpha (0.0f), 0.0f, t, false);
    band.addColour (0.5, k);
    band.addColour (0.7, k);
    g.setGradientFill (band);
    g.fillRect (0, liveButton->getBottom() + 1, getWidth(), 10);

    if (live || off)
    {
        // Live wraps both switches, x from 2 to 48; power off alone wraps the first, 2 to 27. The
        // stroke uses the gradient set above, so it is weak at the top and strong near the bottom.
        const auto power = powerButton->getBounds().toFloat();
        const float right = live ? (float) liveButton->getRight() : power.getRight();
        const auto outline = juce::Rectangle<float> (power.getX(), power.getY(), right - power.getX(), power.getHeight()).expanded (2.0f);
        g.drawRoundedRectangle (outline, 8.0f, 2.25f);
    }

    // The factor and the rounding must match drawGlow(), or the widths would differ and the glow
    // would be redrawn on each paint.
    const float u = pixelScale >= 2.0f ? 0.25f : 0.5f;
    const int glowWidth = juce::jmax (1, (int) ((float) getWidth() * u));
    if (glowStale || ! glowImage.isValid() || glowImage.getWidth() != glowWidth)
    {
        drawGlow();
        // The backdrop holds a scaled copy of the old glow, so it has to be rebuilt too.
        backdrop = {};
    }
    if (! backdrop.isValid() || backdrop.getWidth() != getWidth() || backdrop.getHeight() != getHeight()
        || backdropScale != pixelScale)
        drawBackdrop();
    // Images are drawn with the context's current opacity, so it is reset after the fills above.
    g.setOpacity (1.0f);
    g.drawImageAt (backdrop, 0, 0);
}

void AP_Layout::drawBackdrop()
{
    // One pixel per logical unit whatever the display's scale, cleared to transparent before the
    // glow and grain go in.
    backdrop = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    backdropScale = pixelScale;
    juce::Graphics g (backdrop);
    g.drawImageWithin (glowImage, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);

    const auto& grain = sharedData->grainImage;
    // Grain opacity is 0.004 below a scale of 2 and 0.002 from 2 to 2.5; above that there is no
    // grain.
    if (grain.isValid() && pixelScale <= 2.5f)
    {
        g.setTiledImageFill (grain, 0, 0, pixelScale >= 2.0f ? 0.002f : 0.004f);
        g.fillAll();
    }
}

void AP_Layout::drawGlow()
{
    // A soft gradient stands being enlarged, so it is drawn at half size, or at a quarter on dense
    // displays: a width of 600 becomes 300 or 150.
    const float u = pixelScale >= 2.0f ? 0.25f : 0.5f;
    glowImage = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) ((float) getWidth() * u)),
                             juce::jmax (1, (int) ((float) getHeight() * u)), true);

    const auto screenBounds = getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds);
    // Without a display both centres are the same point and the lean is zero.
    const auto displayCentre = display != nullptr ? display->totalArea.getCentre() : screenBounds.getCentre();
    const auto screenCentre = screenBounds.getCentre();
    const int w2 = getWidth() / 2, h2 = getHeight() / 2;

    // The centre moves half of the way towards the display's centre. Take a frame 600 wide at x =
    // 0 in its parent, 200 left of the display's centre, drawn at half size: (200 * 0.5 + 0 + 300)
    // * 0.5 = 200 in an image 300 wide, whose middle is 150.
    const juce::Point<float> centre ((float) ((displayCentre.x - screenCentre.x) * 0.5 + getX() + w2) * u,
                                     (float) ((displayCentre.y - screenCentre.y) * 0.5 + getY() + h2) * u);
    // In a radial gradient the distance between the two points is the radius. For a frame at (0,
    // 0) in its parent that is half its diagonal, in image pixels.
    const juce::Point<float> edge = centre + juce::Point<float> ((float) (w2 + getX()) * u, (float) (h2 + getY()) * u);

    const int width = getWidth();
    // Strength of the outer colours: 0 up to a width of 500, then rising evenly to 0.5 at 800, so
    // 650 gives 0.25.
    const float p = width >= 800 ? 0.5f : (width >= 500 ? (float) (width - 500) * 0.5f / 300.0f : 0.0f);

    const auto base = findColour (background);
    juce::ColourGradient glow (juce::Colour (0xffffffff).withAlpha (0.01f), centre,
                               base.withAlpha (p).withMultipliedBrightness (0.5f).withRotatedHue (0.1f), edge, true);
    glow.addColour (0.5, base.withAlpha (0.025f));
    glow.addColour (0.8, base.withAlpha (p * 0.66f).withRotatedHue (0.05f));

    juce::Graphics g (glowImage);
    g.setGradientFill (glow);
    g.fillAll();
    glowStale = false;
}

//==============================================================================
juce::PopupMenu AP_Layout::buildMainMenu()
{
    auto* sheet = layoutStyleSheet();
    juce::PopupMenu menu;
    // Without a style sheet there is no icon to show, so the entry falls back to plain text under
    // the same id.
    const auto addItem = [&menu, sheet] (int id, juce::DrawablePath StyleSheet::*icon, const juce::String& text)
    {
        if (sheet == nullptr)
        {
            menu.addItem (id, text);
            return;
        }
        juce::PopupMenu::Item item (text);
        item.itemID = id;
        // The item holds its custom component by reference count, so nothing here has to delete
        // it.
        item.customComponent = new CustomMenuItem (sheet->*icon, text, false);
        menu.addItem (item);
    };
    addItem (accountItem, &IconSet::userIcon, "My Account");
    if (offersAudioSettings (processor))
        addItem (audioSettingsItem, &IconSet::speakerIcon, "Audio & Midi");
    addItem (coloursItem, &IconSet::coloursIcon, "Colors");
    addItem (mixModsItem, &IconSet::slidersIcon, "Mix Mods");

    if (sharedData->isStaffUser())
    {
        juce::PopupMenu admin;
        auto colour = findColour (textColour);
        const std::pair<int, const char*> items[] = { { showDebugItem, "Show Debug" },
                                                      { refreshCurrentItem, "Refresh Current Preset" },
                                                      { refreshAllItem, "Refresh All Presets" },
                                                      { downloadAllItem, "Download All Pack Presets" },
                                                      { exportCurrentItem, "Export Current" },
                                                      { exportAllItem, "Export All Packs" } };
        // The hue moves on by 0.02 per entry, which puts the sixth 0.1 away from the text colour.
        for (const auto& [id, text] : items)
        {
            admin.addColouredItem (id, text, colour);
            colour = colour.withRotatedHue (0.02f);
        }
        // The ticks show the flags as they stand when the menu is built, and a click on the menu
        // button builds it anew.
        admin.addColouredItem (noGraphPaintingItem, "No Graph Painting", orange, true, sharedData->noGraphPainting.load());
        admin.addColouredItem (noAudioProcessingItem, "No Audio Processing", orange, true, sharedData->noAudioProcessing.load());

        // addSubMenu() takes ownership of the icon, so it gets a copy and the sheet keeps its own.
        std::unique_ptr<juce::Drawable> icon;
        if (sheet != nullptr)
            icon = sheet->lockIcon.createCopy();
        menu.addSubMenu ("Admin", admin, true, std::move (icon), false);
    }
    return menu;
}

void AP_Layout::showFramed (juce::Component* page, const juce::String& title, float scale)
{
    if (page == nullptr)
        return;
    new Screen (std::make_unique<SettingsWindow> (title, page, scale), nullptr); // owns itself
}

juce::String AP_Layout::presetsTitle (const InternalPlugin& processor)
{
    return processor.getName() + " Presets";
}

// Takes an id from MenuIds, or 0 when the menu was dismissed, which ends in the default case.
void AP_Layout::handleMenuResult (int result)
{
    switch (result)
    {
        case accountItem:
            if (accountPageMaker)
                showFramed (accountPageMaker (processor), "My Account", 1.25f);
            break;
        case audioSettingsItem:
            showAudioSettings();
            break;
        case coloursItem:
        {
            // A component can take the keyboard focus just while it is showing, so
            // grabKeyboardFocus() comes after it has been made visible, added and placed.
            auto* shifter = new ColorShifter (juce::LookAndFeel::getDefaultLookAndFeel().findColour (seedColour));
            shifter->setVisible (true);
            addChildComponent (shifter);
            shifter->setBounds (getWidth() / 2 - 75, 0, 150, 150);
            shifter->grabKeyboardFocus();
            break;
        }
        case mixModsItem:
            // Switches the row on and does not toggle it, so choosing the entry again leaves the
            // row open.
            automationToggle.setToggleState (true, juce::dontSendNotification);
            resized();
            break;
        case showDebugItem:
            if (processor != nullptr)
            {
                // Debug mode flips on each choice, whether or not the processor has a debug
                // component to offer.
                if (auto* debug = processor->createDebugComponent())
                    showFramed (debug, "DEBUG", 1.25f);
                sharedData->debugMode.store (! sharedData->debugMode.load());
                if (panel != nullptr)
                    panel->resized();
                resized();
            }
            break;
        // These ids run from 7 to 11 without a gap, so the subtraction gives 0 to 4 in menu order.
        // A new id slipped in between would shift the numbers passed on.
        case refreshCurrentItem: case refreshAllItem: case downloadAllItem: case exportCurrentItem: case exportAllItem:
            if (processor != nullptr)
                processor->startContentRescan (result - refreshCurrentItem);
            break;
        case noGraphPaintingItem:
            sharedData->noGraphPainting.store (! sharedData->noGraphPainting.load());
            break;
        case noAudioProcessingItem:
            sharedData->noAudioProcessing.store (! sharedData->noAudioProcessing.load());
            break;
        default:
            break;
    }
}

// Can be called without going through the menu, so it tests the wrapper type itself.
void AP_Layout::showAudioSettings()
{
    if (! offersAudioSettings (processor))
        return;
    auto* page = new AudioSettingsLayout (sharedData->getAudioDeviceManager());
    page->setSize (400, 500);
    showFramed (page, "Audio & Midi", 1.25f);
}

// Serves the buttons that were registered with addListener(); refresh and the two toggles use
// onClick instead.
void AP_Layout::buttonClicked (juce::Button* button)
{
    if (button == &menuButton)
    {
        // The answer arrives later, when the frame may already be deleted; the SafePointer is null
        // by then.
        juce::Component::SafePointer<AP_Layout> self (this);
        buildMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                       [self] (int result)
                                       {
                                           if (self != nullptr)
                                               self->handleMenuResult (result);
                                       });
    }
    else if (button == &saveButton)
    {
        if (savePanelMaker)
            showFramed (savePanelMaker (processor), "Save Preset", 1.25f);
        resized();
    }
    else if (button == &browseButton)
    {
        // The title reads the processor's name, hence a null check that the save panel does
        // without.
        if (presetBrowserMaker && processor != nullptr)
            showFramed (presetBrowserMaker (processor), presetsTitle (*processor), 1.25f);
    }
    else if (button == &nextButton)
    {
        if (processor != nullptr)
            processor->loadNextPreset();
    }
    else if (button == &previousButton)
    {
        if (processor != nullptr)
            processor->loadPreviousPreset();
    }
    repaint();
}
