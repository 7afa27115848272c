/*
 * Turns store actions into requests to the service: each method builds an endpoint URL with its
 * fields, then queues it or posts it at once. Queued calls return nothing useful; waiting calls
 * hold up the calling thread until the answer or the timeout, and most of them pass the answer to
 * the response cache. currentQuery carries the paging state: searches and pack requests set it,
 * and requestNextPage moves it on. The account's id and email come from apiUserData, which a
 * purchase also updates with the new balance.
 */
#include "services/API_Adaptor.h"

#include "services/API_AdaptorDetail.h"
#include "services/AccountFields.h"
#include "services/JsonToJuceReader.h"
#include "services/KovaConstants.h"
#include "services/OutsideInt.h"
#include "services/PresetNames.h"

#include <cstdio>

using API_AdaptorDetail::userEmail;
using API_AdaptorDetail::userEmailPresent;

// The store: search and paging, single items, downloads, uploads and purchases.

namespace
{
bool userEmailSet()
{
    return userEmail().isNotEmpty();
}

// Gives -1 when the account has no id, which the uploads and purchases below take as not logged
// in.
int userId()
{
    return OutsideInt::within (apiUserData.getProperty ("id", -1), -1);
}

// Tempo values: general notation, at most six significant digits.
juce::String tempoText (float value)
{
    // The longest "%g" text of a float, such as -1.17549e-38, has 12 characters, so 32 leaves
    // ample room. 120.0f becomes "120" and 87.5f becomes "87.5".
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%g", (double) value);
    return buffer;
}
} // namespace

//==============================================================================
// Store: search and paging.

namespace
{
// The id and the name travel in the same "artist" field. The id wins when both are set, and -1
// means there is none.
juce::URL withArtist (juce::URL url, const SearchQuery& query)
{
    if (query.artistId != -1)
        return url.withParameter ("artist", juce::String (query.artistId));
    if (query.artistName.isNotEmpty())
        return url.withParameter ("artist", query.artistName);
    return url;
}

// Empty values are left out rather than sent as empty fields. withParameter returns a new URL and
// leaves the old one alone, hence the assignments.
juce::URL withTypeGenreAndEmail (juce::URL url, const SearchQuery& query, const char* emailField)
{
    if (query.type.isNotEmpty())
        url = url.withParameter ("type", query.type);
    if (query.genre.isNotEmpty())
        url = url.withParameter ("genre", query.genre);
    if (userEmailSet())
        url = url.withParameter (emailField, userEmail());
    return url;
}

// So that the next page asks for the ordinary search of that kind with the pack set.
void pointQueryAtPack (SearchQuery& query, int packId, int kind)
{
    query.packId = packId;
    // Page 0 of 1 lets requestNextPage through once: 0 >= 1 is false, so it searches page 1. After
    // that 1 >= 1 stops it, unless pageCount has grown meanwhile. The query's text, artist and
    // other filters stay as they were.
    query.page = 0;
    query.pageCount = 1;
    query.kind = kind;
}

juce::String applicationName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    // Inside a plug-in there is no application object.
    return "Kova";
}
} // namespace

// With clearFirst, cached answers and requests still in the queue are dropped before the new
// search. Paging passes false, so that asking for a further page does not cancel what is pending.
void API_Adaptor::search (const SearchQuery& query, bool clearFirst)
{
    if (clearFirst)
        clearRequests();
    // Kept even for a kind that matches no case below and so sends nothing.
    currentQuery = query;

    switch (query.kind)
    {
        // The combined kinds queue two separate requests, items first and packs second, each with
        // its own endpoint and so its own cache entry.
        case SearchQuery::clipsAndClipPacks:     searchClips (query); searchClipPacks (query); break;
        case SearchQuery::clipPacks:             searchClipPacks (query); break;
        case SearchQuery::presetsAndPresetPacks: searchPresets (query); searchPresetPacks (query); break;
        case SearchQuery::presetPacks:           searchPresetPacks (query); break;
        default: break;
    }
}

