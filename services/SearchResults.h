#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <string>
#include <functional>
#include <unordered_map>
#include <vector>

class API_Adaptor;
class LibraryManager;

// The results tree of one search page: every found record under its pack and
// under the "All" pseudo-pack, which is always the first pack.
//
//   "results"
//     "packs"
//       "pack" name="All" id=-1     "presets": every record once
//       "pack" name=...             "presets": the pack's records, in arrival order
//
// A "presets" node holds no children: its records are a list of handles
// beside it (rowsOf() reads them), so that a record filed in its pack and in
// "All" is one object, and the records of a catalogue need no copy per
// search. A filed record is never edited: a change (an owned mark, an online
// record taking one over) files a new record in its place, so a snapshot of
// rows stays true for whoever holds it.
//
// Every change is made under getLock(), one process-wide recursive lock over
// all results trees, which is always taken before the library's catalogue
// lock. Lookups by pack name, record "id" and record "name" go through hash
// indexes kept beside the lists, so filing stays linear in the number of
// records; an index that no longer matches its list is rebuilt before it is
// trusted.
class SearchResults : private juce::ValueTree::Listener
{
public:
    // library and client may be null (nothing is looked up or asked for).
    SearchResults (const juce::String& productName, LibraryManager* library, API_Adaptor* client);
    ~SearchResults() override;

    static juce::CriticalSection& getLock();

    // A pack's rows as they were when taken: handles on records nobody edits,
    // readable without the lock.
    struct Rows
    {
        juce::ValueTree pack; // the pack node they were taken from
        std::vector<juce::ValueTree> records;
        bool valid = false; // the pack had a list (possibly empty)

        bool isValid() const noexcept { return valid; }
        int getNumChildren() const noexcept { return (int) records.size(); }
        juce::ValueTree getChild (int index) const
        {
            return index >= 0 && index < (int) records.size() ? records[(size_t) index] : juce::ValueTree();
        }
        std::vector<juce::ValueTree>::const_iterator begin() const noexcept { return records.begin(); }
        std::vector<juce::ValueTree>::const_iterator end() const noexcept { return records.end(); }
    };
    // The rows of a pack node: its list of records, or the children of its
    // "presets" (else "clips") node in a tree made without lists. Takes the
    // lock. Not valid when the pack has neither.
    static Rows rowsOf (const juce::ValueTree& pack);
    // How many rows rowsOf() would give, without taking them.
    static int countRows (const juce::ValueTree& pack);
    // A deep copy of a results tree with each list's records filed as
    // children of its "presets" node: what the results show, as one tree.
    static juce::ValueTree makePlainCopy (const juce::ValueTree& resultsTree);

    juce::ValueTree getTree() const { return results; }
    const juce::String& getProductName() const { return productName; }

    // The query kind that decides how pack nodes are completed (clip kinds 0
    // and 1, preset kinds 2 and 3). Set under the lock.
    void setKind (int newKind) { kind = newKind; }
    int getKind() const { return kind; }

    // Removes every child and property. The removed records are not freed
    // here: freeing tens of thousands of them took longer than the search
    // that follows, so they wait for releaseRetired() on the search thread.
    // Nodes someone else still holds stay whole for their holder.
    void clear();
    // Frees what clear() took away, a slice at a time under the lock, so that
    // nobody waits long for it. Between slices it stops when stopNow() says
    // so, except while more than maxWaitingResults sets are waiting (a bound
    // on memory when searches come faster than it frees). True when nothing
    // is left to free.
    bool releaseRetired (const std::function<bool()>& stopNow = {});
    // Result sets waiting to be freed.
    int getNumRetired() const;

    // Sets that may wait for the search thread; clear() frees the oldest
    // itself beyond maxRetiredResults (nobody calls releaseRetired()).
    static constexpr int maxWaitingResults = 1, maxRetiredResults = 4;

    // Files a record under its pack and under "All". An entry of the same
    // "id" (else the same "name") is replaced by a copy of an online record
    // and left alone by a local one; otherwise one deep copy is appended to
    // both lists.
    void addResultToPack (const juce::String& packName, const juce::ValueTree& record, bool fromOnline);
    // Adds or updates the pack node of the record's "name"; the library's
    // record of that pack wins over the answer's properties.
    void addPack (const juce::ValueTree& packRecord);
    // Completes a pack node from the library and asks the service for
    // missing clip-pack data.
    void requestPackInfo (juce::ValueTree node);
    // Marks every record of that id as owned, in its pack and in "All", and
    // asks the service for its current record.
    void markOwned (int id);

