#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>

// The knob body pre-rendered at each of 128 angle steps (80 × 80 each), so a
// turning knob never renders its most complex artwork again. One per process
// while any knob holds it; written once by the first knob on the message
// thread, only read afterwards.
class SharedKnobCache
{
public:
    static constexpr int numSteps = 128;
    static constexpr int imageSize = 80;

    std::array<juce::Image, numSteps> images;
    bool filled = false;
};

// Any thread. Shared while any knob holds it; after the last has gone the
// next call makes a new, empty one.
std::shared_ptr<SharedKnobCache> getSharedKnobCache();
