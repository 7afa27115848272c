#include "services/OnlineTestSupport.h"

#include "services/JsonToJuceReader.h"
#include "services/PresetSearchEngine.h"

using kova::test::OnlineTest;
using kova::test::pollUntil;

namespace
{
// A child without a name is not skipped but adds an empty string. An expected { "" } therefore
// means one nameless row, while {} means no rows at all.
template <typename List>
juce::StringArray namesIn (const List& list)
{
    juce::StringArray names;
    // An invalid ValueTree has no children to walk, so a missing list ends up as an empty array.
    for (const auto& child : list)
        names.add (child["name"].toString());
    return names;
}

// Looking something up in an invalid ValueTree gives another invalid one, so a missing "packs"
// node or an unknown name needs no check here. The caller then sees a pack without children.
juce::ValueTree packNamed (const juce::ValueTree& results, const juce::String& name)
{
    return results.getChildWithName ("packs").getChildWithProperty ("name", name);
}

// Takes the client's answers on the message thread, as a search page does.
struct AnswerTaker : juce::ChangeListener
{
    explicit AnswerTaker (PresetSearchEngine& e) : engine (e) {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { engine.takeAnswers(); }
    // Held by reference: the engine has to outlive the taker.
    PresetSearchEngine& engine;
};

// Fixture with local search switched off, so that the rows a test finds come from the answers it
// supplied.
class OnlineResults : public OnlineTest
{
protected:
    void SetUp() override
    {
        // Comes first because it sets the service address and empties the account data before a
        // client exists.
        OnlineTest::SetUp();
        client = std::make_unique<API_Adaptor>();
        engine = std::make_unique<PresetSearchEngine> ("Kova", nullptr, client.get(), PresetSearchEngine::Catalogue {});
        engine->prepareQuery();
        const juce::ScopedLock sl (SearchResults::getLock());
        engine->query().searchLocal = false;
    }

    void TearDown() override
    {
        // The engine goes first, as it was given the client's raw pointer. Both are gone before
        // the base class clears the service address and restores the account data.
        engine.reset();
        client.reset();
        OnlineTest::TearDown();
    }

    // An answer as the client caches it.
    static API_Adaptor::Response answer (const juce::String& path, const juce::String& json,
                                         std::initializer_list<std::pair<const char*, const char*>> fields = {})
    {
        API_Adaptor::Response r;
        r.url = API_Adaptor::endpoint (path);
        // The fields become URL parameters, which is how an answer carries the query it belongs
        // to: { "search", "gla" } marks it as the answer to "gla". withParameter returns a new
        // URL, hence the assignment back.
        for (const auto& [key, value] : fields)
            r.url = r.url.withParameter (key, value);
        JsonToJuceReader reader;
        // The outcome of parsing is not looked at, so a text that is no JSON still makes an
        // answer, with whatever tree the reader left.
        reader.parseInto (json, r.tree);
        return r;
    }

    juce::ValueTree results() const { return engine->getResultsTree(); }

