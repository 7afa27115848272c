#include "services/RecordCopyStock.h"

#include "services/WorkCrew.h"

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
    // A catalogue replaced is freed by whoever lets go of it last: when that
    // is the stock, outside the locks with the entries, not on a pass's road.
    auto left = std::exchange (watched, catalogue);
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        notedCatalogue = catalogue;
        notedRecords.clear();
        notedMoves.clear();
        notedEverything = false;
        changed = false;
    }
    if (watched.isValid())
        watched.addListener (this);
    ++generation;
    dropEntries();
    if (left.isValid() && left != catalogue)
    {
        dropped.push_back (std::make_unique<Entry>());
        dropped.back()->source = std::move (left);
    }
}

void RecordCopyStock::dropEntries()
{
    // Freed by whoever takes them, outside the locks.
    if (dropped.empty())
        dropped = std::move (entries);
    else
        for (auto& entry : entries)
            if (entry != nullptr)
                dropped.push_back (std::move (entry));
    entries.clear();
    stocked = describedFromStart = 0;
    texts.clear();
    spans.clear();
    textStarts.clear();
    textsInOrder = true;
    liveTextBytes = 0;
    byteCounts.fill (0);
}

//==============================================================================
// What the listener notes, on the editor's thread.

void RecordCopyStock::noteChangeBelow (const juce::ValueTree& tree)
{
    juce::ValueTree record;
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        // The catalogue's own values are no record's: what was made from the
        // stock is stale all the same.
        if (tree == notedCatalogue)
            changed = true;
        else
        {
            // The record the changed tree lies in: the catalogue's child
            // above it.
            record = tree;
            for (auto parent = record.getParent(); parent.isValid() && parent != notedCatalogue; parent = record.getParent())
                record = parent;
            if (record.getParent() != notedCatalogue)
            {
                notedEverything = true;
                changed = true;
                record = {};
            }
        }
    }
    if (record.isValid())
        noteRecord (record);
    else if (onChange != nullptr)
        onChange();
}

void RecordCopyStock::noteRecord (const juce::ValueTree& record)
{
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        changed = true;
        if (! notedEverything && std::find (notedRecords.begin(), notedRecords.end(), record) == notedRecords.end())
        {
            notedRecords.push_back (record);
            if ((int) notedRecords.size() > maxNotedRecords)
            {
                notedEverything = true;
                notedRecords.clear();
            }
        }
    }
    if (onChange != nullptr)
        onChange();
}

void RecordCopyStock::noteMove (Move move)
{
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        changed = true;
        if (! notedEverything)
        {
            notedMoves.push_back (move);
            if ((int) notedMoves.size() > maxNotedRecords)
            {
                notedEverything = true;
                notedMoves.clear();
                notedRecords.clear();
            }
        }
    }
    if (onChange != nullptr)
        onChange();
}

void RecordCopyStock::noteEverything()
{
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        notedEverything = true;
        notedRecords.clear();
        notedMoves.clear();
        changed = true;
    }
    if (onChange != nullptr)
        onChange();
}

void RecordCopyStock::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    bool ofCatalogue = false;
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        ofCatalogue = parent == notedCatalogue;
    }
    if (! ofCatalogue)
    {
        noteChangeBelow (parent);
        return;
    }
    // Added (or added back, perhaps edited meanwhile): described afresh.
    noteMove ({ Move::added, parent.indexOf (child), 0, parent.getNumChildren() });
    noteRecord (child);
}

void RecordCopyStock::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int index)
{
    bool ofCatalogue = false;
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        ofCatalogue = parent == notedCatalogue;
    }
    if (ofCatalogue)
        noteMove ({ Move::removed, index, 0, parent.getNumChildren() });
    else
        noteChangeBelow (parent);
}

void RecordCopyStock::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    bool ofCatalogue = false;
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        ofCatalogue = parent == notedCatalogue;
    }
    if (ofCatalogue)
        noteMove ({ Move::moved, oldIndex, newIndex, parent.getNumChildren() });
    else
        noteChangeBelow (parent);
}

