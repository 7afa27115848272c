#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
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
// What the stock holds is used only while nothing in the catalogue has
// changed since it was made: the stock listens to the catalogue's tree, and
// any change there (a value, a value's kind, a property's order, a child
// anywhere below, a record added, moved or removed) makes the whole stock
// stale; passes then copy as before until it has been made again. Values
// changed without the tree being told (an array inside a var edited in
// place) are not seen; the catalogue is never edited that way.
//
// Not thread-safe: the owner calls it under the results lock, with the
// catalogue's lock held where the catalogue has one (the catalogue's editors
// hold that lock too).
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
    // The entry of that position with its copy ready, or null. Call only
    // after isCurrent said yes: then its source is the catalogue's record at
    // that position.
    const Entry* find (int position) const noexcept;
    // The described entry of that position with its copy, made now when it
    // is not ready: a pass that files a record keeps its copy for the
    // passes after it. Null when the position is not described. As find(),
    // only after isCurrent said yes.
    const Entry* makeReady (int position);
    // The entry of that position once it is described (its source, pack,
    // path, keys and match text set), whether or not its copy is ready;
    // else null. As find(), only after isCurrent said yes.
    const Entry* findDescribed (int position) const noexcept
    {
        return isDescribed (position) ? &entries[(size_t) position] : nullptr;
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
    // The positions the stock covers: the catalogue's records, at most
    // maxRecords of them (beyond that a pass copies).
    static int getNumPositions (const juce::ValueTree& catalogue);
    // Lets go of every copy (results that filed one keep it) and stops listening. lockOfCatalogue, when not
    // null, is held while it stops listening.
    void clear (juce::CriticalSection* lockOfCatalogue = nullptr);
    // The entries thrown away since the last call, so the caller can free
    // the copies only the stock held after letting go of the locks.
    std::vector<Entry> takeDropped();

    // Records with their copy ready.
    int getNumStocked() const noexcept { return stocked; }
    // The positions from the first on that are all described.
    int getNumDescribedFromStart() const noexcept { return describedFromStart; }
    // True while the catalogue the stock was made from has not changed.
    bool isUnchanged() const noexcept { return watched.isValid() && ! changed.load (std::memory_order_acquire); }
    // Counts the times the stock was started again (a new or changed
    // catalogue): what was made from an earlier stock is stale.
    int getGeneration() const noexcept { return generation; }

    // A bound on the memory the stock holds beside the results.
    static constexpr int maxRecords = 50000;

private:
    void startListening (const juce::ValueTree& catalogue);
    void dropEntries();
    void describeAt (int position, const juce::ValueTree& record);
    void forgetText (int position) noexcept;
    static bool isReady (const Entry& entry) noexcept { return entry.frozen.isValid(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { changed = true; }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { changed = true; }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { changed = true; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { changed = true; }
    void valueTreeRedirected (juce::ValueTree&) override { changed = true; }

    juce::ValueTree watched; // the catalogue the stock was made from, listened to
    juce::String prefix;     // the downloads folder it was made with
    std::vector<Entry> entries, dropped;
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
    int stocked = 0, generation = 0, describedFromStart = 0;
    // Set on the thread that edits the catalogue, with its lock held.
    std::atomic<bool> changed { false };

    JUCE_DECLARE_NON_COPYABLE (RecordCopyStock)
};
