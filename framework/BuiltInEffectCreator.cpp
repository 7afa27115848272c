/*
 * Keeps the installed factory and its optional type check in two atomics, which creating and
 * asking read afresh.
 */
#include "framework/BuiltInEffectCreator.h"

#include "framework/InternalPlugin.h"

#include <atomic>

namespace
{
std::atomic<BuiltInEffectCreator> installedCreator { nullptr };
std::atomic<BuiltInEffectTypeCheck> installedCheck { nullptr };
} // namespace

void setBuiltInEffectCreator (BuiltInEffectCreator creator, BuiltInEffectTypeCheck check)
{
    // Stored before the creator: canCreateBuiltInEffect loads them the other way round, so once it
    // sees the first creator it also sees that creator's check.
    installedCheck.store (check);
    installedCreator.store (creator);
}

std::unique_ptr<InternalPlugin> createBuiltInEffect (int effectType)
{
    auto* creator = installedCreator.load();
    return creator != nullptr ? creator (effectType) : nullptr;
}

bool canCreateBuiltInEffect (int effectType)
{
    if (installedCreator.load() == nullptr)
        return false;
    auto* check = installedCheck.load();
    return check == nullptr || check (effectType);
}
