#pragma once

#include "ui/ColorShiftingComponent.h"

// A transient notification: a small always-on-top window showing one line of
// text, which shrinks, fades out and deletes itself after about two seconds.
// Create it with new on the message thread and forget it (or call
// showMessageWindow from anywhere). Without a display it shows nothing and
// still deletes itself.
class DisplayWindow : public ColorShiftingComponent,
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

// Any thread; never blocks and takes no lock. Shows the text in a new
// DisplayWindow on the message thread; nothing once the message manager has
// gone at shutdown.
void showMessageWindow (const juce::String& text);
