#pragma once

#include "effects/InternalEffectFactory.h"
#include "framework/BuiltInEffectCreator.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"
#include "support/TestProcessor.h"

namespace kova::test
{
// A built-in that hard-clips at ±clipLevel: with a gain before or after it,
// the order of the two shows in the level.
class ClipperEffect : public PassThroughProcessor
{
public:
    static constexpr int type = 901;
    static constexpr float clipLevel = 0.2f;

    ClipperEffect()
    {
        effectType = type;
        process = [] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::clip (buffer.getWritePointer (c), buffer.getReadPointer (c), -clipLevel, clipLevel,
                                                   buffer.getNumSamples());
        };
    }
    const juce::String getName() const override { return "Clipper"; }

    static juce::PluginDescription describe() { return KnownPlugins::describeBuiltIn ({ "Clipper", type }); }

    static std::unique_ptr<InternalPlugin> create (int effectType)
    {
        if (effectType != type)
            return createInternalEffect (effectType);
        auto clipper = std::make_unique<ClipperEffect>();
        clipper->registerParameters();
        return clipper;
    }
};

// While it lives the chain's loader also makes the clipper, which the
// known-plug-in list offers.
struct ScopedClipperEffect
{
    ScopedClipperEffect()
    {
        setBuiltInEffectCreator (ClipperEffect::create);
        getSharedData()->knownPluginList.addType (ClipperEffect::describe());
    }
    ~ScopedClipperEffect()
    {
        getSharedData()->knownPluginList.removeType (ClipperEffect::describe());
        registerInternalEffects();
    }
};
} // namespace kova::test
