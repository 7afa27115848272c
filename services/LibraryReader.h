#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class LibraryManager;

// Loads the catalogue cache files into the category trees at start, once.
// Holds the catalogue lock while it reads. A file that cannot be opened or
// holds no valid tree is deleted and the rest still load; the records it held
// come back from later scans and answers.
class LibraryReader : public juce::Thread
{
public:
    LibraryReader (juce::ValueTree libraryRoot, LibraryManager& owner);
    ~LibraryReader() override;

    void run() override;

    // Removes "checkedServer" from the tree and every record below it.
    static void forgetServerChecks (juce::ValueTree tree);

private:
    juce::ValueTree root;
    LibraryManager& manager;

    JUCE_DECLARE_NON_COPYABLE (LibraryReader)
};
