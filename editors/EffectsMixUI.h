#pragma once

#include "framework/EffectsHost.h"
#include "ui/ColorShiftingComponent.h"

// The strip that stands for an effects chain's mix in the rack's control list.
class EffectsHost::EffectsMixUI : public ColorShiftingComponent
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::green); }
};
