/*
 * Checks the bytes HttpPost builds for a request and the way its transfers end. The body tests
 * call the static buildBody and need no server. The transfer tests register a route on the
 * fixture's service, make an HttpPost for that address, and run perform with limits that cap size
 * and time. They then judge the answer block together with getError and, once, getStatus. The last
 * tests call cancel, first before perform and then from another thread while perform may be
 * running.
 */
#include "services/OnlineTestSupport.h"

#include "services/HttpPost.h"

#include <thread>

using kova::test::OnlineTest;
using kova::test::StandInService;

//==============================================================================
// The bytes a post sends.

TEST (HttpPostBody, FieldsAreUrlEncodedInTheirOrder)
{
    struct Case
    {
        juce::URL url;
        const char* body;
    };
    // Fields keep the order in which they were added, so b stays ahead of a. An empty value drops
    // the equals sign, a space becomes %20 rather than a plus, and é is encoded as its two UTF-8
    // bytes. In the last case, parameters written into the address itself end up in the body too.
    const Case cases[] = {
        { juce::URL ("http://127.0.0.1/a/"), "" },
        { juce::URL ("http://127.0.0.1/a/").withParameter ("b", "2").withParameter ("a", "1"), "b=2&a=1" },
        { juce::URL ("http://127.0.0.1/a/").withParameter ("search", "").withParameter ("page", "1"), "search&page=1" },
        { juce::URL ("http://127.0.0.1/a/").withParameter ("q", juce::String::fromUTF8 ("a b&c=d/\xc3\xa9")), "q=a%20b%26c%3Dd%2F%C3%A9" },
        { juce::URL ("http://127.0.0.1/a/?x=1&y=two"), "x=1&y=two" },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock body;
        EXPECT_EQ (HttpPost::buildBody (c.url, {}, body), "Content-Type: application/x-www-form-urlencoded");
        EXPECT_EQ (body.toString(), juce::String::fromUTF8 (c.body)) << c.url.toString (true);
    }
}

TEST (HttpPostBody, FilesFollowTheFieldsInAMultipartBodyByteForByte)
{
    const juce::TemporaryFile temp (".bin");
    // These bytes break anything that treats the file as text: a NUL ends a C string, line ends
    // may be converted, and 0xff is not valid UTF-8. CR, LF and a dash are also how a multipart
    // delimiter begins.
    const char bytes[] = { 0, '\r', '\n', '-', (char) 0xff };
    juce::MemoryBlock binary;
    // Cycles through the five bytes. 512 is 102 rounds plus two, so the file ends in a NUL and a
    // CR, directly before the CR LF that closes the part.
    for (int i = 0; i < 512; ++i)
        binary.append (bytes + i % 5, 1);
    ASSERT_TRUE (temp.getFile().replaceWithData (binary.getData(), binary.getSize()));
    // This file is never created. Its part must still appear in the body, with a file name and no
    // content.
    const auto missing = temp.getFile().getSiblingFile ("no such file");

    const auto url = juce::URL ("http://127.0.0.1/up/").withParameter ("id", "5").withParameter ("note", "a&b");
    juce::MemoryBlock body;
    const auto contentType = HttpPost::buildBody (url, { { "thumb", temp.getFile(), "image/png" }, HttpPost::Attachment { "gone", missing, {} } }, body);

    ASSERT_TRUE (contentType.startsWith ("Content-Type: multipart/form-data; boundary="));
    // The boundary differs from body to body, so the expected bytes are built around the one
    // announced in the header.
    const auto boundary = contentType.fromFirstOccurrenceOf ("boundary=", false, false);
    EXPECT_GE (boundary.length(), 1);

    // Multipart values are sent raw, so the note stays a&b here, though a url-encoded body would
    // escape the ampersand. The attachment with an empty MIME type gets no Content-Type line. The
    // two dashes after the last boundary close the whole body.
    juce::MemoryOutputStream expected;
    expected << "--" << boundary
             << "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n5\r\n--" << boundary
             << "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\na&b\r\n--" << boundary
             << "\r\nContent-Disposition: form-data; name=\"thumb\"; filename=\"" << temp.getFile().getFileName() << "\"\r\n"
             << "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    expected.write (binary.getData(), binary.getSize());
    expected << "\r\n--" << boundary
             << "\r\nContent-Disposition: form-data; name=\"gone\"; filename=\"no such file\"\r\n"
             << "Content-Transfer-Encoding: binary\r\n\r\n\r\n--" << boundary << "--\r\n";
    EXPECT_TRUE (body == expected.getMemoryBlock());

    // Every body has a boundary of its own.
    juce::MemoryBlock other;
    EXPECT_NE (HttpPost::buildBody (url, { { "thumb", temp.getFile(), "image/png" } }, other), contentType);
}

