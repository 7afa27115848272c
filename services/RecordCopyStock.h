#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/SearchResults.h"

// One copy of each of the preset catalogue's records, made while the search
// thread has nothing else to do, so that a local pass files records that are
// ready rather than copying (and allocating) on the keystroke's road, and
// finds each record's pack without reading the record. The copy is frozen:
// nobody edits it, so every results list of every search files that same
// copy (results replace a record they change), and the catalogue's editors
// never meet the results' readers.
//
// The stock listens to the catalogue's tree and notes which records changed
// (a value, a value's kind, a property's order, a child anywhere below) and
// which were added; a record added, moved or removed also means positions
// moved. Before the stock is used again those changes are applied: the
// records that changed or were added lose their description and copy, the
// others keep theirs at their new positions (matched by identity, so a
// record removed, edited and added back is described again), and what was
// made from the stock before (its generation) is stale. Too many changes at
// once, a redirected tree, another catalogue or another downloads folder
// start the stock again. Values changed without the tree being told (an
// array inside a var edited in place) are not seen; the catalogue is never
// edited that way.
//
// Not thread-safe: the owner calls it under the results lock, with the
// catalogue's lock held where the catalogue has one (the catalogue's editors
// hold that lock too). The threads of a crew it is given only read the
// catalogue and write entries of their own, while the caller waits for them
// with those locks held. The listener notes changes under a lock of its own.
class WorkCrew;

class RecordCopyStock : private juce::ValueTree::Listener
{
public:
    RecordCopyStock() = default;
    ~RecordCopyStock() override;

    struct Entry
    {
        juce::ValueTree source; // the catalogue's record
        juce::ValueTree frozen; // its copy, once made
        // The source's keys, made when it is described: the same as its
        // copy's keys. A pass matches every record, and files only a few.
        SearchResults::RecordKeys keys;
        juce::String pack, downloadedPath; // as describe() gives them
        // Whether keys, pack and path are made: a catalogue described on a
        // keystroke's road gets them only for the records filed, and the
        // rest when the thread is idle.
        bool detailed = false;
    };

    // The pack a local record is filed under ("User" when it names none), and
    // its path when that lies inside the downloads folder (downloadsPrefix,
    // ending in a separator), else empty: such a record is filed only while
    // its file exists, under the pack its folders give.
    static void describe (const juce::ValueTree& record, const juce::String& downloadsPrefix, juce::String& pack,
                          juce::String& downloadedPath);

    // True when the stock was made from this catalogue with this downloads
    // folder and nothing has changed since.
    bool isCurrent (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix) const noexcept;
    // The entry of that position with its copy (and details) ready, or null. Call only
    // after isCurrent said yes: then its source is the catalogue's record at
    // that position.
    const Entry* find (int position) const noexcept;
    // The described entry of that position with its details and copy, made
    // now when they are not ready: a pass that files a record keeps them for
    // the passes after it. Null when the position is not described. As
    // find(), only after isCurrent said yes.
    const Entry* makeReady (int position);
    // The same for each of these positions that is described, the copies
    // made by the crew's threads (all on this thread when crew is null): a
    // first keystroke after the catalogue changed copies every record it
    // found. stopNow, as for describeRange(), leaves the rest to be made.
    void makeReady (const std::vector<int>& positions, WorkCrew* crew, const std::function<bool()>& stopNow = {});
    // The entry of that position once it is described (its source and
    // match text set), whether or not its details and copy are ready; else
    // null. As find(), only after isCurrent said yes.
    const Entry* findDescribed (int position) const noexcept
    {
        return isDescribed (position) ? entries[(size_t) position].get() : nullptr;
    }
    bool isDescribed (int position) const noexcept
    {
        return position >= 0 && position < (int) spans.size() && spans[(size_t) position].length != 0;
    }
    // The positions of the described records whose match text (as
    // SearchResults::makeMatchText makes it) contains upperText, from
    // SearchResults::prepareSearchText, in ascending order, appended to
    // positions. Every described record when upperText is empty. The match
    // texts lie in one buffer, searched as one: no record is visited that
    // does not match.
    void findMatches (const juce::String& upperText, std::vector<int>& positions) const;
    // Describes the positions from `from` that are not, and makes their
    // copy when withCopies is set, at most `count` positions; returns the
    // position to go on from. Reaching getNumPositions (catalogue) means the
    // stock is complete (described, or with copies).
    int refill (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix, int from, int count,
                bool withCopies = true);
    // Describes the positions from `from` up to `to` that are not, as
    // refill() does without copies and leaving the entries' details to
    // makeReady() and refill(), sharing the runs of records with the
    // crew's helpers (every one on this thread when crew is null). stopNow,
    // called between runs from any of the crew's threads, ends it early
    // with what was described kept. False when stopped.
    bool describeRange (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix, int from, int to,
                        WorkCrew* crew, const std::function<bool()>& stopNow = {});
    // The positions the stock covers: the catalogue's records, at most
    // maxRecords of them (beyond that a pass copies).
    static int getNumPositions (const juce::ValueTree& catalogue);
    // Lets go of every copy (results that filed one keep it) and stops listening. lockOfCatalogue, when not
    // null, is held while it stops listening.
    void clear (juce::CriticalSection* lockOfCatalogue = nullptr);
    // The entries thrown away since the last call, so the caller can free
    // the copies only the stock held after letting go of the locks.
    using Dropped = std::vector<std::unique_ptr<Entry>>;
    Dropped takeDropped();

