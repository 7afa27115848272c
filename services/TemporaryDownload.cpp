/*
 * Derives the temporary name from the target and back by adding or dropping the suffix, so nothing
 * has to be remembered between calls. moveIntoPlace() does not run isComplete() itself: a caller
 * that needs the check makes it first.
 */
#include "services/TemporaryDownload.h"

#include "services/ImageFileCheck.h"

#include <cstring>
#include <filesystem>

juce::File TemporaryDownload::fileFor (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + suffix);
}

bool TemporaryDownload::isTemporary (const juce::File& file)
{
    // A file named just ".tmp" does not count, as targetOf() would be left with an empty name.
    return file.getFileName().endsWith (suffix) && file.getFileName().length() > (int) std::strlen (suffix);
}

juce::File TemporaryDownload::targetOf (const juce::File& file)
{
    if (! isTemporary (file))
        return file;
    return file.getSiblingFile (file.getFileName().dropLastCharacters ((int) std::strlen (suffix)));
}

bool TemporaryDownload::isComplete (const juce::File& temporary)
{
    // Taken from the target, since x.png.tmp itself has the extension .tmp.
    const auto extension = targetOf (temporary).getFileExtension().toLowerCase();
    if (extension == ".png" || extension == ".jpg" || extension == ".jpeg")
        return isImageFileComplete (temporary);
    return true;
}

bool TemporaryDownload::moveIntoPlace (const juce::File& temporary)
{
    if (! isTemporary (temporary) || ! temporary.existsAsFile())
        return false;
    std::error_code failed;
    std::filesystem::rename (temporary.getFullPathName().toStdString(), targetOf (temporary).getFullPathName().toStdString(), failed);
    return ! failed;
}
