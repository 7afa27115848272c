#include "services/PresetSearchEngine.h"

#include "services/AnswerNumbers.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"

#include <cstring>
#include <iterator>

namespace
{

juce::String parameter (const juce::URL& url, const juce::String& name, bool& present)
{
    const auto& names = url.getParameterNames();
    const int index = names.indexOf (name);
    present = index >= 0;
    return present ? url.getParameterValues()[index] : juce::String();
}

juce::String presetSearchEngineAddressOf (const char* path)
{
    return API_Adaptor::endpoint (path).toString (false);
}
} // namespace

//==============================================================================
PresetSearchEngine::WorkerThread::WorkerThread (const juce::String& name, std::function<void (WorkerThread&)> jobToRun)
    : juce::Thread (name), job (std::move (jobToRun))
{
}

PresetSearchEngine::WorkerThread::~WorkerThread()
{
    stop (1000);
}

void PresetSearchEngine::WorkerThread::request()
{
    const std::lock_guard<std::mutex> lock (handOver);
    pending = true;
    if (running)
    {
        notify();
        return;
    }
    // A thread that has just said it is done may still be returning from
    // run(); JUCE would not start it again until it has. That takes
    // microseconds, where waitForThreadToExit() sleeps in 2 ms steps on
    // the keystroke's road.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 1000;
    while (isThreadRunning() && juce::Time::getMillisecondCounter() < giveUpAt)
        juce::Thread::yield();
    running = true;
    startThread();
}

void PresetSearchEngine::WorkerThread::stop (int timeoutMs)
{
    stopThread (timeoutMs);
    const std::lock_guard<std::mutex> lock (handOver);
    running = false;
}

bool PresetSearchEngine::WorkerThread::isBusy() const
{
    const std::lock_guard<std::mutex> lock (handOver);
    return running;
}

void PresetSearchEngine::WorkerThread::run()
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (handOver);
            if (threadShouldExit() || ! pending.exchange (false))
            {
                running = false;
                return;
            }
        }
        job (*this);
    }
}

//==============================================================================
PresetSearchEngine::PresetSearchEngine (const juce::String& product, LibraryManager* libraryToUse,
                                        API_Adaptor* clientToUse, Catalogue catalogueToUse)
    : productName (product),
      library (libraryToUse),
      client (clientToUse),
      catalogue (std::move (catalogueToUse)),
      results (product, libraryToUse, clientToUse),
      everything (product, libraryToUse, nullptr),
      crew (WorkCrew::helpersFor (std::thread::hardware_concurrency())),
      searchThread ("Preset Search", [this] (WorkerThread& t)
      {
          // A request to bring the stock up to date after the catalogue
          // changed runs no pass.
          if (passWanted.exchange (false))
          {
              runLocalPass();
              // Whoever waits for the results (the message thread) goes
              // first: the work that follows would keep it off a busy core
              // for a time slice. A new request ends the pause.
              if (! shouldStop (t))
                  t.wait (1);
          }
          releaseOldResults (t);
          const auto stop = [&t] { return shouldStop (t); };
          if (restockCopies (stop))
              prepareEverything (stop);
      }),
      parserThread ("Online Results Parser", [this] (WorkerThread& t) { drainAnswers (t); })
{
    everything.fileUnderDetachedPacks();
    // A catalogue edited under a lock is described again as soon as it
    // changed, so that the next keystroke finds it done; without one (an
    // owner that edits only between searches) at the next keystroke.
    copies.onChange = [this]
    {
        if (catalogueLock() != nullptr)
            catalogueChanged();
    };
}

PresetSearchEngine::~PresetSearchEngine()
{
    {
        const std::lock_guard<std::mutex> lock (wakeLock);
        closing = true;
    }
    searchThread.stop (1000);
    parserThread.stop (1000);
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        copies.clear (catalogueLock());
        forgetEverything();
    }
    const juce::ScopedLock sl (answerQueueLock);
    answerQueue.clear();
}

void PresetSearchEngine::resetSearchQuery (SearchQuery& query)
{
    query = SearchQuery();
    query.text = query.secondText = query.productName = query.artistName = query.genre = query.packName = query.type = {};
    query.artistId = query.packId = -1;
    query.bpmLow = query.bpmHigh = 0.0f;
    query.ownedOnly = false;
    query.page = query.pageCount = 1;
    query.kind = SearchQuery::clipsAndClipPacks;
    query.searchLocal = query.searchOnline = true;
}

