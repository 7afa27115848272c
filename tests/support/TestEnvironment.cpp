#include "support/TestEnvironment.h"

#include "services/DataFolders.h"

#include <atomic>
#include <cstdlib>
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
    // The plug-in modules these tests load and the programs they start keep
    // their settings here too, not in the user's own folders. Set once,
    // before any thread could read the environment, and kept to the end.
    ::setenv (DataFolders::userRootVariable, runRoot.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    ::setenv (DataFolders::commonRootVariable, runRoot.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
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
