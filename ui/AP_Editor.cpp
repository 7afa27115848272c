/*
 * Fits the layout into the editor's window and keeps both sizes in step. Construction settles the
 * layout's size first, then derives the resize limits and aspect ratio from it, and only then
 * applies the stored width. After that, a size change of either the editor or the layout ends up
 * in resized(), which chooses between scaling, miniview and snapping back. Settings are found by
 * the processor's name, read during construction and written back by the destructor, so the
 * processor has to outlive the editor.
 */
#include "ui/AP_Editor.h"
#include "services/OutsideInt.h"

#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"
#include "ui/DisplayRefreshRate.h"
#include "ui/StyleSheet.h"

namespace
{
constexpr int seedColourId = 10021;
constexpr int minimumWidth = 300, minimumHeight = 200;

// Null when the default look and feel is not a StyleSheet, so callers check before use.
StyleSheet* defaultStyleSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

// Sets a switch only when it is not set already.
void raise (std::atomic<bool>& flag)
{
    // Painting repeats often. Loading first means that a flag already set costs a read and no
    // further write to the shared atomic.
    if (! flag.load())
        flag.exchange (true);
}
} // namespace

AP_Editor::AP_Editor (juce::Component* panel, InternalPlugin* processorToShow)
    : juce::AudioProcessorEditor (processorToShow),
      layout (panel, processorToShow),
      processor (processorToShow),
      sharedData (getSharedData())
{
    // Before the editor's window and its blank timer exist.
    DisplayRefreshRate::fillInMissingRates();
    addAndMakeVisible (layout);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    const auto settings = getSettings();
    if (processor != nullptr && processor->getIsMainPlugin() && settings.isValid())
    {
        // Only the main plugin's editor applies a stored seed, since it changes the default look
        // and feel that other components use as well. Without a stored seed the current colour is
        // taken.
        const auto seed = settings.getProperty ("UISeedColor", findColour (seedColourId).toString()).toString();
        if (seed.isNotEmpty())
            if (auto* styleSheet = defaultStyleSheet())
            {
                styleSheet->setSeedColour (juce::Colour::fromString (seed));
                if (auto* top = getTopLevelComponent())
                    top->sendLookAndFeelChange();
            }
    }

    debugToggle.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff008000));
    debugToggle.setColour (10020, juce::Colour (0xff008000));
    debugToggle.setClickingTogglesState (true);
    debugToggle.setToggleState (false, juce::dontSendNotification);
    // Added hidden; resized() shows it once debug mode is on.
    addChildComponent (debugToggle);

    // The minimum also keeps the height above zero for the aspect ratios calculated below. A
    // layout of 250 by 180 becomes 300 by 200.
    if (layout.getWidth() < minimumWidth)
        layout.setSize (minimumWidth, layout.getHeight());
    if (layout.getHeight() < minimumHeight)
        layout.setSize (layout.getWidth(), minimumHeight);

    const int w = layout.getWidth(), h = layout.getHeight();
    const bool miniview = panel != nullptr && (bool) panel->getProperties().getWithDefault ("miniview", false);
    // A layout of 600 by 400 may grow to 1500 by 1000. It may shrink to 150 by 100 if its panel
    // has a miniview, and otherwise not below its own size.
    const double floor = miniview ? 0.25 : 1.0;
    setResizable (true, true);
    setResizeLimits ((int) (w * floor), (int) (h * floor), (int) (w * 2.5), (int) (h * 2.5));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) w / (double) h);

    applyStoredWidth();

    if (processor != nullptr)
        processor->startUsageSession();

    // Listening to nested children too is what brings presses on any control to mouseDown() and
    // mouseUp() for live mode.
    addMouseListener (this, true);
}

AP_Editor::~AP_Editor()
{
    removeMouseListener (this);
    auto settings = getSettings();
    if (settings.isValid())
    {
        auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        settings.setProperty ("UISeedColor", lookAndFeel.findColour (seedColourId).toString(), nullptr);
        // With another look and feel, contrast and saturation are stored as a neutral 1.0.
        const auto* styleSheet = defaultStyleSheet();
        settings.setProperty ("contrast", styleSheet != nullptr ? (double) styleSheet->contrast : 1.0, nullptr);
        settings.setProperty ("sat", styleSheet != nullptr ? (double) styleSheet->saturation : 1.0, nullptr);
        settings.setProperty ("width", getWidth(), nullptr);
        settings.setProperty ("height", getHeight(), nullptr);
    }
}

juce::ValueTree AP_Editor::getSettings() const
{
    return processor != nullptr ? sharedData->getSettings (processor->getName()) : juce::ValueTree();
}

