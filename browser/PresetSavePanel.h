#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// Stand-in for the save-preset page, opened from the editor frame for a processor; it shows
// its title until the page itself is built.
class PresetSavePanel : public ColorShiftingComponent
{
public:
    explicit PresetSavePanel (InternalPlugin* processor);
    ~PresetSavePanel() override;

    InternalPlugin* getProcessor() const { return processor; }

    void paint (juce::Graphics& g) override;

private:
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
