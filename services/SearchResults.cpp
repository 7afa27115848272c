#include "services/SearchResults.h"

#include "services/API_Adaptor.h"
#include "services/AnswerNumbers.h"
#include "services/LibraryManager.h"

namespace
{
const juce::Identifier packType ("pack"), packsType ("packs"), presetsType ("presets"), nameKey ("name"),
                       idKeyName ("id"), packNameKey ("pack_name"), producerKey ("producer"), titleKey ("title"),
                       ownedKey ("owned"), paginationType ("pagination");
const juce::String allPackName ("All"), userPackName ("User");

void mergeProperties (juce::ValueTree target, const juce::ValueTree& source)
{
    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto property = source.getPropertyName (i);
        target.setProperty (property, source[property], nullptr);
    }
}
} // namespace

SearchResults::SearchResults (const juce::String& product, LibraryManager* libraryToUse, API_Adaptor* clientToUse)
    : productName (product), library (libraryToUse), client (clientToUse)
{
}

juce::CriticalSection& SearchResults::getLock()
{
    static juce::CriticalSection lock;
    return lock;
}

void SearchResults::clear()
{
    const juce::ScopedLock sl (getLock());
    results.removeAllChildren (nullptr);
    results.removeAllProperties (nullptr);
    entries.clear();
    knownPacks = 0;
    ++entriesGeneration;
}

//==============================================================================
// Matching

namespace
{
// The platform's upper case, with the common ASCII case answered without a
// library call: a pass tests every character of every key.
inline juce::juce_wchar upper (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    return juce::CharacterFunctions::toUpperCase (c);
}
} // namespace

juce::String SearchResults::prepareSearchText (const juce::String& text)
{
    return text.toUpperCase();
}

bool SearchResults::matches (const juce::var& value, const juce::String& upperText)
{
    if (upperText.isEmpty())
        return true;
    const auto text = value.toString();
    const auto needle = upperText.getCharPointer();
    for (auto start = text.getCharPointer(); ! start.isEmpty(); ++start)
    {
        auto a = start;
        auto b = needle;
        while (! b.isEmpty() && ! a.isEmpty() && upper (*a) == *b)
        {
            ++a;
            ++b;
        }
        if (b.isEmpty())
            return true;
        if (a.isEmpty())
            return false; // what is left of the text is shorter than the needle
    }
    return false;
}

juce::String SearchResults::packOfDownloadedFile (const juce::File& file, const juce::File& downloadsFolder)
{
    const auto media = downloadsFolder.getChildFile ("API").getChildFile ("Media");
    if (file.isAChildOf (media))
    {
        auto current = file;
        while (current.getParentDirectory() != current
               && current.getParentDirectory().getParentDirectory() != media
               && current.getParentDirectory().isAChildOf (media))
            current = current.getParentDirectory();
        return current.getFileName();
    }
    return file.getParentDirectory().getFileName();
}

//==============================================================================
// Indexes

juce::String SearchResults::idKey (const juce::var& id)
{
    // Ids compare as values: 7, 7.0 and "7" are one id.
    if (id.isInt() || id.isInt64() || id.isBool())
        return juce::String ((juce::int64) id);
    if (id.isDouble())
    {
        const double d = (double) id;
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
            return juce::String ((juce::int64) d);
    }
    return id.toString();
}

SearchResults::RecordKeys::RecordKeys (const juce::ValueTree& record)
    : hasId (record.hasProperty (idKeyName)),
      id (hasId ? idKey (record[idKeyName]) : juce::String()),
      name (record[nameKey].toString())
{
}

void SearchResults::PositionTable::clear() noexcept
{
    slots.clear();
    used = 0;
}

void SearchResults::PositionTable::add (size_t hash, int position)
{
    if ((used + 1) * 2 > slots.size())
    {
        auto old = std::move (slots);
        slots.assign (juce::jmax ((size_t) 64, old.size() * 2), Slot {});
        used = 0;
        for (const auto& slot : old)
            if (slot.position >= 0)
                add (slot.hash, slot.position);
    }
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    for (; slots[i].position >= 0; i = (i + 1) & mask)
        if (slots[i].hash == hash && slots[i].position == position)
            return;
    slots[i] = { hash, position };
    ++used;
}

void SearchResults::remember (ListIndex& index, const RecordKeys& keys, int position)
{
    if (keys.hasId)
        index.byId.add (keys.id.hash, position);
    index.byName.add (keys.name.hash, position);
}