// Only the width is taken from the settings, and the height follows from the layout's aspect
// ratio: with a layout of 600 by 400, a stored 900 gives 900 by 600. The resize limits must
// already be set, as a width of zero or less falls back to them.
void AP_Editor::applyStoredWidth()
{
    const int w = layout.getWidth(), h = layout.getHeight();
    const double aspect = (double) w / (double) h;
    // Without a stored width the layout opens at its own size: the panel's
    // natural width alone would scale the whole frame down by its margins.
    const auto settings = getSettings();
    const int stored = settings.isValid() ? OutsideInt::held (settings.getProperty ("width", w), w) : w;
    if (stored <= 0)
    {
        // The resize limits decide: the smallest size they allow.
        setSize (getConstrainer() != nullptr ? getConstrainer()->getMinimumWidth() : w,
                 getConstrainer() != nullptr ? getConstrainer()->getMinimumHeight() : h);
        return;
    }

    setSize (stored, (int) (stored / aspect));

    double tallest = 0.0;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        tallest = juce::jmax (tallest, (double) display.totalArea.getHeight());
    // If the tallest display has 500 pixels, an editor 600 high is reduced to 95 percent of that:
    // 475 high and, at an aspect of 1.5, 712 wide. With no display listed, tallest stays 0 and the
    // size is kept.
    if (tallest > 0.0 && getHeight() > tallest)
    {
        setSize ((int) (aspect * 0.95 * tallest), (int) (0.95 * tallest));
        layout.resized();
    }
}

void AP_Editor::resized()
{
    // A resize here sets the editor's size again: no nesting.
    if (resizing)
        return;
    const juce::ScopedValueSetter<bool> guard (resizing, true);

    const float w = (float) layout.getWidth(), h = (float) layout.getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;
    // The layout may have changed its size since construction, so the ratio is set anew each time.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) w / (double) h);

    const float scale = (float) getWidth() / w;
    auto* panel = layout.getPanel();
    // The margin below 1 absorbs small differences: for a layout 600 wide, 594 (0.99) still counts
    // as full size, while 580 (0.967) goes to the branches below.
    if (scale >= 0.985f)
    {
        layout.setMiniview (false);
        layout.setTransform (juce::AffineTransform::scale (scale));
        layout.resized();
        // The height follows the scaled layout plus 4 pixels: 400 high at y = 0 and scale 1.5
        // gives 604.
        const float target = ((float) layout.getY() + (float) layout.getHeight()) * scale + 4.0f;
        if ((float) getHeight() != target)
            setSize (getWidth(), (int) target);
    }
    else if (panel != nullptr && (bool) panel->getProperties().getWithDefault ("miniview", false))
    {
        layout.setMiniview (true);
        layout.setTransform ({});
        layout.resized();
    }
    else
    {
        // Too narrow and without a miniview: the editor returns to the layout's unscaled size.
        layout.setTransform ({});
        layout.resized();
        setSize (layout.getWidth(), layout.getHeight());
    }

    if (sharedData->debugMode.load())
    {
        debugToggle.setBounds (15, 40, 60, 30);
        debugToggle.setVisible (true);
        debugToggle.toFront (false);
    }
    layout.markGlowStale();
}

// Lets the layout resize itself and have the editor follow. Changes that resized() itself makes to
// the layout come back here and stop at its guard.
void AP_Editor::childBoundsChanged (juce::Component* child)
{
    if (child == &layout)
        resized();
}

bool AP_Editor::isLive() const
{
    return processor != nullptr && processor->liveParam.getPlainValue() == 1.0f;
}

void AP_Editor::mouseDown (const juce::MouseEvent&)
{
    if (! isLive())
        return;
    // The gesture opens before the value changes, so the change falls inside it.
    processor->enabledParam.beginGesture();
    processor->enabledParam.setValueNormalised (1.0f, true);
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    if (! isLive())
        return;
    processor->enabledParam.endGesture();
    processor->enabledParam.setValue (0.0f);
}

// Draws nothing itself and only reports that painting takes place. parentHierarchyChanged() lowers
// editorPainting again, and the next paint raises it; editorHasPainted is not lowered here.
void AP_Editor::paint (juce::Graphics&)
{
    raise (sharedData->editorHasPainted);
    raise (sharedData->editorPainting);
}

void AP_Editor::parentHierarchyChanged()
{
    sharedData->editorPainting.exchange (false);
}

bool AP_Editor::keyPressed (const juce::KeyPress& key)
{
    if (layout.keyPressed (key))
        return true;
    // Plain letters stay here rather than trigger the host's shortcuts.
    return key.getTextDescription().length() == 1;
}

bool AP_Editor::keyStateChanged (bool isKeyDown)
{
    return layout.keyStateChanged (isKeyDown);
}