    // Records with their copy ready.
    int getNumStocked() const noexcept { return stocked; }
    // The positions from the first on that are all described.
    int getNumDescribedFromStart() const noexcept { return describedFromStart; }
    // True while the catalogue the stock was made from has not changed.
    bool isUnchanged() const noexcept { return watched.isValid() && ! changed.load (std::memory_order_acquire); }
    // Counts the times the stock was started again or followed a change of
    // the catalogue: what was made from an earlier generation is stale.
    int getGeneration() const noexcept { return generation; }

    // Called on the thread that changed the catalogue (with the catalogue's
    // lock held where it has one), after the stock noted the change, and
    // when the catalogue was taken out of or put into another tree (as a
    // library that loads again replaces it). Set before the stock is used.
    std::function<void()> onChange;

    // Changes noted beyond this many records start the stock again: finding
    // each record's position costs a look through the catalogue.
    static constexpr int maxNotedRecords = 128;

    // A bound on the memory the stock holds beside the results.
    static constexpr int maxRecords = 50000;

private:
    // The catalogue's own additions, removals and moves are noted in order,
    // with their positions, and replayed on the entries.
    struct Move
    {
        enum Kind { added, removed, moved } kind;
        int from, to;
        int count; // the catalogue's records after it
    };

    void startListening (const juce::ValueTree& catalogue);
    // Brings the stock to this catalogue and downloads folder: started again
    // for another one, the noted changes applied for this one.
    void follow (const juce::ValueTree& catalogue, const juce::String& downloadsPrefix);
    void applyChanges (const juce::ValueTree& catalogue);
    // Entries kept for the records still in the catalogue, at their new
    // positions, after records were added, removed or moved.
    void matchMovedRecords (const juce::ValueTree& catalogue, const std::vector<Move>& moves);
    void fitPositions (int positions);
    void forgetEntry (int position);
    void packTexts();
    void updateDescribedFromStart() noexcept;
    void dropEntries();
    void describeAt (int position, const juce::ValueTree& record);
    // Makes an entry's keys, pack and path when they are not made yet.
    static void detail (Entry& entry, const juce::String& downloadsPrefix);
    void forgetText (int position) noexcept;
    static bool isReady (const std::unique_ptr<Entry>& entry) noexcept { return entry != nullptr && entry->frozen.isValid(); }

    // The listener, on the editor's thread: notes what changed.
    void noteChangeBelow (const juce::ValueTree& tree);
    void noteRecord (const juce::ValueTree& record);
    void noteMove (Move move);
    void noteEverything();
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override { noteChangeBelow (tree); }
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override { noteEverything(); }
    void valueTreeParentChanged (juce::ValueTree&) override;

    juce::ValueTree watched; // the catalogue the stock was made from, listened to
    juce::String prefix;     // the downloads folder it was made with
    // Each position's entry (null: none), held apart so that records moving
    // in the catalogue move only the pointers, never touching the records.
    Dropped entries, dropped;
    Entry& entryAt (int position);
    // The match texts of the described records, one after another in the
    // order they were described (normally the catalogue's), each ending in
    // its last key's zero byte; where each position's text lies (length 0:
    // not described); and the texts' starts in the buffer's order with their
    // positions. A text whose position was described again is dead: its
    // span no longer points at it.
    struct Span
    {
        juce::uint32 start = 0, length = 0;
    };
    std::string texts;
    std::vector<Span> spans;
    std::vector<std::pair<juce::uint32, int>> textStarts;
    bool textsInOrder = true;
    // How often each byte occurs in the texts: a search looks for the rarest
    // byte of its text.
    std::array<size_t, 256> byteCounts {};
    size_t liveTextBytes = 0; // in texts that a span points at
    int stocked = 0, generation = 0, describedFromStart = 0;
    // Set on the thread that edits the catalogue, with its lock held.
    std::atomic<bool> changed { false };
    // What the listener noted since the changes were last applied, under
    // notesLock (the editor's thread writes it): the records changed or
    // added, the catalogue's additions, removals and moves in order, and
    // whether everything must be made again.
    std::mutex notesLock;
    juce::ValueTree notedCatalogue;
    std::vector<juce::ValueTree> notedRecords;
    std::vector<Move> notedMoves;
    bool notedEverything = false;

    JUCE_DECLARE_NON_COPYABLE (RecordCopyStock)
};
