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
        return;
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
      searchThread ("Preset Search", [this] (WorkerThread& t)
      {
          runLocalPass();
          releaseOldResults (t);
          restockCopies ([&t] { return shouldStop (t); });
      }),
      parserThread ("Online Results Parser", [this] (WorkerThread& t) { drainAnswers (t); })
{
}

PresetSearchEngine::~PresetSearchEngine()
{
    searchThread.stop (1000);
    parserThread.stop (1000);
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        copies.clear (library != nullptr ? &library->getLock() : nullptr);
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
    searchThread.pending = true;

    SearchQuery copy;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        results.clear();
        copy = query();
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
    // About a millisecond of copying per slice.
    constexpr int slice = 256;
    for (int position = 0;;)
    {
        if (stopNow != nullptr && stopNow())
            return false;
        std::vector<RecordCopyStock::Entry> thrownAway;
        bool complete = false, libraryBusy = false;
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            if (! query().searchLocal)
            {
                copies.clear (library != nullptr ? &library->getLock() : nullptr);
                thrownAway = copies.takeDropped();
                complete = true;
            }
            // The library's reader may hold its lock for a while: the results
            // lock is not held while waiting for it.
            else if (library == nullptr || library->getLock().tryEnter())
            {
                const auto presets = catalogue.presets ? catalogue.presets() : juce::ValueTree();
                position = copies.refill (presets, downloadsPrefix(), position, slice);
                complete = position >= RecordCopyStock::getNumPositions (presets);
                thrownAway = copies.takeDropped();
                if (library != nullptr)
                    library->getLock().exit();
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

void PresetSearchEngine::fileStocked (int position, const juce::String& pack, SearchResults::ReadyCopies& ready,
                                      SearchResults::RecordKeys& keys)
{
    // The entry (and its source) stays in place while its copies are filed.
    const auto& record = copies.find (position)->source;
    copies.take (position, ready, keys);
    results.addLocalResult (pack, record, keys, ready);
    copies.giveBack (position, ready, keys);
    ready.forPack = ready.forAll = juce::ValueTree();
}

int PresetSearchEngine::getNumStockedCopies() const
{
    const juce::ScopedLock sl (SearchResults::getLock());
    return copies.getNumStocked();
}

void PresetSearchEngine::requestLocalSearch()
{
    searchThread.request();
}

void PresetSearchEngine::runLocalPass()
{
    const juce::ScopedLock sl (SearchResults::getLock());
    const auto q = query();
    if (! q.searchLocal)
        return;

    const int passGeneration = generation.load();
    const auto cancelled = [&]
    {
        return searchThread.pending.load() || searchThread.threadShouldExit() || generation.load() != passGeneration;
    };
    const auto text = SearchResults::prepareSearchText (q.text);

    // The library's reader holds its lock while it loads: wait for it
    // without missing a newer request or a stop.
    std::unique_ptr<juce::ScopedLock> catalogueLock;
    if (library != nullptr)
    {
        while (! library->getLock().tryEnter())
        {
            if (cancelled())
                return;
            juce::Thread::sleep (2);
        }
        catalogueLock = std::make_unique<juce::ScopedLock> (library->getLock());
        library->getLock().exit();
    }
    if (catalogue.rescan)
        catalogue.rescan();

    const auto downloads = downloadsPrefix();
    // Made once: an identifier made from text looks it up in a shared pool.
    static const juce::Identifier matchedKeys[] { "name", "pack", "title", "tags", "producer" };

    const auto presets = catalogue.presets ? catalogue.presets() : juce::ValueTree();
    const SearchResults::Batch batch (results, presets.getNumChildren());
    // Copies made while the thread was idle, when there are: the pass then
    // allocates next to nothing for the records it files, and with an empty
    // text it does not even read the records.
    const bool stocked = copies.isCurrent (presets, downloads);
    SearchResults::ReadyCopies ready;
    SearchResults::RecordKeys keys;
    juce::String packOfUnstocked, downloadedPath;
    const int count = presets.getNumChildren();
    for (int position = 0; position < count; ++position)
    {
        if (cancelled())
            return;
        const auto* entry = stocked ? copies.find (position) : nullptr;
        juce::ValueTree unstocked;
        if (entry == nullptr)
        {
            unstocked = presets.getChild (position);
            if (! unstocked.isValid())
                continue;
        }
        const auto& record = entry != nullptr ? entry->source : unstocked;

        bool hit = text.isEmpty();
        for (int k = 0; ! hit && k < (int) std::size (matchedKeys); ++k)
            hit = SearchResults::matches (record[matchedKeys[k]], text);
        if (! hit)
            continue;

        if (entry == nullptr)
            RecordCopyStock::describe (record, downloads, packOfUnstocked, downloadedPath);
        const auto& packOfRecord = entry != nullptr ? entry->pack : packOfUnstocked;
        const auto& pathInDownloads = entry != nullptr ? entry->downloadedPath : downloadedPath;
        if (pathInDownloads.isNotEmpty())
        {
            const juce::File file (pathInDownloads);
            if (! file.existsAsFile())
                continue;
            const auto folderPack = SearchResults::packOfDownloadedFile (file, userDownloadsFolder());
            if (entry != nullptr)
                fileStocked (position, folderPack, ready, keys);
            else
                results.addResultToPack (folderPack, record, false);
            continue;
        }
        if (entry != nullptr)
            fileStocked (position, packOfRecord, ready, keys);
        else
            results.addResultToPack (packOfRecord, record, false);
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

    catalogueLock.reset();
    if (onPassFinished != nullptr)
        onPassFinished();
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
