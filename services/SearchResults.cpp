#include "services/SearchResults.h"

#include "services/API_Adaptor.h"
#include "services/AnswerNumbers.h"
#include "services/LibraryManager.h"

#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace
{
const juce::Identifier packType ("pack"), packsType ("packs"), presetsType ("presets"), searchResultsNameKey ("name"),
                       idKeyName ("id"), packNameKey ("pack_name"), producerKey ("producer"), searchResultsTitleKey ("title"),
                       ownedKey ("owned"), paginationType ("pagination"), rowsKey ("rows"), clipsType ("clips");
const juce::String allPackName ("All"), searchResultsUserPackName ("User");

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
    results.addListener (this);
}

SearchResults::~SearchResults()
{
    results.removeListener (this);
}

juce::CriticalSection& SearchResults::getLock()
{
    static juce::CriticalSection lock;
    return lock;
}

SearchResults::RecordList* SearchResults::findListOf (const juce::ValueTree& presetsNode)
{
    const auto* carried = presetsNode.getPropertyPointer (rowsKey);
    return carried != nullptr ? dynamic_cast<RecordList*> (carried->getObject()) : nullptr;
}

SearchResults::RecordList::Ptr SearchResults::listCarriedBy (juce::ValueTree presetsNode)
{
    if (auto* list = findListOf (presetsNode))
        return list;
    RecordList::Ptr list (new RecordList());
    presetsNode.setProperty (rowsKey, juce::var (list.get()), nullptr);
    return list;
}

SearchResults::Rows SearchResults::rowsOf (const juce::ValueTree& pack)
{
    const juce::ScopedLock sl (getLock());
    Rows rows;
    rows.pack = pack;
    auto node = pack.getChildWithName (presetsType);
    if (! node.isValid())
        node = pack.getChildWithName (clipsType);
    if (! node.isValid())
        return rows;
    rows.valid = true;
    if (const auto* list = findListOf (node))
    {
        rows.records = list->records;
        return rows;
    }
    rows.records.reserve ((size_t) node.getNumChildren());
    for (const auto& child : node)
        rows.records.push_back (child);
    return rows;
}

int SearchResults::countRows (const juce::ValueTree& pack)
{
    const juce::ScopedLock sl (getLock());
    auto node = pack.getChildWithName (presetsType);
    if (! node.isValid())
        node = pack.getChildWithName (clipsType);
    if (const auto* list = findListOf (node))
        return (int) list->records.size();
    return node.getNumChildren();
}

juce::ValueTree SearchResults::makePlainCopy (const juce::ValueTree& resultsTree)
{
    const juce::ScopedLock sl (getLock());
    const std::function<void (juce::ValueTree)> fileRows = [&fileRows] (juce::ValueTree node)
    {
        for (auto child : node)
            fileRows (child);
        if (auto* list = findListOf (node))
        {
            const RecordList::Ptr keep (list);
            node.removeProperty (rowsKey, nullptr);
            for (const auto& record : keep->records)
                node.appendChild (record.createCopy(), nullptr);
        }
    };
    auto copy = resultsTree.createCopy();
    fileRows (copy);
    return copy;
}

void SearchResults::clear()
{
    const juce::ScopedLock sl (getLock());
    // The indexes hold handles on the old nodes; without them the nodes
    // nobody else holds can be told apart when they are freed.
    entries.clear();
    knownPacks = 0;
    ++entriesGeneration;
    recentAll = recentPack = {};
    if (detachedPacks.isValid())
        retired.push_back (std::exchange (detachedPacks, {}));
    while (results.getNumChildren() > 0)
    {
        const int last = results.getNumChildren() - 1;
        retired.push_back (results.getChild (last));
        results.removeChild (last, nullptr);
    }
    results.removeAllProperties (nullptr);
    while ((int) retired.size() > maxRetiredResults)
        releaseSlice (std::numeric_limits<int>::max());
}