//==============================================================================
// Transfers against the stand-in service.

namespace
{
// Supplies the limits and routes the tests below share. A test starts from a plain route and
// changes just the fields that make it misbehave.
class HttpPostTransfer : public OnlineTest
{
protected:
    // The defaults, 1 MiB and five seconds, are meant not to interfere; a test that is about a
    // limit passes its own.
    static HttpPost::Limits limits (juce::int64 maxBytes = 1024 * 1024, int totalMs = 5000)
    {
        HttpPost::Limits l;
        l.connectTimeoutMs = 2000;
        l.totalMs = totalMs;
        l.maxBytes = maxBytes;
        return l;
    }

    static StandInService::Route route (const juce::String& path, const juce::String& body)
    {
        StandInService::Route r;
        r.path = path;
        r.body = body;
        return r;
    }
};
} // namespace

TEST_F (HttpPostTransfer, AnAnswerAtItsCapIsWholeAndOneByteMoreIsNone)
{
    // 16 characters repeated 4096 times make 65536 bytes. The text is plain ASCII, so its length
    // in characters can serve as the byte cap below.
    const auto text = juce::String::repeatedString ("0123456789abcdef", 4096); // 64 KiB
    service->setRoute (route ("cap/", text));
    const juce::URL address (url ("cap/"));

    HttpPost atCap (address, {});
    juce::MemoryBlock answer;
    EXPECT_TRUE (atCap.perform (limits (text.length()), answer)) << atCap.getError();
    EXPECT_EQ (answer.toString(), text);
    EXPECT_EQ (atCap.getStatus(), 200);

    HttpPost past (address, {});
    // The cap is now 65535 for an answer of 65536 bytes. The block still holds the previous
    // answer, so its zero size below shows that a failure also clears old content.
    EXPECT_FALSE (past.perform (limits (text.length() - 1), answer));
    EXPECT_EQ (past.getError(), "answer larger than 65535 bytes");
    EXPECT_EQ (answer.getSize(), 0u);

    // Without an announced length the cut comes while reading.
    auto flood = route ("flood/", {});
    flood.floodBytes = 8 * 1024 * 1024;
    service->setRoute (flood);
    HttpPost flooded (juce::URL (url ("flood/")), {});
    EXPECT_FALSE (flooded.perform (limits (100000), answer));
    EXPECT_EQ (flooded.getError(), "answer larger than 100000 bytes");
}

