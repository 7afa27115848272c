/*
 * Checks the scope object that marks a processor as the current one. A scope puts its processor in
 * place for the calling thread and brings back the previous one when it ends, and a processor
 * constructed meanwhile takes the current one as its parent.
 */
#include <gtest/gtest.h>

#include "framework/InternalPlugin.h"
#include "support/TestProcessor.h"
#include "framework/ScopedCurrentPlugin.h"
#include "support/TestEnvironment.h"

#include <thread>

class ScopedCurrentPluginTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
};

TEST_F (ScopedCurrentPluginTest, ScopesNestLikeAStack)
{
    kova::test::PassThroughProcessor outer, inner;
    EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), nullptr);
    {
        ScopedCurrentPlugin outerScope (&outer);
        EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), &outer);
        {
            ScopedCurrentPlugin innerScope (&inner);
            EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), &inner);
        }
        EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), &outer);
        {
            ScopedCurrentPlugin none (nullptr);
            EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), nullptr);
        }
    }
    EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), nullptr);
}

TEST_F (ScopedCurrentPluginTest, EachThreadHasItsOwn)
{
    kova::test::PassThroughProcessor processor;
    ScopedCurrentPlugin scope (&processor);
    // Starts as a non-null pointer, so a null afterwards proves that the other thread wrote it.
    InternalPlugin* seenElsewhere = &processor;
    std::thread ([&] { seenElsewhere = ScopedCurrentPlugin::getCurrentPlugin(); }).join();
    EXPECT_EQ (seenElsewhere, nullptr);
}

TEST_F (ScopedCurrentPluginTest, ADestroyedProcessorReadsAsNone)
{
    auto processor = std::make_unique<kova::test::PassThroughProcessor>();
    ScopedCurrentPlugin scope (processor.get());
    // The scope is still open when its processor goes, so the lookup must notice this and not
    // return a dangling pointer.
    processor.reset();
    EXPECT_EQ (ScopedCurrentPlugin::getCurrentPlugin(), nullptr);
}

TEST_F (ScopedCurrentPluginTest, NewProcessorsTakeTheCurrentOneAsParent)
{
    kova::test::PassThroughProcessor owner;
    ScopedCurrentPlugin scope (&owner);
    // Constructed inside the scope, unlike owner, which therefore has no parent.
    kova::test::PassThroughProcessor nested;
    EXPECT_EQ (nested.getParentPlugin(), &owner);
    EXPECT_EQ (owner.getParentPlugin(), nullptr);
}
