#pragma once

#include <juce_core/juce_core.h>

namespace kova::test
{
// Points both data-folder roots into a fresh temporary folder for the whole
// run, so tests never touch the real user's files.
void isolateDataFolders();
void removeIsolatedDataFolders();

// A fresh pair of data-folder roots for one test; the previous roots come
// back when it ends.
class ScopedDataFolders
{
public:
    ScopedDataFolders();
    ~ScopedDataFolders();

    juce::File userRoot() const   { return root.getChildFile ("user"); }
    juce::File commonRoot() const { return root.getChildFile ("common"); }

private:
    juce::File root;
    juce::File previousUserRoot, previousCommonRoot;
};
} // namespace kova::test
