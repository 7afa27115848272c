// The tests that start and end JUCE sessions themselves. The main test
// program holds one session for its whole run, so they run here, in a
// program that holds none.
#include <gtest/gtest.h>

#include "app/ProgramParts.h"
#include "support/TestEnvironment.h"

namespace
{
class DataFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { kova::test::isolateDataFolders(); }
    void TearDown() override { kova::test::removeIsolatedDataFolders(); }
};
} // namespace

int main (int argc, char** argv)
{
    // As the program's entry points do.
    registerProgramParts();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new DataFolderEnvironment());
    return RUN_ALL_TESTS();
}
