#include "framework/BuiltInEffectCreator.h"

#include "framework/InternalPlugin.h"

#include <atomic>

namespace
{
std::atomic<BuiltInEffectCreator> installedCreator { nullptr };
} // namespace

void setBuiltInEffectCreator (BuiltInEffectCreator creator)
{
    installedCreator.store (creator);
}

std::unique_ptr<InternalPlugin> createBuiltInEffect (int effectType)
{
    auto* creator = installedCreator.load();
    return creator != nullptr ? creator (effectType) : nullptr;
}
