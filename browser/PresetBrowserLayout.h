#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// Stand-in for the preset browser page, opened from the editor frame for a processor; it shows
// its title until the page itself is built.
class PresetBrowserLayout : public ColorShiftingComponent
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processor);
    ~PresetBrowserLayout() override;

    InternalPlugin* getProcessor() const { return processor; }

    void paint (juce::Graphics& g) override;

private:
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};