    std::unique_ptr<API_Adaptor> client;
    std::unique_ptr<PresetSearchEngine> engine;
};
} // namespace

// Each case files one answer into a fresh search and compares the pack names and the rows of All.
// StringArray compares in order, so the sequence counts too.
TEST_F (OnlineResults, AnswersAreFiledOrRefusedAsTheyDeserve)
{
    const auto huge = [] (int count)
    {
        // Joined once: appending to one growing text copies it each time.
        juce::StringArray records;
        // Each record has its own id, 0 to count - 1, and all share one pack, so the rows of "Big"
        // tell how many were filed.
        for (int i = 0; i < count; ++i)
            records.add ("{\"id\": " + juce::String (i) + ", \"name\": \"P" + juce::String (i) + "\", \"pack\": \"Big\"}");
        return "{\"presets\": [" + records.joinIntoString (",") + "]}";
    };
    const auto longName = juce::String::repeatedString ("n", 10 * 1024 * 1024);

    struct Case
    {
        const char* what;
        juce::String path, json;
        // Expected pack names, and expected names of the rows in All.
        juce::StringArray packs, all;
    };
    // An empty pack name puts a record under "User", as with Rumble. A packs answer makes no All,
    // and its record with neither name nor pack_name is left out. The three clips, two of them
    // sharing id 5, leave one row in All, which reads as "" because clips bring a title and no
    // name. Of the six records of wrong types one nameless row remains. Where "presets" is no
    // list, not even All appears.
    const Case cases[] {
        { "good presets", "presets/get_presets/",
          R"({"presets": [{"id": 1, "name": "Glass", "pack": "Air"}, {"id": 2, "name": "Rumble", "pack": ""}],
              "pagination": {"page": 1, "pages": 1}})",
          { "All", "Air", "User" }, { "Glass", "Rumble" } },
        { "good packs, named by pack_name", "presets/search_packs/",
          R"({"packs": [{"name": "Air", "id": 3}, {"pack_name": "Night"}, {"id": 9}]})", { "Air", "Night" }, {} },
        { "clips make All without id", "audioclip/search_audio/",
          R"({"clips": [{"id": 5, "title": "Kick", "pack": "Drums"}, {"id": 5, "title": "Kick"}, {"title": "No id"}]})",
          { "All", "Drums", "User" }, { "" } },
        { "presets is a text", "presets/get_presets/", R"({"presets": "everything"})", {}, {} },
        { "presets is a number", "presets/get_presets/", R"({"presets": 12})", {}, {} },
        { "records of wrong types", "presets/get_presets/",
          R"({"presets": [1, "two", null, true, [3], {"name": {"deep": 1}, "pack": [1, 2]}]})", { "All", "User" }, { "" } },
        { "empty object", "presets/get_presets/", "{}", {}, {} },
        { "not JSON", "presets/get_presets/", "<html>502 Bad Gateway</html>", {}, {} },
        { "a 10 MB name", "presets/get_presets/", "{\"presets\": [{\"id\": 1, \"name\": \"" + longName + "\"}]}",
          { "All", "User" }, { longName } },
    };

    for (const auto& c : cases)
    {
        // Clears what the previous case filed; the cases that expect no packs follow ones that
        // made some.
        engine->newSearch();
        engine->handleAnswer (answer (c.path, c.json, { { "product_name", "Kova" }, { "search", "" } }));
        EXPECT_EQ (namesIn (results().getChildWithName ("packs")), c.packs) << c.what;
        EXPECT_EQ (namesIn (SearchResults::rowsOf (packNamed (results(), "All"))), c.all) << c.what;
    }

    // Thousands of records: the first page's worth is filed, and quickly.
    engine->newSearch();
    // Parsed before the clock starts, so the time limit below covers the filing alone.
    const auto manyRecords = answer ("presets/get_presets/", huge (9000), { { "search", "" } });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    engine->handleAnswer (manyRecords);
    // Compared for equality: filing too few of the 9000 fails just as filing too many does.
    EXPECT_EQ (SearchResults::rowsOf (packNamed (results(), "Big")).getNumChildren(), SearchResults::maxRecordsPerAnswer);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
}

