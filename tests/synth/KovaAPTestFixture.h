#pragma once

#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"

// The main synth's tests, in more than one file: data folders of their own.
class KovaAPTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

inline void settleMessages()
{
    for (int i = 0; i < 6; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
