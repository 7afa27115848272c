#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// Stand-in for the account page with the tabs "MY ACCOUNT", "NEWS" and "GET UPDATES", opened from the editor frame for a processor; it shows
// its title until the page itself is built.
class AccountUI : public ColorShiftingComponent
{
public:
    explicit AccountUI (InternalPlugin* processor);
    ~AccountUI() override;

    InternalPlugin* getProcessor() const { return processor; }

    void paint (juce::Graphics& g) override;

private:
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
