#include "services/RecordCopyStock.h"

#include <cstring>
#include <utility>

namespace
{
const juce::Identifier packKey ("pack"), recordCopyStockPathKey ("path");
const juce::String userPackName ("User");

// The same content as createCopy() gives, with each property list sized as
// properties are set one by one (room for eight) rather than half as much
// again plus eight beyond what it holds: the copies of a large catalogue
// then take about two thirds of the memory.
juce::ValueTree compactCopy (const juce::ValueTree& source)
{
    juce::ValueTree copy (source.getType());
    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto name = source.getPropertyName (i);
        copy.setProperty (name, source[name], nullptr);
    }
    for (const auto& child : source)
        copy.appendChild (compactCopy (child), nullptr);
    return copy;
}
} // namespace

RecordCopyStock::~RecordCopyStock()
{
    // The owner stops listening under the catalogue's lock before this;
    // here only what it left.
    watched.removeListener (this);
}

void RecordCopyStock::describe (const juce::ValueTree& record, const juce::String& downloadsPrefix, juce::String& pack,
                                juce::String& downloadedPath)
{
    pack = record[packKey].toString();
    if (pack.isEmpty())
        pack = userPackName;
    downloadedPath = {};
    if (! record.hasProperty (recordCopyStockPathKey))
        return;
    // Compared as bytes: a pass tests the path of every record it files.
    const auto path = record[recordCopyStockPathKey].toString();
    const auto* prefixBytes = downloadsPrefix.toRawUTF8();
    if (std::strncmp (path.toRawUTF8(), prefixBytes, std::strlen (prefixBytes)) == 0 && juce::File::isAbsolutePath (path))
        downloadedPath = path;
}

int RecordCopyStock::getNumPositions (const juce::ValueTree& catalogue)
{
    return juce::jmin (catalogue.getNumChildren(), maxRecords);
}

void RecordCopyStock::startListening (const juce::ValueTree& catalogue)
{
    watched.removeListener (this);
    watched = catalogue;
    if (watched.isValid())
        watched.addListener (this);
    changed = false;
    ++generation;
    dropEntries();
}

void RecordCopyStock::dropEntries()
{
    // Freed by whoever takes them, outside the locks.
    if (dropped.empty())
        dropped = std::move (entries);
    else
        for (auto& entry : entries)
            dropped.push_back (std::move (entry));
    entries.clear();
    stocked = describedFromStart = 0;
}

std::vector<RecordCopyStock::Entry> RecordCopyStock::takeDropped()
{
    return std::exchange (dropped, {});
}

bool RecordCopyStock::isCurrent (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix) const noexcept
{
    return watched.isValid() && watched == catalogue && ! changed.load (std::memory_order_acquire)
           && prefix == downloadsPrefix;
}

const RecordCopyStock::Entry* RecordCopyStock::find (int position) const noexcept
{
    if (position < 0 || position >= (int) entries.size())
        return nullptr;
    const auto& entry = entries[(size_t) position];
    return isReady (entry) ? &entry : nullptr;
}

const RecordCopyStock::Entry* RecordCopyStock::findDescribed (int position) const noexcept
{
    if (position < 0 || position >= (int) entries.size())
        return nullptr;
    const auto& entry = entries[(size_t) position];
    return entry.matchText.empty() ? nullptr : &entry;
}

void RecordCopyStock::take (int position, SearchResults::ReadyCopies& copies, SearchResults::RecordKeys& keys)
{
    if (find (position) == nullptr)
        return;
    auto& entry = entries[(size_t) position];
    copies.forPack = entry.copies.forPack;
    copies.forAll = entry.copies.forAll;
    entry.copies.forPack = entry.copies.forAll = juce::ValueTree();
    keys = std::move (entry.keys);
    --stocked;
}

void RecordCopyStock::giveBack (int position, SearchResults::ReadyCopies& copies, SearchResults::RecordKeys& keys)
{
    if (position < 0 || position >= (int) entries.size() || ! copies.forPack.isValid() || ! copies.forAll.isValid()
        || changed.load (std::memory_order_acquire))
        return;
    auto& entry = entries[(size_t) position];
    if (isReady (entry))
        return;
    entry.copies.forPack = copies.forPack;
    entry.copies.forAll = copies.forAll;
    copies.forPack = copies.forAll = juce::ValueTree();
    entry.keys = std::move (keys);
    ++stocked;
}

int RecordCopyStock::refill (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix, int from, int count,
                             bool withCopies)
{
    // A new catalogue, a change in this one since the copies were made, or
    // another downloads folder: nothing of the stock can be trusted.
    if (! isCurrent (catalogue, downloadsPrefix))
    {
        startListening (catalogue);
        prefix = downloadsPrefix;
    }

    const int positions = getNumPositions (catalogue);
    if ((int) entries.size() != positions)
    {
        for (size_t i = (size_t) positions; i < entries.size(); ++i)
            if (isReady (entries[i]))
                --stocked;
        entries.resize ((size_t) positions);
        describedFromStart = juce::jmin (describedFromStart, positions);
    }

    const int end = juce::jmin (positions, juce::jmax (0, from) + juce::jmax (0, count));
    for (int i = juce::jmax (0, from); i < end; ++i)
    {
        auto& entry = entries[(size_t) i];
        const auto record = catalogue.getChild (i);
        // Nothing has changed since the stock was made (else it would have
        // been started again above): a record still there is the same.
        // A record whose copies a pass filed is still described.
        const bool described = ! entry.matchText.empty() && entry.source == record && record.isValid();
        if (described && (! withCopies || isReady (entry)))
            continue;
        if (isReady (entry))
            --stocked;
        if (! record.isValid())
        {
            entry = {};
            continue;
        }
        if (! described)
        {
            entry = {};
            entry.source = record;
            describe (record, prefix, entry.pack, entry.downloadedPath);
            entry.matchText = SearchResults::makeMatchText (record);
        }
        if (! withCopies)
            continue;
        entry.copies.forPack = compactCopy (record);
        entry.copies.forAll = compactCopy (record);
        entry.keys = SearchResults::RecordKeys (entry.copies.forPack);
        ++stocked;
    }
    // Every position of the range is described now (or holds no record).
    if (juce::jmax (0, from) <= describedFromStart)
        describedFromStart = juce::jmax (describedFromStart, end);
    return end;
}

void RecordCopyStock::clear (juce::CriticalSection* lockOfCatalogue)
{
    {
        std::unique_ptr<juce::ScopedLock> lock;
        if (lockOfCatalogue != nullptr)
            lock = std::make_unique<juce::ScopedLock> (*lockOfCatalogue);
        watched.removeListener (this);
        watched = {};
    }
    changed = false;
    ++generation;
    dropEntries();
}