void SearchResults::rebuildListIndex (ListIndex& index)
{
    index.byId.clear();
    index.byName.clear();
    index.count = index.list.getNumChildren();
    for (int i = 0; i < index.count; ++i)
        remember (index, RecordKeys (index.list.getChild (i)), i);
}

bool SearchResults::hasKey (const juce::ValueTree& entry, const Key& key, bool isId)
{
    return entry.isValid()
           && (isId ? entry.hasProperty (idKeyName) && idKey (entry[idKeyName]) == key.text
                    : entry[nameKey].toString() == key.text);
}

juce::ValueTree SearchResults::findInList (ListIndex& index, const RecordKeys& keys)
{
    // Only this class appends to the lists; a list whose length differs from
    // what the index knows was changed by someone else.
    if (index.list.getNumChildren() != index.count)
        rebuildListIndex (index);

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // The first entry of that id or name, as a walk of the list would
        // find it. A position whose record no longer has the key it was
        // remembered by means someone else edited the list (or, rarely, two
        // keys share a hash): the index is rebuilt once before it is trusted.
        bool mismatch = false;
        const auto lookUp = [&] (const PositionTable& table, const Key& key, bool isId)
        {
            int first = -1;
            table.forEach (key.hash, [&] (int position)
            {
                if (first >= 0 && position >= first)
                    return;
                if (hasKey (index.list.getChild (position), key, isId))
                    first = position;
                else
                    mismatch = true;
            });
            return first >= 0 ? index.list.getChild (first) : juce::ValueTree();
        };

        juce::ValueTree existing;
        if (keys.hasId)
            existing = lookUp (index.byId, keys.id, true);
        if (! existing.isValid())
            existing = lookUp (index.byName, keys.name, false);
        if (! mismatch || attempt == 1)
            return existing;
        rebuildListIndex (index);
    }
    return {};
}

SearchResults::PackEntry& SearchResults::entryOf (juce::ValueTree node)
{
    const auto name = node[nameKey].toString();
    auto& entry = entries[name];
    if (entry.node != node)
    {
        entry.node = node;
        entry.presets = {};
    }
    auto list = node.getOrCreateChildWithName (presetsType, nullptr);
    if (entry.presets.list != list)
    {
        entry.presets.list = list;
        rebuildListIndex (entry.presets);
    }
    return entry;
}

void SearchResults::rebuildPackIndex()
{
    // Entries whose node is still there keep their record indexes.
    std::unordered_map<juce::String, PackEntry> fresh;
    const auto packs = getPacks();
    for (const auto& node : packs)
    {
        const auto name = node[nameKey].toString();
        if (! node.hasType (packType) || fresh.find (name) != fresh.end())
            continue;
        auto old = entries.find (name);
        if (old != entries.end() && old->second.node == node)
            fresh[name] = std::move (old->second);
        else
            fresh[name].node = node;
    }
    entries = std::move (fresh);
    knownPacks = packs.getNumChildren();
    ++entriesGeneration;
}

juce::ValueTree SearchResults::appendPack (const juce::String& name, int index)
{
    juce::ValueTree node (packType);
    node.setProperty (nameKey, name, nullptr);
    getPacks().addChild (node, index, nullptr);
    ++knownPacks;
    entries[name] = PackEntry { node, {} };
    ++entriesGeneration;
    return node;
}

juce::ValueTree SearchResults::getPacks()
{
    return results.getOrCreateChildWithName (packsType, nullptr);
}

juce::ValueTree SearchResults::findPack (const juce::String& name)
{
    // Only this class adds packs; a count that differs means someone else did.
    const auto packs = getPacks();
    if (packs.getNumChildren() != knownPacks)
        rebuildPackIndex();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto found = entries.find (name);
        if (found == entries.end())
            return {};
        if (found->second.node.getParent() == packs && found->second.node[nameKey].toString() == name)
            return found->second.node;
        rebuildPackIndex();
    }
    return {};
}

juce::ValueTree SearchResults::ensureAllPack()
{
    if (auto all = findPack (allPackName); all.isValid())
        return all;
    // First, even when pack answers came before any record.
    auto all = appendPack (allPackName, 0);
    all.setProperty (idKeyName, -1, nullptr);
    return all;
}

//==============================================================================
// Filing

void SearchResults::fileInto (ListIndex& index, const juce::ValueTree& record, const RecordKeys& keys, bool fromOnline)
{
    auto existing = findInList (index, keys);
    if (existing.isValid())
    {
        if (fromOnline && existing != record)
        {
            const int position = index.list.indexOf (existing);
            existing.copyPropertiesAndChildrenFrom (record, nullptr);
            remember (index, keys, position);
        }
        return;
    }
    // The copy has the record's properties, so the record's keys are its keys.
    index.list.appendChild (record.createCopy(), nullptr);
    remember (index, keys, index.count++);
}

