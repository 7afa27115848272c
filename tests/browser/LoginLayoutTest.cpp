/*
 * Runs the sign-in page against a local service: password login, registration, Google sign-in,
 * refused and broken answers, closing in mid-request, and the page's looks. A test fills the form,
 * calls submit, which returns before the answer is in, and turns the message loop until no request
 * is running. It then compares what the service received with the shared user data, the messages
 * shown and the number of change broadcasts. The fixture signs out before and after each test,
 * since the shared data may outlast one.
 */
#include <gtest/gtest.h>

#include "browser/LoginLayout.h"
#include "browser/LoopbackHttp.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"

using namespace kova::test;

namespace
{
// Change messages are delivered by the message loop, and several sent before a delivery arrive as
// one. The count is therefore of deliveries, and it only moves while the loop runs.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// The page behind the sign-in pages, as the profile page paints it.
struct Backdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (findColour (10000)); }
};

class LoginLayoutTest : public OnlineTest
{
protected:
    // Signing out comes before the page is built, so the page starts with nobody signed in.
    // Messages go into the shown list instead of onto the screen, where the tests can compare them
    // word for word.
    void SetUp() override
    {
        OnlineTest::SetUp();
        ensureStyleSheet();
        shared = getSharedData();
        shared->logout();
        layout = std::make_unique<LoginLayout>();
        layout->showMessage = [this] (const juce::String& text) { shown.add (text); };
        layout->addChangeListener (&changes);
    }

    void TearDown() override
    {
        // The page must go first: it refers to shown and changes, and as members declared after it
        // these would be destroyed before it. A test that has already closed the page makes this a
        // harmless reset of null.
        layout.reset();
        shared->logout();
        shared.reset();
        OnlineTest::TearDown();
    }

    LoginLayout::LoginFormContainer& form() { return layout->getFormPage(); }

    // Sets values through the form, not through the labels, since the password labels hold only
    // stars. An empty string clears a field.
    void fill (const juce::String& email, const juce::String& user, const juce::String& password, const juce::String& confirm)
    {
        form().setValue (form().emailField, email);
        form().setValue (form().userField, user);
        form().setValue (form().passwordField, password);
        form().setValue (form().confirmField, confirm);
    }

    // Calls the click handler directly, so the mode can be checked at once without the message
    // loop. A failed assertion here leaves only this helper; the calling test goes on.
    void chooseMode (bool signUp)
    {
        layout->buttonClicked (signUp ? &form().signUpToggle : &form().loginToggle);
        ASSERT_EQ (form().isSignUpMode(), signUp);
    }

    // Returns at once when no request is running, so callers assert submit first; otherwise a form
    // that sent nothing would look answered.
    bool waitForAnswer (int limitMs = 40000)
    {
        return runMessageLoopUntil ([this] { return ! layout->isRequestRunning(); }, limitMs);
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<LoginLayout> layout;
    juce::StringArray shown;
    ChangeCounter changes;
};
} // namespace

