/*
 * Fills the category trees from their cache files on a background thread, one category after
 * another. A stop request is noticed between files and leaves the later categories as they were.
 * Either way the run ends by reporting to the manager how many categories it got through.
 */
#include "services/LibraryReader.h"

#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/SafeValueTreeReader.h"

LibraryReader::LibraryReader (juce::ValueTree libraryRoot, LibraryManager& owner)
    : juce::Thread ("Library Reader"), root (std::move (libraryRoot)), manager (owner)
{
}

LibraryReader::~LibraryReader()
{
    // Never killed: it holds the catalogue lock and checks for the stop
    // request between files.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void LibraryReader::forgetServerChecks (juce::ValueTree tree)
{
    tree.removeProperty ("checkedServer", nullptr);
    // The copy of each child still refers to the same shared node, so the removal reaches the real
    // tree.
    for (auto child : tree)
        forgetServerChecks (child);
}

void LibraryReader::run()
{
    int handled = 0;
    {
        const juce::ScopedLock sl (manager.getLock());
        for (const auto& name : LibraryManager::categoryNames())
        {
            if (threadShouldExit())
                break;

            const auto file = libraryFolder().getChildFile (name);
            if (file.existsAsFile())
            {
                juce::ValueTree stored;
                {
                    // This scope closes the stream before the file may be deleted below; Windows
                    // refuses to delete an open file.
                    juce::FileInputStream stream (file);
                    if (stream.openedOk())
                        stored = SafeValueTreeReader::readFromStream (stream);
                }
                if (stored.isValid())
                    root.getOrCreateChildWithName (name, nullptr).copyPropertiesAndChildrenFrom (stored, nullptr);
                else
                    file.deleteFile();
            }
            // Missing and unreadable files count too, so the total falls short only after a stop:
            // one seen before the third file leaves 2.
            ++handled;
        }

        if (handled == LibraryManager::categoryNames().size())
        {
            forgetServerChecks (root.getChildWithName ("Packs"));
            forgetServerChecks (root.getChildWithName ("AudioPacks"));
        }
    }
    manager.readerFinished (handled, handled == LibraryManager::categoryNames().size());
}
