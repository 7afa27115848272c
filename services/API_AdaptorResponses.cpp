/*
 * Caches the service's answers in a list shared between threads, each with its text, parsed tree,
 * URL and arrival time. storeAndGet does all the adding: it drops older entries with the same
 * address, appends the new one and calls onResponse. fetch either posts at once and returns its
 * own answer, or queues the request and returns an empty one. Readers get copies, so none of them
 * holds the list's lock after the call.
 */
#include "services/API_Adaptor.h"

#include "services/API_AdaptorDetail.h"
#include "services/JsonToJuceReader.h"

using API_AdaptorDetail::addressOf;

// The answer cache: answers kept by address for a short while.

std::optional<API_Adaptor::Response> API_Adaptor::storeAndGet (const juce::URL& url, const juce::String& text)
{
    // A refusal here caches nothing and calls no callback; callers see nullopt, which fetch turns
    // into an empty Response.
    if (threadShouldExit() || text.startsWith ("file"))
        return std::nullopt;

    Response response;
    response.text = text;
    response.url = url;
    // Not JSON, or past the reader's bounds: cached with its text and an empty tree.
    JsonToJuceReader().parseInto (text, response.tree);
    response.arrivalTime = clock();

    const auto address = addressOf (url);
    for (int i = responses.size(); --i >= 0;)
    {
        // The lock is released between steps, so the index is checked again under it: another
        // thread may have shortened the list.
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && addressOf (responses.getReference (i).url) == address)
            responses.remove (i);
    }
    responses.add (response);

    // Called after the answer is in the list and with the lock released, so the callback can look
    // it up.
    if (onResponse)
        onResponse();
    return response;
}

void API_Adaptor::storeResponse (const juce::URL& url, const juce::String& text)
{
    storeAndGet (url, text);
}

API_Adaptor::Response API_Adaptor::fetch (const juce::URL& url, bool wait, const HttpPost::Attachments& files)
{
    if (getServiceAddress().isEmpty())
        return {};

    if (! wait)
    {
        enqueue (url, ApiRequest::post, {}, files);
        return {};
    }

    // The answer returned is this request's own, never a newer one that
    // another thread stored meanwhile.
    const auto stored = storeAndGet (url, post (url, fetchTimeout, files));
    sendChangeMessage();
    return stored.value_or (Response());
}

// Purges only above nine entries, so a shorter list may still return stale ones.
API_Adaptor::ResponseList API_Adaptor::getResponses()
{
    if (responses.size() > 9)
        purgeStaleResponses();

    ResponseList copy;
    const juce::ScopedLock sl (responses.getLock());
    copy.addArray (responses);
    return copy;
}

// Fields are ignored: an answer for page 2 is found by the URL of page 1. The newest match wins.
API_Adaptor::Response API_Adaptor::findResponseFor (const juce::URL& url)
{
    const auto address = addressOf (url);
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && addressOf (responses.getReference (i).url) == address)
            return responses.getReference (i);
    }
    return {};
}

API_Adaptor::Response API_Adaptor::getLastResponse()
{
    const juce::ScopedLock sl (responses.getLock());
    return responses.isEmpty() ? Response() : responses.getLast();
}

// Unlike the lookup, this compares the fields too, and ignores case.
void API_Adaptor::removeResponse (const Response& response)
{
    const auto key = response.url.toString (true);
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && responses.getReference (i).url.toString (true).equalsIgnoreCase (key))
            responses.remove (i);
    }
}

void API_Adaptor::purgeStaleResponses()
{
    const auto now = clock();
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        // The unsigned 32-bit difference survives a wrap of the counter: 0x10 minus 0xFFFFFFF0
        // gives 0x20, an age of 32.
        if (i < responses.size() && (juce::uint32) (now - responses.getReference (i).arrivalTime) > responseLifetimeMs)
            responses.remove (i);
    }
}

void API_Adaptor::clearRequests()
{
    responses.clear();
    requestQueue.clearQuick();
    requestQueue.minimiseStorageOverheads();
}

API_Adaptor::Response API_Adaptor::getApiResponseAt (const ResponseList& list, int index)
{
    const juce::ScopedLock sl (list.getLock());
    return juce::isPositiveAndBelow (index, list.size()) ? list.getReference (index) : Response();
}
