/*
 * Builds the account, profile, usage and crash-report requests as endpoint addresses with
 * parameters, then either posts them on the calling thread or queues them. A waiting call that
 * returns a tree passes its answer text through the JSON reader in postForTree; a queued one
 * returns an empty tree at once, and its answer goes to storeResponse under the same address.
 * Picture uploads share one reading of the answer, whether it came directly or from the queue.
 * Module-wide flags hold the crash-log consent and limit the crash log and usage report to one
 * attempt each.
 */
#include "services/API_Adaptor.h"

#include "services/API_AdaptorDetail.h"
#include "services/JsonToJuceReader.h"
#include "services/KovaConstants.h"

#include <atomic>
#include <utility>

using API_AdaptorDetail::userEmail;
using API_AdaptorDetail::userEmailPresent;

// Account, profile, usage, updates and crash reports.

namespace
{
// The constructor calls sendCrashLog, so consent must be given before a client is created for that
// call to send a log left behind.
std::atomic<bool> crashReportsAllowed { false };

// Once per loaded module.
std::atomic<bool> crashReportSent { false };
// Shared by every client in the module; atomic, so that exchange lets exactly one caller through
// even across threads.
std::atomic<bool> sessionReported { false };

juce::String operatingSystem()
{
    return juce::SystemStats::getOperatingSystemName()
         + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}
} // namespace

void API_Adaptor::setCrashReportsAllowed (bool allowed) { crashReportsAllowed = allowed; }
bool API_Adaptor::areCrashReportsAllowed() { return crashReportsAllowed.load(); }

// The user's consent is deliberately not among these: it keeps its value.
void API_Adaptor::resetModuleFlagsForTesting()
{
    crashReportSent = false;
    sessionReported = false;
}

// Blocks the caller for up to about twice timeoutMs, so 6000 may take 12 seconds. The reader's
// result is not checked, so callers must judge success by what the tree contains.
juce::ValueTree API_Adaptor::postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    JsonToJuceReader().parseInto (post (url, timeoutMs), tree);
    return tree;
}

juce::ValueTree API_Adaptor::registerCustomer (const juce::String& email, const juce::String& userName, const juce::String& password)
{
    return postForTree (endpoint ("customer/register/").withParameter ("email", email)
                                                       .withParameter ("password", password)
                                                       .withParameter ("user_name", userName),
                        6000, "response");
}

// Only returns the answer. The session token is not set here; later requests carry one only after
// setSessionToken.
juce::ValueTree API_Adaptor::login (const juce::String& email, const juce::String& password)
{
    return postForTree (endpoint ("customer/login/").withParameter ("email", email)
                                                    .withParameter ("password", password),
                        8000, "response");
}

juce::ValueTree API_Adaptor::googleLogin (const juce::String& code, const juce::String& redirectUri,
                                          const juce::String& codeVerifier)
{
    auto url = endpoint ("customer/google_login/").withParameter ("code", code)
                                                  .withParameter ("redirect_uri", redirectUri);
    // withParameter returns a new URL and leaves the old one unchanged, hence the assignment.
    if (codeVerifier.isNotEmpty())
        url = url.withParameter ("code_verifier", codeVerifier);
    return postForTree (url, 8000, "tree");
}

juce::ValueTree API_Adaptor::getUserInfoById (int id, bool wait)
{
    // Refused without a request, with the same invalid tree that a queued call returns.
    if (id <= 0)
        return {};
    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_id", juce::String (id));
    if (! wait)
    {
        enqueue (url);
        return {};
    }
    return postForTree (url, 5000, "userData");
}

juce::ValueTree API_Adaptor::getUserInfoByEmail (const juce::String& email, bool wait)
{
    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_email", email);
    if (! wait)
    {
        enqueue (url);
        return {};
    }
    return postForTree (url, 6000, "userData");
}

void API_Adaptor::setUserInfo (const juce::ValueTree& profile, bool wait)
{
    auto url = endpoint ("registration/set_user_info/").withParameter ("user_email", userEmail());
    for (int i = 0; i < profile.getNumProperties(); ++i)
    {
        const auto name = profile.getPropertyName (i);
        // Empty values are left out, so this call cannot blank a field: a profile with name "Ann"
        // and an empty city sends only the name.
        if (const auto text = profile[name].toString(); text.isNotEmpty())
            url = url.withParameter (name.toString(), text);
    }
    if (wait)
        post (url, 3000);
    else
        enqueue (url);
}

