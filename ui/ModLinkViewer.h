#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class MidiParam;

// The floating list of one parameter's modulation links. A temporary desktop
// window that deletes itself when it loses the keyboard focus.
class ModLinkViewer : public ColorShiftingComponent,
                      public juce::DeletedAtShutdown
{
public:
    ModLinkViewer (InternalPlugin* processor, MidiParam* parameter);
    ~ModLinkViewer() override;

    MidiParam* getParameter() const { return parameter.get(); }
    InternalPlugin* getProcessor() const { return processor; }

    void paint (juce::Graphics& g) override;
    void focusLost (FocusChangeType cause) override;

private:
    InternalPlugin* processor = nullptr;
    juce::WeakReference<MidiParam> parameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