void PresetSearchEngine::prepareQuery()
{
    const juce::ScopedLock sl (SearchResults::getLock());
    auto& q = query();
    resetSearchQuery (q);
    q.productName = productName;
    q.kind = productName == LibraryManager::clipProcessorName ? SearchQuery::clipsAndClipPacks
                                                              : SearchQuery::presetsAndPresetPacks;
}

bool PresetSearchEngine::isSearching() const
{
    return searchThread.isBusy() || parserThread.isBusy();
}

int PresetSearchEngine::getNumQueuedAnswers() const
{
    const juce::ScopedLock sl (answerQueueLock);
    return answerQueue.size();
}

//==============================================================================
// Local search

void PresetSearchEngine::newSearch()
{
    // Seen by a running pass at its next record, so that it lets go of the
    // results lock quickly and files nothing more.
    ++generation;
    passWanted = true;
    searchThread.pending = true;

    SearchQuery copy;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        copy = query();
        keptWhole = keepsEverythingShown (copy);
        if (! keptWhole)
            results.clear();
        results.setKind (copy.kind);
        highestPageAsked = juce::jmax (1, copy.page);
        if (copy.searchOnline && client != nullptr)
            client->search (copy, true);
    }
    {
        const juce::ScopedLock sl (answerQueueLock);
        answerQueue.clear();
    }
    // Even without a local pass the thread frees the results just cleared.
    requestLocalSearch();
}

bool PresetSearchEngine::shouldStop (const WorkerThread& thread)
{
    return thread.pending.load() || thread.threadShouldExit();
}

void PresetSearchEngine::releaseOldResults (WorkerThread& thread)
{
    // After the pass, so that it never delays the results of a keystroke;
    // a newer request interrupts it and it goes on after that pass.
    results.releaseRetired ([&thread] { return shouldStop (thread); });
}

bool PresetSearchEngine::restockCopies (const std::function<bool()>& stopNow)
{
    // Every record is described first (its match text, pack and path), which
    // is what a pass with text needs most, and copied after: about a quarter
    // of a millisecond per slice, which is what a keystroke may wait for the
    // lock (several times that on a busy machine). A pass with text
    // describes what is left itself, so a waiting search goes first.
    bool withCopies = false;
    auto* const lock = catalogueLock();
    for (int position = 0;;)
    {
        // Described by the crew too, a few runs of records at a time.
        const int slice = withCopies ? 64 : 512;
        if (stopNow != nullptr && stopNow())
            return false;
        RecordCopyStock::Dropped thrownAway;
        bool complete = false, libraryBusy = false;
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            if (! query().searchLocal)
            {
                copies.clear (catalogueLock());
                thrownAway = copies.takeDropped();
                complete = true;
            }
            // The library's reader may hold its lock for a while: the results
            // lock is not held while waiting for it.
            else if (lock == nullptr || lock->tryEnter())
            {
                const auto presets = catalogue.presets ? catalogue.presets() : juce::ValueTree();
                // Descriptions go on from the first position without one.
                if (! withCopies && copies.isCurrent (presets, downloadsPrefix()))
                    position = juce::jmax (position, copies.getNumDescribedFromStart());
                if (withCopies)
                    position = copies.refill (presets, downloadsPrefix(), position, slice, true);
                // A search that asks for the lock stops the crew between
                // runs: its pass describes what is left.
                else if (copies.describeRange (presets, downloadsPrefix(), position, position + slice, &crew, stopNow))
                    position += slice;
                complete = position >= RecordCopyStock::getNumPositions (presets);
                if (complete && ! withCopies)
                {
                    complete = false;
                    withCopies = true;
                    position = 0;
                }
                thrownAway = copies.takeDropped();
                if (lock != nullptr)
                    lock->exit();
            }
            else
            {
                libraryBusy = true;
            }
        }
        // Freed outside the locks: nobody else holds them.
        thrownAway.clear();
        if (complete)
            return true;
        if (libraryBusy)
            juce::Thread::sleep (2);
    }
}

juce::String PresetSearchEngine::downloadsPrefix()
{
    return userDownloadsFolder().getFullPathName() + juce::File::getSeparatorString();
}

