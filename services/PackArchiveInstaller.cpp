/*
 * Unpacks the presets, sounds and images of a zip archive into a data folder in two passes. The
 * first pass runs over the archive's directory alone: classify sorts each stored name, and sizes,
 * free disk and clashing paths are checked before a byte is written. The second inflates the
 * accepted entries into a staging folder through copyExactly, then moves them to their places. The
 * list of entries built in the first pass drives all later steps, so a path that classify did not
 * clean must not get into it.
 */
#include "services/PackArchiveInstaller.h"

#include "services/KovaConstants.h"

#include <algorithm>
#include <vector>

namespace
{
struct Entry
{
    // Position in the zip's directory. The stream is opened by it, since relativePath may differ
    // from the stored name.
    int index = 0;
    juce::String relativePath;
    juce::int64 size = 0;
};

// The zip format stores sizes in 32 bits; the reader hands them back signed.
juce::int64 statedSize (const juce::ZipFile::ZipEntry& info)
{
    // A stored 3221225472 comes back as -1073741824, which would slip under every cap; the mask
    // restores it.
    return info.uncompressedSize & 0xffffffffLL;
}

// Copies at most `size` bytes and fails when the stream holds more: the
// stated size is checked as the bytes come, never after the disk has them.
bool copyExactly (juce::InputStream& in, juce::OutputStream& out, juce::int64 size, juce::int64& done,
                  const PackArchiveInstaller::Progress& progress, juce::int64 total, bool& overran)
{
    juce::HeapBlock<char> buffer (65536);
    juce::int64 copied = 0;
    for (;;)
    {
        // Asks for one byte beyond what is left, so an overlong entry shows itself. With size 10
        // the first read wants 11: getting 11 is an overrun, getting 10 leads to a read of 1 that
        // must find the end.
        const auto want = (int) juce::jmin ((juce::int64) 65536, size - copied + 1);
        const auto got = in.read (buffer, want);
        // The end of the stream or a read error; an entry shorter than stated fails here too.
        if (got <= 0)
            return copied == size;
        overran = copied + got > size;
        if (overran || ! out.write (buffer, (size_t) got))
            return false;
        copied += got;
        done += got;
        if (progress && ! progress (done, total))
            return false;
    }
}
} // namespace

const juce::StringArray& PackArchiveInstaller::contentFolders()
{
    static const juce::StringArray folders { "Presets", "Samples", "Downloads" };
    return folders;
}

bool PackArchiveInstaller::isContentExtension (const juce::String& extension)
{
    const auto lower = extension.toLowerCase();
    return lower == ".fx" || audioFileExtensions.contains (lower) || imageFileExtensions.contains (lower);
}

PackArchiveInstaller::EntryKind PackArchiveInstaller::classify (const juce::String& storedName, bool isLink,
                                                              juce::String& relativePath)
{
    // Backslashes become slashes first, so that the checks below see every separator.
    const auto name = storedName.replaceCharacter ('\\', '/');
    const bool hasDrive = name.length() >= 2 && name[1] == ':';
    if (isLink || name.startsWithChar ('/') || hasDrive)
        return EntryKind::refuse;

    juce::StringArray parts;
    parts.addTokens (name, "/", {});
    // Whole parts are compared: "a/../b" is refused, "a..b" is not. This comes before the
    // leave-out tests, so "../notes.txt" refuses the archive instead of being skipped.
    if (parts.contains (".."))
        return EntryKind::refuse;
    parts.removeEmptyStrings();
    parts.removeString (".");

    // Folders come with their files; hidden files and anything outside the
    // content folders or of another kind stay out.
    if (name.endsWithChar ('/') || parts.size() < 2 || ! contentFolders().contains (parts[0]))
        return EntryKind::leaveOut;
    for (const auto& part : parts)
        if (part.startsWithChar ('.'))
            return EntryKind::leaveOut;
    if (! isContentExtension (juce::File::createFileWithoutCheckingPath (parts[parts.size() - 1]).getFileExtension()))
        return EntryKind::leaveOut;

    // "Presets//./Bass/a.fx" becomes "Presets/Bass/a.fx", so two spellings of one path count as
    // duplicates in install.
    relativePath = parts.joinIntoString ("/");
    return EntryKind::install;
}

bool PackArchiveInstaller::install (const juce::File& archive, const juce::File& dataFolder)
{
    return install (archive, dataFolder, Limits(), {}, nullptr);
}