    struct Pagination
    {
        bool present = false;
        int page = 0, pages = 0;
    };
    // Files a search answer ("presets", else "clips", else "packs"); its
    // "pagination", when there is one. At most maxRecordsPerAnswer records
    // of one answer are filed: a page of the service is far smaller.
    Pagination groupOnlineResults (const juce::ValueTree& answer);
    // Files the records of a clip answer under their packs and "All".
    void groupResultsByPack (const juce::ValueTree& clips);
    // A pack answer (presets/get_pack/, clip/get_pack_info/ with "name"
    // set): its node, when the results have one, takes over its properties.
    void mergePackAnswer (const juce::ValueTree& packAnswer);

    static constexpr int maxRecordsPerAnswer = 2000;

    // A lookup key with its hash, worked out once per record rather than
    // once per lookup and insertion in each list it is filed in.
    // Ids compare as values (7, 7.0 and "7" are one id): a whole number is
    // kept as a number, so a record's key costs no text of its own.
    struct Key
    {
        static Key ofName (const juce::var& name);
        static Key ofId (const juce::var& id);
        juce::String text; // names, and ids that are not whole numbers
        juce::int64 number = 0;
        bool isNumber = false;
        size_t hash = 0;
        bool operator== (const Key& other) const noexcept;
    };
    // A record's id key (when it has an "id") and name key.
    struct RecordKeys
    {
        RecordKeys() = default;
        explicit RecordKeys (const juce::ValueTree& record);
        bool hasId = false;
        Key id, name;
    };

    // Files a local record as addResultToPack does, with its keys made
    // beforehand. frozen, when valid, is a copy of the record with the same
    // content that nobody edits (the catalogue's copy kept for every search):
    // it is filed itself, in its pack and in "All", rather than copied.
    void addLocalResult (const juce::String& packName, const juce::ValueTree& record, const RecordKeys& keys,
                         const juce::ValueTree& frozen);

    // Counts the changes of the tree, whoever made them. Read under the lock.
    int getChangeCount() const noexcept { return changeCount; }

    // Shows what another results object holds (its packs, their lists of
    // records and their indexes), when this one holds nothing yet: what a
    // search would file, made beforehand. The pack nodes are copied, their
    // lists shared (copied by whichever side changes one first), and the
    // other results keep what they hold. Both under the lock. False, with
    // nothing changed, when this one holds something already.
    bool shareContentOf (const SearchResults& other);
    // For results made to be shared: their packs are filed under a node of
    // their own, in no tree.
    void fileUnderDetachedPacks() { detached = true; }

    // Holds the lock while one caller files a run of records (a local pass).
    // Nothing else changes the tree meanwhile, so the lists found for one
    // record are trusted for the next of the same pack without checking the
    // tree again, and "All" is made ready for the records expected.
    class Batch
    {
    public:
        Batch (SearchResults& owner, int expectedRecords);
        ~Batch();

    private:
        SearchResults& owner;
        const juce::ScopedLock lock;
        JUCE_DECLARE_NON_COPYABLE (Batch)
    };

    // The text to match against, upper-cased as matches() expects it.
    static juce::String prepareSearchText (const juce::String& text);
    // True when text is empty or value, as text, contains it after both are
    // upper-cased character by character. No allocation.
    static bool matches (const juce::var& value, const juce::String& upperText);
    // A record's matched keys ("name", "pack", "title", "tags", "producer")
    // as one text made for matchesText(): each key's text upper-cased as
    // prepareSearchText() does it, followed by a zero byte, so that no
    // search text matches across two keys.
    static std::string makeMatchText (const juce::ValueTree& record);
    // The same text, appended to `into`.
    static void appendMatchText (const juce::ValueTree& record, std::string& into);
    // True when one of the keys in a record's match text contains upperText
    // (from prepareSearchText), or upperText is empty: the same answer as
    // matches() on each key, in one search of the bytes.
    static bool matchesText (const std::string& matchText, const juce::String& upperText) noexcept;
    // The keys a local search matches, in the order it tests them.
    static const std::array<juce::Identifier, 5>& matchedKeys();

