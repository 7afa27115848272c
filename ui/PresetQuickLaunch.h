#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// The strip of favourite presets: ten slots, as many shown as its width
// allows. The slots are read from the processor when the strip is built and
// written back when it goes.
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    class PresetButton;

    static constexpr int numSlots = 10;

    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    InternalPlugin* processor = nullptr;
    juce::OwnedArray<PresetButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};
