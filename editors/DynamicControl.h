#pragma once

#include "framework/EffectsReferencer.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class EffectsHost;

// The base of the resizable control rows an effects chain hands out: a
// framed row with its name, a resize corner, room for an on/off button in
// its corner, and a referencer on the chain it stands for.
class DynamicControl : public ColorShiftingComponent,
                       public juce::ChangeBroadcaster,
                       public juce::TooltipClient,
                       public juce::KeyListener
{
public:
    // A row built by name only stands for no chain.
    explicit DynamicControl (const juce::String& name);
    DynamicControl (const juce::String& name, EffectsHost* chain);
    ~DynamicControl() override;

    // The chain the row stands for; none once it is gone.
    virtual EffectsHost* getLinkedObject() const;
    // Hooks for rows that keep state of their own.
    virtual void loadExtraState (const juce::ValueTree&) {}
    virtual void saveExtraState (juce::ValueTree&) {}
    virtual void restoreLayout (const juce::ValueTree&) {}
    virtual void storeLayout (juce::ValueTree&) {}

    EffectsReferencer* getReferencer() const { return referencer.get(); }
    int getExpandedWidth() const { return expandedWidth; }
    int getExpandedHeight() const { return expandedHeight; }
    juce::ResizableCornerComponent& getResizer() { return resizer; }
    juce::ComponentBoundsConstrainer& getConstrainer() { return constrainer; }

    juce::String getTooltip() override { return "Dynamic Control\n select a control to view"; }
    void paint (juce::Graphics& g) override;
    void resized() override;

    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool, juce::Component*) override { return false; }

protected:
    void setSizeLimits (int minW, int minH, int maxW, int maxH);
    // True while the animator moves the row: nothing is painted or remembered then.
    bool isAnimating() const;

    EffectsReferencer::Ptr referencer;
    juce::ComponentAnimator animator;
    int expandedWidth = 400, expandedHeight = 100;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizer { this, &constrainer };
    std::unique_ptr<juce::Component> power;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicControl)
};
