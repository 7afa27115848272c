/*
 * Passes the selector's explicitly set colours two levels down, to children and grandchildren, and
 * gives each a green slider text colour.
 */
#include "ui/QL_AudioDevSelector.h"

void QL_AudioDevSelector::colourChanged()
{
    auto recolour = [this] (juce::Component& target)
    {
        copyAllExplicitColoursTo (target);
        target.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff008000));
    };

    for (auto* child : getChildren())
    {
        recolour (*child);
        for (auto* grandchild : child->getChildren())
            recolour (*grandchild);
    }
}
