/*
 * Hosts a scaled page in a frame and moves that frame from the editor to the desktop, on a press
 * in the title bar, on the button, or from a timer when the application loses the foreground or no
 * component has the focus. Each move goes through moveToDesktop, which records the component in a
 * shared list and makes sure the reaper exists. Closing hides the window and posts its deletion,
 * and the destructor takes it off the list.
 */
#include "ui/SettingsWindow.h"

#include "ui/PanelPainters.h"
#include "ui/StyleSheet.h"

namespace
{
// Everything moved onto the desktop, in order. Safe pointers: any component
// may be moved there, and may be deleted by its owner meanwhile.
juce::Array<juce::Component::SafePointer<juce::Component>>& desktopComponents()
{
    static juce::Array<juce::Component::SafePointer<juce::Component>> list;
    return list;
}

// Settings windows that left the editor belong to nobody but the user: the
// ones still alive at shutdown are deleted then.
class DetachedWindowReaper : private juce::DeletedAtShutdown
{
public:
    static void ensureExists()
    {
        // Called from moveToDesktop, so the reaper is created by the first move. Its destructor
        // clears the pointer, so a later call would build a new one.
        if (instance == nullptr)
            instance = new DetachedWindowReaper();
    }

    ~DetachedWindowReaper() override
    {
        instance = nullptr;
        // A copy: each window takes itself out of the list as it goes.
        const auto moved = desktopComponents();
        // The list can hold components of other types, which stay with their owners. A settings
        // window that has a parent again is left to that parent too.
        for (const auto& pointer : moved)
            if (auto* window = dynamic_cast<SettingsWindow*> (pointer.getComponent()))
                if (window->getParentComponent() == nullptr)
                    delete window;
        desktopComponents().clear();
    }

private:
    static inline DetachedWindowReaper* instance = nullptr;
};

// The first is the room kept above the page. The second is how far down a press still counts as
// one on the title bar, 2 px further.
constexpr int titleHeight = 28;
constexpr int dragZone = 30;
} // namespace

SettingsWindow::SettingsWindow (const juce::String& titleToShow, juce::Component* page, float scaleToUse)
    : title (titleToShow),
      content (page),
      scale (scaleToUse * juce::Desktop::getInstance().getGlobalScaleFactor())
{
    setName ("Settings Window");

    // The page must not be null: it is used here, in resized and in the destructor without a
    // check.
    addAndMakeVisible (*content);
    content->addComponentListener (this);

    addAndMakeVisible (closeButton);
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { closeSoon(); };

    addChildComponent (desktopButton);
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        desktopButton.setImages (&sheet->windowIcon);
    desktopButton.onClick = [this] { moveToDesktop (*this); };

    setOpaque (false);
    setVisible (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);
    // The window takes its size from the page, so this explicit call gives it one before it is
    // first shown.
    resized();
}

SettingsWindow::~SettingsWindow()
{
    stopTimer();
    desktopComponents().removeIf ([this] (const auto& pointer) { return pointer.getComponent() == this; });
    content->removeComponentListener (this);
}

void SettingsWindow::moveToDesktop (juce::Component& component)
{
    if (component.isOnDesktop() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    // Taken out of the parent first, because a component is either a child or a desktop window,
    // not both.
    if (auto* parent = component.getParentComponent())
        parent->removeChildComponent (&component);
    component.addToDesktop (juce::ComponentPeer::windowIsTemporary, nullptr);
    desktopComponents().add (&component);
    DetachedWindowReaper::ensureExists();
    component.toFront (true);
}

void SettingsWindow::removeAllFromDesktop()
{
    // The list keeps its entries, so the reaper can still find and delete a parentless window at
    // shutdown.
    for (auto& pointer : desktopComponents())
        if (auto* component = pointer.getComponent())
            component->removeFromDesktop();
}

void SettingsWindow::closeSoon()
{
    // Never inside the callback of a child that the deletion takes with it.
    setVisible (false);
    // A second call posts a second message, which finds the SafePointer null and deletes nothing.
    juce::MessageManager::callAsync ([self = SafePointer<SettingsWindow> (this)] { delete self.getComponent(); });
}

void SettingsWindow::paint (juce::Graphics& g)
{
    updateColours();
    paintWindowFrame (g, *this, title, 1.0f);
}

void SettingsWindow::resized()
{
    // Placed by the transform, so the page starts exactly 4 px from the left
    // and below the title bar whatever the scale.
    content->setTopLeftPosition (0, 0);
    content->setTransform (juce::AffineTransform::scale (scale).translated (4.0f, (float) titleHeight));

    // A page of 300 by 200 at scale 1.5 gives a window of 458 by 332: 4 px at the left, right and
    // bottom, and 28 above.
    const int width = juce::roundToInt ((float) content->getWidth() * scale) + 8;
    const int height = juce::roundToInt ((float) content->getHeight() * scale) + 32;
    // setSize calls resized again. The second pass finds the size already right, which ends the
    // recursion.
    if (getWidth() != width || getHeight() != height)
        setSize (width, height);

    closeButton.setBounds (getWidth() - 22, 2, 20, 20);
    desktopButton.setBounds (closeButton.getX() - 22, 2, 20, 20);
    desktopButton.setVisible (! isOnDesktop());
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    if (child == content.get())
        resized();
}

void SettingsWindow::parentHierarchyChanged()
{
    desktopButton.setVisible (! isOnDesktop());
}

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    // Detaching comes before the test below, so the press that detaches the window also starts its
    // drag. Without a display it stays in the editor and no drag begins.
    if (e.eventComponent == this && e.getPosition().y < dragZone)
        moveToDesktop (*this);
    if (isOnDesktop())
        dragger.startDraggingComponent (this, e);
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, nullptr);
}

void SettingsWindow::componentVisibilityChanged (juce::Component& component)
{
    if (&component == content.get() && ! component.isVisible())
        closeSoon();
}

void SettingsWindow::timerCallback()
{
    if (isOnDesktop())
        return;
    if (! juce::Process::isForegroundProcess() || juce::Component::getCurrentlyFocusedComponent() == nullptr)
    {
        moveToDesktop (*this);
        // Stopped only once the move has worked; otherwise the next tick, 100 ms later, tries
        // again.
        if (isOnDesktop())
            stopTimer();
    }
}

void paintWindowFrame (juce::Graphics& g, juce::Component& component, const juce::String& title, float scale)
{
    const auto bounds = component.getLocalBounds();
    const float w = (float) bounds.getWidth();
    const float barHeight = 24.0f * scale;
    const auto outline = component.findColour (10020, true);

    paintPanelBackground (g, bounds.toFloat(), component.findColour (10000, true));

    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.6f), 0.0f, 0.0f,
                                             outline.withAlpha (0.33f), 0.0f, barHeight, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, barHeight, 4.0f * scale);

    g.setColour (component.findColour (10006, true));
    g.setFont (juce::Font (15.0f * scale));
    g.drawText (title, juce::Rectangle<float> (0.0f, 0.0f, w, barHeight), juce::Justification::centred, true);

    g.setColour (outline);
    g.drawRect (bounds, 1);
}
