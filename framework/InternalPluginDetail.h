#pragma once

// Small helpers that several of InternalPlugin's sources share. Internal to
// InternalPlugin: nothing else includes this.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/ModulationLink.h"
#include "services/SafeValueTreeReader.h"

namespace InternalPluginDetail
{
inline juce::String sanitise (const juce::String& text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

inline juce::ValueTree treeFromHex (const juce::String& hex)
{
    return SafeValueTreeReader::readFromHexText (hex);
}

// The modulator's first link to the parameter's value object gets full depth;
// without one, a link at full depth is appended.
inline void linkAtFullDepth (AutoMod& modulator, MidiParam& parameter)
{
    modulator.editLinks ([&] (std::vector<ModulationLink>& links)
    {
        for (auto& link : links)
            if (auto* target = link.target.get(); target != nullptr && target->getValueObject() == parameter.getValueObject())
            {
                link.depth = 1.0f;
                return;
            }
        links.push_back ({ &parameter, 1.0f });
    });
}
} // namespace InternalPluginDetail