// Feeds odd page numbers to the engine and checks both what the query keeps and how many requests
// go out because of them.
TEST_F (OnlineResults, PaginationOfHostileAnswersNeverRunsAway)
{
    struct Case
    {
        const char* what;
        juce::String pagination;
        int page, pageCount;
        // Requests that reach the service after the same answer was handled twice.
        int nextPagesAsked;
    };
    // Only page 1 of 5 leads to a request by itself; page 3 of 5 waits for the user. A number
    // beyond int becomes 0, as do objects, lists and the text "x", while the text "1" is read as
    // 1. Negative numbers are kept as they are, -4 and -1, but lead to no request.
    const Case cases[] {
        { "page 1 of 5", R"({"page": 1, "pages": 5})", 1, 5, 1 },
        { "page 3 of 5: the user asks for more", R"({"page": 3, "pages": 5})", 3, 5, 0 },
        { "last page", R"({"page": 2, "pages": 2})", 2, 2, 0 },
        { "pages missing", R"({"page": 1})", 1, 0, 0 },
        { "huge numbers", R"({"page": 1e300, "pages": 1e308})", 0, 0, 0 },
        { "beyond int", R"({"page": 1, "pages": 99999999999999})", 1, 0, 0 },
        { "texts", R"({"page": "1", "pages": "x"})", 1, 0, 0 },
        { "negative", R"({"page": -4, "pages": -1})", -4, -1, 0 },
        { "objects", R"({"page": {"a": 1}, "pages": [5]})", 0, 0, 0 },
    };
    {
        // The lock ends with this block and is not held while the searches below run.
        const juce::ScopedLock sl (SearchResults::getLock());
        engine->query().searchOnline = false;
    }
    for (const auto& c : cases)
    {
        engine->newSearch();
        // Waits before clearing the service's record, or a late request of the previous case would
        // be counted in this one.
        waitUntilIdle (*client);
        service->reset();
        const auto pageAnswer = answer ("presets/get_presets/", "{\"presets\": [], \"pagination\": " + c.pagination + "}",
                                        { { "search", "" } });
        // The same answer twice, as a service stuck on one page would send it.
        engine->handleAnswer (pageAnswer);
        // For page 1 of 5 this second call must not ask for page 2 again: one request is expected
        // after both.
        engine->handleAnswer (pageAnswer);
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            EXPECT_EQ (engine->query().page, c.page) << c.what;
            EXPECT_EQ (engine->query().pageCount, c.pageCount) << c.what;
        }
        // A page request may still be queued here; it has to arrive before the requests are
        // counted.
        waitUntilIdle (*client);
        const auto asked = service->receivedAt ("presets/get_presets/");
        ASSERT_EQ ((int) asked.size(), c.nextPagesAsked) << c.what;
        if (! asked.empty())
        {
            // The request names the page after the answered one: "2" for page 1 of 5.
            EXPECT_EQ (asked[0].field ("page"), juce::String (c.page + 1)) << c.what;
        }
    }
}

// Goes through the grounds for leaving, dropping or filing an answer, then through purchases. The
// steps build on each other: the purchase of id 1 needs the Glass row filed before it.
TEST_F (OnlineResults, AnswersOfOtherPagesAndOlderQueriesAreNotTaken)
{
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        engine->query().text = "glass";
        engine->query().searchOnline = false;
    }
    engine->newSearch();
    const juce::String body (R"({"presets": [{"id": 1, "name": "Glass", "pack": "Air"}]})");

    // Another product's answer stays in the cache for its own page.
    const auto other = API_Adaptor::endpoint ("presets/get_presets/").withParameter ("product_name", "Rookhall")
                                                                    .withParameter ("search", "glass");
    client->storeResponse (other, body);
    // False means nothing in the cache was for this engine, which was made for "Kova".
    EXPECT_FALSE (engine->takeAnswers());
    EXPECT_EQ (client->getResponses().size(), 1);

    // An answer to an older text is taken but not filed.
    engine->handleAnswer (answer ("presets/get_presets/", body, { { "product_name", "Kova" }, { "search", "gla" } }));
    // The query's text is "glass", so an answer to "gla" leaves the tree without a single node.
    EXPECT_EQ (results().getNumChildren(), 0);
    // A pack's own rows count whatever the text.
    engine->handleAnswer (answer ("presets/get_presets/", body, { { "pack_id", "3" }, { "search", "" } }));
    // "" is not "glass" either, but the pack_id in the URL lets this answer in.
    EXPECT_EQ (namesIn (SearchResults::rowsOf (packNamed (results(), "All"))), juce::StringArray ({ "Glass" }));

    // A purchase marks the record, in its pack and in All; an id of 0 only leaves the cache.
    client->storeResponse (API_Adaptor::endpoint ("presets/purchase/"), R"({"preset_id": 0})");
    // True although no record was marked: taking the answer out is what counts.
    EXPECT_TRUE (engine->takeAnswers());
    // The id comes as text here and still has to match the record filed with the number 1.
    client->storeResponse (API_Adaptor::endpoint ("presets/purchase/"), R"({"preset_id": "1"})");
    EXPECT_TRUE (engine->takeAnswers());
    // Glass is the only row in both packs, hence index 0. A missing row would read as not owned
    // and fail too.
    EXPECT_TRUE ((bool) SearchResults::rowsOf (packNamed (results(), "Air")).getChild (0)["owned"]);
    EXPECT_TRUE ((bool) SearchResults::rowsOf (packNamed (results(), "All")).getChild (0)["owned"]);
    // Purchases leave the cache; the other product's answer stays.
    const auto left = client->getResponses();
    EXPECT_TRUE (client->findResponseFor (other).url.toString (true) == other.toString (true));
    for (const auto& r : left)
        EXPECT_NE (r.url.toString (false), API_Adaptor::endpoint ("presets/purchase/").toString (false));
}

