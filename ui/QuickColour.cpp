/*
 * Finds a component's colour by climbing from it towards its parents, using property names that
 * are built once per colour ID and then kept.
 */
#include "ui/QuickColour.h"

#include <unordered_map>

const juce::Identifier& QuickColour::propertyNameOf (int colourId)
{
    static std::unordered_map<int, juce::Identifier> names;
    auto found = names.find (colourId);
    if (found == names.end())
        found = names.emplace (colourId, juce::Identifier ("jcclr_" + juce::String::toHexString ((juce::uint32) colourId))).first;
    // unordered_map leaves its elements in place when it grows, so the returned reference stays
    // valid.
    return found->second;
}

juce::Colour QuickColour::find (const juce::Component& component, int colourId, bool inheritFromParent)
{
    const auto& name = propertyNameOf (colourId);
    for (const auto* c = &component;;)
    {
        // An explicit colour wins over the look and feel. It is stored as a signed int, and the
        // cast gives back the same 32 bits.
        if (const auto* value = c->getProperties().getVarPointer (name))
            return juce::Colour ((juce::uint32) static_cast<int> (*value));
        const auto* parent = c->getParentComponent();
        auto& own = c->getLookAndFeel();
        if (! inheritFromParent || parent == nullptr)
            return own.findColour (colourId);
        // A look and feel set on this component that names the colour ends
        // the search here, as it does in findColour.
        if (&own != &parent->getLookAndFeel() && own.isColourSpecified (colourId))
            return own.findColour (colourId);
        c = parent;
    }
}