void RecordCopyStock::valueTreeParentChanged (juce::ValueTree&)
{
    // Nothing in the catalogue changed, but a library that loads again
    // takes its catalogues out and puts new ones in: the owner looks.
    if (onChange != nullptr)
        onChange();
}

//==============================================================================
// Applying what was noted, under the owner's locks.

void RecordCopyStock::follow (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix)
{
    // A new catalogue or another downloads folder: nothing of the stock
    // can be trusted.
    if (! watched.isValid() || watched != catalogue || prefix != downloadsPrefix)
    {
        startListening (catalogue);
        prefix = downloadsPrefix;
    }
    else if (changed.load (std::memory_order_acquire))
        applyChanges (catalogue);
    fitPositions (getNumPositions (catalogue));
}

void RecordCopyStock::applyChanges (const juce::ValueTree& catalogue)
{
    std::vector<juce::ValueTree> records;
    std::vector<Move> moves;
    bool everything = false;
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        records.swap (notedRecords);
        moves.swap (notedMoves);
        everything = std::exchange (notedEverything, false);
        changed = false;
    }
    ++generation;
    if (everything)
    {
        dropEntries();
        return;
    }
    if (! moves.empty())
        matchMovedRecords (catalogue, moves);
    // Each record changed or added, wherever it is now.
    for (const auto& record : records)
        forgetEntry (catalogue.indexOf (record));
    // Texts of records described again lie dead in the buffer: a search
    // reads past them. Once they outweigh the live ones they go.
    if (texts.size() > 2 * liveTextBytes + 65536)
        packTexts();
    updateDescribedFromStart();
    // The handles of records gone from the catalogue are let go outside the
    // locks too.
    for (auto& record : records)
    {
        dropped.push_back (std::make_unique<Entry>());
        dropped.back()->source = std::move (record);
    }
}

void RecordCopyStock::matchMovedRecords (const juce::ValueTree& catalogue, const std::vector<Move>& moves)
{
    // Where each position's entry was, replayed move by move as the
    // catalogue's array did them (-1: a record added since).
    std::vector<int> was (entries.size());
    for (size_t i = 0; i < was.size(); ++i)
        was[i] = (int) i;
    const auto removeAt = [&was] (int index)
    {
        if (index < 0 || index >= (int) was.size())
            return -1;
        const int old = was[(size_t) index];
        was.erase (was.begin() + index);
        return old;
    };
    const auto insertAt = [&was] (int index, int old)
    {
        if (index < 0 || index > (int) was.size())
            index = (int) was.size();
        was.insert (was.begin() + index, old);
    };
    for (const auto& move : moves)
    {
        if (move.kind == Move::added)
            insertAt (move.from, -1);
        else if (move.kind == Move::removed)
            removeAt (move.from);
        else
        {
            // As the array moves it: a position beyond the end is the end.
            const int to = move.to >= 0 && move.to < move.count ? move.to : move.count - 1;
            const bool fromInside = move.from >= 0 && move.from < (int) was.size();
            const int old = removeAt (move.from);
            if (to < (int) was.size() || (to == (int) was.size() && (int) was.size() + 1 == move.count))
                insertAt (to, old);
            // Moved past the positions the stock covers (a catalogue beyond
            // maxRecords): the record that comes into the last one is unknown.
            else if (fromInside)
                insertAt ((int) was.size(), -1);
        }
    }
    const int positions = getNumPositions (catalogue);
    was.resize ((size_t) positions, -1);

    auto before = std::move (entries);
    auto spansBefore = std::move (spans);
    entries.clear();
    entries.resize ((size_t) positions);
    spans.assign ((size_t) positions, {});
    stocked = 0;
    for (int i = 0; i < positions; ++i)
    {
        const int old = was[(size_t) i];
        if (old < 0 || spansBefore[(size_t) old].length == 0 || before[(size_t) old] == nullptr)
            continue;
        entries[(size_t) i] = std::move (before[(size_t) old]);
        spans[(size_t) i] = spansBefore[(size_t) old];
        spansBefore[(size_t) old] = {};
        if (isReady (entries[(size_t) i]))
            ++stocked;
    }
    for (size_t old = 0; old < before.size(); ++old)
    {
        liveTextBytes -= spansBefore[old].length;
        if (before[old] != nullptr)
            dropped.push_back (std::move (before[old]));
    }
    // The catalogue's array tells each move as it makes it, so the replay
    // puts every entry on its record; a sample of positions, those next to
    // each move among them, is checked by identity all the same (reading
    // every record would cost more than the moves), and anything amiss
    // starts the stock again rather than file a record at another's place.
    const auto isOnItsRecord = [&] (int i)
    {
        return i < 0 || i >= positions || entries[(size_t) i] == nullptr
               || entries[(size_t) i]->source == catalogue.getChild (i);
    };
    bool inPlace = isOnItsRecord (positions - 1);
    for (int i = 0; i < positions && inPlace; i += 61)
        inPlace = isOnItsRecord (i);
    for (size_t m = 0; m < moves.size() && inPlace; ++m)
        for (const int at : { moves[m].from, moves[m].to })
            for (int i = at - 1; i <= at + 1 && inPlace; ++i)
                inPlace = isOnItsRecord (i);
    if (! inPlace)
    {
        dropEntries();
        return;
    }
    // The starts in the buffer's order again, live texts only.
    textStarts.clear();
    for (int i = 0; i < positions; ++i)
        if (spans[(size_t) i].length != 0)
            textStarts.emplace_back (spans[(size_t) i].start, i);
    textsInOrder = std::is_sorted (textStarts.begin(), textStarts.end());
    if (! textsInOrder)
        std::sort (textStarts.begin(), textStarts.end());
}