bool PresetSearchEngine::findLocalMatches (const juce::ValueTree& presets, bool stocked, const juce::String& text,
                                           const std::function<bool()>& cancelled, std::vector<int>& hits) const
{
    hits.clear();
    std::vector<int> described;
    if (stocked)
    {
        described.reserve (text.isEmpty() ? (size_t) presets.getNumChildren() : 1024);
        copies.findMatches (text, described);
    }
    const int count = presets.getNumChildren();
    // Every record described, as between most keystrokes: what the texts
    // gave is the answer.
    if (stocked && copies.getNumDescribedFromStart() >= count)
    {
        hits = std::move (described);
        return ! cancelled();
    }
    hits.reserve (stocked ? described.size() : 1024);
    const auto& matchedKeys = SearchResults::matchedKeys();
    size_t next = 0;
    for (int position = 0; position < count; ++position)
    {
        if ((position & 1023) == 0 && cancelled())
            return false;
        if (stocked && copies.isDescribed (position))
        {
            while (next < described.size() && described[next] < position)
                ++next;
            if (next < described.size() && described[next] == position)
                hits.push_back (position);
            continue;
        }
        const auto record = presets.getChild (position);
        if (! record.isValid())
            continue;
        bool hit = text.isEmpty();
        for (size_t k = 0; ! hit && k < matchedKeys.size(); ++k)
            hit = SearchResults::matches (record[matchedKeys[k]], text);
        if (hit)
            hits.push_back (position);
    }
    return true;
}

bool PresetSearchEngine::fileMatchedRecord (SearchResults& into, const juce::ValueTree& presets, int position,
                                            bool stocked, const juce::String& downloads, LocalFiling& filing)
{
    // A described record's pack, path and keys are known, and its frozen
    // copy is filed itself in place of a new one: what is not ready yet is
    // made now and kept for the passes after this.
    const auto* described = stocked ? copies.makeReady (position) : nullptr;
    const auto* entry = described;
    juce::ValueTree unstocked;
    if (described == nullptr)
    {
        unstocked = presets.getChild (position);
        if (! unstocked.isValid())
            return false;
    }
    const auto& record = described != nullptr ? described->source : unstocked;

    if (described == nullptr)
        RecordCopyStock::describe (record, downloads, filing.packOfUnstocked, filing.downloadedPath);
    const auto& packOfRecord = described != nullptr ? described->pack : filing.packOfUnstocked;
    const auto& pathInDownloads = described != nullptr ? described->downloadedPath : filing.downloadedPath;
    juce::String folderPack;
    if (pathInDownloads.isNotEmpty())
    {
        const juce::File file (pathInDownloads);
        const bool exists = file.existsAsFile();
        if (filing.downloads != nullptr)
            filing.downloads->emplace_back (pathInDownloads, exists);
        if (! exists)
            return true;
        folderPack = SearchResults::packOfDownloadedFile (file, userDownloadsFolder());
    }
    const auto& pack = pathInDownloads.isNotEmpty() ? folderPack : packOfRecord;
    if (described != nullptr)
        into.addLocalResult (pack, record, described->keys, entry != nullptr ? entry->frozen : juce::ValueTree());
    else
    {
        into.addResultToPack (pack, record, false);
    }
    return true;
}

bool PresetSearchEngine::isEverythingCurrent (int kind) const
{
    if (! everythingComplete || everythingGeneration != copies.getGeneration() || everything.getKind() != kind)
        return false;
    // A downloaded record is filed only while its file exists.
    return downloadsAreAsTheyWere (everythingDownloads);
}

void PresetSearchEngine::forgetEverything()
{
    everything.clear();
    everything.releaseRetired();
    everythingComplete = false;
    everythingPosition = 0;
    everythingGeneration = -1;
    everythingDownloads.clear();
}

