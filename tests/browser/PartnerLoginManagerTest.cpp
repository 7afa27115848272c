#include <gtest/gtest.h>

#include "browser/LoopbackHttp.h"
#include "browser/PartnerLoginManager.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

using namespace kova::test;

namespace
{
// A plain int is enough here, because JUCE delivers change callbacks on the message thread, which
// is the thread the tests run on.
struct PartnerLoginManagerChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// The manager refers to opened and changes, which are declared after it and so are destroyed
// before it. That is why TearDown detaches the listener and deletes the manager itself instead of
// leaving both to the member destructors.
class PartnerLoginManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager may try portTries ports upwards from the first one, so the tests treat
        // basePort and the numbers after it as one free run. A result of zero or less ends the
        // setup with no manager made.
        basePort = findFreePorts (PartnerLoginManager::portTries + 1);
        ASSERT_GT (basePort, 0);
        manager.reset (new PartnerLoginManager());
        manager->firstPort = basePort;
        // Short limits keep the tests quick: the listener goes 100 ms after its work is done, and
        // a silent connection is given up after 300 ms. Tests that need slower clients raise the
        // timeout before they start the login.
        manager->graceMs = 100;
        manager->requestTimeoutMs = 300;
        // Returning true reports that the browser opened, so the login goes on while the URL is
        // merely kept for the test to read.
        manager->openBrowser = [this] (const juce::URL& url) { opened.add (url); return true; };
        manager->addChangeListener (&changes);
    }

    void TearDown() override
    {
        // The pointer is null when SetUp stopped at the port check, or when a test has already
        // destroyed the manager to see what happens.
        if (manager != nullptr)
            manager->removeChangeListener (&changes);
        manager.reset();
    }

    // Starts a sign-in and acts as the browser coming back with `code`.
    HttpAnswer signInWith (const juce::String& code)
    {
        // EXPECT is used because ASSERT returns without a value and would not compile in a
        // function that returns an answer.
        EXPECT_TRUE (manager->startGoogleLogin());
        // The state is read after the start, since each start replaces it and a redirect with an
        // older one is refused.
        return httpGet (manager->getPort(), "/?state=" + manager->getState() + "&code=" + code + "&scope=email");
    }

    // Members are built in this order and destroyed in reverse, so the test folders exist before
    // the shared data is fetched and outlast it here.
    ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    int basePort = 0;
    std::unique_ptr<PartnerLoginManager> manager;
    juce::Array<juce::URL> opened;
    PartnerLoginManagerChangeCounter changes;
};
} // namespace

TEST_F (PartnerLoginManagerTest, TheBrowserDoubleFollowsTheAuthorisationRequestAndBringsTheCode)
{
    ASSERT_TRUE (manager->startGoogleLogin());
    ASSERT_EQ (opened.size(), 1);
    const auto url = opened[0];
    EXPECT_TRUE (url.toString (false).startsWith ("https://accounts.google.com/o/oauth2/v2/auth"));
    // The whole list is compared, so an extra parameter, a lost one or a changed order fails as
    // well.
    EXPECT_EQ (url.getParameterNames(), juce::StringArray ({ "client_id", "redirect_uri", "response_type", "scope",
                                                             "state", "code_challenge", "code_challenge_method" }));
    EXPECT_EQ (parameterOf (url, "client_id"), PartnerLoginManager::defaultClientId);
    EXPECT_EQ (parameterOf (url, "redirect_uri"), "http://127.0.0.1:" + juce::String (basePort));
    EXPECT_EQ (parameterOf (url, "response_type"), "code");
    EXPECT_EQ (parameterOf (url, "scope"), "email profile");
    EXPECT_EQ (parameterOf (url, "code_challenge_method"), "S256");
    const auto state = parameterOf (url, "state");
    EXPECT_GE (state.length(), 20);
    EXPECT_EQ (state, manager->getState());

    // The identity provider sends the browser back to the redirect address.
    const auto page = httpGet (manager->getPort(), "/?state=" + state + "&code=4%2F0Ab-x%2By&scope=email");
    EXPECT_EQ (page.status, 200);
    EXPECT_TRUE (page.headers.contains ("text/html"));
    EXPECT_TRUE (page.body.contains ("Login Successful!"));
    EXPECT_TRUE (page.body.contains ("/sso-token"));
    // This fragment reads the same in the encoded code 4%2F0Ab-x%2By and in the decoded 4/0Ab-x+y,
    // so an echo in either form would be noticed.
    EXPECT_FALSE (page.body.contains ("0Ab-x")) << "the code is not echoed";

    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count == 1; }));
    // The code comes out percent-decoded: %2F has become a slash and %2B a plus sign.
    EXPECT_EQ (manager->takeCode(), "4/0Ab-x+y");
    EXPECT_EQ (manager->takeCode(), "") << "a code is taken once";
    // The verifier stays in the program; its challenge is what travelled.
    const auto verifier = manager->getCodeVerifier();
    // 32 bytes are 256 bits, which at 6 bits a character take 43 characters of base64url without
    // padding. It is also the shortest verifier PKCE accepts.
    EXPECT_EQ (verifier.length(), 43);
    EXPECT_EQ (Pkce::challengeFor (verifier), parameterOf (url, "code_challenge"));
    // Passing true includes the query parameters in the text; with false, as in the check of the
    // address above, they are left out.
    EXPECT_FALSE (url.toString (true).contains (verifier));
}

