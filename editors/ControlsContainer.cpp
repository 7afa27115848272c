/*
 * Runs a row with two states, told apart by `shown`: null means the list of buttons, otherwise one
 * control with its close button. Each state change ends in resized(), which picks the layout, sets
 * visibility and may change the row's width. A button's position in the list is the index passed
 * to the host's createControl, so the buttons must keep the order of getControlNames. Change
 * messages from the referencer are deferred through the async updater and only lay the row out
 * again.
 */
#include "editors/ControlsContainer.h"

#include "framework/EffectsHost.h"
#include "ui/IconSet.h"

ControlsContainer::ControlsContainer (EffectsHost* host) : DynamicControl ("Controls", host)
{
    setName ("Control");
    setColourShift (0.03f, 1.06f);
    expandedWidth = 120;

    if (auto* icons = dynamic_cast<IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        close.setImages (&icons->removeIcon, nullptr, nullptr, nullptr, &icons->removeIcon);
    // 15 is all four connected-edge flags together (1 + 2 + 4 + 8).
    close.setConnectedEdges (15);
    close.setTooltip ("Close\nBack to the list of controls");
    close.addListener (this);
    // Added without being made visible; resized() shows it once there is a control to close.
    addChildComponent (close);

    const auto names = host != nullptr ? host->getControlNames() : juce::StringArray();
    const auto base = findColour (10020);
    for (int i = 0; i < names.size(); ++i)
    {
        auto* button = buttons.add (new juce::TextButton (names[i]));
        button->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        // Each button turns the hue 0.02 further than the one before, so button 5 is 0.1 away from
        // the base.
        const auto colour = base.withSaturation (0.2f).withRotatedHue (0.02f * (float) i);
        button->setColour (juce::TextButton::buttonColourId, colour.withMultipliedBrightness (0.8f));
        button->setColour (juce::TextButton::buttonOnColourId, colour);
        button->setTooltip (names[i]);
        button->addListener (this);
        addAndMakeVisible (button);
    }

    referencer->addChangeListener (this);
    // Left to the end because a size change runs resized(), which places the buttons made above.
    setSize (120, 150);
}

ControlsContainer::~ControlsContainer()
{
    // A pending update must not call handleAsyncUpdate on an object that is being destroyed.
    cancelPendingUpdate();
    referencer->removeChangeListener (this);
    close.removeListener (this);
    for (auto* button : buttons)
        button->removeListener (this);
}

bool ControlsContainer::showControl (int index)
{
    auto* host = referencer->getHost();
    if (host == nullptr)
        return false;
    // The new control is made before the old one is touched, so a failure leaves the row as it
    // was.
    auto control = host->createControl (index);
    if (control == nullptr)
        return false;

    setName (control->getName());
    setComponentID (control->getComponentID());
    if (shown != nullptr)
        removeChildComponent (shown.get());
    shown = std::move (control);
    // Read before the row is resized, because resized() overwrites the control's bounds.
    shownWidth = shown->getWidth();
    addAndMakeVisible (*shown);
    setSize (shownWidth + 25, getHeight());
    // setSize does not call resized() when the size stays the same, yet the new control still
    // needs its place.
    resized();
    return true;
}

void ControlsContainer::closeControl()
{
    if (shown != nullptr)
        removeChildComponent (shown.get());
    shown.reset();
    setName ("Control");
    resized();
    repaint();
}

juce::String ControlsContainer::getTooltip()
{
    // With no control shown the cast of null gives null, and the row's own tooltip is used.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (shown.get()))
        return client->getTooltip();
    return DynamicControl::getTooltip();
}

void ControlsContainer::resized()
{
    DynamicControl::resized();
    const int w = getWidth(), h = getHeight();

    if (shown == nullptr)
    {
        close.setVisible (false);
        close.setBounds (0, 0, 0, 0);
        const int n = buttons.size();
        if (n == 0)
            return;
        // With 6 buttons at height 150 the target is 25, giving 5 rows of pitch 25; button 5
        // starts the second column at x = 90, and the row becomes 180 wide. The lower limits of 1
        // prevent a division by zero in very low rows.
        const int target = juce::jlimit (20, 25, h / n);
        const int rows = juce::jmax (1, (h - 24) / target);
        const int pitch = juce::jmax (1, (h - 24) / rows);
        for (int i = 0; i < n; ++i)
        {
            buttons[i]->setBounds (20 + 70 * (i / rows), 20 + (i % rows) * pitch, 70, pitch);
            buttons[i]->setVisible (w > 50);
        }
        if (w > 25)
        {
            const int right = buttons.getLast()->getRight() + 20;
            // setSize re-enters resized(). The wanted width depends only on height and button
            // count, so the second pass finds it met and stops.
            if (right != w)
                setSize (right, h);
        }
        return;
    }

    close.setVisible (true);
    close.setBounds (w - 17, 2, 15, 15);
    shown->setBounds (20, 20, w - 30, h - 25);
    // The nested call this causes finds the width sufficient, so it does not recurse further.
    if (w > 50 && w < shownWidth + 20)
        setSize (shownWidth + 20, h);
    for (auto* button : buttons)
        button->setVisible (false);
}

void ControlsContainer::buttonClicked (juce::Button* button)
{
    if (button == &close)
    {
        closeControl();
        return;
    }
    const int index = buttons.indexOf (static_cast<juce::TextButton*> (button));
    if (index >= 0)
        showControl (index);
}

bool ControlsContainer::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // The origin test leaves Delete and Backspace alone when they come from a child, such as a
    // field inside the shown control.
    if (shown != nullptr && origin == this && (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey))
    {
        closeControl();
        return true;
    }
    return DynamicControl::keyPressed (key, origin);
}
