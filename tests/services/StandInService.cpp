/*
 * Runs a Python script as a child process and drives it over HTTP on the loopback address. The
 * constructor learns the port from a file the script writes; after that, commands go through
 * control(), which posts JSON to set up routes, accounts and profiles, or fetches the log and the
 * peak counts. The request queries build on received(), which fetches the log afresh at each call.
 * pollUntil() is the wait used for the start-up, for waitForRequests() and by the tests.
 */
#include "services/StandInService.h"

#include <juce_events/juce_events.h>

namespace kova::test
{
// The condition is tested before the clock, so it is tested at least once, and one that comes true
// during the last wait still counts.
bool pollUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Sleeping on the message thread would hold up the callbacks that the condition may be
        // waiting for, so there the message loop runs instead. Asking without creating keeps a
        // poll from making a message manager as a side effect.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
            mm->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }
    return true;
}

StandInService::StandInService()
{
    const juce::StringArray command { KOVA_TEST_PYTHON, KOVA_TEST_SERVICE_SCRIPT,
                                      "--port-file", portFile.getFile().getFullPathName(),
                                      "--lifetime", "600" };
    // With no stream flags the script's output is not piped back, so it cannot stall on a pipe
    // nobody reads. If the start fails, port stays 0 and isRunning() is false.
    if (! process.start (command, 0))
        return;

    // The result is not needed: if no file appears within 20 seconds, the text read below is
    // empty, its integer value is 0 and isRunning() is false.
    pollUntil ([this] { return portFile.getFile().existsAsFile(); }, 20000);
    port = portFile.getFile().loadFileAsString().getIntValue();
}

StandInService::~StandInService()
{
    // Without a port there is no address to send the command to.
    if (port > 0)
        control ("stop", "{}");
    if (! process.waitForProcessToFinish (10000))
        process.kill();
}

juce::String StandInService::baseAddress() const
{
    return "http://127.0.0.1:" + juce::String (port) + "/";
}

juce::String StandInService::control (const juce::String& command, const juce::String& body)
{
    auto url = juce::URL (baseAddress() + "_control/" + command);
    // The body picks the method: text is sent as a POST, an empty string makes a GET. That is why
    // "stop" and "reset" pass "{}", which is two characters of JSON, while "log" and "peaks" pass
    // an empty string.
    if (body.isNotEmpty())
        url = url.withPOSTData (body);
    juce::WebInputStream stream (url, body.isNotEmpty());
    stream.withConnectionTimeout (10000);
    // A failed connection gives an empty string, the same as an empty answer.
    return stream.connect (nullptr) ? stream.readEntireStreamAsString() : juce::String();
}

void StandInService::setRoute (const Route& route)
{
    // The juce::var made at the end takes a counted reference to this object, which frees it after
    // the call.
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", route.path);
    object->setProperty ("status", route.status);
    // Leaving the key out is different from sending an empty body, which is still sent as "body".
    if (route.hasBody)
        object->setProperty ("body", route.body);
    object->setProperty ("delay", route.delaySeconds);
    object->setProperty ("body_delay", route.bodyDelaySeconds);
    object->setProperty ("silent", route.silent);
    if (route.location.isNotEmpty())
        object->setProperty ("location", route.location);
    if (route.trickleSeconds >= 0.0)
        object->setProperty ("trickle", route.trickleSeconds);
    // Zero is a real value here and is sent; only a negative number means unset. The rate further
    // down must be above zero to be sent.
    if (route.truncateAt >= 0)
        object->setProperty ("truncate", route.truncateAt);
    if (route.floodBytes >= 0)
        object->setProperty ("flood", route.floodBytes);
    if (route.floodBytesPerSecond > 0)
        object->setProperty ("flood_rate", route.floodBytesPerSecond);
    // Raw bytes cannot stand in JSON text, so they travel as Base64 under a key of their own.
    if (! route.bytes.isEmpty())
        object->setProperty ("body_base64", juce::Base64::toBase64 (route.bytes.getData(), route.bytes.getSize()));
    if (route.contentType.isNotEmpty())
        object->setProperty ("type", route.contentType);
    control ("route", juce::JSON::toString (juce::var (object)));
}

void StandInService::answer (const juce::String& path, const juce::String& body, int status)
{
    Route route;
    route.path = path;
    route.body = body;
    route.status = status;
    setRoute (route);
}

void StandInService::addAccount (const juce::String& email, const juce::String& userName, const juce::String& password, int id,
                                 bool staff)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("email", email);
    object->setProperty ("user_name", userName);
    object->setProperty ("password", password);
    object->setProperty ("id", id);
    object->setProperty ("staff", staff);
    control ("account", juce::JSON::toString (juce::var (object)));
}

void StandInService::addGoogleCode (const juce::String& code, const juce::String& challenge, const juce::String& email)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("code", code);
    object->setProperty ("challenge", challenge);
    object->setProperty ("email", email);
    control ("google_code", juce::JSON::toString (juce::var (object)));
}

void StandInService::reset()
{
    control ("reset", "{}");
}

void StandInService::keepProfiles (const juce::Array<juce::var>& users)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("users", users);
    control ("profile", juce::JSON::toString (juce::var (object)));
}

juce::StringArray StandInService::Received::fieldNames() const
{
    juce::StringArray names;
    for (const auto& [name, value] : fields)
        names.add (name);
    return names;
}

// The first match wins. A missing field and one sent empty both give an empty string; fieldNames()
// tells them apart.
juce::String StandInService::Received::field (const juce::String& name) const
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

std::vector<StandInService::Received> StandInService::received()
{
    std::vector<Received> result;
    // A failed fetch parses to a value that is no array, so the result is then an empty list.
    const auto log = juce::JSON::parse (control ("log", {}));
    if (const auto* entries = log.getArray())
    {
        for (const auto& entry : *entries)
        {
            Received r;
            r.method = entry["method"].toString();
            r.path = entry["path"].toString();
            r.authorization = entry["authorization"].toString();
            // Form fields come before query fields in the one list, so field() prefers the form's
            // value when both have the same name. Repeated names are all kept.
            for (const char* key : { "fields", "query" })
                if (const auto* pairs = entry[key].getArray())
                    for (const auto& pair : *pairs)
                        r.fields.emplace_back (pair[0].toString(), pair[1].toString());
            if (const auto* files = entry["files"].getArray())
                for (const auto& file : *files)
                {
                    r.files.emplace_back (file["name"].toString(), file["type"].toString());
                    // Two files under one field name both appear in `files`, but only the last
                    // one's content is kept here.
                    r.fileContents[file["name"].toString()] = file["content"].toString();
                }
            result.push_back (std::move (r));
        }
    }
    return result;
}

std::vector<StandInService::Received> StandInService::receivedAt (const juce::String& path)
{
    std::vector<Received> result;
    for (auto& r : received())
        if (r.path == path)
            result.push_back (std::move (r));
    return result;
}

int StandInService::peakInProgress (const juce::String& path)
{
    // A path missing from the answer, or a failed fetch, counts as 0.
    return juce::JSON::parse (control ("peaks", {})).getProperty (juce::Identifier (path), 0);
}

bool StandInService::waitForRequests (const juce::String& path, size_t count, int limitMs)
{
    // More requests than `count` also end the wait, so a test that needs an exact number must
    // check it afterwards.
    return pollUntil ([&] { return receivedAt (path).size() >= count; }, limitMs);
}
} // namespace kova::test