TEST_F (PartnerLoginManagerTest, ClientIdAndPagesComeFromTheSettings)
{
    // The settings are written before the start, because the request URL is built during
    // startGoogleLogin.
    auto settings = shared->getSettings (MySharedData::productSettingsName);
    settings.setProperty (PartnerLoginManager::clientIdKey, "123-configured", nullptr);
    settings.setProperty (PartnerLoginManager::authorisationEndpointKey, "https://id.example/auth", nullptr);
    settings.setProperty (PartnerLoginManager::websiteKey, "https://www.example.org", nullptr);
    ASSERT_TRUE (manager->startGoogleLogin());
    ASSERT_EQ (opened.size(), 1);
    EXPECT_TRUE (opened[0].toString (false).startsWith ("https://id.example/auth"));
    EXPECT_EQ (parameterOf (opened[0], "client_id"), "123-configured");
    // Unlike the redirects sent elsewhere, this one has no scope parameter and still gets the
    // page.
    const auto page = httpGet (manager->getPort(), "/?state=" + manager->getState() + "&code=c1");
    EXPECT_TRUE (page.body.contains ("https://www.example.org/auth/plugin-login/"));
    // A new manager is asked, since SetUp has overwritten firstPort on the fixture's own.
    EXPECT_EQ (PartnerLoginManager().firstPort, 8080) << "the registered redirect starts at 8080";
}

TEST_F (PartnerLoginManagerTest, AnswersPendingThenTheTokenOnceThenCloses)
{
    ASSERT_EQ (signInWith ("c1").status, 200);
    // The port is noted while the listener runs, as it is needed again for the connection attempt
    // after the listener has gone.
    const int port = manager->getPort();

    // The code has been received but setToken has not been called. The answer is still a 200, so a
    // polling page can tell waiting from refusal.
    const auto pending = httpGet (port, "/sso-token");
    EXPECT_EQ (pending.status, 200);
    EXPECT_EQ (juce::JSON::parse (pending.body)["pending"], juce::var (true));

    // A token with everything JSON must escape arrives as the same text.
    const juce::String token = "t\"ok\\en</script>\n\x01";
    // The token holds a quote, a backslash, a closing script tag, a newline and a control byte.
    // Comparing the parsed value, not the raw body, shows that the escaping can be undone exactly.
    manager->setToken (token);
    const auto served = httpGet (port, "/sso-token");
    EXPECT_EQ (served.status, 200);
    EXPECT_TRUE (served.headers.contains ("application/json"));
    EXPECT_TRUE (served.headers.contains ("Cache-Control: no-store"));
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (served.body, parsed).wasOk()) << served.body;
    EXPECT_EQ (parsed["token"].toString(), token);

    const auto again = httpGet (port, "/sso-token");
    EXPECT_NE (again.status, 200);
    // The letters "ok" stand in the token and need no escaping, so they would show up in a body
    // that served it again.
    EXPECT_FALSE (again.body.contains ("ok")) << "the token is served once";

    // Serving the token starts the 100 ms grace time; 5000 is just the longest the test will wait
    // for the end.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! manager->isListening(); }, 5000));
    juce::StreamingSocket late;
    EXPECT_FALSE (late.connect ("127.0.0.1", port, 500)) << "the listener is gone after its grace time";
}