bool PackArchiveInstaller::install (const juce::File& archive, const juce::File& dataFolder, const Limits& limits,
                                    const Progress& progress, juce::String* why)
{
    const auto refuse = [why] (const juce::String& reason)
    {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    juce::ZipFile zip (archive);

    std::vector<Entry> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* info = zip.getEntry (i);
        juce::String relativePath;
        switch (classify (info->filename, info->isSymbolicLink, relativePath))
        {
            case EntryKind::refuse:   return false;
            case EntryKind::leaveOut: break;
            // Dropping the earlier one also matters for writing: FileOutputStream appends to an
            // existing file, so two entries with one path would run together in staging.
            case EntryKind::install:
                // A name stored twice: the later entry wins, as it would unpacked in order.
                entries.erase (std::remove_if (entries.begin(), entries.end(),
                                               [&] (const Entry& e) { return e.relativePath == relativePath; }),
                               entries.end());
                entries.push_back ({ i, relativePath, statedSize (*info) });
                break;
        }
    }
    // An archive that can't be read has no entries and ends here as well.
    if (entries.empty())
        return false;

    juce::int64 total = 0;
    for (const auto& entry : entries)
    {
        if (entry.size > limits.maxEntryBytes)
            return refuse (entry.relativePath + " unpacks to more than " + juce::String (limits.maxEntryBytes) + " bytes");
        total += entry.size;
    }
    // By default four entries of 512 MiB just pass, and any further byte refuses the archive.
    if (total > limits.maxTotalBytes)
        return refuse (archive.getFileName() + " unpacks to more than " + juce::String (limits.maxTotalBytes) + " bytes");
    // JUCE also gives 0 when it can't tell the free space; the check is then passed over.
    if (const auto free = dataFolder.getBytesFreeOnVolume(); free > 0 && total + limits.spareDiskBytes > free)
        return refuse (archive.getFileName() + " needs " + juce::String (total) + " bytes; the disk has " + juce::String (free) + " free");

    // Nothing may stand in the way: a folder where a file goes, or a file
    // where a folder goes, would stop the install half way.
    for (const auto& entry : entries)
    {
        if (dataFolder.getChildFile (entry.relativePath).isDirectory())
            return false;
        // Ends at dataFolder because classify lets no ".." through and demands at least one folder
        // above the file.
        for (auto folder = dataFolder.getChildFile (entry.relativePath).getParentDirectory();
             folder != dataFolder; folder = folder.getParentDirectory())
            if (folder.existsAsFile())
                return false;
    }

    // Inside the data folder, so the final moves normally stay on one volume. "Staging" is no
    // content folder, so no entry can be installed into it.
    const auto stagingRoot = dataFolder.getChildFile ("Staging");
    const auto staging = stagingRoot.getNonexistentChildFile ("install", {}, false);
    const auto cleanUp = [&]
    {
        staging.deleteRecursively();
        // The root stays while it holds anything else, such as another install's folder.
        if (stagingRoot.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            stagingRoot.deleteFile();
    };
    if (! staging.createDirectory())
        return false;

    juce::int64 done = 0;
    bool stopped = false, overran = false;
    // Remembers that the caller stopped it, which copyExactly's plain false can't tell from a
    // failed write.
    const auto counted = [&] (juce::int64 bytes, juce::int64 all)
    {
        stopped = progress && ! progress (bytes, all);
        return ! stopped;
    };
    for (const auto& entry : entries)
    {
        const auto target = staging.getChildFile (entry.relativePath);
        bool ok = target.getParentDirectory().createDirectory().wasOk();
        // The block closes both streams before cleanUp runs; Windows won't delete a file that is
        // still open.
        if (ok)
        {
            const std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (entry.index));
            juce::FileOutputStream out (target);
            ok = in != nullptr && out.openedOk() && copyExactly (*in, out, entry.size, done, counted, total, overran);
            // Flushed before the status is read, so that a failure in writing the last buffered
            // bytes counts.
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
        if (! ok)
        {
            cleanUp();
            if (stopped)
                return refuse ("stopped");
            if (overran)
                return refuse (entry.relativePath + " unpacks to more than its stated " + juce::String (entry.size) + " bytes");
            return false;
        }
    }

    bool allMoved = true;
    for (const auto& entry : entries)
    {
        const auto target = dataFolder.getChildFile (entry.relativePath);
        // allMoved stands last so that one failure doesn't keep the later entries from being
        // moved. moveFileTo replaces a file already at the target.
        allMoved = target.getParentDirectory().createDirectory().wasOk()
                && staging.getChildFile (entry.relativePath).moveFileTo (target)
                && allMoved;
    }
    cleanUp();
    return allMoved;
}