    // The pack a downloaded file belongs to: below Downloads/API/Media the
    // folder just under the first level (or the file itself), elsewhere in
    // Downloads the file's folder.
    static juce::String packOfDownloadedFile (const juce::File& file, const juce::File& downloadsFolder);

private:
    // Positions of a list's records by the hash of one of their keys, in one
    // flat table: a pass remembers tens of thousands of records, and a node
    // per entry cost more than the records' copies. Keys that share a hash
    // and keys remembered twice both stay; a lookup hands every position of
    // that hash to the caller, who checks the record itself.
    class PositionTable
    {
    public:
        void clear() noexcept;
        // Remembers position under hash, once.
        void add (size_t hash, int position);
        // True when some position is remembered under hash.
        bool contains (size_t hash) const noexcept
        {
            if (slots.empty())
                return false;
            const size_t mask = slots.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask)
            {
                if (slots[i].position < 0)
                    return false;
                if (slots[i].hash == hash)
                    return true;
            }
        }
        // Room for this many positions without growing.
        void reserve (size_t positions);
        // Calls visit (position) for each position remembered under hash.
        template <typename Visit>
        void forEach (size_t hash, Visit&& visit) const
        {
            if (slots.empty())
                return;
            const size_t mask = slots.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask)
            {
                const auto& slot = slots[i];
                if (slot.position < 0)
                    return;
                if (slot.hash == hash)
                    visit (slot.position);
            }
        }

    private:
        struct Slot
        {
            size_t hash = 0;
            int position = -1;
        };
        std::vector<Slot> slots; // a power of two long, at most half full
        size_t used = 0;
    };
    // The records of one list, in filing order, with their indexes. Carried
    // by a "presets" node; changed only under the lock. A list that two
    // results hold (prepared ones and those shown) is shared: whoever
    // changes it first files a copy of it in its own node.
    class RecordList : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<RecordList>;
        std::vector<juce::ValueTree> records;
        PositionTable byId, byName;
        int count = 0; // records the tables cover
        bool shared = false;
    };
    struct ListIndex
    {
        juce::ValueTree list; // the "presets" node that carries records
        RecordList::Ptr records;
    };
    struct PackEntry
    {
        juce::ValueTree node;
        ListIndex presets;
    };

    // The pack a run of local records was last filed under, and "All": a
    // pass files thousands of records into the same few lists, so it skips
    // the lookups while nothing has replaced the pack entries since.
    struct RecentPack
    {
        juce::String name;
        PackEntry* entry = nullptr;
        int generation = -1;
        int batch = -1; // the batch that last checked the entry
    };
    ListIndex* recentList (RecentPack& recent, const juce::String& name, bool isAll);

    juce::ValueTree getPacks();
    juce::ValueTree ensureAllPack();
    juce::ValueTree findPack (const juce::String& name);
    void rebuildPackIndex();
    juce::ValueTree appendPack (const juce::String& name, int index);
    ListIndex* listOf (juce::ValueTree node) { return &entryOf (node).presets; }
    PackEntry& entryOf (juce::ValueTree node);
    static void rebuildListIndex (RecordList& list);
    static void remember (RecordList& list, const RecordKeys& keys, int position);
    // The index's list, copied into its node first when it is shared.
    static RecordList& ownList (ListIndex& index);
    static bool hasKey (const juce::ValueTree& entry, const Key& key, bool isId);
    // The position of the first record of those keys, else -1.
    static int findInList (RecordList& list, const RecordKeys& keys);
    // Appends the record's copy (made now when copy is not valid yet) to the
    // list, which it makes the index's own first.
    void appendCopy (ListIndex& index, const juce::ValueTree& record, const RecordKeys& keys, juce::ValueTree& copy);
    void fileInto (ListIndex& index, const juce::ValueTree& record, const RecordKeys& keys, bool fromOnline,
                   juce::ValueTree& copy);
    void file (const juce::String& packName, const juce::ValueTree& record, const RecordKeys& keys, bool fromOnline,
               const juce::ValueTree& frozen);
    // The list a "presets" node carries, made (empty) when it has none.
    static RecordList::Ptr listCarriedBy (juce::ValueTree presetsNode);
    static RecordList* findListOf (const juce::ValueTree& pack);
    void markOwnedBelow (juce::ValueTree tree, int id);
    void markOwnedNode (juce::ValueTree node, int id);
    void takeOverLibraryRecord (juce::ValueTree node, const juce::ValueTree& lib, const juce::String& name, int id,
                                bool checkIdentity);

    bool releaseSlice (int nodes);

    juce::String productName;
    LibraryManager* library;
    API_Adaptor* client;
    int kind = 2;
    juce::ValueTree results { "results" };
    int changeCount = 0; // changes are made under the lock
    bool detached = false;
    juce::ValueTree detachedPacks;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changeCount; }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { ++changeCount; }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++changeCount; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { ++changeCount; }
    std::unordered_map<juce::String, PackEntry> entries; // by pack name
    int knownPacks = 0; // pack nodes the entries cover
    int entriesGeneration = 0; // counts every change that may move or drop a pack entry
    RecentPack recentAll, recentPack;
    std::vector<juce::ValueTree> retired; // what clear() took away, oldest first
    int batchDepth = 0, batchSerial = 0, batchExpected = 0; // under the lock
    // The thread that holds the lock for a batch, while it does: it files
    // without taking the lock again for each record.
    std::atomic<juce::Thread::ThreadID> batchThread { nullptr };

    JUCE_DECLARE_NON_COPYABLE (SearchResults)
};
