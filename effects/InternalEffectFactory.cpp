/*
 * Maps effect type numbers to the functions that build the effects. findRegistration is the one
 * lookup: createInternalEffect and isInternalEffectType both go through it, so they agree on
 * refused, former and unknown types. The tables are constant, so a lookup changes no state.
 */
#include "effects/InternalEffectFactory.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/EnvFollowerProcessor.h"
#include "effects/dynamics/GraphicEQProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/dynamics/MultiBandEQProcessor.h"
#include "effects/dynamics/TesselEQAP.h"
#include "effects/dynamics/VeyraAP.h"
#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/ChorusProcessor.h"
#include "effects/time/DelayProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/GaterProcessor.h"
#include "effects/time/GlitchProcessor.h"
#include "effects/time/LumiscopeAP.h"
#include "effects/time/OverdriveProcessor.h"
#include "effects/time/ReverbProcessor.h"
#include "effects/time/RingModProcessor.h"
#include "effects/time/RookhallProcessor.h"
#include "effects/time/SaffraProcessor.h"
#include "effects/time/StereoizerProcessor.h"
#include "effects/time/StutterProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/Vocoder.h"
#include "framework/BuiltInEffectCreator.h"
#include "framework/FFTProcessor.h"
#include "framework/GainProcessor.h"
#include "synth/FlowFilterProcessor.h"

#include <utility>

namespace
{
// Gives one plain function per effect class, so that a table row can hold its address. The class
// must convert to InternalPlugin and be constructible without arguments.
template <typename Effect>
std::unique_ptr<InternalPlugin> make() { return std::make_unique<Effect>(); }

// effectType is the search key and has to be unique: the first matching row wins, and a later one
// with the same number would never be reached.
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
    { FlangerProcessor::type, make<FlangerProcessor> },
    { StereoizerProcessor::type, make<StereoizerProcessor> },
    { RingModProcessor::type, make<RingModProcessor> },
    { DelayProcessor::type, make<DelayProcessor> },
    { ReverbProcessor::type, make<ReverbProcessor> },
    { TremoloProcessor::type, make<TremoloProcessor> },
    { VibratoProcessor::type, make<VibratoProcessor> },
    { StutterProcessor::type, make<StutterProcessor> },
    { GainProcessor::type, make<GainProcessor> },
    { GraphicEQProcessor::effectTypeNumber, make<GraphicEQProcessor> },
    { MultiBandEQProcessor::effectTypeNumber, make<MultiBandEQProcessor> },
    { EnvFollowerProcessor::effectTypeNumber, make<EnvFollowerProcessor> },
    { GaterProcessor::effectTypeNumber, make<GaterProcessor> },
    { GlitchProcessor::effectTypeNumber, make<GlitchProcessor> },
    { VeyraAP::effectTypeNumber, make<VeyraAP> },
    { BitCrusherProcessor::effectTypeNumber, make<BitCrusherProcessor> },
    { MBandCompressorProcessor::effectTypeNumber, make<MBandCompressorProcessor> },
    { CompressorProcessor::type, make<CompressorProcessor> },
    { OverdriveProcessor::type, make<OverdriveProcessor> },
    { SaffraProcessor::type, make<SaffraProcessor> },
    { Vocoder::effectTypeNumber, make<Vocoder> },
    { LumiscopeAP::effectTypeNumber, make<LumiscopeAP> },
    { RookhallProcessor::type, make<RookhallProcessor> },
};

// Types that saved chains may still name for an effect that now reports
// another: the convolution reverb once reported its engine's type.
const std::pair<int, int> formerTypes[] = {
    { RookhallProcessor::formerType, RookhallProcessor::type },
};

constexpr int synthEffectType = 34;
} // namespace

namespace
{
// Returns the row for a type, or null when there is none. The pointer leads into the constant
// table, so nobody has to free it.
const Registration* findRegistration (int effectType)
{
    // Tested ahead of both tables, so the synth's number is refused whatever rows they hold.
    if (effectType == synthEffectType)
        return nullptr;
    // Translated before the search, so a former number leads to the current effect even if a row
    // carried that number itself.
    for (const auto& [former, current] : formerTypes)
        if (effectType == former)
            effectType = current;

    for (const auto& registration : registrations)
        if (registration.effectType == effectType)
            return &registration;
    return nullptr;
}
} // namespace

std::unique_ptr<InternalPlugin> createInternalEffect (int effectType)
{
    const auto* registration = findRegistration (effectType);
    if (registration == nullptr)
        return nullptr;
    auto effect = registration->create();
    // The table's functions only construct, so an effect made by calling one directly would miss
    // this step.
    effect->registerParameters();
    return effect;
}

bool isInternalEffectType (int effectType)
{
    // Answers from the tables alone, without building an effect.
    return findRegistration (effectType) != nullptr;
}

// Reads the rows only and does not consult formerTypes, so isInternalEffectType may accept a
// former number that is not listed here.
std::vector<int> getInternalEffectTypes()
{
    std::vector<int> types;
    for (const auto& registration : registrations)
        types.push_back (registration.effectType);
    return types;
}

void registerInternalEffects()
{
    // Both functions are handed over together, so that asking about a type and making its effect
    // rest on the same lookup.
    setBuiltInEffectCreator (createInternalEffect, isInternalEffectType);
}
