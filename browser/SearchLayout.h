#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// Stand-in for the local and online preset search of the synth editor's
// centre column: until the search is built it shows its title and the
// search field's place.
class SearchLayout : public ColorShiftingComponent
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    InternalPlugin* getProcessor() const { return processor; }

    void paint (juce::Graphics& g) override;

private:
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
