#include "support/TestEnvironment.h"

#include "services/DataFolders.h"

#include <atomic>
#include <unistd.h>

namespace kova::test
{
namespace
{
juce::File runRoot;

juce::File makeUniqueFolder()
{
    // Test processes run in parallel: the name must be unique across them,
    // not only within this one.
    static std::atomic<int> counter { 0 };
    const auto name = "kova-tests-" + juce::String (::getpid()) + "-" + juce::String (counter++)
                      + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    folder.createDirectory();
    return folder;
}
} // namespace

void isolateDataFolders()
{
    runRoot = makeUniqueFolder();
    DataFolders::setUserRootOverride (runRoot.getChildFile ("user"));
    DataFolders::setCommonRootOverride (runRoot.getChildFile ("common"));
}

void removeIsolatedDataFolders()
{
    DataFolders::setUserRootOverride ({});
    DataFolders::setCommonRootOverride ({});
    if (runRoot != juce::File())
        runRoot.deleteRecursively();
}

ScopedDataFolders::ScopedDataFolders()
    : root (makeUniqueFolder()),
      previousUserRoot (DataFolders::getUserRoot()),
      previousCommonRoot (DataFolders::getCommonRoot())
{
    DataFolders::setUserRootOverride (userRoot());
    DataFolders::setCommonRootOverride (commonRoot());
}

ScopedDataFolders::~ScopedDataFolders()
{
    DataFolders::setUserRootOverride (previousUserRoot);
    DataFolders::setCommonRootOverride (previousCommonRoot);
    root.deleteRecursively();
}
} // namespace kova::test