void RecordCopyStock::fitPositions (int positions)
{
    if ((int) entries.size() == positions)
        return;
    for (size_t i = (size_t) positions; i < entries.size(); ++i)
    {
        if (isReady (entries[i]))
            --stocked;
        forgetText ((int) i);
        if (entries[i] != nullptr)
            dropped.push_back (std::move (entries[i]));
    }
    entries.resize ((size_t) positions);
    spans.resize ((size_t) positions);
    describedFromStart = juce::jmin (describedFromStart, positions);
}

void RecordCopyStock::forgetEntry (int position)
{
    if (position < 0 || position >= (int) entries.size())
        return;
    auto& entry = entries[(size_t) position];
    if (isReady (entry))
        --stocked;
    if (entry != nullptr)
        dropped.push_back (std::move (entry));
    forgetText (position);
    describedFromStart = juce::jmin (describedFromStart, position);
}

void RecordCopyStock::packTexts()
{
    std::string packed;
    packed.reserve (liveTextBytes);
    textStarts.clear();
    for (size_t i = 0; i < spans.size(); ++i)
    {
        auto& span = spans[i];
        if (span.length == 0)
            continue;
        const auto start = (juce::uint32) packed.size();
        packed.append (texts, span.start, span.length);
        span.start = start;
        textStarts.emplace_back (start, (int) i);
    }
    texts = std::move (packed);
    textsInOrder = true;
}

void RecordCopyStock::updateDescribedFromStart() noexcept
{
    int position = juce::jmin (describedFromStart, (int) spans.size());
    while (position < (int) spans.size() && spans[(size_t) position].length != 0)
        ++position;
    describedFromStart = position;
}

void RecordCopyStock::forgetText (int position) noexcept
{
    if (position >= 0 && position < (int) spans.size())
    {
        liveTextBytes -= spans[(size_t) position].length;
        spans[(size_t) position] = {};
    }
}