bool SearchResults::shareContentOf (const SearchResults& other)
{
    const juce::ScopedLock sl (getLock());
    if (results.getNumChildren() > 0 || results.getNumProperties() > 0 || &other == this)
        return false;
    const auto packs = other.detachedPacks.isValid() ? other.detachedPacks : other.results.getChildWithName (packsType);
    if (! packs.isValid())
        return true;
    // Copies of the pack nodes carry the same lists; neither side changes
    // one in place from now on.
    for (const auto& pack : packs)
        if (auto* list = findListOf (pack.getChildWithName (presetsType)))
            list->shared = true;
    results.appendChild (packs.createCopy(), nullptr);
    entries.clear();
    knownPacks = 0;
    ++entriesGeneration;
    recentAll = recentPack = {};
    rebuildPackIndex();
    return true;
}

int SearchResults::getNumRetired() const
{
    const juce::ScopedLock sl (getLock());
    return (int) retired.size();
}

bool SearchResults::releaseSlice (int nodes)
{
    // Leaves first, from the end of each list, so that no removal moves the
    // rest of a list and no node frees a whole subtree at once. A node that
    // someone else still holds (a view, a copy of a handle) is only detached:
    // its holder keeps it whole and frees it when letting go.
    while (nodes > 0 && ! retired.empty())
    {
        auto parent = retired.front();
        if (parent.getReferenceCount() > 2) // the waiting list and this handle
        {
            parent = {};
            retired.erase (retired.begin());
            continue;
        }
        for (;;)
        {
            const int last = parent.getNumChildren() - 1;
            if (last < 0)
            {
                if (parent == retired.front())
                {
                    parent = {};
                    retired.erase (retired.begin());
                }
                break;
            }
            auto child = parent.getChild (last);
            if (auto* list = findListOf (child); list != nullptr && list->getReferenceCount() == 1
                                                && child.getReferenceCount() <= 2 && ! list->records.empty())
            {
                // A list's records, from its end, as the node's own leaves.
                auto& records = list->records;
                while (nodes > 0 && ! records.empty())
                {
                    records.pop_back();
                    --nodes;
                }
                if (nodes == 0)
                    break;
            }
            if (child.getNumChildren() > 0 && child.getReferenceCount() <= 2) // parent's list and this handle
            {
                parent = std::move (child);
                continue;
            }
            child = {};
            parent.removeChild (last, nullptr);
            if (--nodes == 0)
                break;
        }
    }
    return retired.empty();
}

