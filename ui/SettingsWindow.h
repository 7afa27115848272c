#pragma once

#include "ui/ColorShiftingComponent.h"

// A framed settings page with a title bar, a close button and a "Desktop"
// button. It lives inside the editor and can detach itself onto the desktop,
// where the user drags it by its title bar; once detached it owns itself.
// It deletes itself (after the event that closed it) when its close button
// is clicked or its page is hidden.
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener,
                       private juce::Timer
{
public:
    // Takes ownership of the page.
    SettingsWindow (const juce::String& title, juce::Component* content, float scale);
    ~SettingsWindow() override;

    // Takes any component out of its parent onto the desktop as a temporary
    // window and brings it to the front; nothing when it is already there.
    static void moveToDesktop (juce::Component& component);
    // Takes every component moved to the desktop off it, deleting none.
    static void removeAllFromDesktop();

    juce::Component* getContent() const { return content.get(); }
    const juce::String& getWindowTitle() const { return title; }
    juce::Button& getCloseButton() { return closeButton; }
    float getScale() const { return scale; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // juce::ComponentListener
    void componentVisibilityChanged (juce::Component& component) override;

private:
    void timerCallback() override;
    void closeSoon();

    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };
    juce::ComponentDragger dragger;
    float scale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};

// A window frame with a title bar, scaled by `scale`.
void paintWindowFrame (juce::Graphics& g, juce::Component& component, const juce::String& title, float scale);