void SearchResults::addResultToPack (const juce::String& packName, const juce::ValueTree& record, bool fromOnline)
{
    if (! record.isValid())
        return;
    const juce::ScopedLock sl (getLock());
    // Looking up one list may rebuild the pack index, which frees the entry
    // the other list was found in: both are looked up again until neither
    // lookup rebuilt it (the second round finds both as they are).
    ListIndex* all = nullptr;
    ListIndex* list = nullptr;
    for (int round = 0; round < 4; ++round)
    {
        all = recentList (recentAll, allPackName, true);
        list = packName == allPackName ? all : recentList (recentPack, packName, false);
        if (recentAll.generation == entriesGeneration && (list == all || recentPack.generation == entriesGeneration))
            break;
        jassert (round < 3);
    }

    const RecordKeys keys (record);
    fileInto (*list, record, keys, fromOnline);
    if (list != all)
        fileInto (*all, record, keys, fromOnline);
}

SearchResults::ListIndex* SearchResults::recentList (RecentPack& recent, const juce::String& name, bool isAll)
{
    // Still the same entry, its node still a pack of these results under that
    // name, and its list still the node's: what findPack and listOf check.
    if (recent.entry != nullptr && recent.generation == entriesGeneration && recent.name == name)
    {
        const auto packs = getPacks();
        const auto& entry = *recent.entry;
        if (packs.getNumChildren() == knownPacks && entry.node.getParent() == packs
            && entry.node[nameKey].toString() == name && entry.presets.list.getParent() == entry.node
            && entry.presets.list.hasType (presetsType) && entry.node.getChildWithName (presetsType) == entry.presets.list)
            return &recent.entry->presets;
    }

    auto node = isAll ? ensureAllPack() : findPack (name);
    if (! node.isValid())
    {
        node = appendPack (name, -1);
        requestPackInfo (node);
    }
    auto& entry = entryOf (node);
    recent = { name, &entry, entriesGeneration };
    return &entry.presets;
}

void SearchResults::addPack (const juce::ValueTree& packRecord)
{
    // A pack without a name can be neither found nor shown.
    const auto name = packRecord[nameKey].toString();
    if (! packRecord.isValid() || name.isEmpty())
        return;
    const juce::ScopedLock sl (getLock());
    auto node = findPack (name);
    if (! node.isValid())
        node = appendPack (name, -1);
    mergeProperties (node, packRecord);
    node.setProperty (nameKey, name, nullptr);

    if (library == nullptr)
        return;
    const bool audio = productName.containsIgnoreCase ("sample") || productName.containsIgnoreCase ("audio");
    const auto lib = audio ? library->getAudioPackByName (name) : library->getPackRecord (productName, name);
    if (lib.isValid())
    {
        const juce::ScopedLock catalogue (library->getLock());
        mergeProperties (node, lib);
    }
    // The library's record may name the pack differently; the node keeps the
    // name it is found by.
    if (node[nameKey].toString() != name)
        node.setProperty (nameKey, name, nullptr);
}

void SearchResults::takeOverLibraryRecord (juce::ValueTree node, const juce::ValueTree& lib, const juce::String& name,
                                           int id, bool checkIdentity)
{
    if (! lib.isValid())
        return;
    const juce::ScopedLock catalogue (library->getLock());
    if (lib.getNumProperties() == 0)
        return;
    if (checkIdentity && (lib[nameKey].toString() != name || answerInt (lib[idKeyName], -1) != id))
        return;
    mergeProperties (node, lib);
    node.setProperty (nameKey, name, nullptr);
}

void SearchResults::requestPackInfo (juce::ValueTree node)
{
    if (! node.isValid())
        return;
    const juce::ScopedLock sl (getLock());
    const int id = answerInt (node.getProperty (idKeyName, -1), -1);
    const auto name = node.getProperty (nameKey, userPackName).toString();
    if (library == nullptr)
        return;

    if (kind != 0 && kind != 1)
    {
        bool found = false;
        if (id != -1)
        {
            const auto lib = library->getPackById (productName, id);
            found = lib.isValid();
            takeOverLibraryRecord (node, lib, name, id, true);
        }
        if (! found)
            takeOverLibraryRecord (node, library->getPackRecord (productName, name), name, id, false);
        return;
    }

    bool found = false;
    if (id != -1)
    {
        const auto lib = library->getAudioPackById (id);
        found = lib.isValid();
        takeOverLibraryRecord (node, lib, name, id, true);
    }
    if (! found)
        takeOverLibraryRecord (node, library->getAudioPackByName (name), name, id, false);

    if (client != nullptr && ! node.hasProperty (producerKey))
    {
        if (id != -1)
            client->requestClipPackInfoById (id);
        else if (name.isNotEmpty())
            client->requestClipPackInfoByName (name);
    }
}