void API_Adaptor::requestNextPage()
{
    // On page 1 of 3 this asks for page 2, then page 3; after that 3 >= 3 ends the paging without
    // a request.
    if (currentQuery.page >= currentQuery.pageCount)
        return;
    ++currentQuery.page;
    // A copy, because search() takes its query by reference and assigns it to currentQuery;
    // passing the member itself would make it both source and destination.
    const auto next = currentQuery;
    search (next, false);
}

void API_Adaptor::searchClips (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("audioclip/search_audio/").withParameter ("search", query.text);
    // The pack id takes precedence, and the name is used only when the id is -1.
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));
    else if (query.packName.isNotEmpty())
        url = url.withParameter ("pack_name", query.packName);
    // Without a known page count the field is left out and the choice of page is the service's.
    if (query.pageCount > 0)
        url = url.withParameter ("page", juce::String (query.page));
    // The tempo limits count only from these thresholds up: a low limit of 79.5 is left out, while
    // 80 is sent as "80". The pack search below has a different rule.
    if (query.bpmLow >= 80.0f)
        url = url.withParameter ("bpm_low", tempoText (query.bpmLow));
    if (query.bpmHigh >= 85.0f)
        url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));
    enqueue (withTypeGenreAndEmail (withArtist (url, query), query, "email"));
}

void API_Adaptor::searchClipPacks (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("clip/search_packs/").withParameter ("search", query.text)
                                              .withParameter ("searchPlatform", query.productName);
    if (query.pageCount > 0)
        url = url.withParameter ("page", juce::String (query.page));
    // Here zero alone means no limit, so a low tempo of 60, which searchClips would leave out, is
    // sent.
    if (query.bpmLow != 0.0f)
        url = url.withParameter ("bpm_low", tempoText (query.bpmLow));
    if (query.bpmHigh != 0.0f)
        url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));
    enqueue (withTypeGenreAndEmail (withArtist (url, query), query, "email"));
}

// Unlike the clip searches, this sends the email field even when it is empty, and the page
// whatever pageCount says.
void API_Adaptor::searchPresets (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("presets/get_presets/").withParameter ("product_name", query.productName)
                                                .withParameter ("user_email", userEmail())
                                                .withParameter ("page", juce::String (query.page));
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));
    if (query.text.isNotEmpty())
        url = url.withParameter ("search", query.text);
    if (query.ownedOnly)
        url = url.withParameter ("owned_only", "1");
    enqueue (url);
}

void API_Adaptor::searchPresetPacks (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("presets/search_packs/").withParameter ("search", query.text)
                                                 .withParameter ("product_name", query.productName)
                                                 .withParameter ("page", juce::String (query.page));
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());
    enqueue (url);
}

// The page asked for goes into this request only; currentQuery is set to page 0, not to this page.
void API_Adaptor::requestPackClips (int packId, int page)
{
    pointQueryAtPack (currentQuery, packId, SearchQuery::clipsAndClipPacks);

    auto url = endpoint ("audioclip/search_audio/").withParameter ("pack", juce::String (packId))
                                                   .withParameter ("search", {})
                                                   .withParameter ("searchPlatform", applicationName())
                                                   .withParameter ("page", juce::String (page));
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());
    enqueue (url);
}

// Asks for the first page of the pack's presets. Further pages go through requestNextPage, which
// uses the preset search because the kind is set here.
void API_Adaptor::requestPackPresets (int packId)
{
    pointQueryAtPack (currentQuery, packId, SearchQuery::presetsAndPresetPacks);

    auto url = endpoint ("presets/get_presets/").withParameter ("pack_id", juce::String (packId))
                                                .withParameter ("search", {})
                                                .withParameter ("page", "1");
    if (userEmailSet())
        url = url.withParameter ("user_email", userEmail());
    enqueue (url);
}

