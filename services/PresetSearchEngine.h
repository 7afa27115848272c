#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "services/API_Adaptor.h"
#include "services/RecordCopyStock.h"
#include "services/SearchQuery.h"
#include "services/SearchResults.h"
#include "services/WorkCrew.h"

class LibraryManager;

// The model behind a search page: it turns the shared search query into one
// results tree, searching the owner's preset catalogue on its "Preset Search"
// thread and filing the online client's answers on its "Online Results
// Parser" thread. Both threads start on demand and end when idle.
//
// A newer search cancels the older one: a running pass sees the new request
// at its next record and ends, the results are emptied under the results
// lock (which a pass holds throughout, so nothing of the old pass lands after
// the clear), and an answer to a search whose text is no longer the query's
// is dropped instead of filed. Search text only ever reaches substring tests
// and request form fields, never a path or a command.
class PresetSearchEngine
{
public:
    // How the engine reaches its owner's catalogue. presets and packs are
    // called on the search thread under the library's catalogue lock and
    // give handles the pass only reads; rescan asks the owner to rescan its
    // preset folders without waiting. Any of them may be empty.
    struct Catalogue
    {
        std::function<juce::ValueTree()> presets, packs;
        std::function<void()> rescan;
        // Without a library: the lock the catalogue's editors hold, which
        // the engine holds as it holds the library's catalogue lock. May be
        // null when the catalogue is edited only while no search runs.
        juce::CriticalSection* lock = nullptr;
    };

    PresetSearchEngine (const juce::String& productName, LibraryManager* library, API_Adaptor* client,
                        Catalogue catalogue);
    // Stops both threads, waiting up to 1000 ms each.
    ~PresetSearchEngine();

    SearchResults& getResults() noexcept { return results; }
    juce::ValueTree getResultsTree() const { return results.getTree(); }

    // The query every page of a process shares: the client's, or the
    // engine's own without a client. Change it under SearchResults::getLock().
    SearchQuery& query() noexcept { return client != nullptr ? client->currentQuery : ownQuery; }
    // Every text empty, ids -1, tempi 0, page 1 of 1, kind 0, both switches on.
    static void resetSearchQuery (SearchQuery& query);
    // What a page sets after the reset: its product and the kind that suits it.
    void prepareQuery();

    // Message thread: empties the results, then searches locally (a request
    // to the search thread) and online (the client's search, dropping what it
    // still had of earlier searches), as the query's switches say. The old
    // results are freed on the search thread after its pass.
    void newSearch();
    // From any thread but the search thread: a request for a local pass.
    void requestLocalSearch();
    // From any thread but the search thread: the catalogue was replaced or
    // changed, and the search thread describes it now rather than at the
    // next keystroke. The engine calls it itself for changes to the
    // catalogue it last searched when the catalogue has a lock.
    void catalogueChanged();
    // Called on the search thread: one pass, filing into the results.
    void runLocalPass();
    // What the search thread does once the old results are freed: one frozen
    // copy of each of the catalogue's records, which every pass files until
    // the catalogue changes, made a slice at a time under the locks. Stops
    // early when stopNow says so; true when every record's copy is ready.
    bool restockCopies (const std::function<bool()>& stopNow = {});
    // Records whose copy is ready.
    int getNumStockedCopies() const;
    // What the search thread does once the copies are ready: every record
    // filed, as an empty text would file it, into results of its own whose
    // lists each empty-text pass shows (shares) instead of filing tens of
    // thousands of records. Made once per change of the catalogue, a slice
    // at a time under the locks; stops early when stopNow says so. True when
    // they are complete (or not made: clip pages, the local switch off,
    // copies not ready).
    bool prepareEverything (const std::function<bool()>& stopNow = {});

    // Message thread, when the client broadcasts: takes the answers that
    // belong to this page out of the client's cache (newest first) and
    // queues them for the parser; marks purchases; hands finished downloads
    // to onDownloadFinished. True when the page should be laid out again.
    bool takeAnswers();
    // Parser thread: files one answer.
    void handleAnswer (const API_Adaptor::Response& answer);

    // Called, on the thread that did the work, after a local pass that ran
    // to its end and after each answer was handled. Must only post messages.
    std::function<void()> onPassFinished;
    std::function<void (const API_Adaptor::Response&)> onAnswerHandled;
    // Message thread: a finished download ("file" address) the owner handles.
    std::function<void (const API_Adaptor::Response&)> onDownloadFinished;