bool PresetSearchEngine::prepareEverything (const std::function<bool()>& stopNow)
{
    // About a quarter of a millisecond of filing per slice.
    constexpr int slice = 128;
    auto* const lock = catalogueLock();
    for (;;)
    {
        if (stopNow != nullptr && stopNow())
            return false;
        bool libraryBusy = false;
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            const auto& q = query();
            // Clip pages complete their packs from the service: they file
            // only when searched.
            if (! q.searchLocal || q.kind == SearchQuery::clipsAndClipPacks || q.kind == SearchQuery::clipPacks)
            {
                if (everythingGeneration != -1)
                    forgetEverything();
                return true;
            }
            if (lock == nullptr || lock->tryEnter())
            {
                const auto downloads = downloadsPrefix();
                const auto presets = catalogue.presets ? catalogue.presets() : juce::ValueTree();
                const bool stocked = copies.isCurrent (presets, downloads);
                bool done = ! stocked;
                if (stocked)
                {
                    if (everythingGeneration != copies.getGeneration() || everything.getKind() != q.kind)
                    {
                        forgetEverything();
                        everythingGeneration = copies.getGeneration();
                        everything.setKind (q.kind);
                    }
                    const int count = presets.getNumChildren();
                    if (! everythingComplete)
                    {
                        const SearchResults::Batch batch (everything, count);
                        LocalFiling filing;
                        filing.downloads = &everythingDownloads;
                        const int end = juce::jmin (count, everythingPosition + slice);
                        for (; everythingPosition < end; ++everythingPosition)
                            fileMatchedRecord (everything, presets, everythingPosition, true, downloads, filing);
                        everythingComplete = everythingPosition >= count;
                    }
                    done = everythingComplete;
                }
                if (lock != nullptr)
                    lock->exit();
                if (done)
                    return stocked;
            }
            else
            {
                libraryBusy = true;
            }
        }
        if (libraryBusy)
            juce::Thread::sleep (2);
    }
}

int PresetSearchEngine::getNumStockedCopies() const
{
    const juce::ScopedLock sl (SearchResults::getLock());
    return copies.getNumStocked();
}

void PresetSearchEngine::requestLocalSearch()
{
    passWanted = true;
    searchThread.request();
}

void PresetSearchEngine::catalogueChanged()
{
    const std::lock_guard<std::mutex> lock (wakeLock);
    if (! closing)
        searchThread.request();
}

juce::CriticalSection* PresetSearchEngine::catalogueLock() const noexcept
{
    return library != nullptr ? &library->getLock() : catalogue.lock;
}