TEST_F (HttpPostTransfer, HostileAnswersFailWithTheirReason)
{
    auto failing = route ("fail/", R"({"error": 1})");
    failing.status = 500;
    // The first nine bytes are a complete JSON object and the rest is padding. What arrives before
    // the cut would therefore parse, so the failure has to come from the missing length and not
    // from the content.
    auto truncated = route ("cut/", juce::String (R"({"id": 7})").paddedRight (' ', 1000));
    truncated.truncateAt = 9;
    auto moved = route ("moved/", {});
    // The post must fail with the redirect's own status instead of going on to the target.
    moved.location = url ("target/");
    moved.status = 302;
    auto silent = route ("silent/", {});
    silent.silent = true;
    // Far longer than the 400 ms the post is given, so the time limit has to end it.
    silent.delaySeconds = 20.0;

    struct Case
    {
        StandInService::Route route;
        const char* error;
    };
    const Case cases[] = {
        { failing, "status 500" },
        { truncated, "" }, // curl's own words for a short body
        { moved, "status 302" },
        { silent, "no whole answer within 400 ms" },
    };
    for (const auto& c : cases)
    {
        service->reset();
        service->setRoute (c.route);
        HttpPost post (juce::URL (url (c.route.path)).withParameter ("password", "secret"), {});
        juce::MemoryBlock answer;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (post.perform (limits (1024 * 1024, 400), answer)) << c.route.path;
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_FALSE (post.getError().isEmpty()) << c.route.path;
        // An empty expectation stands for a reason worded by curl; for that case it is enough that
        // some reason is given.
        if (*c.error != 0)
        {
            EXPECT_EQ (post.getError(), c.error) << c.route.path;
        }
        // Leaves generous room above the 400 ms limit for a busy machine, yet stays far below the
        // silent route's 20 seconds.
        EXPECT_LT (elapsed, 3000.0) << c.route.path;
    }
    EXPECT_TRUE (service->receivedAt ("target/").empty());
}

TEST_F (HttpPostTransfer, ACancelledPostSendsNothing)
{
    HttpPost post (juce::URL (url ("never/")), {});
    // The cancel comes before perform and must be remembered by it, so no request reaches the
    // service.
    post.cancel();
    juce::MemoryBlock answer;
    EXPECT_FALSE (post.perform (limits(), answer));
    EXPECT_EQ (post.getError(), "cancelled");
    EXPECT_TRUE (service->receivedAt ("never/").empty());
}

// The canceller never touches the transfer's handles, so cancels at any
// moment (before the connection, inside it, as it finishes) are safe; each
// ends the post within a second and is never taken for an answer.
TEST_F (HttpPostTransfer, CancelsFromAnotherThreadAtAnyMomentEndThePostPromptly)
{
    // The padding and the trickle are there to keep this answer arriving after the longest sleep
    // below, so that the cancel wins on this path.
    auto slow = route ("slow/", R"({"id": 7, "padding": ")" + juce::String::repeatedString ("x", 2000) + "\"}");
    slow.trickleSeconds = 0.004;
    service->setRoute (slow);
    service->setRoute (route ("quick/", R"({"id": 8})"));

    // The fixed seed repeats the same delays in each run. Even rounds use the slow route and odd
    // rounds the quick one, twelve of each.
    juce::Random random (47);
    for (int i = 0; i < 24; ++i)
    {
        const auto path = juce::String (i % 2 == 0 ? "slow/" : "quick/");
        HttpPost post (juce::URL (url (path)), {});
        juce::MemoryBlock answer;
        bool ok = true;
        std::atomic<double> endedAt { 0.0 };
        std::thread poster ([&]
        {
            ok = post.perform (limits(), answer);
            endedAt = juce::Time::getMillisecondCounterHiRes();
        });
        // Sleeps 0 to 39 ms, so a cancel can fall before perform has begun, during the transfer or
        // after its end.
        juce::Thread::sleep (random.nextInt (40));
        const auto cancelledAt = juce::Time::getMillisecondCounterHiRes();
        post.cancel();
        // The plain variables ok and answer are written by the other thread, so they may be read
        // only after this join.
        poster.join();

        if (ok)
        {
            // Only the quick answer can beat the cancel, and then it is whole.
            EXPECT_EQ (path, "quick/");
            EXPECT_EQ (answer.toString(), R"({"id": 8})");
        }
        else
        {
            EXPECT_EQ (post.getError(), "cancelled") << path;
            EXPECT_LT (endedAt.load() - cancelledAt, 1000.0) << path;
        }
    }
}
