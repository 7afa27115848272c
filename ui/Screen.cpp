/*
 * Centres one component on a veil over the display and closes along one path: a click beside the
 * content, the content hiding and the content leaving all end in closeSoon, which hides the veil
 * and posts the deletion. The destructor then shows the content to the callback before deleting
 * it. Content that has left is released first, so it is not deleted twice.
 */
#include "ui/Screen.h"

Screen::Screen (std::unique_ptr<juce::Component> page, CloseCallback onClose)
    : content (std::move (page)), closeCallback (std::move (onClose))
{
    setName ("Screen");

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
        if (content->getWidth() == 0)
            content->setSize (300, 450);
        centreContent();
        content->setRepaintsOnMouseActivity (true);
    }

    setVisible (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    toFront (false);
    setInterceptsMouseClicks (true, true);

    // Without a display (a headless run) the page stays off the desktop.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        setBounds (display->totalArea);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }

    if (content != nullptr)
    {
        content->toFront (true);
        content->setAlwaysOnTop (true);
        centreContent();
    }
    repaint();
}

Screen::~Screen()
{
    // The callback runs while the content is still alive and owned here. It is deleted a few lines
    // on, so a pointer the callback keeps would dangle.
    if (closeCallback)
        closeCallback (content.get());
    if (content != nullptr)
        content->removeComponentListener (this);
    content.reset();
    closeCallback = nullptr;
}

void Screen::centreContent()
{
    if (content != nullptr)
        content->centreWithSize (content->getWidth(), content->getHeight());
}

void Screen::closeSoon()
{
    // Deleted after the event that closed it: the content may still be inside
    // its own call (hiding itself from its close button), and must not be
    // deleted under it.
    if (closing)
        return;
    closing = true;
    setVisible (false);
    // The SafePointer turns null if the Screen is deleted before the message arrives, and deleting
    // null does nothing.
    juce::MessageManager::callAsync ([self = SafePointer<Screen> (this)] { delete self.getComponent(); });
}

void Screen::forgetContent()
{
    content->removeComponentListener (this);
    (void) content.release();
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this && (content == nullptr || ! content->getBounds().contains (e.getPosition())))
        closeSoon();
}

void Screen::childrenChanged()
{
    // Adding the content also triggers this call, but its parent is then this Screen and nothing
    // happens.
    if (content != nullptr && content->getParentComponent() != this)
    {
        forgetContent();
        closeSoon();
    }
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000).withAlpha (0.7f));
}

void Screen::resized()
{
    centreContent();
    repaint();
}

void Screen::componentVisibilityChanged (juce::Component& component)
{
    if (&component == content.get() && ! component.isVisible())
        closeSoon();
}

void Screen::componentBeingDeleted (juce::Component& component)
{
    if (&component != content.get())
        return;
    forgetContent();
    closeSoon();
}