TEST_F (LoginLayoutTest, LogsInWithTheRightPasswordOnlyAndCarriesTheSessionAfterwards)
{
    service->addAccount ("ada@example.com", "ada", "right horse", 7);

    struct Case { const char* what; const char* user; const char* password; bool accepted; };
    const Case cases[] = {
        { "a wrong password", "ada", "wrong horse", false },
        { "an unknown user", "bob", "right horse", false },
        { "the user name", "ada", "right horse", true },
        { "the e-mail address", "ada@example.com", "right horse", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        shared->logout();
        shown.clear();
        changes.count = 0;
        // Clears the requests of the previous case, so that exactly one login is expected below.
        // The account is added again after it.
        service->reset();
        service->addAccount ("ada@example.com", "ada", "right horse", 7);

        fill ({}, c.user, c.password, {});
        ASSERT_TRUE (layout->submit());
        ASSERT_TRUE (waitForAnswer());
        // The request may end before its change message is delivered; these extra turns let the
        // counter see it.
        runMessageLoop (20);

        const auto sent = service->receivedAt ("customer/login/");
        ASSERT_EQ (sent.size(), 1u);
        // The form's single name field is sent as "email" whether it holds a user name or an
        // address.
        EXPECT_EQ (sent[0].field ("email"), c.user);
        EXPECT_EQ (sent[0].field ("password"), c.password);
        EXPECT_EQ (shared->isLoggedIn(), c.accepted);
        EXPECT_EQ (changes.count, c.accepted ? 1 : 0);
        EXPECT_EQ (shown, c.accepted ? juce::StringArray() : juce::StringArray ("Login Failed"));
        if (c.accepted)
        {
            EXPECT_EQ (shared->getUserId(), 7);
            // The credentials stay out of the user data; the session token is read from
            // API_Adaptor below.
            EXPECT_FALSE (shared->userData.hasProperty ("api_key"));
            EXPECT_FALSE (shared->userData.hasProperty ("session_token"));
            EXPECT_TRUE (form().valueOf (form().passwordField).isEmpty()) << "the password is not kept";
        }
    }

    // Every later request carries the session, and the service takes it.
    API_Adaptor client;
    // Relies on the loop's last case having signed in, with no sign-out after it. This call takes
    // its session from API_Adaptor, not from the page.
    const auto info = client.getUserInfoById (7, true);
    const auto sent = service->receivedAt ("registration/get_user_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].authorization, "Bearer " + API_Adaptor::getSessionToken());
    // An accepted request is answered with its own endpoint name, and a refused one lacks that
    // property, which the next checks use.
    EXPECT_EQ (info["endpoint"].toString(), "registration/get_user_info/") << "answered, not refused";

    // Without it (or with a forged one) the service refuses.
    API_Adaptor::setSessionToken ("forged");
    EXPECT_FALSE (client.getUserInfoById (7, true).hasProperty ("endpoint"));
    API_Adaptor::setSessionToken ({});
    EXPECT_FALSE (client.getUserInfoById (7, true).hasProperty ("endpoint"));
    EXPECT_EQ (service->receivedAt ("registration/get_user_info/").back().authorization, "");
}

TEST_F (LoginLayoutTest, AFailedLoginLeavesTheSignedInUserSignedIn)
{
    service->addAccount ("ada@example.com", "ada", "right horse", 7);
    // Signs in user 3 without a request. The id differs from the account's 7, so a login that
    // cleared or replaced the user would show.
    shared->setUserData (juce::ValueTree ("response").setProperty ("id", 3, nullptr).setProperty ("email", "c@example.com", nullptr));
    fill ({}, "ada", "wrong", {});
    ASSERT_TRUE (layout->submit());
    // The account is untouched while the request runs, and after it failed.
    EXPECT_EQ (shared->getUserId(), 3);
    ASSERT_TRUE (waitForAnswer());
    EXPECT_EQ (shared->getUserId(), 3);
    EXPECT_EQ (shared->getUserEmail(), "c@example.com");
    EXPECT_EQ (shown, juce::StringArray ("Login Failed"));
    // The short message fades; the form keeps saying what happened.
    EXPECT_EQ (form().statusLine.getText(), "Login failed: wrong name or password");
    EXPECT_TRUE (form().statusLine.isVisible());
}

// With the service down, a login or a sign-up ends in a line that says the
// server could not be reached, and a later success clears it.
TEST_F (LoginLayoutTest, AnUnreachableServiceIsSaidUnderTheForm)
{
    service->addAccount ("ada@example.com", "ada", "right horse", 7);
    // The account exists and the password is right, so the only reason left for the login to fail
    // is the connection.
    takeServiceDown();
    struct Case { bool signUp; const char* status; };
    for (const auto& c : { Case { false, "Login failed: could not reach the server" },
                           Case { true, "Sign-up failed: could not reach the server" } })
    {
        chooseMode (c.signUp);
        fill ("new@example.com", "ada", "right horse", "right horse");
        ASSERT_TRUE (layout->submit());
        // The progress line is set inside submit; the message loop has not turned yet.
        EXPECT_EQ (form().statusLine.getText(), c.signUp ? "Creating the account..." : "Signing in...");
        ASSERT_TRUE (waitForAnswer());
        EXPECT_EQ (form().statusLine.getText(), c.status);
        EXPECT_FALSE (shared->isLoggedIn());
    }

    // Points the client at the running service again. The account added at the start is still
    // there, so the same login now succeeds.
    ASSERT_TRUE (API_Adaptor::setServiceAddress (service->baseAddress()));
    chooseMode (false);
    fill ({}, "ada", "right horse", {});
    ASSERT_TRUE (layout->submit());
    ASSERT_TRUE (waitForAnswer());
    EXPECT_TRUE (shared->isLoggedIn());
    EXPECT_EQ (form().statusLine.getText(), juce::String());
}

TEST_F (LoginLayoutTest, RegistersOnlyWithAMatchingConfirmation)
{
    service->addAccount ("ada@example.com", "ada", "right horse", 7);
    chooseMode (true);
    EXPECT_EQ (form().submitButton.getButtonText(), "Register");
    EXPECT_TRUE (form().confirmField.isVisible());

    struct Refused { const char* what; const char* email; const char* user; const char* password; const char* confirm; const char* message; };
    // An empty confirmation next to a password counts as a mismatch, not as an empty field. With
    // both passwords empty they do match, and the message about empty fields appears.
    const Refused refused[] = {
        { "a differing confirmation", "bea@example.com", "bea", "pass one", "pass two", "The passwords do not match" },
        { "no confirmation", "bea@example.com", "bea", "pass one", "", "The passwords do not match" },
        { "no e-mail", "", "bea", "pass one", "pass one", "Please fill in every field" },
        { "no password", "bea@example.com", "bea", "", "", "Please fill in every field" },
    };
    for (const auto& c : refused)
    {
        shown.clear();
        fill (c.email, c.user, c.password, c.confirm);
        EXPECT_FALSE (layout->submit()) << c.what;
        EXPECT_EQ (shown, juce::StringArray (c.message)) << c.what;
    }
    // Gives a request sent by mistake time to arrive before the empty list is checked.
    runMessageLoop (100);
    EXPECT_TRUE (service->receivedAt ("customer/register/").empty()) << "nothing is sent";

    // A taken address is refused by the service.
    shown.clear();
    fill ("ada@example.com", "ada2", "pass one", "pass one");
    ASSERT_TRUE (layout->submit());
    ASSERT_TRUE (waitForAnswer());
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_EQ (shown, juce::StringArray ("Login Failed"));

    shown.clear();
    fill ("bea@example.com", "bea", "pass one", "pass one");
    ASSERT_TRUE (layout->submit());
    ASSERT_TRUE (waitForAnswer());
    const auto sent = service->receivedAt ("customer/register/");
    // The first request is the taken address, which passed the form's own checks; the four refused
    // forms added none.
    ASSERT_EQ (sent.size(), 2u);
    // The confirmation is compared in the form and never leaves it.
    EXPECT_EQ (sent[1].fieldNames(), juce::StringArray ({ "email", "password", "user_name" }));
    EXPECT_EQ (sent[1].field ("email"), "bea@example.com");
    EXPECT_EQ (sent[1].field ("user_name"), "bea");
    EXPECT_EQ (sent[1].field ("password"), "pass one");
    EXPECT_TRUE (shared->isLoggedIn());
    EXPECT_EQ (shared->getUserId(), 8);
    EXPECT_EQ (changes.count, 1);
    EXPECT_TRUE (shown.isEmpty());
}

TEST_F (LoginLayoutTest, PasswordsAreMaskedAndNeverSitInTheirFields)
{
    chooseMode (true);
    for (auto* field : { &form().passwordField, &form().confirmField })
    {
        // Typing: the editor masks, and the label keeps only stars.
        field->showEditor();
        auto* editor = field->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getPasswordCharacter(), (juce::juce_wchar) '*');
        // The false argument sets the text without a change notification. hideEditor (false) then
        // keeps the text as if the user had pressed return, while hideEditor (true) at the end of
        // the loop discards it.
        editor->setText ("s3cret pass", false);
        field->hideEditor (false);
        EXPECT_EQ (form().valueOf (*field), "s3cret pass");
        EXPECT_EQ (field->getText(), "***********");

        // Editing again starts from the real value, still masked.
        field->showEditor();
        ASSERT_NE (field->getCurrentTextEditor(), nullptr);
        // If editing started from the label's text, the editor would hold eleven stars, and
        // leaving it would store them as the password.
        EXPECT_EQ (field->getCurrentTextEditor()->getText(), "s3cret pass");
        EXPECT_EQ (field->getCurrentTextEditor()->getPasswordCharacter(), (juce::juce_wchar) '*');
        field->hideEditor (true);
    }

    // What the user typed in the other fields survives a change of mode or size.
    fill ("ada@example.com", "ada", "p", "p");
    chooseMode (false);
    layout->setSize (420, 220);
    chooseMode (true);
    EXPECT_EQ (form().valueOf (form().userField), "ada");
    EXPECT_EQ (form().userField.getText(), "ada");

    // Shown again while nobody is signed in: every field starts empty.
    layout->setVisible (false);
    // Being shown again is what clears the form; hiding alone is not checked. Nobody is signed in
    // because the fixture signed out and this test never submits.
    layout->setVisible (true);
    for (auto* field : { &form().emailField, &form().userField, &form().passwordField, &form().confirmField })
        EXPECT_TRUE (form().valueOf (*field).isEmpty());
}

TEST_F (LoginLayoutTest, HostileAnswersNeitherSignInNorHoldUpTheWindow)
{
    struct Case { const char* what; StandInService::Route route; };
    auto route = [] (const char* body) { StandInService::Route r; r.path = "customer/login/"; r.body = body; return r; };
    // Starts from a valid but empty object and lets each case change only what it is about.
    auto hostile = [&] (std::function<void (StandInService::Route&)> change) { auto r = route ("{}"); change (r); return r; };
    // Several bodies carry an id of 5, so a client that ignored the status, the array or the cut
    // could take them for a user. Cut after 6 bytes, the answer is just {"id": and no longer JSON.
    const Case cases[] = {
        { "garbage", route ("<<<\x01 not json") },
        { "an HTML page", route ("<html><body>Welcome</body></html>") },
        { "an array", route ("[{\"id\": 5}]") },
        { "an id that is text", route ("{\"id\": \"five\", \"session_token\": \"x y\"}") },
        { "an id out of range", route ("{\"id\": 1e300}") },
        { "a server error with a user", hostile ([] (auto& r) { r.status = 500; r.body = "{\"id\": 5}"; }) },
        { "a huge answer", hostile ([] (auto& r) { r.floodBytes = 64 * 1024 * 1024; }) },
        { "a cut answer", hostile ([] (auto& r) { r.body = "{\"id\": 5, \"email\": \"x@example.com\"}"; r.truncateAt = 6; }) },
        { "a redirect elsewhere", hostile ([] (auto& r) { r.status = 302; r.location = "https://elsewhere.example/"; }) },
        { "a slow answer", hostile ([] (auto& r) { r.body = "{\"id\": 5}"; r.trickleSeconds = 2.0; }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service->reset();
        service->setRoute (c.route);
        shown.clear();
        fill ({}, "ada", "pw", {});

        int ticks = 0;
        // The callback refers to a local of this loop, so the wait below has to let it fire before
        // the case ends. It can only fire from the message loop, which makes it the proof that the
        // loop is free.
        juce::Timer::callAfterDelay (1, [&] { ++ticks; });
        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (layout->submit());
        // The slow answer takes 2 seconds, so a submit that waited for it would be far over 200
        // ms. The counter is unsigned, so the difference holds even if it wraps.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 200u) << "the request does not run on the message thread";
        EXPECT_FALSE (form().submitButton.isEnabled()) << "one request at a time";
        // A second submit is turned down without a message: the list checked at the end holds a
        // single "Login Failed".
        EXPECT_FALSE (layout->submit());
        runMessageLoopUntil ([&] { return ticks > 0; }, 1000);
        EXPECT_EQ (ticks, 1) << "the message loop runs while the request waits";

        ASSERT_TRUE (waitForAnswer());
        EXPECT_TRUE (form().submitButton.isEnabled());
        EXPECT_FALSE (shared->isLoggedIn());
        EXPECT_EQ (shown, juce::StringArray ("Login Failed"));
    }
}

TEST_F (LoginLayoutTest, ClosingDuringASlowRequestEndsItPromptly)
{
    StandInService::Route silent;
    silent.path = "customer/login/";
    silent.silent = true;
    silent.delaySeconds = 30.0;
    service->setRoute (silent);
    fill ({}, "ada", "pw", {});
    ASSERT_TRUE (layout->submit());
    // Closing must hit a request in flight. Without this wait the page could go before anything
    // was sent, and the test would prove nothing.
    ASSERT_TRUE (service->waitForRequests ("customer/login/", 1));
    const auto start = juce::Time::getMillisecondCounter();
    layout.reset();
    // The service stays silent for 30 seconds, so finishing within 3 means the request was cut
    // short, not waited out.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
    runMessageLoop (50); // a late answer finds no page
    EXPECT_FALSE (shared->isLoggedIn());
}

TEST_F (LoginLayoutTest, GoogleSignInRunsFromClickToTokenAgainstTheService)
{
    service->addAccount ("ada@example.com", "ada", "right horse", 7);
    const int basePort = findFreePorts (PartnerLoginManager::portTries);
    ASSERT_GT (basePort, 0);
    juce::Array<juce::URL> opened;
    juce::WeakReference<PartnerLoginManager> made;
    // Gives the page a manager with free ports, a short grace time and a browser that only records
    // the address. The weak reference tells later whether the manager still exists. The function
    // captures locals, so the page must not start another sign-in after this test.
    layout->makeSsoManager = [&]
    {
        auto* manager = new PartnerLoginManager();
        manager->firstPort = basePort;
        manager->graceMs = 100;
        manager->openBrowser = [&] (const juce::URL& url) { opened.add (url); return true; };
        made = manager;
        return manager;
    };

    layout->buttonClicked (&layout->getChoicePage().googleButton);
    ASSERT_EQ (opened.size(), 1);
    auto* manager = layout->getSsoManager();
    ASSERT_NE (manager, nullptr);
    const int port = manager->getPort();

    // The identity provider signs the user in and sends the browser back.
    service->addGoogleCode ("code-1", parameterOf (opened[0], "code_challenge"), "ada@example.com");
    const auto page = httpGet (port, "/?state=" + parameterOf (opened[0], "state") + "&code=code-1");
    ASSERT_EQ (page.status, 200);

    // The page polls; it waits until the exchange has finished, then gets the token once.
    juce::String token;
    // Every check makes one HTTP request. An answer without a token parses to an empty string and
    // the polling goes on; it stops at the first token because that is handed out once.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto poll = httpGet (port, "/sso-token");
        token = juce::JSON::parse (poll.body)["token"].toString();
        return token.isNotEmpty();
    }, 20000));
    EXPECT_TRUE (token.startsWith ("sso-"));
    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_EQ (changes.count, 1);
    EXPECT_FALSE (shared->userData.hasProperty ("sso_token"));

    const auto exchange = service->receivedAt ("customer/google_login/");
    ASSERT_EQ (exchange.size(), 1u);
    EXPECT_EQ (exchange[0].field ("code"), "code-1");
    // The address names the port the manager really listens on, which need not be the first one it
    // tried.
    EXPECT_EQ (exchange[0].field ("redirect_uri"), "http://127.0.0.1:" + juce::String (port));
    // 43 characters is the shortest verifier PKCE allows, and what 32 bytes give in base64url
    // without padding.
    EXPECT_EQ (exchange[0].field ("code_verifier").length(), 43);

    // The manager outlives the page, as its owner (shutdown) deletes it.
    layout.reset();
    // A weak reference turns null when its object is deleted, so this shows that closing the page
    // left the manager alive. The test then deletes it in the owner's place.
    ASSERT_TRUE (made != nullptr);
    delete made.get();
}

