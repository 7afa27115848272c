#pragma once

#include <memory>

class InternalPlugin;

// The framework makes built-in effects (a chain slot loading one) without
// knowing them: the program's entry points hand it the effects' factory once
// at start. Until then, and for a type without an effect, none is made.
using BuiltInEffectCreator = std::unique_ptr<InternalPlugin> (*) (int effectType);
// Whether the creator makes an effect of a type, without making one.
using BuiltInEffectTypeCheck = bool (*) (int effectType);

// Without a check, every type counts as one the creator may make.
void setBuiltInEffectCreator (BuiltInEffectCreator creator, BuiltInEffectTypeCheck check = nullptr);
std::unique_ptr<InternalPlugin> createBuiltInEffect (int effectType);
// What a menu may offer: a built-in whose type no effect answers loads nothing.
bool canCreateBuiltInEffect (int effectType);