TEST_F (OnlineResults, PagesFromTheStandInServiceAreFetchedAndFiled)
{
    // A service stuck on "page 1 of 5": page 2 is asked for once, never more.
    service->answer ("presets/get_presets/",
                     R"({"presets": [{"id": 1, "name": "Glass", "pack": "Air"}, {"id": 2, "name": "Sub", "pack": "Bass"}],
                         "pagination": {"page": 1, "pages": 5}})");
    service->answer ("presets/search_packs/", R"({"packs": [{"name": "Air", "id": 3, "image_link": "https://x.invalid/a.png"}],
                                                 "pagination": "broken"})");
    // Registered before the search starts, so that the first answer already finds its listener.
    AnswerTaker taker (*engine);
    client->addChangeListener (&taker);
    engine->newSearch();

    // Waits until both pages were asked for and everything has come to rest, including an empty
    // cache, which shows that the answers were taken. The test is >= 2 rather than == 2, so a
    // surplus request fails the exact count below instead of running into a timeout.
    ASSERT_TRUE (pollUntil ([&]
    {
        return service->receivedAt ("presets/get_presets/").size() >= 2 && client->getNumQueuedRequests() == 0
               && ! client->isThreadRunning() && ! engine->isSearching() && engine->getNumQueuedAnswers() == 0
               && client->getResponses().isEmpty();
    }));
    // Nothing more arrives later.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    // Read anew after the extra 300 ms, so a late third request would show up in the count.
    const auto asked = service->receivedAt ("presets/get_presets/");
    ASSERT_EQ (asked.size(), 2u);
    EXPECT_EQ (asked[0].field ("page"), "1");
    EXPECT_EQ (asked[1].field ("page"), "2");
    EXPECT_EQ (asked[0].field ("product_name"), "Kova");

    EXPECT_EQ (namesIn (results().getChildWithName ("packs")), juce::StringArray ({ "All", "Air", "Bass" }));
    // The service sends the same two records for page 2, yet each is listed once.
    EXPECT_EQ (namesIn (SearchResults::rowsOf (packNamed (results(), "All"))), juce::StringArray ({ "Glass", "Sub" }));
    // The preset records give only the pack's name; the 3 comes from the packs answer. Both meet
    // in one Air, and the broken pagination does not keep the packs from being filed.
    EXPECT_EQ ((int) packNamed (results(), "Air")["id"], 3);
    // The client must not keep a pointer to the taker once this test's locals are gone.
    client->removeChangeListener (&taker);
}