    // The search answers are filed only for the first pages; later pages are
    // asked for by the views.
    static constexpr int pagesFetchedWithoutUser = 3;

    bool isSearching() const;
    int getNumQueuedAnswers() const;

private:
    // A thread that runs a job while requests are pending and then ends;
    // a request never starts a second one, and it never ends with a request
    // left unserved.
    class WorkerThread : public juce::Thread
    {
    public:
        WorkerThread (const juce::String& name, std::function<void (WorkerThread&)> job);
        ~WorkerThread() override;
        void request();
        void stop (int timeoutMs);
        bool isBusy() const;
        void run() override;
        std::atomic<bool> pending { false };

    private:
        std::function<void (WorkerThread&)> job;
        mutable std::mutex handOver;
        bool running = false;
    };

    enum class AnswerKind { search, presetPack, clipPack, purchase, download, other };
    AnswerKind classify (const API_Adaptor::Response& answer) const;
    bool isForThisPage (const API_Adaptor::Response& answer) const;
    bool isStale (const API_Adaptor::Response& answer) const;
    void drainAnswers (WorkerThread& thread);
    void releaseOldResults (WorkerThread& thread);
    static bool shouldStop (const WorkerThread& thread);
    // The library's catalogue lock, or the catalogue's own, or null.
    juce::CriticalSection* catalogueLock() const noexcept;
    static juce::String downloadsPrefix();
    // What a pass reuses from one record to the next.
    struct LocalFiling
    {
        juce::String packOfUnstocked, downloadedPath;
        // Where each downloaded record's path goes, with whether its file
        // existed, when not null.
        std::vector<std::pair<juce::String, bool>>* downloads = nullptr;
    };
    // The positions of the catalogue's records that match the text
    // (upper-cased), in order: the described ones found in the stock's
    // match texts, the others by reading their keys. False when cancelled.
    bool findLocalMatches (const juce::ValueTree& presets, bool stocked, const juce::String& text,
                           const std::function<bool()>& cancelled, std::vector<int>& hits) const;
    // Files the catalogue's record at that position, which matched, into
    // `into`; false when there is no record there.
    bool fileMatchedRecord (SearchResults& into, const juce::ValueTree& presets, int position, bool stocked,
                            const juce::String& downloads, LocalFiling& filing);
    // True when the prepared results hold what an empty text would file now.
    bool isEverythingCurrent (int kind) const;
    void forgetEverything();
    bool keepsEverythingShown (const SearchQuery& next) const;
    static bool downloadsAreAsTheyWere (const std::vector<std::pair<juce::String, bool>>& downloads);

    juce::String productName;
    LibraryManager* library;
    API_Adaptor* client;
    Catalogue catalogue;
    SearchQuery ownQuery;
    SearchResults results;
    RecordCopyStock copies; // under the results lock
    // The prepared results of an empty text, and how far they got: all
    // under the results lock.
    SearchResults everything;
    int everythingPosition = 0, everythingGeneration = -1;
    bool everythingComplete = false;
    std::vector<std::pair<juce::String, bool>> everythingDownloads; // path, whether its file existed
    // The results hold what an empty text filed, unchanged since its pass
    // ended at that change count: all under the results lock.
    bool everythingShown = false, keptWhole = false;
    int everythingShownAt = 0, everythingShownGeneration = -1, everythingShownKind = 0;
    std::vector<std::pair<juce::String, bool>> everythingShownDownloads;
    std::atomic<int> generation { 0 };
    int highestPageAsked = 1; // under the results lock

    juce::Array<API_Adaptor::Response> answerQueue;
    juce::CriticalSection answerQueueLock;

    // A request for a pass, apart from requests for the idle work alone.
    std::atomic<bool> passWanted { false };
    // Set once the destructor starts: the catalogue's listener then asks
    // for no more work.
    std::mutex wakeLock;
    bool closing = false;
    // Helpers that describe a catalogue with the search thread; they end
    // after the threads that use them.
    WorkCrew crew;
    WorkerThread searchThread, parserThread;

    JUCE_DECLARE_NON_COPYABLE (PresetSearchEngine)
};
