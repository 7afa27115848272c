#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "services/Pkce.h"

class MySharedData;

// The browser side of signing in with Google: opens the system browser on the
// identity provider's authorisation page and listens on 127.0.0.1 for its
// redirect. The listening socket is bound once, on the loopback address only,
// and kept until the sign-in ends. A redirect counts only with this sign-in's
// state, at this listener's host name, and only once; the code is then
// exchanged by the sign-in page (with the proof key's verifier) and the
// service's sign-on token is handed to the waiting browser page once, in the
// body of an answer, never in an address.
class PartnerLoginManager : public juce::Thread,
                            public juce::ChangeBroadcaster,
                            public juce::DeletedAtShutdown
{
public:
    PartnerLoginManager();
    ~PartnerLoginManager() override;

    // Message thread. Binds the first free port from firstPort on (at most
    // portTries), starts listening and opens the browser. A click while a
    // sign-in waits for its redirect opens the browser again for a fresh one
    // on the same socket. False (and nothing opened) when no port was free.
    bool startGoogleLogin();

    // Message thread: the service's sign-on token for the waiting page.
    void setToken (const juce::String& token);

    int getPort() const { return port.load(); }
    // The code of the redirect, once; empty afterwards or while none came.
    juce::String takeCode();
    // The proof key's verifier of the sign-in whose code was taken last.
    juce::String getCodeVerifier() const;
    // The state of the running sign-in (tests act as the browser with it).
    juce::String getState() const;
    bool isListening() const { return isThreadRunning(); }

    // The authorisation request of the running sign-in.
    juce::URL getAuthorisationUrl() const;

    void run() override;

    // Injectable for tests: what opens the browser, where random bytes come
    // from and the first port tried.
    std::function<bool (const juce::URL&)> openBrowser;
    Pkce::RandomBytes randomBytes = Pkce::systemRandom();
    int firstPort = 8080;
    static constexpr int portTries = 6;
    // How long one connection may take to send its request. Connections are
    // read side by side, so an idle one delays no other.
    int requestTimeoutMs = 3000;
    // Connections waiting for their request at once; more wait in the
    // system's queue until one is done.
    static constexpr size_t maxPendingConnections = 32;
    // How long the listener stays after it served the token.
    int graceMs = 2000;

    // The registration of the program with the identity provider and the
    // pages involved are configuration: keys of the "Kova" settings tree,
    // with these defaults.
    static constexpr const char* clientIdKey = "googleClientId";
    static constexpr const char* defaultClientId = "47316902548-qzk7tm2vwx9pe4hbn3yd6sj0rfla8cug";
    static constexpr const char* authorisationEndpointKey = "googleAuthEndpoint";
    static constexpr const char* defaultAuthorisationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    static constexpr const char* websiteKey = "websiteAddress";
    static constexpr const char* defaultWebsite = "https://www.quillon.com";
    static constexpr size_t maxRequestBytes = 4095;

private:
    struct Request
    {
        juce::String method, path, query, host;
        bool complete = false;
    };
    static Request parseRequest (const juce::MemoryBlock& data);
    void answer (juce::StreamingSocket& connection, const juce::String& status, const juce::String& type,
                 const juce::String& body);
    void handle (juce::StreamingSocket& connection, const Request& request, bool& finished);
    juce::String waitingPage() const;
    juce::String setting (const char* key, const char* fallback) const;
    void newSignIn();
    void stopListening();

    std::shared_ptr<MySharedData> sharedData;
    std::atomic<int> port { 8080 };
    juce::StreamingSocket listener;

    mutable std::mutex lock; // guards the texts below, shared with the listener thread
    juce::String code, token, state, verifier, takenVerifier;
    bool codeTaken = false;
    bool tokenServed = false;
    juce::String website;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PartnerLoginManager)
    JUCE_DECLARE_NON_COPYABLE (PartnerLoginManager)
};
