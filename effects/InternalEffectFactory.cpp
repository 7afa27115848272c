#include "effects/InternalEffectFactory.h"

#include "effects/dynamics/TesselEQAP.h"
#include "effects/time/ChorusProcessor.h"
#include "effects/time/StutterProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "framework/BuiltInEffectCreator.h"
#include "framework/FFTProcessor.h"
#include "framework/GainProcessor.h"
#include "synth/FlowFilterProcessor.h"

namespace
{
template <typename Effect>
std::unique_ptr<InternalPlugin> make() { return std::make_unique<Effect>(); }

struct Registration
{
    int effectType;
    std::unique_ptr<InternalPlugin> (*create)();
};

// One row per built-in effect; every effect joins the rack here and nowhere else.
const Registration registrations[] = {
    { FlowFilterProcessor::effectTypeNumber, make<FlowFilterProcessor> },
    { TesselEQAP::effectTypeNumber, make<TesselEQAP> },
    { FFTProcessor::effectTypeNumber, make<FFTProcessor> },
    { ChorusProcessor::type, make<ChorusProcessor> },
    { TremoloProcessor::type, make<TremoloProcessor> },
    { VibratoProcessor::type, make<VibratoProcessor> },
    { StutterProcessor::type, make<StutterProcessor> },
    { GainProcessor::type, make<GainProcessor> },
};

constexpr int synthEffectType = 34;
} // namespace

std::unique_ptr<InternalPlugin> createInternalEffect (int effectType)
{
    if (effectType == synthEffectType)
        return nullptr;

    for (const auto& registration : registrations)
    {
        if (registration.effectType != effectType)
            continue;
        auto effect = registration.create();
        effect->registerParameters();
        return effect;
    }
    return nullptr;
}

std::vector<int> getInternalEffectTypes()
{
    std::vector<int> types;
    for (const auto& registration : registrations)
        types.push_back (registration.effectType);
    return types;
}

void registerInternalEffects()
{
    setBuiltInEffectCreator (createInternalEffect);
}
