#include "services/OnlineTestSupport.h"

#include <functional>

using kova::test::OnlineTest;
using kova::test::pollUntil;
using kova::test::StandInService;

namespace
{
class ApiAccount : public OnlineTest
{
protected:
    // The log lies in the fixture's user data folder, under the fixed name the client looks for
    // when it is constructed.
    juce::File crashLog() const { return userDataFolder().getChildFile ("crashLog"); }

    void writeCrashLog()
    {
        // create() also makes any missing parent folders, which the write below relies on.
        crashLog().create();
        crashLog().replaceWithText ("stack trace");
    }
};
} // namespace

// Each request sends exactly its fields, in order, to its endpoint.
TEST_F (ApiAccount, EachRequestSendsExactlyItsFields)
{
    // A signed-in user is set first so that requests carrying the account's address have one to
    // send.
    logIn (7, "user@example.com");
    // A row holds a label for failures, the call, the endpoint and the field names in the order
    // they must arrive. The "error mail" row ignores its client because sendErrorEmail is a free
    // function.
    const RequestCase cases[] = {
        { "register", [] (API_Adaptor& c) { c.registerCustomer ("a@b.c", "Ann", "pw"); }, "customer/register/", { "email", "password", "user_name" } },
        { "login", [] (API_Adaptor& c) { c.login ("a@b.c", "pw"); }, "customer/login/", { "email", "password" } },
        { "google login", [] (API_Adaptor& c) { c.googleLogin ("code", "http://127.0.0.1:8080/sso-token"); }, "customer/google_login/", { "code", "redirect_uri" } },
        { "user by id", [] (API_Adaptor& c) { c.getUserInfoById (7, true); }, "registration/get_user_info/", { "user_id" } },
        { "user by e-mail", [] (API_Adaptor& c) { c.getUserInfoByEmail ("a@b.c", false); }, "registration/get_user_info/", { "user_email" } },
        { "usage", [] (API_Adaptor& c) { c.startSession ("Kova", 9.37f); }, "usage/start_session/", { "user_email", "product_name", "version", "OS", "region" } },
        { "versions", [] (API_Adaptor& c) { c.requestCurrentVersions(); }, "updates/get_all_current_versions/", { "OS" } },
        { "error mail", [] (API_Adaptor&) { sendErrorEmail ("ERROR", "text"); }, "send_error_email/", { "subject", "message" } },
    };

    for (const auto& c : cases)
        expectFields (c);
}

TEST_F (ApiAccount, LoginAnswersComeBackAsTreesOfTheirType)
{
    // The nested "profile" object must come back as a child tree named after its key, while plain
    // values become properties of the root.
    service->answer ("customer/login/", R"({"id": 7, "email": "a@b.c", "profile": {"name": "Ann"}})");
    API_Adaptor client;
    const auto answer = client.login ("a@b.c", "secret");
    EXPECT_EQ (answer.getType().toString(), "response");
    EXPECT_EQ ((int) answer["id"], 7);
    EXPECT_EQ (answer.getChildWithName ("profile")["name"].toString(), "Ann");
    EXPECT_EQ (service->receivedAt ("customer/login/").at (0).field ("password"), "secret");
    // The password goes to the service and nowhere else: not even the answer cache holds the request.
    EXPECT_TRUE (client.getResponses().isEmpty());

    // Text that does not parse still gives a tree, of type "tree" and without properties, so
    // callers must look at the content and not only at validity.
    service->answer ("customer/google_login/", "not json");
    const auto google = client.googleLogin ("c", "r");
    EXPECT_EQ (google.getType().toString(), "tree");
    EXPECT_EQ (google.getNumProperties(), 0);

    service->answer ("registration/get_user_info/", R"({"userId": 3})");
    const auto user = client.getUserInfoByEmail ("a@b.c", true);
    // User info gets its own root type, "userData", where a login answer has "response".
    EXPECT_EQ (user.getType().toString(), "userData");
    EXPECT_EQ ((int) user["userId"], 3);
}

TEST_F (ApiAccount, UserInfoByIdNeedsAnId)
{
    API_Adaptor client;
    // Zero and negative ids are refused before anything is sent, which the empty request record at
    // the end confirms.
    EXPECT_FALSE (client.getUserInfoById (0, true).isValid());
    EXPECT_FALSE (client.getUserInfoById (-3, false).isValid());
    EXPECT_TRUE (service->received().empty());
}