void PresetSearchEngine::runLocalPass()
{
    const juce::ScopedLock sl (SearchResults::getLock());
    const auto q = query();
    if (! q.searchLocal)
        return;

    const int passGeneration = generation.load();
    // Also asked by the crew's helpers while they describe for this pass.
    const std::function<bool()> cancelled = [this, passGeneration]
    {
        return passWanted.load() || searchThread.threadShouldExit() || generation.load() != passGeneration;
    };
    const auto text = SearchResults::prepareSearchText (q.text);

    // The library's reader holds its lock while it loads: wait for it
    // without missing a newer request or a stop.
    std::unique_ptr<juce::ScopedLock> heldCatalogue;
    if (auto* lock = catalogueLock())
    {
        while (! lock->tryEnter())
        {
            if (cancelled())
                return;
            juce::Thread::sleep (2);
        }
        heldCatalogue = std::make_unique<juce::ScopedLock> (*lock);
        lock->exit();
    }
    if (catalogue.rescan)
        catalogue.rescan();

    const auto downloads = downloadsPrefix();
    const auto presets = catalogue.presets ? catalogue.presets() : juce::ValueTree();
    // Copies made while the thread was idle, when there are: the pass then
    // allocates next to nothing for the records it files, and with an empty
    // text it does not even read the records. A stock made from another
    // catalogue is started again (empty) here, so that it watches this one
    // from now on: searches that follow each other with no pause leave the
    // thread no time to, and what this pass files stays known to be current.
    if (! copies.isCurrent (presets, downloads))
        copies.refill (presets, downloads, 0, 0, false);
    const bool stocked = copies.isCurrent (presets, downloads);
    // Results an empty text filed, kept whole by newSearch, stay as they are
    // while the catalogue and the downloaded files are as they were.
    const bool kept = keptWhole && text.isEmpty() && stocked && everythingShownGeneration == copies.getGeneration()
                      && downloadsAreAsTheyWere (everythingShownDownloads);
    if (keptWhole && ! kept)
        results.clear();
    keptWhole = false;
    // Every record, filed beforehand: the results show those lists, which
    // stay prepared for the next empty text while the catalogue is as it is.
    const bool adopted = ! kept && text.isEmpty() && stocked && isEverythingCurrent (q.kind)
                         && results.shareContentOf (everything);
    if (adopted)
        everythingShownDownloads = everythingDownloads;
    else if (! kept)
    {
        everythingShownDownloads.clear();
        // A text is matched in the stock's texts: what is not described yet
        // (a catalogue new or changed since the thread was last idle) is
        // described now, which costs about twice what reading each record's
        // keys would and serves every keystroke after this one. A newer
        // search finds done what this one did.
        if (stocked && text.isNotEmpty()
            && ! copies.describeRange (presets, downloads, copies.getNumDescribedFromStart(),
                                       RecordCopyStock::getNumPositions (presets), &crew, cancelled))
            return;
        // What matches first: the results are then made ready for as many
        // records as were found, not for the whole catalogue.
        std::vector<int> hits;
        if (! findLocalMatches (presets, stocked, text, cancelled, hits))
            return;
        // The copies filed, made by the crew where they are not ready (a
        // catalogue new or changed since the thread was last idle).
        if (stocked && copies.getNumStocked() < RecordCopyStock::getNumPositions (presets))
            copies.makeReady (hits, &crew, cancelled);
        const SearchResults::Batch batch (results, (int) hits.size());
        LocalFiling filing;
        filing.downloads = &everythingShownDownloads;
        for (const int position : hits)
        {
            if (cancelled())
                return;
            fileMatchedRecord (results, presets, position, stocked, downloads, filing);
        }
    }

    const auto packs = catalogue.packs ? catalogue.packs() : juce::ValueTree();
    for (const auto& pack : packs)
    {
        if (cancelled())
            return;
        if (! pack.isValid())
            continue;
        if (SearchResults::matches (pack["name"], text) || SearchResults::matches (pack["pack_name"], text)
            || SearchResults::matches (pack["producer"], text))
        {
            auto copy = pack.createCopy();
            if (! copy.hasProperty ("name") && copy.hasProperty ("pack_name"))
                copy.setProperty ("name", copy["pack_name"], nullptr);
            if (copy["name"].toString().isNotEmpty())
                results.addPack (copy);
        }
    }

    everythingShown = text.isEmpty() && stocked && ! cancelled();
    if (everythingShown)
    {
        everythingShownAt = results.getChangeCount();
        everythingShownGeneration = copies.getGeneration();
        everythingShownKind = q.kind;
    }

    heldCatalogue.reset();
    if (onPassFinished != nullptr)
        onPassFinished();
}

bool PresetSearchEngine::keepsEverythingShown (const SearchQuery& next) const
{
    // Results of an empty text that nothing has changed since their pass are
    // what the next empty text files: they are kept, not freed and filed
    // again. The pass checks the downloaded files, off the message thread.
    // An online search may file its answers before the pass: the results
    // are then emptied as ever, so that they land in the order they would.
    return everythingShown && ! (next.searchOnline && client != nullptr) && everythingShownAt == results.getChangeCount()
           && everythingShownGeneration == copies.getGeneration() && copies.isUnchanged() && next.text.isEmpty()
           && next.searchLocal && next.kind == everythingShownKind;
}

bool PresetSearchEngine::downloadsAreAsTheyWere (const std::vector<std::pair<juce::String, bool>>& downloads)
{
    for (const auto& [path, existed] : downloads)
        if (juce::File (path).existsAsFile() != existed)
            return false;
    return true;
}

//==============================================================================
// Online answers

PresetSearchEngine::AnswerKind PresetSearchEngine::classify (const API_Adaptor::Response& answer) const
{
    const auto address = answer.url.toString (false);
    for (const auto* path : { "audioclip/search_audio/", "clip/search_packs/", "presets/get_presets/", "presets/search_packs/" })
        if (address == presetSearchEngineAddressOf (path))
            return AnswerKind::search;
    if (address == presetSearchEngineAddressOf ("presets/get_pack/"))
        return AnswerKind::presetPack;
    if (address == presetSearchEngineAddressOf ("clip/get_pack_info/"))
        return AnswerKind::clipPack;
    if (address == presetSearchEngineAddressOf ("presets/purchase/") || address == presetSearchEngineAddressOf ("clip/purchase/"))
        return AnswerKind::purchase;
    if (address.startsWith ("file"))
        return AnswerKind::download;
    return AnswerKind::other;
}

