#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace kova::test
{
// The online service's stand-in (stand_in_service.py) on a free loopback
// port, started here and stopped when this object dies.
class StandInService
{
public:
    StandInService();
    ~StandInService();

    bool isRunning() const { return port > 0; }
    // "http://127.0.0.1:<port>/"
    juce::String baseAddress() const;

    struct Route
    {
        juce::String path;
        int status = 200;
        juce::String body;
        bool hasBody = true;
        double delaySeconds = 0.0;
        double bodyDelaySeconds = 0.0; // after the answer's headers and first byte
        bool silent = false;
        // Hostile answers (see stand_in_service.py); unset when empty or negative.
        juce::String location;
        double trickleSeconds = -1.0;
        int truncateAt = -1;
        juce::int64 floodBytes = -1;
        juce::int64 floodBytesPerSecond = -1; // a flood paced at this rate; unpaced when not positive
        // A binary body (an archive, a picture), sent instead of `body` when not empty.
        juce::MemoryBlock bytes;
        juce::String contentType;
    };
    void setRoute (const Route& route);
    void answer (const juce::String& path, const juce::String& body, int status = 200);
    void reset();

    // Turns on the service's stored user profiles (get/set_user_info, the
    // profile picture upload and its download, preset uploads) with these
    // users, each an object with at least "id" and "email"; until a reset.
    void keepProfiles (const juce::Array<juce::var>& users);

    struct Received
    {
        juce::String method, path;
        std::vector<std::pair<juce::String, juce::String>> fields; // form or query, in order
        std::vector<std::pair<juce::String, juce::String>> files;  // field name, MIME type
        std::map<juce::String, juce::String> fileContents;         // by field name
        juce::String authorization;                                // the request's Authorization header
        juce::StringArray fieldNames() const;
        juce::String field (const juce::String& name) const;
    };
    std::vector<Received> received();
    std::vector<Received> receivedAt (const juce::String& path);
    // The most requests to `path` that were in progress at once.
    int peakInProgress (const juce::String& path);
    // Polls until `count` requests reached `path`; false after the limit.
    bool waitForRequests (const juce::String& path, size_t count, int limitMs = 15000);

    // Accounts and sessions: with an account, sign-ins give out session
    // tokens and every other request must carry one (see stand_in_service.py).
    // Only a staff account's session may use the staff-only paths.
    void addAccount (const juce::String& email, const juce::String& userName, const juce::String& password, int id,
                     bool staff = false);
    // A code the identity provider gave for this account, bound to a proof-key challenge.
    void addGoogleCode (const juce::String& code, const juce::String& challenge, const juce::String& email);

private:
    juce::String control (const juce::String& command, const juce::String& body);

    juce::ChildProcess process;
    juce::TemporaryFile portFile;
    int port = 0;
};

// Polls `condition`, running the message loop between checks, up to limitMs.
bool pollUntil (const std::function<bool()>& condition, int limitMs = 15000);
} // namespace kova::test