bool SearchResults::releaseRetired (const std::function<bool()>& stopNow)
{
    // Slices of about a millisecond under the lock.
    constexpr int sliceNodes = 1024;
    for (;;)
    {
        bool mustGoOn = false;
        {
            const juce::ScopedLock sl (getLock());
            if (retired.empty())
                return true;
            mustGoOn = (int) retired.size() > maxWaitingResults;
            releaseSlice (sliceNodes);
        }
        if (! mustGoOn && stopNow != nullptr && stopNow())
        {
            const juce::ScopedLock sl (getLock());
            return retired.empty();
        }
    }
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

namespace
{
enum class AsciiMatch { no, yes, undecided };

// The same test on the bytes of an ASCII text and search text, which is most
// of them: no character to decode, and no library call. Undecided as soon as
// the text has a character beyond ASCII before a match, whose upper case
// only the platform's rule knows.
AsciiMatch matchAscii (const char* text, const char* needle) noexcept
{
    const auto first = (unsigned char) needle[0];
    for (auto* start = (const unsigned char*) text;; ++start)
    {
        const auto c = *start;
        if (c == 0)
            return AsciiMatch::no;
        if (c >= 0x80)
            return AsciiMatch::undecided;
        if ((c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c) != first)
            continue;
        for (size_t i = 1;; ++i)
        {
            const auto n = (unsigned char) needle[i];
            if (n == 0)
                return AsciiMatch::yes;
            const auto h = start[i];
            if (h == 0)
                return AsciiMatch::no; // what is left of the text is shorter than the needle
            if (h >= 0x80)
                return AsciiMatch::undecided;
            if ((h >= 'a' && h <= 'z' ? h - ('a' - 'A') : h) != n)
                break;
        }
    }
}

bool isAscii (const char* text) noexcept
{
    for (; *text != 0; ++text)
        if ((unsigned char) *text >= 0x80)
            return false;
    return true;
}

// Appends an ASCII text upper-cased, and its zero byte; false, with nothing
// appended, when it holds a character beyond ASCII. Eight bytes at a time:
// a byte from 'a' to 'z' loses its 0x20 bit, every other byte stays.
bool appendAsciiUpperCase (const juce::String& text, std::string& into)
{
    const auto* bytes = text.toRawUTF8();
    const auto length = std::strlen (bytes);
    const auto start = into.size();
    into.append (bytes, length + 1);
    auto* out = into.data() + start;
    constexpr juce::uint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        juce::uint64 word;
        std::memcpy (&word, out + i, 8);
        if ((word & highs) != 0)
        {
            into.resize (start);
            return false;
        }
        // Each byte is below 0x80: adding keeps within its byte.
        const auto fromA = word + ones * (0x80 - 'a');
        const auto pastZ = word + ones * (0x80 - 'z' - 1);
        const auto lower = fromA & ~pastZ & highs;
        word ^= lower >> 2;
        std::memcpy (out + i, &word, 8);
    }
    for (; i < length; ++i)
    {
        const auto c = (unsigned char) out[i];
        if (c >= 0x80)
        {
            into.resize (start);
            return false;
        }
        if (c >= 'a' && c <= 'z')
            out[i] = (char) (c - ('a' - 'A'));
    }
    return true;
}

// A record's match text key by key: the road for texts beyond ASCII.
void appendMatchTextKeyByKey (const juce::ValueTree& record, std::string& into)
{
    for (const auto& key : SearchResults::matchedKeys())
    {
        // Upper-cased as the search text is, so that a search of the bytes
        // gives what matches() gives character by character: UTF-8 never
        // matches part of a character.
        const auto& value = record[key];
        if (value.isVoid())
        {
            into += '\0';
            continue;
        }
        if (value.isString() && appendAsciiUpperCase (value.toString(), into))
            continue;
        const auto upper = SearchResults::prepareSearchText (value.toString());
        const auto* bytes = upper.toRawUTF8();
        into.append (bytes, std::strlen (bytes));
        into += '\0';
    }
}

// Upper-cases ASCII bytes in place, eight at a time, reading (and keeping)
// up to seven bytes past the end; false, with the bytes left partly done,
// when one of them is beyond ASCII.
bool upperCaseAsciiInPlace (char* bytes, size_t length) noexcept
{
    constexpr juce::uint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    for (size_t i = 0; i < length; i += 8)
    {
        juce::uint64 word;
        std::memcpy (&word, bytes + i, 8);
        if ((word & highs) != 0)
            return false;
        const auto fromA = word + ones * (0x80 - 'a');
        const auto pastZ = word + ones * (0x80 - 'z' - 1);
        word ^= (fromA & ~pastZ & highs) >> 2;
        std::memcpy (bytes + i, &word, 8);
    }
    return true;
}
} // namespace

