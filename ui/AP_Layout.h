#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// Everything inside a processor's editor frame. Controls inside a panel find
// it with findParentComponentOfClass and take the processor from it.
class AP_Layout : public ColorShiftingComponent
{
public:
    explicit AP_Layout (InternalPlugin* processor);
    ~AP_Layout() override;

    InternalPlugin* getProcessor() const { return processor; }

private:
    InternalPlugin* processor = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