void RecordCopyStock::describeAt (int position, const juce::ValueTree& record)
{
    auto& entry = entryAt (position);
    entry.source = record;
    detail (entry, prefix);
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
    liveTextBytes += texts.size() - start;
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
    if (texts.size() < length || textStarts.empty())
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
        // Bytes before the first start left (dead texts whose starts were
        // dropped) belong to no text: the search goes on from that start.
        const auto after = std::upper_bound (text, textStarts.end(), (juce::uint32) (at - base), byStart);
        if (after == textStarts.begin())
        {
            at = base + after->first;
            continue;
        }
        text = after - 1;
        const auto [start, position] = *text;
        // A dead text (its record described again or gone) may have no
        // start of its own left: the hit must lie inside the live one.
        if (position < (int) spans.size() && spans[(size_t) position].length != 0 && spans[(size_t) position].start == start
            && (size_t) (at - base) + length <= (size_t) start + spans[(size_t) position].length)
            positions.push_back (position);
        if (++text == textStarts.end())
            break;
        at = base + text->first;
    }
    if (! textsInOrder)
        std::sort (positions.begin() + (std::ptrdiff_t) first, positions.end());
}

void RecordCopyStock::detail (Entry& entry, const juce::String& downloadsPrefix)
{
    if (entry.detailed)
        return;
    describe (entry.source, downloadsPrefix, entry.pack, entry.downloadedPath);
    entry.keys = SearchResults::RecordKeys (entry.source);
    entry.detailed = true;
}

const RecordCopyStock::Entry* RecordCopyStock::makeReady (int position)
{
    if (! isDescribed (position) || position >= (int) entries.size())
        return nullptr;
    auto& entry = entries[(size_t) position];
    if (entry == nullptr || ! entry->source.isValid())
        return nullptr;
    detail (*entry, prefix);
    if (! isReady (entry))
    {
        entry->frozen = compactCopy (entry->source);
        ++stocked;
    }
    return entry.get();
}

void RecordCopyStock::makeReady (const std::vector<int>& positions, WorkCrew* crew, const std::function<bool()>& stopNow)
{
    std::vector<Entry*> toCopy;
    for (const int position : positions)
        if (isDescribed (position) && position < (int) entries.size() && entries[(size_t) position] != nullptr
            && entries[(size_t) position]->source.isValid() && ! isReady (entries[(size_t) position]))
            toCopy.push_back (entries[(size_t) position].get());
    // Runs of records, each copied by whichever thread takes it: each writes
    // only its own entries.
    constexpr int runLength = 64;
    const int runs = ((int) toCopy.size() + runLength - 1) / runLength;
    std::atomic<int> made { 0 };
    const std::function<void (int)> task = [&] (int run)
    {
        if (stopNow != nullptr && stopNow())
            return;
        const auto end = juce::jmin (toCopy.size(), (size_t) (run + 1) * runLength);
        for (auto i = (size_t) run * runLength; i < end; ++i)
        {
            detail (*toCopy[i], prefix);
            toCopy[i]->frozen = compactCopy (toCopy[i]->source);
        }
        made += (int) (end - (size_t) run * runLength);
    };
    if (crew != nullptr)
        crew->run (runs, task);
    else
        for (int r = 0; r < runs; ++r)
            task (r);
    stocked += made.load();
}

RecordCopyStock::Entry& RecordCopyStock::entryAt (int position)
{
    // A fresh entry: what a position held before went with its description.
    auto& entry = entries[(size_t) position];
    if (entry == nullptr)
        entry = std::make_unique<Entry>();
    else
        *entry = {};
    return *entry;
}

RecordCopyStock::Dropped RecordCopyStock::takeDropped()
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
    return isReady (entry) ? entry.get() : nullptr;
}

