#include <gtest/gtest.h>

#include <limits>

#include "effects/InternalEffectFactory.h"
#include "framework/BuiltInEffectCreator.h"
#include "framework/InternalPlugin.h"
#include "support/TestEnvironment.h"

TEST (InternalEffectFactoryRows, FilterAndAnalyserAreMadeByType)
{
    kova::test::ScopedDataFolders folders;
    auto filter = createInternalEffect (2);
    ASSERT_NE (filter, nullptr);
    EXPECT_EQ (filter->effectType, 2);
    EXPECT_EQ (filter->getName(), "FlowFilter");

    auto analyser = createInternalEffect (12);
    ASSERT_NE (analyser, nullptr);
    EXPECT_EQ (analyser->effectType, 12);
    EXPECT_EQ (analyser->getName(), "FFT Processor");
}

// Numbers that no built-in effect uses: gaps in the numbering (16 among
// them, though the rack lists a Limiter under it), the synth's own type
// (refused), the numbers of processors that only live nested inside effects,
// and numbers outside the range (55 is one past the highest type). Numbers of
// effects that are not built yet do not belong here: they will make an
// effect. Nor does 36, the convolution engine's: saved chains name it for the
// convolution reverb, which it makes again.
TEST (InternalEffectFactoryRows, TypesWithoutAnEffectGiveNone)
{
    for (int type : { std::numeric_limits<int>::min(), -1, 0, 7, 9, 16, 34, 55, std::numeric_limits<int>::max() })
        EXPECT_EQ (createInternalEffect (type), nullptr) << type;
}

TEST (InternalEffectFactoryRows, TheEqualiserIsTypeSixAndEveryListedTypeIsMade)
{
    kova::test::ScopedDataFolders folders;
    auto equaliser = createInternalEffect (6);
    ASSERT_NE (equaliser, nullptr);
    EXPECT_EQ (equaliser->getName(), "Tessel EQ");
    EXPECT_EQ (equaliser->getNumParams(), 42);

    for (int type : getInternalEffectTypes())
    {
        auto effect = createInternalEffect (type);
        ASSERT_NE (effect, nullptr) << type;
        EXPECT_EQ (effect->effectType, type);
    }
}

// The framework's slot loader reaches the factory through the creator the
// entry points (here the test main) hand it.
TEST (InternalEffectFactoryRows, TheFrameworkMakesEffectsThroughTheRegisteredFactory)
{
    kova::test::ScopedDataFolders folders;
    auto made = createBuiltInEffect (6);
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (made->getName(), "Tessel EQ");
    EXPECT_EQ (createBuiltInEffect (34), nullptr);

    // What the framework may offer is what the factory makes, checked
    // without making one: the list's "Limiter" (16) has no effect.
    struct Case { int type; bool made; };
    for (const auto c : { Case { 6, true }, Case { 43, true }, Case { 36, true }, Case { 16, false },
                          Case { 34, false }, Case { 9, false }, Case { 0, false }, Case { -1, false } })
        EXPECT_EQ (canCreateBuiltInEffect (c.type), c.made) << c.type;
    for (const int type : getInternalEffectTypes())
        EXPECT_TRUE (canCreateBuiltInEffect (type)) << type;
}