TEST_F (PartnerLoginManagerTest, RefusesForeignHostsWrongStatesAndSecondCodes)
{
    ASSERT_TRUE (manager->startGoogleLogin());
    const int port = manager->getPort();
    const auto state = manager->getState();
    const auto self = "127.0.0.1:" + juce::String (port);
    // This request line is right in itself but has no Host header and no closing blank line. Each
    // case adds its own ending, so the host is the one thing that differs.
    const juce::String good = "GET /?state=" + state + "&code=abc HTTP/1.1\r\n";

    struct Case { const char* what; juce::String request; int status; };
    // The cases run one after another against a single listener. None may use up the state or
    // store a code, or the right redirect further down would fail.
    const Case refused[] = {
        { "a rebound host name", good + "Host: attacker.example:" + juce::String (port) + "\r\n\r\n", 403 },
        { "localhost instead of the address", good + "Host: localhost:" + juce::String (port) + "\r\n\r\n", 403 },
        { "no host", good + "\r\n", 403 },
        { "two hosts", good + "Host: " + self + "\r\nHost: evil.example\r\n\r\n", 403 },
        { "a wrong state", "GET /?state=x" + state + "&code=abc HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 403 },
        { "no state", "GET /?code=abc HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 403 },
        { "two codes", "GET /?state=" + state + "&code=a&code=b HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 400 },
        { "a provider error", "GET /?state=" + state + "&error=access_denied HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 400 },
        { "a code with control bytes", "GET /?state=" + state + "&code=a%0Db HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 400 },
        { "a post", "POST /?state=" + state + "&code=abc HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 405 },
        { "the token before any code", "GET /sso-token HTTP/1.1\r\nHost: " + self + "\r\n\r\n", 404 },
        { "garbage", juce::String ("\x16\x03\x01\x02\x7f\x01\r\n\r\n"), 400 },
        // The listener stops reading and closes: the answer may be lost to the reset.
        { "an endless header", "GET / HTTP/1.1\r\nHost: " + self + "\r\nX: " + juce::String::repeatedString ("a", 20000), -1 },
        { "a connection that says nothing", juce::String(), 400 },
    };
    for (const auto& c : refused)
    {
        const auto got = rawRequest (port, c.request);
        // A negative status stands for any result but 200, including a connection that is reset
        // before an answer can be read.
        if (c.status < 0)
            EXPECT_NE (got.status, 200) << c.what;
        else
            EXPECT_EQ (got.status, c.status) << c.what;
    }
    // Change messages are delivered later, so a count of 0 means something only after the loop has
    // had time to run.
    runMessageLoop (50);
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (manager->takeCode(), "");

    // The one right redirect is taken; a second one (a reload) is refused.
    EXPECT_EQ (httpGet (port, "/?state=" + state + "&code=first").status, 200);
    // The state still matches here, so the answer is 409 for a code already received and not the
    // 403 of a wrong state.
    EXPECT_EQ (httpGet (port, "/?state=" + state + "&code=second").status, 409);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }));
    // One message has arrived by now; these 50 ms would let a second one show up before the count
    // is compared with 1.
    runMessageLoop (50);
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (manager->takeCode(), "first");
}

TEST_F (PartnerLoginManagerTest, TakesTheNextPortWhenTheFirstIsBusyAndStopsWhenAllAre)
{
    juce::StreamingSocket busy;
    // Holding basePort forces the manager on to basePort + 1, and the redirect address in the URL
    // has to name that port too.
    ASSERT_TRUE (busy.createListener (basePort, "127.0.0.1"));
    ASSERT_TRUE (manager->startGoogleLogin());
    EXPECT_EQ (manager->getPort(), basePort + 1);
    EXPECT_EQ (parameterOf (opened[0], "redirect_uri"), "http://127.0.0.1:" + juce::String (basePort + 1));
    EXPECT_EQ (httpGet (basePort + 1, "/?state=" + manager->getState() + "&code=z").status, 200);
    // Destroying the manager releases basePort + 1, which the loop below must be able to take.
    manager.reset();

    // Every port taken: nothing is opened that could never complete.
    juce::OwnedArray<juce::StreamingSocket> taken;
    for (int i = 0; i < PartnerLoginManager::portTries; ++i)
    {
        // add returns the socket it now owns, so each listener stays open until the array goes out
        // of scope at the end of the test.
        if (! taken.add (new juce::StreamingSocket())->createListener (basePort + i, "127.0.0.1"))
        {
            // Failing on the first port is expected, because busy still holds it. On any other
            // port the assertion fails, for instance with i = 2.
            ASSERT_EQ (i, 0) << "port " << basePort + i << " went to someone else";
        }
    }
    // The first login left one URL in the list, which would spoil the check that the blocked one
    // opens nothing.
    opened.clear();
    PartnerLoginManager blocked;
    blocked.firstPort = basePort;
    blocked.openBrowser = [this] (const juce::URL& url) { opened.add (url); return true; };
    EXPECT_FALSE (blocked.startGoogleLogin());
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_FALSE (blocked.isListening());
}

TEST_F (PartnerLoginManagerTest, ASecondClickKeepsTheSocketAndStartsAFreshSignIn)
{
    ASSERT_TRUE (manager->startGoogleLogin());
    const int port = manager->getPort();
    const auto firstState = manager->getState();
    // The first sign-in is still waiting when the second starts. The listener keeps its port while
    // the state and the code challenge are made afresh, so a redirect belonging to the first gets
    // 403.
    ASSERT_TRUE (manager->startGoogleLogin());
    EXPECT_EQ (manager->getPort(), port);
    EXPECT_NE (manager->getState(), firstState);
    EXPECT_EQ (opened.size(), 2);
    EXPECT_NE (parameterOf (opened[0], "code_challenge"), parameterOf (opened[1], "code_challenge"));
    EXPECT_EQ (httpGet (port, "/?state=" + firstState + "&code=old").status, 403);
    EXPECT_EQ (httpGet (port, "/?state=" + manager->getState() + "&code=new").status, 200);
}

TEST_F (PartnerLoginManagerTest, DestroyingAWaitingListenerEndsItPromptly)
{
    ASSERT_TRUE (manager->startGoogleLogin());
    const int port = manager->getPort();
    // A client that connects and stays silent must not hold up the end.
    juce::StreamingSocket silent;
    ASSERT_TRUE (silent.connect ("127.0.0.1", port, 1000));
    const auto start = juce::Time::getMillisecondCounter();
    // TearDown skips a manager that is already gone, so the listener has to be detached here
    // first.
    manager->removeChangeListener (&changes);
    manager.reset();
    // Both readings are unsigned 32-bit numbers, so the difference stays right even if the counter
    // wraps between them.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
    juce::StreamingSocket late;
    EXPECT_FALSE (late.connect ("127.0.0.1", port, 500));
}

// Connections that send nothing, or a byte now and then, are read side by
// side with the browser's: none of them delays the sign-in.
TEST_F (PartnerLoginManagerTest, IdleConnectionsDoNotDelayTheBrowser)
{
    // The deadline is longer than the 1000 ms allowed to the browser below. Waiting behind even
    // one idle connection would therefore show in the elapsed time.
    manager->requestTimeoutMs = 3000;
    ASSERT_TRUE (manager->startGoogleLogin());
    const int port = manager->getPort();

    juce::OwnedArray<juce::StreamingSocket> idle;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (idle.add (new juce::StreamingSocket())->connect ("127.0.0.1", port, 1000));
    auto* trickling = idle.add (new juce::StreamingSocket());
    ASSERT_TRUE (trickling->connect ("127.0.0.1", port, 1000));
    // These 25 bytes are one complete request line, 23 characters and the line end, without the
    // blank line that finishes the headers. The request therefore stays incomplete.
    ASSERT_EQ (trickling->write ("GET /sso-token HTTP/1.1\r\n", 25), 25);
    runMessageLoop (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto page = httpGet (port, "/?state=" + manager->getState() + "&code=abc");
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_EQ (page.status, 200);
    EXPECT_LT (elapsed, 1000.0) << "the browser waited behind idle connections";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count >= 1; }));
    EXPECT_EQ (manager->takeCode(), "abc");

    // Each idle one is answered and closed after its own deadline.
    for (auto* socket : idle)
    {
        // The buffer starts as zeros and at most 255 bytes are read, so the text is terminated
        // even after a full read.
        char buffer[256] = {};
        ASSERT_EQ (socket->waitUntilReady (true, 6000), 1);
        const int got = socket->read (buffer, (int) sizeof (buffer) - 1, false);
        EXPECT_TRUE (got > 0 && juce::String (buffer).startsWith ("HTTP/1.1 400")) << buffer;
    }
}

// More idle connections than it reads at once: the rest wait in the
// system's queue, and the browser is served once the first idle ones are
// given up, within one request deadline.
TEST_F (PartnerLoginManagerTest, AFloodOfIdleConnectionsDelaysTheBrowserAtMostOneDeadline)
{
    manager->requestTimeoutMs = 1000;
    ASSERT_TRUE (manager->startGoogleLogin());
    const int port = manager->getPort();

    juce::OwnedArray<juce::StreamingSocket> idle;
    // Eight more clients connect than are read at once, so some are still waiting when the
    // browser's request joins them.
    for (size_t i = 0; i < PartnerLoginManager::maxPendingConnections + 8; ++i)
        ASSERT_TRUE (idle.add (new juce::StreamingSocket())->connect ("127.0.0.1", port, 1000));
    runMessageLoop (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto page = httpGet (port, "/?state=" + manager->getState() + "&code=abc");
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_EQ (page.status, 200);
    // Giving up the idle clients one by one would take at least 8 times 1000 ms. The limit leaves
    // room for one deadline and a slow machine.
    EXPECT_LT (elapsed, 2500.0);
}