bool PresetSearchEngine::isForThisPage (const API_Adaptor::Response& answer) const
{
    bool present = false;
    const auto product = parameter (answer.url, "product_name", present);
    return ! present || product == productName;
}

bool PresetSearchEngine::isStale (const API_Adaptor::Response& answer) const
{
    // A pack's own rows are asked for by pack, whatever the text.
    bool present = false;
    parameter (answer.url, "pack_id", present);
    if (present)
        return false;
    parameter (answer.url, "pack", present);
    if (present)
        return false;
    const auto text = parameter (answer.url, "search", present);
    const juce::ScopedLock sl (SearchResults::getLock());
    return text != const_cast<PresetSearchEngine*> (this)->query().text;
}

bool PresetSearchEngine::takeAnswers()
{
    if (client == nullptr)
        return false;

    bool relayout = false;
    const auto answers = client->getResponses();
    for (int i = answers.size(); --i >= 0;)
    {
        const auto answer = answers[i];
        switch (classify (answer))
        {
            case AnswerKind::search:
            case AnswerKind::presetPack:
            case AnswerKind::clipPack:
                if (! isForThisPage (answer))
                    break;
                {
                    const juce::ScopedLock sl (answerQueueLock);
                    answerQueue.add (answer);
                }
                parserThread.request();
                client->removeResponse (answer);
                break;
            case AnswerKind::purchase:
            {
                const auto& tree = answer.tree;
                const int id = answerInt (tree.getProperty (tree.hasProperty ("preset_id") ? "preset_id" : "clip_id", -1), -1);
                if (id > 0)
                    results.markOwned (id);
                client->removeResponse (answer);
                relayout = true;
                break;
            }
            case AnswerKind::download:
                // Without an owner for downloads they stay for the library.
                if (onDownloadFinished == nullptr)
                    break;
                onDownloadFinished (answer);
                client->removeResponse (answer);
                relayout = true;
                break;
            case AnswerKind::other:
                break;
        }
    }

    const juce::ScopedLock sl (SearchResults::getLock());
    return relayout || query().text.isEmpty();
}

void PresetSearchEngine::drainAnswers (WorkerThread& thread)
{
    while (! thread.threadShouldExit())
    {
        API_Adaptor::Response answer;
        {
            const juce::ScopedLock sl (answerQueueLock);
            if (answerQueue.isEmpty())
                return;
            answer = answerQueue.removeAndReturn (0);
        }
        handleAnswer (answer);
    }
}

void PresetSearchEngine::handleAnswer (const API_Adaptor::Response& answer)
{
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        switch (classify (answer))
        {
            case AnswerKind::search:
            {
                if (isStale (answer))
                    break;
                const auto pagination = results.groupOnlineResults (answer.tree.createCopy());
                if (pagination.present)
                {
                    auto& q = query();
                    q.page = pagination.page;
                    q.pageCount = pagination.pages;
                    // Each further page is asked for once: a service that
                    // answers every page as page 1 must not make it ask forever.
                    if (pagination.page < pagination.pages && pagination.page < pagesFetchedWithoutUser
                        && pagination.page + 1 > highestPageAsked && client != nullptr)
                    {
                        highestPageAsked = pagination.page + 1;
                        client->requestNextPage();
                    }
                }
                break;
            }
            case AnswerKind::presetPack:
                if (answer.tree.hasProperty ("name") && answer.tree["name"].toString().isNotEmpty())
                {
                    if (library != nullptr)
                        library->addPackInfo (productName, answer.tree.createCopy());
                    results.mergePackAnswer (answer.tree);
                }
                break;
            case AnswerKind::clipPack:
                if (answer.tree.hasProperty ("pack_name") && answer.tree["pack_name"].toString().isNotEmpty())
                {
                    auto copy = answer.tree.createCopy();
                    copy.setProperty ("name", copy["pack_name"], nullptr);
                    if (library != nullptr)
                        library->addAudioPackInfo (copy);
                    results.mergePackAnswer (copy);
                }
                break;
            case AnswerKind::purchase:
            case AnswerKind::download:
            case AnswerKind::other:
                break;
        }
    }
    if (onAnswerHandled != nullptr)
        onAnswerHandled (answer);
}