//==============================================================================
// Store: single items.

void API_Adaptor::queueOrPost (const juce::URL& url, bool wait, int timeoutMs)
{
    // Nothing is returned either way: callers find the answer in the response cache. The waiting
    // branch posts on the calling thread and sends no change message of its own.
    if (wait)
        storeResponse (url, post (url, timeoutMs));
    else
        enqueue (url);
}

// Ids of zero and below are ignored, so callers may pass -1 for no clip.
void API_Adaptor::requestClipInfo (int clipId, bool wait, bool owned)
{
    if (clipId <= 0)
        return;
    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    if (owned)
        url = url.withParameter ("owned", "1");
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());
    queueOrPost (url, wait, 3000);
}

// Returns an invalid tree for an empty name, for a queued request and when the answer was not
// stored, so callers must check isValid() before relying on it.
juce::ValueTree API_Adaptor::requestClipInfoByFilename (const juce::String& fileName, bool wait, const juce::String& pack)
{
    if (fileName.isEmpty())
        return {};

    auto url = endpoint ("clip/get_audio_info/");
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    // This tests that the email property exists, not that it has text, so an empty email is sent
    // here where userEmailSet() would leave it out.
    if (userEmailPresent())
        url = url.withParameter ("email", userEmail());
    // Characters outside this set are removed, not replaced: "Café (1).wav" is asked for as "Caf
    // 1.wav".
    url = url.withParameter ("filename", fileName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- ."));

    if (! wait)
    {
        enqueue (url);
        return {};
    }
    const auto stored = storeAndGet (url, post (url, 3000));
    sendChangeMessage();
    // A ValueTree is a reference to shared data, so the caller gets a deep copy; otherwise its
    // edits would show up in the cached answer.
    return stored ? stored->tree.createCopy() : juce::ValueTree();
}

void API_Adaptor::requestClipPackInfoById (int id)
{
    enqueue (endpoint ("clip/get_pack_info/").withParameter ("id", juce::String (id)));
}

void API_Adaptor::requestClipPackInfoByName (const juce::String& name)
{
    enqueue (endpoint ("clip/get_pack_info/").withParameter ("name", name));
}

void API_Adaptor::requestPresetPackById (int id)
{
    enqueue (endpoint ("presets/get_pack/").withParameter ("id", juce::String (id)));
}

void API_Adaptor::requestPresetPack (const juce::String& productName, const juce::String& packName)
{
    enqueue (endpoint ("presets/get_pack/").withParameter ("product_name", productName)
                                           .withParameter ("pack_name", packName));
}

namespace
{
// Adds the email only when it is a real one: neither empty nor the placeholder text, which would
// otherwise reach the service as if it were an account.
juce::URL withRealUserEmail (juce::URL url)
{
    if (userEmailSet() && userEmail() != placeholderUserEmailText)
        url = url.withParameter ("user_email", userEmail());
    return url;
}
} // namespace

// Without wait the returned Response is empty and the request is queued; with wait it holds this
// request's own answer.
API_Adaptor::Response API_Adaptor::getPresetById (int presetId, bool wait)
{
    return fetch (withRealUserEmail (endpoint ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId))), wait);
}

API_Adaptor::Response API_Adaptor::getPresetByName (const juce::String& productName, const juce::String& presetName, bool wait)
{
    return fetch (withRealUserEmail (endpoint ("presets/get_preset/").withParameter ("preset_name", presetName)
                                                                     .withParameter ("product_name", productName)),
                  wait);
}

