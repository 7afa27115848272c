/*
 * Asks the factory for effect types 2 and 12 and checks that each result exists, carries the
 * number it was made from and reports the expected name.
 */
#include <gtest/gtest.h>

#include "framework/InternalEffectFactory.h"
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
