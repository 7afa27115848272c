#pragma once

#include <memory>
#include <vector>

class InternalPlugin;

// Makes the built-in effect of an effect type, with its parameters registered
// with JUCE; none for a type without an effect (34, the synth, is refused).
// The effects chain's slot loader is the caller and owns the result.
std::unique_ptr<InternalPlugin> createInternalEffect (int effectType);

// Every type the factory makes, in table order.
std::vector<int> getInternalEffectTypes();
// Whether createInternalEffect makes an effect for the type (a former type
// counts as the one it now names; 34, the synth, never does).
bool isInternalEffectType (int effectType);

// Hands the factory to the framework's slot loader; the entry points (the
// plug-in, the standalone program, the tests and benchmarks) call it once.
void registerInternalEffects();