int RecordCopyStock::refill (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix, int from, int count,
                             bool withCopies)
{
    follow (catalogue, downloadsPrefix);
    const int positions = getNumPositions (catalogue);
    const int end = juce::jmin (positions, juce::jmax (0, from) + juce::jmax (0, count));
    for (int i = juce::jmax (0, from); i < end; ++i)
    {
        const auto record = catalogue.getChild (i);
        // Every change since the stock was made has been applied above: a
        // described record is the one at its position, as it was described.
        const bool described = isDescribed (i) && entries[(size_t) i] != nullptr && entries[(size_t) i]->source == record
                               && record.isValid();
        if (described && (! withCopies || isReady (entries[(size_t) i])))
            continue;
        if (isReady (entries[(size_t) i]))
            --stocked;
        if (! record.isValid())
        {
            if (entries[(size_t) i] != nullptr)
                dropped.push_back (std::move (entries[(size_t) i]));
            forgetText (i);
            continue;
        }
        if (! described)
            describeAt (i, record);
        if (! withCopies)
            continue;
        detail (*entries[(size_t) i], prefix);
        entries[(size_t) i]->frozen = compactCopy (record);
        ++stocked;
    }
    if (juce::jmax (0, from) <= describedFromStart)
        updateDescribedFromStart();
    return end;
}

bool RecordCopyStock::describeRange (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix, int from,
                                     int to, WorkCrew* crew, const std::function<bool()>& stopNow)
{
    follow (catalogue, downloadsPrefix);
    from = juce::jmax (0, from);
    to = juce::jmin (to, getNumPositions (catalogue));
    // Runs of records each thread describes into texts of its own, joined
    // in the catalogue's order afterwards: a run is about a tenth of a
    // millisecond of work.
    constexpr int runLength = 128;
    const int runs = to > from ? (to - from + runLength - 1) / runLength : 0;
    if (runs == 0)
        return true;
    struct Run
    {
        std::string texts;
        std::vector<std::pair<juce::uint32, int>> starts;
        std::array<size_t, 256> counts {};
        bool done = false;
    };
    std::vector<Run> described ((size_t) runs);
    std::atomic<bool> stopped { false };
    const std::function<void (int)> task = [&] (int index)
    {
        if (stopped.load (std::memory_order_relaxed) || (stopNow != nullptr && stopNow()))
        {
            stopped = true;
            return;
        }
        auto& run = described[(size_t) index];
        const int first = from + index * runLength, last = juce::jmin (to, first + runLength);
        run.texts.reserve ((size_t) runLength * 96);
        for (int i = first; i < last; ++i)
        {
            // Only the entries of this run are written; the spans are read.
            if (isDescribed (i))
                continue;
            const auto record = catalogue.getChild (i);
            if (! record.isValid())
                continue;
            // Its keys, pack and path wait until it is filed or copied.
            entryAt (i).source = record;
            const auto start = run.texts.size();
            SearchResults::appendMatchText (record, run.texts);
            if ((i & 3) == 0)
                for (auto b = start; b < run.texts.size(); ++b)
                    ++run.counts[(unsigned char) run.texts[b]];
            run.starts.emplace_back ((juce::uint32) start, i);
        }
        run.done = true;
    };
    if (crew != nullptr)
        crew->run (runs, task);
    else
        for (int r = 0; r < runs; ++r)
            task (r);

    for (const auto& run : described)
    {
        if (! run.done)
            continue;
        const auto base = texts.size();
        // Offsets are 32 bits, as in describeAt().
        if (base + run.texts.size() > std::numeric_limits<juce::uint32>::max())
            break;
        texts.append (run.texts);
        for (size_t k = 0; k < run.starts.size(); ++k)
        {
            const auto [start, position] = run.starts[k];
            const auto end = k + 1 < run.starts.size() ? run.starts[k + 1].first : run.texts.size();
            if (! textStarts.empty() && textStarts.back().second >= position)
                textsInOrder = false;
            textStarts.emplace_back ((juce::uint32) (base + start), position);
            spans[(size_t) position] = { (juce::uint32) (base + start), (juce::uint32) (end - start) };
            liveTextBytes += end - start;
        }
        for (size_t b = 0; b < 256; ++b)
            byteCounts[b] += run.counts[b];
    }
    updateDescribedFromStart();
    return ! stopped.load();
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
    {
        const std::lock_guard<std::mutex> notes (notesLock);
        notedCatalogue = {};
        notedRecords.clear();
        notedMoves.clear();
        notedEverything = false;
        changed = false;
    }
    ++generation;
    dropEntries();
}