bool SearchResults::matches (const juce::var& value, const juce::String& upperText)
{
    if (upperText.isEmpty())
        return true;
    const auto text = value.toString();
    if (isAscii (upperText.toRawUTF8()))
        if (const auto ascii = matchAscii (text.toRawUTF8(), upperText.toRawUTF8()); ascii != AsciiMatch::undecided)
            return ascii == AsciiMatch::yes;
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

const std::array<juce::Identifier, 5>& SearchResults::matchedKeys()
{
    // Made once: an identifier made from text looks it up in a shared pool.
    static const std::array<juce::Identifier, 5> keys { "name", "pack", "title", "tags", "producer" };
    return keys;
}

std::string SearchResults::makeMatchText (const juce::ValueTree& record)
{
    std::string text;
    appendMatchText (record, text);
    return text;
}

void SearchResults::appendMatchText (const juce::ValueTree& record, std::string& into)
{
    // Most records are ASCII throughout: their keys are copied one after
    // another into room made once, and upper-cased there in one go (a whole
    // catalogue is described on the first keystroke after it changed). A
    // value that is not a text is upper-cased as the search text is before
    // it is copied. Any byte beyond ASCII sends the record key by key.
    const auto& keys = matchedKeys();
    constexpr auto keyCount = std::tuple_size_v<std::remove_reference_t<decltype (matchedKeys())>>;
    std::array<juce::String, keyCount> texts;
    std::array<size_t, keyCount> lengths {};
    size_t total = 0;
    for (size_t k = 0; k < keys.size(); ++k)
    {
        const auto& value = record[keys[k]];
        if (! value.isVoid())
        {
            texts[k] = value.isString() ? value.toString() : prepareSearchText (value.toString());
            lengths[k] = std::strlen (texts[k].toRawUTF8());
        }
        total += lengths[k] + 1;
    }
    // Zero bytes: each key's end, and the padding the last word reads.
    const auto start = into.size();
    into.resize (start + total + 8);
    auto* out = into.data() + start;
    for (size_t k = 0; k < keys.size(); ++k)
    {
        std::memcpy (out, texts[k].toRawUTF8(), lengths[k]);
        out += lengths[k] + 1;
    }
    const bool ascii = upperCaseAsciiInPlace (into.data() + start, total);
    into.resize (ascii ? start + total : start);
    if (! ascii)
        appendMatchTextKeyByKey (record, into);
}

bool SearchResults::matchesText (const std::string& matchText, const juce::String& upperText) noexcept
{
    const auto* needle = upperText.toRawUTF8();
    const auto needleLength = std::strlen (needle);
    if (needleLength == 0)
        return true;
    if (matchText.size() < needleLength)
        return false;
    // A record's text is short: the library's vector search for the first
    // byte, then a compare, costs a fraction of a general substring search's
    // set-up.
    const char* at = matchText.data();
    const char* const lastStart = matchText.data() + (matchText.size() - needleLength);
    while (at <= lastStart)
    {
        at = static_cast<const char*> (std::memchr (at, needle[0], (size_t) (lastStart - at) + 1));
        if (at == nullptr)
            return false;
        if (std::memcmp (at + 1, needle + 1, needleLength - 1) == 0)
            return true;
        ++at;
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

namespace
{
// Spreads a key's bits over the low ones the tables index by: ids are often
// multiples of a round number.
inline size_t mixHash (juce::uint64 h) noexcept
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return (size_t) h;
}

// The number of a text that writes it as a whole number writes itself
// ("-12"; not "012", "+12", "-0" or "12.0"), so that "12" and 12 are one id.
bool parseWholeNumber (const juce::String& text, juce::int64& result)
{
    auto p = text.toRawUTF8();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p < '0' || *p > '9' || (*p == '0' && (p[1] != 0 || negative)))
        return false;
    const juce::uint64 limit = negative ? (juce::uint64) std::numeric_limits<juce::int64>::max() + 1
                                        : (juce::uint64) std::numeric_limits<juce::int64>::max();
    juce::uint64 value = 0;
    for (; *p != 0; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        const auto digit = (juce::uint64) (*p - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    result = negative ? (juce::int64) (0 - value) : (juce::int64) value;
    return true;
}

// A text's hash from its bytes (texts are equal when their bytes are),
// without decoding characters: a whole catalogue's names are hashed when it
// is described.
inline juce::uint64 hashOfBytes (const juce::String& text) noexcept
{
    juce::uint64 h = 0xcbf29ce484222325ULL;
    for (auto* p = (const unsigned char*) text.toRawUTF8(); *p != 0; ++p)
        h = (h ^ *p) * 0x100000001b3ULL;
    return h;
}

// Texts compared by their bytes, without decoding characters.
inline bool searchResultsSameText (const juce::String& a, const juce::String& b) noexcept
{
    return a.getCharPointer() == b.getCharPointer() || std::strcmp (a.toRawUTF8(), b.toRawUTF8()) == 0;
}
} // namespace

SearchResults::Key SearchResults::Key::ofName (const juce::var& name)
{
    Key key;
    key.text = name.toString();
    key.hash = mixHash (hashOfBytes (key.text));
    return key;
}

SearchResults::Key SearchResults::Key::ofId (const juce::var& id)
{
    // Ids compare as values: 7, 7.0 and "7" are one id.
    Key key;
    if (id.isInt() || id.isInt64() || id.isBool())
    {
        key.isNumber = true;
        key.number = (juce::int64) id;
    }
    else if (id.isDouble())
    {
        const double d = (double) id;
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
        {
            key.isNumber = true;
            key.number = (juce::int64) d;
        }
    }
    if (! key.isNumber)
    {
        key.text = id.toString();
        if (id.isString() && parseWholeNumber (key.text, key.number))
        {
            key.isNumber = true;
            key.text = {};
        }
    }
    key.hash = key.isNumber ? mixHash ((juce::uint64) key.number)
                            : mixHash (hashOfBytes (key.text) ^ 0x9e3779b97f4a7c15ULL);
    return key;
}

bool SearchResults::Key::operator== (const Key& other) const noexcept
{
    if (hash != other.hash || isNumber != other.isNumber)
        return false;
    return isNumber ? number == other.number : searchResultsSameText (text, other.text);
}

SearchResults::RecordKeys::RecordKeys (const juce::ValueTree& record)
    : hasId (record.hasProperty (idKeyName)),
      id (hasId ? Key::ofId (record[idKeyName]) : Key()),
      name (Key::ofName (record[searchResultsNameKey]))
{
}

void SearchResults::PositionTable::clear() noexcept
{
    slots.clear();
    used = 0;
}

void SearchResults::PositionTable::reserve (size_t positions)
{
    if (positions * 2 <= slots.size())
        return;
    size_t size = 16;
    while (size < positions * 2)
        size *= 2;
    auto old = std::move (slots);
    slots.assign (size, Slot {});
    used = 0;
    for (const auto& slot : old)
        if (slot.position >= 0)
            add (slot.hash, slot.position);
}

void SearchResults::PositionTable::add (size_t hash, int position)
{
    if ((used + 1) * 2 > slots.size())
    {
        auto old = std::move (slots);
        // Small to start with: a pass makes two tables per pack it files
        // in, and most packs of a search hold a few records.
        slots.assign (juce::jmax ((size_t) 16, old.size() * 2), Slot {});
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

void SearchResults::remember (RecordList& list, const RecordKeys& keys, int position)
{
    if (keys.hasId)
        list.byId.add (keys.id.hash, position);
    list.byName.add (keys.name.hash, position);
}

void SearchResults::rebuildListIndex (RecordList& list)
{
    list.byId.clear();
    list.byName.clear();
    list.count = (int) list.records.size();
    for (int i = 0; i < list.count; ++i)
        remember (list, RecordKeys (list.records[(size_t) i]), i);
}

SearchResults::RecordList& SearchResults::ownList (ListIndex& index)
{
    if (index.records->shared)
    {
        RecordList::Ptr copy (new RecordList());
        copy->records = index.records->records;
        copy->byId = index.records->byId;
        copy->byName = index.records->byName;
        copy->count = index.records->count;
        index.list.setProperty (rowsKey, juce::var (copy.get()), nullptr);
        index.records = std::move (copy);
    }
    return *index.records;
}

bool SearchResults::hasKey (const juce::ValueTree& entry, const Key& key, bool isId)
{
    if (! entry.isValid())
        return false;
    if (isId)
        return entry.hasProperty (idKeyName) && Key::ofId (entry[idKeyName]) == key;
    return searchResultsSameText (entry[searchResultsNameKey].toString(), key.text);
}

int SearchResults::findInList (RecordList& list, const RecordKeys& keys)
{
    // Only filing appends to a list; a list whose length differs from what
    // its tables know was changed by another road.
    if ((int) list.records.size() != list.count)
        rebuildListIndex (list);
    const auto& records = list.records;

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
                if (position < (int) records.size() && hasKey (records[(size_t) position], key, isId))
                    first = position;
                else
                    mismatch = true;
            });
            return first;
        };

        int existing = -1;
        if (keys.hasId)
            existing = lookUp (list.byId, keys.id, true);
        if (existing < 0)
            existing = lookUp (list.byName, keys.name, false);
        if (! mismatch || attempt == 1)
            return existing;
        rebuildListIndex (list);
    }
    return -1;
}

SearchResults::PackEntry& SearchResults::entryOf (juce::ValueTree node)
{
    const auto name = node[searchResultsNameKey].toString();
    auto& entry = entries[name];
    if (entry.node != node)
    {
        entry.node = node;
        entry.presets = {};
    }
    auto list = node.getOrCreateChildWithName (presetsType, nullptr);
    // The list's tables are its own: a new list needs no rebuild here.
    if (entry.presets.list != list || entry.presets.records.get() != findListOf (list))
        entry.presets = { list, listCarriedBy (list) };
    return entry;
}

void SearchResults::rebuildPackIndex()
{
    // Entries whose node is still there keep their record indexes.
    std::unordered_map<juce::String, PackEntry> fresh;
    const auto packs = getPacks();
    for (const auto& node : packs)
    {
        const auto name = node[searchResultsNameKey].toString();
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
    node.setProperty (searchResultsNameKey, name, nullptr);
    getPacks().addChild (node, index, nullptr);
    ++knownPacks;
    // A new entry moves no other (the map's nodes stay where they are), so
    // the entries found for "All" and the last pack stay good; one that
    // replaces a stale entry of that name may not.
    const auto [entry, added] = entries.try_emplace (name);
    entry->second = PackEntry { node, {} };
    if (! added)
        ++entriesGeneration;
    return node;
}

juce::ValueTree SearchResults::getPacks()
{
    if (! detached)
        return results.getOrCreateChildWithName (packsType, nullptr);
    if (! detachedPacks.isValid())
        detachedPacks = juce::ValueTree (packsType);
    return detachedPacks;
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
        if (found->second.node.getParent() == packs && found->second.node[searchResultsNameKey].toString() == name)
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

void SearchResults::fileInto (ListIndex& index, const juce::ValueTree& record, const RecordKeys& keys, bool fromOnline,
                              juce::ValueTree& copy)
{
    auto* list = index.records.get();
    if ((int) list->records.size() != list->count)
        rebuildListIndex (*list);
    // The copy has the record's properties, so the record's keys are its
    // keys; one copy is filed in every list the record goes to.
    const auto append = [&] { appendCopy (index, record, keys, copy); };
    // Most records of a search are new to the list: when neither key's hash
    // is known there is nothing to look for.
    if ((! keys.hasId || ! list->byId.contains (keys.id.hash)) && ! list->byName.contains (keys.name.hash))
    {
        append();
        return;
    }
    const int existing = findInList (*list, keys);
    if (existing < 0)
    {
        append();
        return;
    }
    const auto& old = list->records[(size_t) existing];
    if (fromOnline && old != record)
    {
        // Filed records are never edited (others may share them): the online
        // record's content, under the old record's type, takes its place.
        juce::ValueTree taken (old.getType());
        taken.copyPropertiesAndChildrenFrom (record, nullptr);
        list = &ownList (index);
        list->records[(size_t) existing] = taken;
        remember (*list, keys, existing);
        ++changeCount;
    }
}

void SearchResults::appendCopy (ListIndex& index, const juce::ValueTree& record, const RecordKeys& keys,
                                juce::ValueTree& copy)
{
    if (! copy.isValid())
        copy = record.createCopy();
    auto& list = ownList (index);
    // Room for a few records at once: a pack's list grows a few records
    // per search, not one at a time.
    if (list.records.empty())
        list.records.reserve (8);
    list.records.push_back (copy);
    remember (list, keys, list.count++);
    ++changeCount;
}

void SearchResults::addResultToPack (const juce::String& packName, const juce::ValueTree& record, bool fromOnline)
{
    if (! record.isValid())
        return;
    file (packName, record, RecordKeys (record), fromOnline, {});
}

void SearchResults::addLocalResult (const juce::String& packName, const juce::ValueTree& record, const RecordKeys& keys,
                                    const juce::ValueTree& frozen)
{
    if (! record.isValid())
        return;
    file (packName, record, keys, false, frozen);
}

void SearchResults::file (const juce::String& packName, const juce::ValueTree& record, const RecordKeys& keys,
                          bool fromOnline, const juce::ValueTree& frozen)
{
    // Only the batch's own thread can find itself named here, and it holds
    // the lock already.
    const bool inBatch = batchThread.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
    std::optional<juce::ScopedLock> sl;
    if (! inBatch)
        sl.emplace (getLock());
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

    auto copy = frozen;
    fileInto (*list, record, keys, fromOnline, copy);
    if (list != all)
        fileInto (*all, record, keys, fromOnline, copy);
}

SearchResults::ListIndex* SearchResults::recentList (RecentPack& recent, const juce::String& name, bool isAll)
{
    // Still the same entry, its node still a pack of these results under that
    // name, and its list still the node's: what findPack and listOf check.
    if (recent.entry != nullptr && recent.generation == entriesGeneration && searchResultsSameText (recent.name, name))
    {
        if (batchDepth > 0 && recent.batch == batchSerial)
            return &recent.entry->presets;
        const auto packs = getPacks();
        const auto& entry = *recent.entry;
        if (packs.getNumChildren() == knownPacks && entry.node.getParent() == packs
            && searchResultsSameText (entry.node[searchResultsNameKey].toString(), name) && entry.presets.list.getParent() == entry.node
            && entry.presets.list.hasType (presetsType) && entry.node.getChildWithName (presetsType) == entry.presets.list
            && findListOf (entry.presets.list) == entry.presets.records.get())
        {
            recent.batch = batchDepth > 0 ? batchSerial : -1;
            return &recent.entry->presets;
        }
    }

    auto node = isAll ? ensureAllPack() : findPack (name);
    if (! node.isValid())
    {
        node = appendPack (name, -1);
        requestPackInfo (node);
    }
    auto& entry = entryOf (node);
    recent = { name, &entry, entriesGeneration, batchDepth > 0 ? batchSerial : -1 };
    if (isAll && batchDepth > 0 && batchExpected > 0)
    {
        auto& list = ownList (entry.presets);
        const auto wanted = (size_t) list.count + (size_t) batchExpected;
        list.byId.reserve (wanted);
        list.byName.reserve (wanted);
        batchExpected = 0;
    }
    return &entry.presets;
}

SearchResults::Batch::Batch (SearchResults& ownerToUse, int expectedRecords)
    : owner (ownerToUse), lock (getLock())
{
    if (owner.batchDepth++ == 0)
    {
        owner.batchThread = juce::Thread::getCurrentThreadId();
        ++owner.batchSerial;
        owner.batchExpected = juce::jlimit (0, 1 << 22, expectedRecords);
    }
}

SearchResults::Batch::~Batch()
{
    if (--owner.batchDepth == 0)
    {
        owner.batchExpected = 0;
        owner.batchThread = nullptr;
    }
}

void SearchResults::addPack (const juce::ValueTree& packRecord)
{
    // A pack without a name can be neither found nor shown.
    const auto name = packRecord[searchResultsNameKey].toString();
    if (! packRecord.isValid() || name.isEmpty())
        return;
    const juce::ScopedLock sl (getLock());
    auto node = findPack (name);
    if (! node.isValid())
        node = appendPack (name, -1);
    mergeProperties (node, packRecord);
    node.setProperty (searchResultsNameKey, name, nullptr);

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
    if (node[searchResultsNameKey].toString() != name)
        node.setProperty (searchResultsNameKey, name, nullptr);
}

void SearchResults::takeOverLibraryRecord (juce::ValueTree node, const juce::ValueTree& lib, const juce::String& name,
                                           int id, bool checkIdentity)
{
    if (! lib.isValid())
        return;
    const juce::ScopedLock catalogue (library->getLock());
    if (lib.getNumProperties() == 0)
        return;
    if (checkIdentity && (lib[searchResultsNameKey].toString() != name || answerInt (lib[idKeyName], -1) != id))
        return;
    mergeProperties (node, lib);
    node.setProperty (searchResultsNameKey, name, nullptr);
}

void SearchResults::requestPackInfo (juce::ValueTree node)
{
    if (! node.isValid())
        return;
    const juce::ScopedLock sl (getLock());
    const int id = answerInt (node.getProperty (idKeyName, -1), -1);
    const auto name = node.getProperty (searchResultsNameKey, searchResultsUserPackName).toString();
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

namespace
{
// Pack ids are another numbering than preset and clip ids: a purchase marks
// records only.
bool isRecordOf (const juce::ValueTree& node, int id)
{
    return ! node.hasType (packType) && node.hasProperty (idKeyName) && answerInt (node[idKeyName], -1) == id;
}

bool holdsRecordOf (const juce::ValueTree& node, int id)
{
    if (isRecordOf (node, id))
        return true;
    for (const auto& child : node)
        if (holdsRecordOf (child, id))
            return true;
    return false;
}
} // namespace

void SearchResults::markOwnedNode (juce::ValueTree node, int id)
{
    if (! isRecordOf (node, id))
        return;
    node.setProperty (ownedKey, true, nullptr);
    if (client != nullptr)
    {
        if (node.hasProperty (searchResultsTitleKey))
            client->requestClipInfo (id, false, true);
        else
            client->getPresetById (id, false);
    }
}

void SearchResults::markOwnedBelow (juce::ValueTree tree, int id)
{
    for (auto child : tree)
    {
        markOwnedNode (child, id);
        markOwnedBelow (child, id);
        // A list's records are shared: a record to mark is copied, marked
        // and filed in its place.
        auto* list = findListOf (child);
        if (list == nullptr)
            continue;
        for (size_t i = 0; i < list->records.size(); ++i)
            if (holdsRecordOf (list->records[i], id))
            {
                ListIndex carried { child, list };
                list = &ownList (carried);
                auto marked = list->records[i].createCopy();
                markOwnedNode (marked, id);
                markOwnedBelow (marked, id);
                list->records[i] = marked;
                ++changeCount;
            }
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
            addResultToPack (pack.isNotEmpty() ? pack : searchResultsUserPackName, record, true);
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
            if (record.hasProperty (packNameKey) && ! record.hasProperty (searchResultsNameKey))
                record.setProperty (searchResultsNameKey, record[packNameKey], nullptr);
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

    const auto fileOnce = [this] (ListIndex& index, const juce::ValueTree& record, juce::ValueTree& copy)
    {
        // Clips are told apart by "id" alone, and an entry is never updated;
        // a clip without one cannot be told apart and is left out.
        if (! record.hasProperty (idKeyName))
            return;
        auto* list = index.records.get();
        if ((int) list->records.size() != list->count)
            rebuildListIndex (*list);
        const RecordKeys keys (record);
        bool known = false;
        list->byId.forEach (keys.id.hash, [&] (int position)
        {
            known = known || (position < (int) list->records.size() && hasKey (list->records[(size_t) position], keys.id, true));
        });
        if (! known)
            appendCopy (index, record, keys, copy);
    };

    const int count = juce::jmin (clips.getNumChildren(), maxRecordsPerAnswer);
    for (int i = 0; i < count; ++i)
    {
        const auto record = clips.getChild (i);
        auto pack = record["pack"].toString();
        if (pack.isEmpty())
            pack = searchResultsUserPackName;
        auto node = findPack (pack);
        if (! node.isValid())
        {
            node = appendPack (pack, -1);
            requestPackInfo (node);
        }
        juce::ValueTree copy;
        fileOnce (*listOf (all), record, copy);
        if (node != all)
            fileOnce (*listOf (node), record, copy);
    }
}

void SearchResults::mergePackAnswer (const juce::ValueTree& packAnswer)
{
    const auto name = packAnswer[searchResultsNameKey].toString();
    if (name.isEmpty())
        return;
    const juce::ScopedLock sl (getLock());
    getPacks();
    if (auto node = findPack (name); node.isValid())
        mergeProperties (node, packAnswer);
}
