/*
 * Fills a temporary file through the caller's callback, then swaps it in once the stream has
 * flushed without error and closed. writeValueTree() only supplies such a callback to write(). On
 * an early return, the TemporaryFile destructor deletes the leftover.
 */
#include "services/SafeFileWriter.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

bool SafeFileWriter::restrictToOwner (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Sets the whole mode to 0600, dropping any group, other or execute bits.
    return ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0;
   #else
    juce::ignoreUnused (file);
    return true;
   #endif
}

bool SafeFileWriter::write (const juce::File& target,
                            const std::function<bool (juce::OutputStream&)>& writeContent,
                            Access access)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto& temporaryFile = temporary.getFile();

    // The temporary file gets its permissions before any byte is in it, and
    // keeps them when it is renamed over the target.
    if (! temporaryFile.create())
        return false;
    if (access == Access::ownerOnly && ! restrictToOwner (temporaryFile))
        return false;

    {
        juce::FileOutputStream stream (temporaryFile, bufferSize);
        if (! stream.openedOk())
            return false;
        stream.setPosition (0);
        stream.truncate();

        if (! writeContent (stream))
            return false;
        // Up to bufferSize bytes may still be in memory, so a full disk may show only in the
        // status after this.
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }

    // The stream's block has ended, because Windows cannot move a file that is still open.
    return temporary.overwriteTargetFileWithTemporary();
}

bool SafeFileWriter::writeValueTree (const juce::File& target, const juce::ValueTree& tree, Access access)
{
    return write (target, [&tree] (juce::OutputStream& stream)
    {
        // Returns nothing, so write() learns of a failure from the stream's status.
        tree.writeToStream (stream);
        return true;
    }, access);
}
