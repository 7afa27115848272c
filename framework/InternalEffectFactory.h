#pragma once

#include <memory>

class InternalPlugin;

// Makes the built-in effect of an effect type, with its parameters registered
// with JUCE; none for a type without an effect (34, the synth, is refused).
// The effects chain's slot loader is the caller and owns the result.
std::unique_ptr<InternalPlugin> createInternalEffect (int effectType);
