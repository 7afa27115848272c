/*
 * Finds preset files below the user and common preset folders, reads them into value trees and
 * writes trees out as text. Processor, pack and preset names go through toFileName before they
 * become part of a path, and the user folder is searched ahead of the common one. Reading has two
 * stages: readPresetFile loads the bytes and parsePreset checks and parses them, so callers that
 * must leave the file in place can use parsePreset alone.
 */
#include "framework/PresetFiles.h"

#include "services/KovaConstants.h"

#include <cwctype>
#include <limits>
#include <mutex>

namespace
{
// Guards desktopOverride, whose path is a string that must not be read while another thread
// assigns it. An empty File means no override.
std::mutex desktopMutex;
juce::File desktopOverride;

// Searches all subfolders and gives an empty File when nothing matches. The comparison is
// case-sensitive, so "pad.fx" does not find "Pad.fx".
juce::File newestMatch (const juce::File& folder, const juce::String& fileName)
{
    juce::File newest;
    if (! folder.isDirectory())
        return newest;

    // Names are compared whole, never used as a search pattern: a preset
    // called "*" must not match every file.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        if (file.getFileName() != fileName)
            continue;
        // Strictly newer wins: of files dated 10:00, 12:00 and 11:00 the second is returned, and
        // of equal dates the one met first.
        if (newest == juce::File() || file.getLastModificationTime() > newest.getLastModificationTime())
            newest = file;
    }
    return newest;
}
} // namespace

juce::String toNativePath (const juce::String& path)
{
    // "/packs/a.fx" becomes "\packs\a.fx" and then "C:\packs\a.fx"; "packs/a.fx" stays relative as
    // "packs\a.fx".
    auto native = path.replaceCharacter ('/', '\\');
    if (native.startsWithChar ('\\'))
        native = "C:" + native;
    return native;
}

juce::File PresetFiles::findPresetFile (const juce::String& processorName, const juce::String& presetName)
{
    const auto fileName = toFileName (formatPresetName (presetName)) + extension;
    const auto folder = toFileName (processorName);
    // A user file wins even over a newer common one; dates are compared only within one root.
    if (auto user = newestMatch (userPresetsFolder().getChildFile (folder), fileName); user != juce::File())
        return user;
    return newestMatch (commonPresetsFolder().getChildFile (folder), fileName);
}

// Stricter than findPresetFile: the name is not put through formatPresetName first, the common
// folder is not searched, and the first match is returned whatever its date.
juce::File PresetFiles::findUserPresetFile (const juce::String& processorName, const juce::String& presetName)
{
    const auto fileName = toFileName (presetName) + extension;
    const auto folder = userPresetsFolder().getChildFile (toFileName (processorName));
    if (! folder.isDirectory())
        return {};
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName() == fileName)
            return entry.getFile();
    return {};
}

juce::StringArray PresetFiles::findPackNames (const juce::String& processorName)
{
    juce::StringArray names;
    // Only direct subfolders count as packs. A pack present under both roots is listed once.
    for (const auto& root : { userPresetsFolder(), commonPresetsFolder() })
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (toFileName (processorName)), false, "*",
                                                               juce::File::findDirectories))
            names.addIfNotAlreadyThere (entry.getFile().getFileName());
    // Natural order puts "Pack 2" before "Pack 10".
    names.sortNatural();
    return names;
}

juce::StringArray PresetFiles::findPresetNamesInPack (const juce::String& processorName, const juce::String& pack)
{
    juce::StringArray names;
    const auto folderName = toFileName (processorName);
    for (const auto& root : { userPresetsFolder(), commonPresetsFolder() })
    {
        // The pack's own files only, without subfolders. The result is not sorted: names from the
        // user folder come first, then those only the common folder has.
        const auto folder = root.getChildFile (folderName).getChildFile (toFileName (pack));
        // The extension test ignores case, and it skips files set aside as ".fx.unreadable".
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            if (entry.getFile().hasFileExtension (extension))
                names.addIfNotAlreadyThere (entry.getFile().getFileNameWithoutExtension());
    }
    return names;
}

juce::ValueTree PresetFiles::parsePreset (const void* data, size_t size)
{
    // The upper limit keeps the casts to int below from overflowing.
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    auto text = static_cast<const char*> (data);
    // JUCE's XML reader walks past the end of a string that ends inside a
    // multi-byte character: only well-formed UTF-8 reaches it.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return {};

    const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) size));
    // An element with attributes but no children is refused as well, although it is well-formed
    // XML.
    if (xml != nullptr && xml->getFirstChildElement() != nullptr)
        return juce::ValueTree::fromXml (*xml);
    return {};
}

juce::ValueTree PresetFiles::readPresetFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // A file that exists but cannot be loaded falls through to the same handling as one that does
    // not parse; a missing file gives an invalid tree without a log entry.
    if (file.existsAsFile() && file.loadFileAsData (bytes))
        if (auto tree = parsePreset (bytes.getData(), bytes.getSize()); tree.isValid())
            return tree;

    if (file.existsAsFile())
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
        // An earlier file set aside under the same name is kept, because the new one then gets a
        // numbered name; moving onto an existing file would replace it.
        const bool moved = file.moveFileTo (aside.getNonexistentSibling (false));
        juce::Logger::writeToLog ("Preset \"" + file.getFullPathName() + "\" could not be read"
                                  + (moved ? "; it was moved aside." : "."));
    }
    return {};
}

juce::String PresetFiles::toFileName (const juce::String& name)
{
    return toLegalFileName (name);
}

// Indents by two spaces per level, so depth 2 starts with four. A node's properties come first,
// then its children one level deeper, then its closing line.
juce::String PresetFiles::dumpTree (const juce::ValueTree& tree, int depth)
{
    const auto indent = juce::String::repeatedString ("  ", depth);
    juce::String text;
    text << indent << "<" << tree.getType().toString() << ">\r\n";
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree[name];
        text << indent << "  " << name.toString() << " [isObject: " << (value.isObject() ? 1 : 0) << "] = "
             << value.toString() << "\r\n";
    }
    for (const auto& child : tree)
        text << dumpTree (child, depth + 1);
    text << indent << "</" << tree.getType().toString() << ">\r\n";
    return text;
}

juce::File PresetFiles::getDesktopFolder()
{
    {
        // The lock covers only the override and is released before the system is asked for the
        // real desktop.
        std::lock_guard<std::mutex> lock (desktopMutex);
        if (desktopOverride != juce::File())
            return desktopOverride;
    }
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

// Passing an empty File brings the real desktop back.
void PresetFiles::setDesktopFolderOverride (const juce::File& folder)
{
    std::lock_guard<std::mutex> lock (desktopMutex);
    desktopOverride = folder;
}
