#include <gtest/gtest.h>

#include "services/OnlineTestSupport.h"

using namespace kova::test;

namespace
{
class SessionTokenTest : public OnlineTest
{
protected:
    // The token would otherwise outlast the test and go with the requests of the next one in the
    // same process.
    void TearDown() override
    {
        API_Adaptor::setSessionToken ({});
        OnlineTest::TearDown();
    }
};
} // namespace

// The session goes with every request to the service's own address, queued
// or waited for, and never to an address elsewhere.
TEST_F (SessionTokenTest, GoesToTheServiceOnlyAsABearerHeader)
{
    API_Adaptor::setSessionToken ("abc.DEF-123_~");
    API_Adaptor client;
    client.getUserInfoById (7, true);
    client.getUserInfoById (8, false);
    // The call made with false may return before its request is sent, so the log is read only when
    // the client is idle.
    waitUntilIdle (client);
    const auto sent = service->receivedAt ("registration/get_user_info/");
    ASSERT_EQ (sent.size(), 2u);
    for (const auto& request : sent)
    {
        EXPECT_EQ (request.authorization, "Bearer abc.DEF-123_~");
        EXPECT_FALSE (request.fieldNames().contains ("session_token")) << "never a field, never in an address";
    }

    // The same server under another name is not the service: no session for it.
    const auto elsewhere = service->baseAddress().replace ("127.0.0.1", "localhost") + "other/";
    API_Adaptor::postUrl (juce::URL (elsewhere), 3000, nullptr);
    const auto other = service->receivedAt ("other/");
    ASSERT_EQ (other.size(), 1u);
    EXPECT_EQ (other[0].authorization, "");
}

TEST_F (SessionTokenTest, ATokenThatCouldBreakTheHeaderIsNotTaken)
{
    for (const auto& bad : { juce::String ("a\r\nX-Evil: 1"), juce::String ("with space"), juce::String ("tab\there"),
                             juce::String::fromUTF8 ("caf\xc3\xa9"), juce::String::repeatedString ("a", 5000), juce::String() })
    {
        // A good token goes in first, so the empty result shows that a refused token also drops
        // the one held before it.
        API_Adaptor::setSessionToken ("good");
        API_Adaptor::setSessionToken (bad);
        EXPECT_TRUE (API_Adaptor::getSessionToken().isEmpty()) << bad.substring (0, 20);
    }
    API_Adaptor client;
    client.getUserInfoById (7, true);
    const auto sent = service->receivedAt ("registration/get_user_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].authorization, "");
}
