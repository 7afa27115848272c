#include "services/DownloadCache.h"

#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/PresetNames.h"

#include <filesystem>

namespace
{
// Well below the system's 4096-byte path limit, so every cache path can be created.
constexpr int maxPathBytes = 3072;

std::filesystem::path canonicalOf (const juce::File& file)
{
    std::error_code error;
    auto path = std::filesystem::weakly_canonical (std::filesystem::path (file.getFullPathName().toStdString()), error);
    return error ? std::filesystem::path() : path;
}

// The legal names of the address's path, in order; nothing when a name would
// climb out ("." or "..") or reduces to nothing.
std::optional<juce::StringArray> legalNamesOf (const juce::String& decodedPath)
{
    juce::StringArray names;
    for (const auto& token : juce::StringArray::fromTokens (decodedPath, "/\\", {}))
    {
        if (token.isEmpty())
            continue; // "//" or a leading separator: nothing to climb with
        if (token.trim().containsOnly ("."))
            return std::nullopt;
        const auto legal = toLegalFileName (token);
        if (legal.trim().isEmpty())
            return std::nullopt;
        names.add (legal);
    }
    return names;
}

// root / names, or an empty File when that is not root itself or inside it.
juce::File joinInside (const juce::File& root, const juce::StringArray& names)
{
    auto file = root;
    for (const auto& name : names)
        file = file.getChildFile (name);

    if (file.getFullPathName().getNumBytesAsUTF8() > (size_t) maxPathBytes)
        return {};
    if (file != root && ! isInsideFolder (file, root))
        return {};
    return file;
}

// A cached preview "name p.mp3" stands for "name" with a full-length extension.
juce::File fullLengthSiblingOf (const juce::File& preview)
{
    const auto base = preview.getFileNameWithoutExtension().dropLastCharacters (2);
    for (const auto& extension : audioFileExtensions)
        if (const auto sibling = preview.getSiblingFile (base + extension); sibling.existsAsFile())
            return sibling;
    return preview;
}
} // namespace

bool isInsideFolder (const juce::File& file, const juce::File& folder)
{
    const auto child = canonicalOf (file);
    const auto root = canonicalOf (folder);
    if (child.empty() || root.empty())
        return false;

    auto c = child.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c)
        if (c == child.end() || *c != *r)
            return false;
    return c != child.end();
}

std::optional<juce::File> presetFileForUrl (const juce::URL& url)
{
    const auto service = API_Adaptor::getServiceAddress();
    if (service.isEmpty() || url.toString (false) != service + "presets/download_preset/")
        return std::nullopt;

    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();
    const auto field = [&] (const char* key)
    {
        const int index = names.indexOf (key);
        return index >= 0 ? values[index] : juce::String();
    };
    return userPresetsFolder().getChildFile (toLegalFileName (field ("product_name")))
                              .getChildFile (toLegalFileName (field ("preset_name") + ".fx"));
}

juce::File getLocalFileForURL (const juce::URL& url, bool fallBackToCommon)
{
    if (auto preset = presetFileForUrl (url))
        return *preset;

    // Decoded before anything else: an escaped separator or dot is a separator or dot.
    const auto decoded = juce::URL::removeEscapeChars (url.getSubPath (false));
    const bool isPreview = decoded.endsWith ("_p.mp3");
    const auto names = legalNamesOf (decoded.replace ("_", " ").replace ("+", " ").replace ("/5462/", "/1/"));
    if (! names)
        return {};

    auto file = joinInside (userDownloadsFolder(), *names);
    if (fallBackToCommon && file != juce::File() && ! file.existsAsFile())
        file = joinInside (commonDownloadsFolder(), *names);

    if (isPreview && file != juce::File())
        return fullLengthSiblingOf (file);
    return file;
}