namespace
{
// What the user is told of a picture upload's answer, and the error mail's
// text of a failure (empty when it succeeded).
std::pair<juce::String, juce::String> profileImageOutcome (const juce::String& text)
{
    // No answer at all parses as an empty JSON text, but it is a failure.
    juce::ValueTree answer ("response");
    if (text.isEmpty() || ! JsonToJuceReader().parseInto (text, answer))
        return { "connection error", "connection error trying to upload preset" };
    // The property's presence alone means failure, even when its text is empty; the mail text is
    // then still non-empty, and that is what callers test.
    if (answer.hasProperty ("errorMessage"))
    {
        const auto error = answer["errorMessage"].toString();
        return { error, "connection error " + error };
    }
    return { "Profile Updated", {} };
}
} // namespace

void API_Adaptor::uploadProfileImage (const juce::File& image, bool wait)
{
    const auto url = endpoint ("registration/upload_profile_image/")
                         .withParameter ("user_email", userEmailPresent() ? userEmail() : juce::String ("none"));
    const HttpPost::Attachments files { { "profile_image", image, "image/jpeg" } };
    if (! wait)
    {
        enqueue (url, ApiRequest::upload, {}, files);
        return;
    }

    // Runs on the calling thread, and a failure adds a second blocking request for the mail. Its
    // total deadline grows with the picture's size.
    const auto [shown, mail] = profileImageOutcome (post (url, 10000, files));
    showMessage (shown);
    if (mail.isNotEmpty())
        sendErrorEmail ("ERROR", mail);
}

void API_Adaptor::reportProfileImageAnswer (const juce::String& text)
{
    const auto [shown, mail] = profileImageOutcome (text);
    showMessage (shown);
    // Queued, unlike sendErrorEmail, so that the caller does not wait. An identical mail still in
    // the queue is not added twice.
    if (mail.isNotEmpty())
        enqueue (endpoint ("send_error_email/").withParameter ("subject", "ERROR").withParameter ("message", mail));
}

void API_Adaptor::startSession (const juce::String& productName, float version)
{
    // exchange returns the previous value, so the first call goes on and later ones stop. The flag
    // is set before anything is sent, so a failed report is not repeated.
    if (sessionReported.exchange (true))
        return;

    auto region = juce::SystemStats::getUserRegion();
    if (region.isEmpty())
        region = "US";

    // The version always has two decimals, so 1.5 goes out as "1.50".
    enqueue (endpoint ("usage/start_session/").withParameter ("user_email", userEmail())
                                              .withParameter ("product_name", productName)
                                              .withParameter ("version", juce::String (version, 2))
                                              .withParameter ("OS", operatingSystem())
                                              .withParameter ("region", region + " " + juce::SystemStats::getDisplayLanguage()));
}

void API_Adaptor::requestCurrentVersions()
{
    enqueue (endpoint ("updates/get_all_current_versions/").withParameter ("OS", "Windows"));
}

// Consent is tested first, so a call made without it does not use up the module's single attempt.
void API_Adaptor::sendCrashLog()
{
    // A crash log tells the service about the user's machine: it leaves only
    // with the user's consent.
    if (! crashReportsAllowed || crashReportSent.exchange (true))
        return;

    const auto url = endpoint ("crashlogs/report_crash/")
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", operatingSystem())
                         .withParameter ("user_email", userEmailPresent() ? userEmail() : juce::String (placeholderUserEmailText));

    // The post runs later on the message thread, when this client may be gone; the weak reference
    // then reads as null and nothing is sent.
    juce::WeakReference<API_Adaptor> weakThis (this);
    juce::MessageManager::callAsync ([weakThis, url]
    {
        if (auto* self = weakThis.get())
            self->postCrashLog (url);
    });
}

void API_Adaptor::postCrashLog (const juce::URL& url)
{
    const auto log = userDataFolder().getChildFile ("crashLog");
    // Blocks the message thread until the post ends. The log is then deleted whatever the answer,
    // so the next client's constructor finds none and a failed upload is not tried again.
    post (url, 4000, { { "crash_file", log, "text/plain" } });
    log.deleteFile();
}

void sendErrorEmail (const juce::String& subject, const juce::String& message)
{
    // Without an owner the post is in no client's list, so cancelTransfers cannot end it; it
    // blocks the caller for up to about 10 seconds, twice its time-out.
    API_Adaptor::postUrl (API_Adaptor::endpoint ("send_error_email/").withParameter ("subject", subject)
                                                                  .withParameter ("message", message),
                          5000, nullptr);
}
