#include "support/TestEnvironment.h"

#include "services/DataFolders.h"

namespace kova::test
{
namespace
{
juce::File runRoot;

juce::File makeUniqueFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("kova-tests", {}, false);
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
