#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A transient notification: a small always-on-top window showing one line of
// text, which fades out and deletes itself after about two seconds. Create it
// with new on the message thread and forget it. Without a display it shows
// nothing and still deletes itself.
class DisplayWindow : public juce::Component,
                      private juce::Timer,
                      private juce::DeletedAtShutdown
{
public:
    explicit DisplayWindow (const juce::String& text);
    ~DisplayWindow() override;

    const juce::String& getText() const { return text; }

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::String text;
    float ticks = 0.0f;
    std::unique_ptr<juce::ComponentAnimator> animator;
};