//==============================================================================
// Store: downloads.

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName)
{
    const auto name = formatPresetName (presetName);
    // The prefix is dropped for both the request and the folder: "QL Bass" is asked for, and
    // stored, as "Bass".
    const auto product = productName.startsWith ("QL ") ? productName.substring (3) : productName;

    const auto url = endpoint ("presets/download_preset/").withParameter ("preset_name", name)
                                                          .withParameter ("product_name", product);
    // Gives product/pack/name.fx under the presets folder. Each part is made legal by itself,
    // since separators must come only from getChildFile; downloadToFile checks the finished path
    // again before it makes folders or queues anything.
    const auto target = userPresetsFolder().getChildFile (toLegalFileName (product))
                                           .getChildFile (toLegalFileName (packName))
                                           .getChildFile (toLegalFileName (name + ".fx"));
    downloadToFile (url, target);
}

namespace
{
// Presence decides, not content: a download_link that is there but empty is returned as it is,
// without trying preview_link, and the callers then download nothing.
juce::String linkOf (const juce::ValueTree& answer)
{
    if (answer.hasProperty ("download_link"))
        return answer["download_link"].toString();
    if (answer.hasProperty ("preview_link"))
        return answer["preview_link"].toString();
    return {};
}
} // namespace

// Works in two steps: it posts for the clip's info and waits for the answer, then hands the link
// found there to downloadUrl, which queues the transfer. Without a link it ends silently.
void API_Adaptor::downloadClip (int clipId, const juce::String& pack, bool owned)
{
    if (clipId == -1)
        return;

    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    if (userEmailPresent())
        url = url.withParameter ("email", userEmail());
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    if (owned)
        url = url.withParameter ("owned", "1");

    if (const auto link = linkOf (postForTree (url, 10000, "resp")); link.isNotEmpty())
        downloadUrl (juce::URL (link));
}

// The same two steps as downloadClip, but the clip is named by its file and the wait may be
// longer. The file's local name comes from the link, not from the name passed in.
void API_Adaptor::downloadClipByFile (const juce::String& file, const juce::String& pack)
{
    if (file.isEmpty())
        return;

    auto url = endpoint ("clip/get_audio_info/");
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    url = url.withParameter ("file", file);
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());

    if (const auto link = linkOf (postForTree (url, 20000, "resp")); link.isNotEmpty())
    {
        const juce::URL linkUrl (link);
        downloadToFile (linkUrl, localPathForUrl (linkUrl, false));
    }
}

//==============================================================================
// Store: uploads.

API_Adaptor::Response API_Adaptor::uploadPreset (const juce::ValueTree& presetInfo, const juce::File& presetFile, bool wait)
{
    auto url = endpoint ("presets/upload_preset/");
    // Each property with a name and a value becomes a request field, except "state" and "owned" in
    // any case. Properties added to the tree elsewhere are therefore sent as well.
    for (int i = 0; i < presetInfo.getNumProperties(); ++i)
    {
        const auto name = presetInfo.getPropertyName (i).toString();
        const auto text = presetInfo[presetInfo.getPropertyName (i)].toString();
        if (! name.equalsIgnoreCase ("state") && ! name.equalsIgnoreCase ("owned") && name.isNotEmpty() && text.isNotEmpty())
            url = url.withParameter (name, text);
    }

    // The asset sits in a child tree, which the loop over properties does not reach, so its id is
    // added separately. An id of -1 counts as none.
    if (const auto asset = presetInfo.getChildWithName ("asset"); asset.isValid())
        if (const int assetId = OutsideInt::within (asset.getProperty ("id", -1), -1); assetId != -1)
            url = url.withParameter ("asset_id", juce::String (assetId));

    url = url.withParameter ("user_email", userEmail());
    return fetch (url, wait, { { "preset_file", presetFile, "txt" } });
}