TEST_F (ApiAccount, ProfileSendsOnlyFilledProperties)
{
    logIn (7, "user@example.com");
    juce::ValueTree profile ("profile");
    profile.setProperty ("name", "Ann", nullptr);
    // The empty headline must be dropped; the account's address is put in front of what remains.
    profile.setProperty ("headline", "", nullptr);

    API_Adaptor client;
    client.setUserInfo (profile);
    const auto got = service->receivedAt ("registration/set_user_info/");
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "user_email", "name" }));
    EXPECT_EQ (got[0].field ("user_email"), "user@example.com");
}

TEST_F (ApiAccount, UsageIsReportedOncePerModuleWithATwoDecimalVersion)
{
    API_Adaptor client;
    // Three calls from two clients must give one request, so the mark that a module was reported
    // is shared between clients and not kept in the object.
    client.startSession ("Kova", 9.4f);
    client.startSession ("Kova", 9.4f);
    API_Adaptor other;
    other.startSession ("Kova", 9.4f);

    ASSERT_TRUE (service->waitForRequests ("usage/start_session/", 1));
    // Both workers must have stopped before the count, or a second request still on its way would
    // go unnoticed.
    ASSERT_TRUE (pollUntil ([&] { return ! client.isThreadRunning() && ! other.isThreadRunning(); }));
    const auto got = service->receivedAt ("usage/start_session/");
    ASSERT_EQ (got.size(), 1u);
    // 9.4f is padded to two decimals, and with nobody signed in the address is sent empty instead
    // of being left out.
    EXPECT_EQ (got[0].field ("version"), "9.40");
    EXPECT_EQ (got[0].field ("user_email"), "");
    EXPECT_TRUE (got[0].field ("OS").endsWith ("(64)") || got[0].field ("OS").endsWith ("(32)"));
}

TEST_F (ApiAccount, ProfileImageOutcomesAreShown)
{
    const auto image = makeFile ("me.jpg", "jpeg");

    API_Adaptor client;
    service->answer ("registration/upload_profile_image/", R"({"ok": 1})");
    client.uploadProfileImage (image);
    auto got = service->receivedAt ("registration/upload_profile_image/");
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "user_email" }));
    // Without a login this upload sends the word "none" as the address, unlike the usage report,
    // which sends an empty one.
    EXPECT_EQ (got[0].field ("user_email"), "none");
    ASSERT_EQ (got[0].files.size(), 1u);
    // A received file is recorded as its form field name paired with its content type, here the
    // one for a .jpg name.
    EXPECT_EQ (got[0].files[0], std::make_pair (juce::String ("profile_image"), juce::String ("image/jpeg")));
    EXPECT_EQ (got[0].fileContents.at ("profile_image"), "jpeg");

    service->answer ("registration/upload_profile_image/", R"({"errorMessage": "Too big"})");
    client.uploadProfileImage (image);
    // Messages add up over both uploads: the first succeeded, the second shows the service's own
    // errorMessage text.
    EXPECT_EQ (shownMessages(), juce::StringArray ({ "Profile Updated", "Too big" }));
    const auto mails = service->receivedAt ("send_error_email/");
    // One mail after two uploads means that only the failed one reported itself.
    ASSERT_EQ (mails.size(), 1u);
    EXPECT_EQ (mails[0].field ("subject"), "ERROR");
    EXPECT_EQ (mails[0].field ("message"), "connection error Too big");
}

// A server that never answers: the upload gives up after its 10 s time-out
// and tells the user.
TEST_F (ApiAccount, ASilentServerTimesOutWithAConnectionError)
{
    StandInService::Route silent;
    silent.path = "registration/upload_profile_image/";
    silent.hasBody = false;
    silent.silent = true;
    // The server holds on for 40 s, past the 30 s upper bound below, so a client that waited for
    // it would fail the test.
    silent.delaySeconds = 40.0;
    service->setRoute (silent);

    const auto image = makeFile ("me.jpg", {});

    API_Adaptor client;
    const auto start = juce::Time::getMillisecondCounter();
    client.uploadProfileImage (image);
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    // The lower bound rules out an upload that failed at once; it sits 1 s under the time-out to
    // leave room for timer tolerance.
    EXPECT_GE (elapsed, 9000u);
    EXPECT_LT (elapsed, 30000u);
    EXPECT_EQ (shownMessages().joinIntoString ("|"), "connection error");
    const auto mails = service->receivedAt ("send_error_email/");
    ASSERT_EQ (mails.size(), 1u);
    EXPECT_EQ (mails[0].field ("message"), "connection error trying to upload preset");
}

