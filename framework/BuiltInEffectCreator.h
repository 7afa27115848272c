#pragma once

#include <memory>

class InternalPlugin;

// The framework makes built-in effects (a chain slot loading one) without
// knowing them: the program's entry points hand it the effects' factory once
// at start. Until then, and for a type without an effect, none is made.
using BuiltInEffectCreator = std::unique_ptr<InternalPlugin> (*) (int effectType);

void setBuiltInEffectCreator (BuiltInEffectCreator creator);
std::unique_ptr<InternalPlugin> createBuiltInEffect (int effectType);