TEST_F (LoginLayoutTest, SnapshotsOfTheChoiceTheLoginFormAndTheRegisterForm)
{
    Backdrop backdrop;
    backdrop.setSize (400, 200);
    backdrop.addAndMakeVisible (*layout);
    layout->setBounds (backdrop.getLocalBounds());

    const auto choice = snapshot (backdrop, "choice");
    auto& page = layout->getChoicePage();
    // The two marks are drawn on their buttons: the provider's blue, the service's warm yellow.
    auto hasColourIn = [] (const juce::Image& image, juce::Rectangle<int> area, juce::Colour wanted)
    {
        // One pixel within 40 of the wanted colour in every channel is enough, as a mark covers
        // only a small part of its button and its edges are blended.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (std::abs (c.getRed() - wanted.getRed()) < 40 && std::abs (c.getGreen() - wanted.getGreen()) < 40
                    && std::abs (c.getBlue() - wanted.getBlue()) < 40)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE (hasColourIn (choice, page.googleButton.getBounds(), juce::Colour (0xff4285f4)));
    EXPECT_TRUE (hasColourIn (choice, page.accountButton.getBounds(), juce::Colour (0xffffe27a)));
    EXPECT_FALSE (hasColourIn (choice, { 0, 120, 400, 80 }, juce::Colour (0xff4285f4)));

    layout->buttonClicked (&page.accountButton);
    EXPECT_EQ (layout->getCurrentPage(), 1);
    // The form slides in until its x is 0. The wait is not asserted, so the layoutPages call after
    // it settles the pages before the picture is taken.
    runMessageLoopUntil ([&] { return form().getX() == 0; }, 3000);
    layout->layoutPages (false);
    fill ({}, "ada@example.com", "right horse", {});
    const auto login = snapshot (backdrop, "login");
    const auto fieldColour = form().findColour (10034, true);
    // Four pixels in from the corner is inside the field but clear of its stars, so the sample
    // shows the field's own colour.
    const auto inPassword = login.getPixelAt (form().passwordField.getRight() - 4, form().passwordField.getBottom() - 4);
    EXPECT_LT (std::abs (inPassword.getBrightness() - fieldColour.getBrightness()), 0.08f);
    EXPECT_FALSE (form().emailField.isVisible());
    EXPECT_EQ (form().passwordField.getText(), "***********");

    chooseMode (true);
    fill ("bea@example.com", "bea", "pass one", "pass one");
    const auto signUp = snapshot (backdrop, "register");
    EXPECT_TRUE (form().confirmField.isVisible());
    EXPECT_EQ (form().submitButton.getButtonText(), "Register");
    // The register form splits the password row in two (password, confirmation)
    // where the login form has one wide field: the gap between them shows the page.
    const juce::Point<int> gap (form().passwordField.getRight() + 5, form().passwordField.getBounds().getCentreY());
    EXPECT_NE (signUp.getPixelAt (gap.x, gap.y), login.getPixelAt (gap.x, gap.y));
    // The second point, 8 pixels above the button, is bare page, so equal colours mean that
    // nothing is drawn in the gap.
    EXPECT_EQ (signUp.getPixelAt (gap.x, gap.y), signUp.getPixelAt (gap.x, form().submitButton.getY() - 8));
    // The backdrop is a local and the page belongs to the fixture, so the page is taken out before
    // its parent goes.
    backdrop.removeChildComponent (layout.get());
}