TEST_F (ApiAccount, ACrashLogLeavesOnlyWithConsentAndOncePerModule)
{
    writeCrashLog();
    {
        API_Adaptor withoutConsent;
        // The loop runs briefly so that a report, if one were started, would get its chance before
        // the client is destroyed.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    EXPECT_TRUE (crashLog().existsAsFile());

    // Consent is static, so it is given before the clients that should act on it are constructed.
    API_Adaptor::setCrashReportsAllowed (true);
    API_Adaptor first;
    API_Adaptor second;
    // The log disappears once it has been reported, which makes its absence the signal to wait
    // for.
    ASSERT_TRUE (pollUntil ([&] { return ! crashLog().exists(); }));

    const auto got = service->receivedAt ("crashlogs/report_crash/");
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "product_name", "version", "OS", "user_email" }));
    EXPECT_EQ (got[0].field ("product_name"), "API");
    EXPECT_EQ (got[0].field ("version"), "1");
    // With nobody signed in a crash report carries the placeholder address, not an empty one.
    EXPECT_EQ (got[0].field ("user_email"), placeholderUserEmailText);
    ASSERT_EQ (got[0].files.size(), 1u);
    EXPECT_EQ (got[0].files[0], std::make_pair (juce::String ("crash_file"), juce::String ("text/plain")));
    EXPECT_EQ (got[0].fileContents.at ("crash_file"), "stack trace");

    // A new log in the same run stays unreported: the count below is still the 1 from before.
    writeCrashLog();
    API_Adaptor third;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (service->receivedAt ("crashlogs/report_crash/").size(), 1u);
}

TEST_F (ApiAccount, WithoutACrashLogNothingIsSentAndALaterLogStillIs)
{
    API_Adaptor::setCrashReportsAllowed (true);
    {
        // A client that finds no log must not use up the single report, or the log written
        // afterwards would stay behind.
        API_Adaptor before;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    writeCrashLog();
    API_Adaptor after;
    ASSERT_TRUE (pollUntil ([&] { return ! crashLog().exists(); }));
    EXPECT_EQ (service->receivedAt ("crashlogs/report_crash/").size(), 1u);
}

// Replacing a pack's artwork is the service's to allow: only a staff
// account's session gets through, whatever the program shows its user.
TEST_F (ApiAccount, TheServiceLetsOnlyStaffSessionsReplaceAPacksArtwork)
{
    const juce::TemporaryFile picture (".png");
    ASSERT_TRUE (picture.getFile().replaceWithText ("\x89PNG not really"));

    struct Case { const char* what; const char* user; const char* password; int status; };
    // The second address begins with the whole staff address, so a check by prefix would wrongly
    // let it in. Null credentials mean that no login is made.
    const Case cases[] = {
        { "a staff account", "ops@quillon.example", "staff pass", 200 },
        { "a customer whose address looks like staff", "ops@quillon.example.other.net", "own pass", 403 },
        { "a customer", "ann@example.com", "ann pass", 403 },
        { "nobody signed in", nullptr, nullptr, 401 },
    };
    for (const auto* path : { "presets/pack/update/", "clips/pack/update/" })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (path) + ", " + c.what);
            // Both paths are requested once per case, so the record is emptied and the accounts
            // are added again each time; otherwise the count of 1 below would not hold.
            service->reset();
            // The last argument marks the staff account; the other two accounts leave it out.
            service->addAccount ("ops@quillon.example", "ops", "staff pass", 1, true);
            service->addAccount ("ops@quillon.example.other.net", "mimic", "own pass", 2);
            service->addAccount ("ann@example.com", "ann", "ann pass", 3);

            juce::String token;
            if (c.user != nullptr)
            {
                API_Adaptor client;
                token = client.login (c.user, c.password)["session_token"].toString();
                ASSERT_TRUE (token.isNotEmpty()) << "signed in";
            }
            // The request is built by hand, without API_Adaptor, so that the result depends on the
            // session token alone.
            HttpPost post (juce::URL (url (path)).withParameter ("id", "5"), { { "pack_image", picture.getFile(), "image" } });
            if (token.isNotEmpty())
                post.addHeader ("Authorization: Bearer " + token);
            juce::MemoryBlock answer;
            // perform reports success for status 200 and failure for 401 and 403, while getStatus
            // still gives the exact code.
            EXPECT_EQ (post.perform ({}, answer), c.status == 200);
            EXPECT_EQ (post.getStatus(), c.status);
            // The request arrives in the refused cases too, which shows that the decision falls at
            // the service and not in the program.
            ASSERT_EQ (service->receivedAt (path).size(), 1u);
            EXPECT_EQ (service->receivedAt (path)[0].field ("id"), "5");
        }
}
