#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The small layout a dynamics panel takes when its place is narrower than its
// full layout (an effect rack row): its level history fills the panel, with
// the history's scale inside it, and the transfer curve lies over the
// history's level band right of that scale. Every other child is hidden, as
// the knobs, meters and floating panels would be written under the curve or
// cut off at the panel's edge, and shown again by restore().
class MiniView
{
public:
    // The width of the scale a history graph writes at its left edge.
    static constexpr int scaleWidth = 20;

    // Lays the panel out as its mini view; levelToY is the history's mapping
    // of a level in dB to its own y, read once the history has its bounds.
    void layOut (juce::Component& panel, juce::Component& history, juce::Component& curve,
                 const std::function<float (float)>& levelToY);
    // Shows again what layOut hid (children deleted meanwhile are skipped).
    void restore();
    bool isShown() const noexcept { return shown; }

private:
    std::vector<juce::Component::SafePointer<juce::Component>> hidden;
    bool shown = false;
};
