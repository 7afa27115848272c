#pragma once

#include "framework/EffectsReferencer.h"
#include "ui/ColorShiftingComponent.h"

class EffectsHost;

// The effects rack's controls row for one chain: it stands for the chain
// through a referencer, so it outlives the chain safely.
class ControlsContainer : public ColorShiftingComponent
{
public:
    explicit ControlsContainer (EffectsHost* host);
    ~ControlsContainer() override;

    EffectsHost* getHost() const { return referencer->getHost(); }

private:
    EffectsReferencer::Ptr referencer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsContainer)
};
