#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// A page shown on top of everything: a borderless temporary window covering
// the main display with a dark veil, with one content component centred on
// it. Create it with new and keep no pointer: it owns its content and deletes
// itself (and the content) when the veil is clicked or the content hides
// itself, and lets the content go first when another owner takes it away or
// deletes it. One still open at shutdown is deleted then.
class Screen : public juce::Component,
               public juce::ComponentListener,
               private juce::DeletedAtShutdown
{
public:
    // Called with the content (null when the content left first) as the
    // Screen goes.
    using CloseCallback = std::function<void (juce::Component*)>;

    Screen (std::unique_ptr<juce::Component> content, CloseCallback onClose);
    ~Screen() override;

    juce::Component* getContent() const { return content.get(); }

    void mouseDown (const juce::MouseEvent& e) override;
    void childrenChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::ComponentListener
    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;

private:
    void closeSoon();
    void forgetContent();
    void centreContent();

    std::unique_ptr<juce::Component> content;
    CloseCallback closeCallback;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