void SearchResults::markOwnedBelow (juce::ValueTree tree, int id)
{
    for (auto child : tree)
    {
        // Pack ids are another numbering than preset and clip ids: a
        // purchase marks records only.
        if (! child.hasType (packType) && child.hasProperty (idKeyName) && answerInt (child[idKeyName], -1) == id)
        {
            child.setProperty (ownedKey, true, nullptr);
            if (client != nullptr)
            {
                if (child.hasProperty (titleKey))
                    client->requestClipInfo (id, false, true);
                else
                    client->getPresetById (id, false);
            }
        }
        markOwnedBelow (child, id);
    }
}

void SearchResults::markOwned (int id)
{
    if (id <= 0)
        return;
    const juce::ScopedLock sl (getLock());
    markOwnedBelow (results, id);
}

//==============================================================================
// Online answers

SearchResults::Pagination SearchResults::groupOnlineResults (const juce::ValueTree& answer)
{
    Pagination pagination;
    if (! answer.isValid() || answer.getNumChildren() == 0)
        return pagination;

    const juce::ScopedLock sl (getLock());
    if (const auto presets = answer.getChildWithName (presetsType); presets.isValid())
    {
        const int count = juce::jmin (presets.getNumChildren(), maxRecordsPerAnswer);
        for (int i = 0; i < count; ++i)
        {
            const auto record = presets.getChild (i);
            auto pack = record["pack"].toString();
            addResultToPack (pack.isNotEmpty() ? pack : userPackName, record, true);
        }
    }
    else if (const auto clips = answer.getChildWithName ("clips"); clips.isValid())
    {
        groupResultsByPack (clips);
    }
    else if (const auto packs = answer.getChildWithName (packsType); packs.isValid())
    {
        const int count = juce::jmin (packs.getNumChildren(), maxRecordsPerAnswer);
        for (int i = 0; i < count; ++i)
        {
            auto record = packs.getChild (i).createCopy();
            if (record.hasProperty (packNameKey) && ! record.hasProperty (nameKey))
                record.setProperty (nameKey, record[packNameKey], nullptr);
            addPack (record);
        }
    }

    if (const auto paging = answer.getChildWithName (paginationType); paging.isValid())
    {
        pagination.present = true;
        pagination.page = answerInt (paging["page"], 0);
        pagination.pages = answerInt (paging["pages"], 0);
    }
    return pagination;
}

void SearchResults::groupResultsByPack (const juce::ValueTree& clips)
{
    const juce::ScopedLock sl (getLock());
    auto all = findPack (allPackName);
    if (! all.isValid())
        all = appendPack (allPackName, 0);

    const auto fileOnce = [] (ListIndex& index, const juce::ValueTree& record)
    {
        // Clips are told apart by "id" alone, and an entry is never updated;
        // a clip without one cannot be told apart and is left out.
        if (! record.hasProperty (idKeyName))
            return;
        if (index.list.getNumChildren() != index.count)
            rebuildListIndex (index);
        const RecordKeys keys (record);
        bool known = false;
        index.byId.forEach (keys.id.hash, [&] (int position)
        {
            known = known || hasKey (index.list.getChild (position), keys.id, true);
        });
        if (known)
            return;
        index.list.appendChild (record.createCopy(), nullptr);
        remember (index, keys, index.count++);
    };

    const int count = juce::jmin (clips.getNumChildren(), maxRecordsPerAnswer);
    for (int i = 0; i < count; ++i)
    {
        const auto record = clips.getChild (i);
        auto pack = record["pack"].toString();
        if (pack.isEmpty())
            pack = userPackName;
        auto node = findPack (pack);
        if (! node.isValid())
        {
            node = appendPack (pack, -1);
            requestPackInfo (node);
        }
        fileOnce (*listOf (all), record);
        if (node != all)
            fileOnce (*listOf (node), record);
    }
}

void SearchResults::mergePackAnswer (const juce::ValueTree& packAnswer)
{
    const auto name = packAnswer[nameKey].toString();
    if (name.isEmpty())
        return;
    const juce::ScopedLock sl (getLock());
    getPacks();
    if (auto node = findPack (name); node.isValid())
        mergeProperties (node, packAnswer);
}
