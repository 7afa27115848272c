#include "services/RecordCopyStock.h"

#include <algorithm>
#include <cstring>
#include <limits>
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
    texts.clear();
    spans.clear();
    textStarts.clear();
    textsInOrder = true;
    byteCounts.fill (0);
}

void RecordCopyStock::forgetText (int position) noexcept
{
    if (position >= 0 && position < (int) spans.size())
        spans[(size_t) position] = {};
}

void RecordCopyStock::describeAt (int position, const juce::ValueTree& record)
{
    auto& entry = entries[(size_t) position];
    entry = {};
    entry.source = record;
    describe (record, prefix, entry.pack, entry.downloadedPath);
    entry.keys = SearchResults::RecordKeys (record);
    forgetText (position);
    const auto start = texts.size();
    SearchResults::appendMatchText (record, texts);
    // One record in four is counted: enough to tell rare bytes from common
    // ones, at a quarter of the cost of describing a whole catalogue at once.
    if ((position & 3) == 0)
        for (auto i = start; i < texts.size(); ++i)
            ++byteCounts[(unsigned char) texts[i]];
    // Offsets are 32 bits: beyond that (never in a real catalogue) the
    // record stays undescribed and a pass reads the record itself.
    if (texts.size() > std::numeric_limits<juce::uint32>::max())
    {
        texts.resize (start);
        return;
    }
    if (! textStarts.empty() && textStarts.back().second >= position)
        textsInOrder = false;
    textStarts.emplace_back ((juce::uint32) start, position);
    spans[(size_t) position] = { (juce::uint32) start, (juce::uint32) (texts.size() - start) };
}

void RecordCopyStock::findMatches (const juce::String& upperText, std::vector<int>& positions) const
{
    const auto first = positions.size();
    const auto* needle = upperText.toRawUTF8();
    const auto length = std::strlen (needle);
    if (length == 0)
    {
        for (size_t i = 0; i < spans.size(); ++i)
            if (spans[i].length != 0)
                positions.push_back ((int) i);
        return;
    }
    if (texts.size() < length)
        return;
    // The library's vector search for the search text's rarest byte in these
    // texts, then a compare; a hit goes on from the start of the next text.
    // A search text holds no zero byte, so it never spans two keys, let alone
    // two records.
    size_t rare = 0;
    for (size_t i = 1; i < length; ++i)
        if (byteCounts[(unsigned char) needle[i]] < byteCounts[(unsigned char) needle[rare]])
            rare = i;
    const char* const base = texts.data();
    const char* const lastStart = base + (texts.size() - length);
    const auto byStart = [] (juce::uint32 offset, const std::pair<juce::uint32, int>& text) { return offset < text.first; };
    auto text = textStarts.begin();
    for (const char* at = base; at <= lastStart;)
    {
        const auto* found = static_cast<const char*> (std::memchr (at + rare, needle[rare], (size_t) (lastStart - at) + 1));
        if (found == nullptr)
            break;
        at = found - rare;
        if (std::memcmp (at, needle, length) != 0)
        {
            ++at;
            continue;
        }
        // The text that holds it: the last one starting at or before it.
        text = std::upper_bound (text, textStarts.end(), (juce::uint32) (at - base), byStart) - 1;
        const auto [start, position] = *text;
        if (position < (int) spans.size() && spans[(size_t) position].length != 0 && spans[(size_t) position].start == start)
            positions.push_back (position);
        if (++text == textStarts.end())
            break;
        at = base + text->first;
    }
    if (! textsInOrder)
        std::sort (positions.begin() + (std::ptrdiff_t) first, positions.end());
}

const RecordCopyStock::Entry* RecordCopyStock::makeReady (int position)
{
    if (! isDescribed (position) || position >= (int) entries.size())
        return nullptr;
    auto& entry = entries[(size_t) position];
    if (! isReady (entry))
    {
        if (! entry.source.isValid())
            return nullptr;
        entry.frozen = compactCopy (entry.source);
        ++stocked;
    }
    return &entry;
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
        spans.resize ((size_t) positions);
        describedFromStart = juce::jmin (describedFromStart, positions);
    }

    const int end = juce::jmin (positions, juce::jmax (0, from) + juce::jmax (0, count));
    for (int i = juce::jmax (0, from); i < end; ++i)
    {
        auto& entry = entries[(size_t) i];
        const auto record = catalogue.getChild (i);
        // Nothing has changed since the stock was made (else it would have
        // been started again above): a record still there is the same.
        const bool described = isDescribed (i) && entry.source == record && record.isValid();
        if (described && (! withCopies || isReady (entry)))
            continue;
        if (isReady (entry))
            --stocked;
        if (! record.isValid())
        {
            entry = {};
            forgetText (i);
            continue;
        }
        if (! described)
            describeAt (i, record);
        if (! withCopies)
            continue;
        entry.frozen = compactCopy (record);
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