juce::ValueTree API_Adaptor::uploadClip (const juce::File& audioFile, const juce::String& pack, bool wait)
{
    // Exactly 200000000 bytes still passes. The size is checked first because the file is to be
    // sent whole, and the id because the request names its owner.
    if (! audioFile.existsAsFile() || audioFile.getSize() > 200000000 || userId() == -1)
        return {};

    auto url = endpoint ("clip/upload_audio/").withParameter ("user_id", juce::String (userId()))
                                              .withParameter ("title", formatPresetName (audioFile.getFileNameWithoutExtension()));
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    const HttpPost::Attachments files { { "audio_file", audioFile, "audio/wav" } };

    // The queued upload has no answer yet, so the caller gets an invalid tree, the same result as
    // for a refused file.
    if (! wait)
    {
        enqueue (url, ApiRequest::upload, {}, files);
        return {};
    }
    const auto stored = storeAndGet (url, post (url, 40000, files));
    return stored ? stored->tree.createCopy() : juce::ValueTree();
}

// A missing image or one above 20000000 bytes is ignored silently. With wait the post runs on the
// calling thread, but its answer is dropped: it is neither cached nor returned.
void API_Adaptor::setClipThumbnail (int clipId, const juce::File& image, bool wait)
{
    if (! image.existsAsFile() || image.getSize() > 20000000)
        return;

    const auto url = endpoint ("clip/set_audio_thumbnail/").withParameter ("id", juce::String (clipId));
    const HttpPost::Attachments files { { "thumb_file", image, "image/png" } };
    if (wait)
        post (url, 20000, files);
    else
        enqueue (url, ApiRequest::upload, {}, files);
}

//==============================================================================
// Store: purchases.

namespace
{
// Shows the message itself, so callers only have to return when this gives false.
bool isLoggedInOrSaySo()
{
    if (userId() != -1)
        return true;
    API_Adaptor::showMessage ("Not Logged In!");
    return false;
}
} // namespace

// Posts on the calling thread and shows the outcome to the user. The answer decides: a balance
// means success, otherwise an error_message gives the reason, and an answer with neither, such as
// empty text after a failed post, counts as failure.
bool API_Adaptor::purchase (const juce::String& path, const juce::String& idField, int id, bool alreadyOwnedCounts)
{
    if (! isLoggedInOrSaySo())
        return false;

    const auto url = endpoint (path).withParameter ("user_id", juce::String (userId()))
                                    .withParameter (idField, juce::String (id));
    const auto text = post (url, 20000);
    storeResponse (url, text);

    // Parsed here rather than read back from the cache, because storeResponse keeps nothing once
    // the thread is told to stop, and another answer for the same address could replace this one.
    juce::ValueTree answer ("tree");
    JsonToJuceReader().parseInto (text, answer);

    // A balance outside the accepted form leaves the stored one unchanged, yet the purchase still
    // counts as complete.
    if (answer.hasProperty ("balance"))
    {
        // An answer's balance is kept only in its form: a finite number in range.
        if (AccountFields::isAcceptable ("balance", answer["balance"]))
            apiUserData.setProperty ("balance", (float) (double) answer["balance"], nullptr);
        showMessage ("Purchase Complete!");
        sendChangeMessage();
        return true;
    }
    if (answer.hasProperty ("error_message"))
    {
        const auto error = answer["error_message"].toString();
        // For a preset, "Already Owned" is the result the caller wanted, so it returns true
        // without a message. A pack passes false and shows the text as an error. The comparison is
        // exact, including case.
        if (alreadyOwnedCounts && error == "Already Owned")
            return true;
        showMessage (error);
        return false;
    }
    showMessage ("Purchase Failed!");
    return false;
}

bool API_Adaptor::purchasePreset (int presetId)
{
    return purchase ("presets/purchase/", "preset_id", presetId, true);
}

bool API_Adaptor::purchasePack (int packId)
{
    return purchase ("presets/purchase_pack/", "pack_id", packId, false);
}

// Only queued, so unlike the other purchases it reports no outcome and leaves the stored balance
// alone.
void API_Adaptor::purchaseClip (int clipId)
{
    if (clipId == -1 || ! isLoggedInOrSaySo())
        return;
    enqueue (endpoint ("clip/purchase/").withParameter ("user_id", juce::String (userId()))
                                        .withParameter ("clip_id", juce::String (clipId)));
}
