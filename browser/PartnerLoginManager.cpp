#include "browser/PartnerLoginManager.h"

#include "browser/SocketPoll.h"
#include "services/API_Adaptor.h"
#include "services/MySharedData.h"

#include <vector>

namespace
{
bool sameText (const juce::String& a, const juce::String& b)
{
    // Compared in full whatever differs first: a guess learns nothing from the time taken.
    const auto x = a.toStdString(), y = b.toStdString();
    // Different lengths count as a difference from the start, so "abc" does not match "abcd"
    // although the loop sees only the three bytes of x. Where y is shorter, 0 stands in for the
    // bytes it lacks.
    unsigned difference = x.size() == y.size() ? 0u : 1u;
    for (size_t i = 0; i < x.size(); ++i)
        difference |= (unsigned) (unsigned char) (x[i] ^ (i < y.size() ? y[i] : 0));
    return difference == 0;
}

juce::String htmlEscaped (const juce::String& text)
{
    // The ampersand goes first: replaced last, it would escape the ampersands of the entities made
    // before it.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

// A JSON string literal that is also safe inside an HTML script element.
juce::String scriptLiteral (const juce::String& text)
{
    // An HTML parser ends the script at its closing tag even within a string. JavaScript reads the
    // escaped slash as a plain one, so the value is unchanged.
    return juce::JSON::toString (juce::var (text), true).replace ("</", "<\\/");
}
} // namespace

PartnerLoginManager::PartnerLoginManager() : juce::Thread ("Partner Login Listener"), sharedData (getSharedData())
{
    openBrowser = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); };
}

PartnerLoginManager::~PartnerLoginManager()
{
    stopListening();
}

juce::String PartnerLoginManager::setting (const char* key, const char* fallback) const
{
    const auto value = sharedData->getSettings (MySharedData::productSettingsName)[key].toString().trim();
    return value.isNotEmpty() ? value : juce::String (fallback);
}

void PartnerLoginManager::stopListening()
{
    signalThreadShouldExit();
    stopThread (5000);
    listener.close();
}

void PartnerLoginManager::newSignIn()
{
    // State and verifier change together under the lock, so getAuthorisationUrl() cannot pair one
    // with an older other. A redirect that still carries the previous state is refused from then
    // on.
    const std::lock_guard<std::mutex> guard (lock);
    juce::uint8 bytes[16] = {};
    randomBytes (bytes, sizeof (bytes));
    state = Pkce::base64Url (bytes, sizeof (bytes));
    verifier = Pkce::makeVerifier (randomBytes);
}

bool PartnerLoginManager::startGoogleLogin()
{
    // A listener whose redirect is still to come is kept with its port, and only state and
    // verifier are renewed. In any other case the thread is stopped and everything starts afresh.
    bool waitingForRedirect = false;
    if (isThreadRunning())
    {
        const std::lock_guard<std::mutex> guard (lock);
        waitingForRedirect = ! codeTaken;
    }

    if (! waitingForRedirect)
    {
        stopListening();
        bool bound = false;
        for (int i = 0; i < portTries && ! bound; ++i)
        {
            if (listener.createListener (firstPort + i, "127.0.0.1"))
            {
                port = firstPort + i;
                bound = true;
            }
        }
        if (! bound)
            return false;

        {
            const std::lock_guard<std::mutex> guard (lock);
            code.clear();
            token.clear();
            takenVerifier.clear();
            codeTaken = false;
            tokenServed = false;
            website = setting (websiteKey, defaultWebsite);
        }
        // Outside the block above because newSignIn() locks the same mutex, which is not
        // recursive.
        newSignIn();
        startThread();
    }
    else
    {
        newSignIn();
    }

    // Opened only now that the port listens and the state is set, since the redirect may come back
    // at once. The result of the call is not looked at: true means listening, not that a browser
    // appeared.
    if (openBrowser)
        openBrowser (getAuthorisationUrl());
    return true;
}

juce::URL PartnerLoginManager::getAuthorisationUrl() const
{
    juce::String currentState, challenge;
    {
        const std::lock_guard<std::mutex> guard (lock);
        currentState = state;
        // Only the S256 challenge made from the verifier travels in the address; the verifier
        // itself stays here until getCodeVerifier() hands it out for the taken code.
        challenge = Pkce::challengeFor (verifier);
    }
    return juce::URL (setting (authorisationEndpointKey, defaultAuthorisationEndpoint))
        .withParameter ("client_id", setting (clientIdKey, defaultClientId))
        .withParameter ("redirect_uri", "http://127.0.0.1:" + juce::String (port.load()))
        .withParameter ("response_type", "code")
        .withParameter ("scope", "email profile")
        .withParameter ("state", currentState)
        .withParameter ("code_challenge", challenge)
        .withParameter ("code_challenge_method", "S256");
}

void PartnerLoginManager::setToken (const juce::String& newToken)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! tokenServed)
        token = newToken;
}

juce::String PartnerLoginManager::takeCode()
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto taken = code;
    // The code can be fetched once, and a second call gets an empty string. codeTaken stays set,
    // so a repeated redirect is still refused.
    code.clear();
    return taken;
}

juce::String PartnerLoginManager::getCodeVerifier() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // The copy made when the code was accepted, which a later newSignIn() does not touch.
    return takenVerifier;
}

juce::String PartnerLoginManager::getState() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return state;
}

//==============================================================================
void PartnerLoginManager::run()
{
    // Every connection is read side by side, each with its own deadline:
    // a connection that sends nothing (or a byte now and then) holds up
    // no other, and only a whole request is ever answered.
    struct Pending
    {
        std::unique_ptr<juce::StreamingSocket> socket;
        juce::MemoryBlock data;
        juce::uint32 deadline = 0;
    };
    std::vector<Pending> pending;
    juce::uint32 endAt = 0;

    while (! threadShouldExit())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (endAt != 0 && now >= endAt)
            break;

        // A full house leaves new connections in the system's queue.
        const bool room = pending.size() < maxPendingConnections;
        // Slot 0 belongs to the listener even when there is no room, with -1 for its handle, so
        // the connections begin at slot 1 either way.
        std::vector<int> handles { room ? listener.getRawSocketHandle() : -1 };
        for (const auto& connection : pending)
            handles.push_back (connection.socket->getRawSocketHandle());
        // Short waits, so that a request to stop is seen at once.
        const auto ready = SocketPoll::readable (handles, 50);

        if (room && ! ready.empty() && ready[0])
        {
            if (auto* connection = listener.waitForNextConnection())
                pending.push_back ({ std::unique_ptr<juce::StreamingSocket> (connection), {},
                                     juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (1, requestTimeoutMs) });
        }

        for (size_t i = 0; i < pending.size();)
        {
            auto& connection = pending[i];
            bool done = false;
            if (i + 1 < ready.size() && ready[i + 1])
            {
                char buffer[1024];
                // The read is cut so that the data never exceeds maxRequestBytes; a request that
                // reaches the limit without its blank line is answered with 400.
                const auto want = (int) juce::jmin (sizeof (buffer), maxRequestBytes - connection.data.getSize());
                const auto got = connection.socket->read (buffer, want, false);
                if (got > 0)
                    connection.data.append (buffer, (size_t) got);
                const bool whole = connection.data.toString().contains ("\r\n\r\n");
                if (got <= 0 && connection.data.isEmpty())
                {
                    done = true; // gone without a word
                }
                else if (whole || got <= 0 || connection.data.getSize() >= maxRequestBytes)
                {
                    bool served = false;
                    handle (*connection.socket, parseRequest (connection.data), served);
                    // Handing out the token sets the end time once; until then the loop still
                    // answers, for instance a second poll with 410.
                    if (served && endAt == 0)
                        endAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, graceMs);
                    done = true;
                }
            }
            else if ((int) (juce::Time::getMillisecondCounter() - connection.deadline) >= 0)
            {
                // The deadline is fixed on arrival and not moved by later bytes. The signed
                // difference survives the counter's wrap: now = 2 against a deadline of 0xFFFFFFFE
                // gives 4, which is past.
                answer (*connection.socket, "400 Bad Request", "text/plain; charset=utf-8", "Bad request");
                done = true;
            }

            if (done)
            {
                connection.socket->close();
                pending.erase (pending.begin() + (std::ptrdiff_t) i);
            }
            else
            {
                ++i;
            }
        }
    }
    for (auto& connection : pending)
        connection.socket->close();
    listener.close();
}

PartnerLoginManager::Request PartnerLoginManager::parseRequest (const juce::MemoryBlock& data)
{
    Request request;
    const auto text = data.toString();
    if (! text.contains ("\r\n\r\n"))
        return request;

    const auto lines = juce::StringArray::fromLines (text.upToFirstOccurrenceOf ("\r\n\r\n", false, false));
    const auto parts = juce::StringArray::fromTokens (lines[0], " ", {});
    if (parts.size() != 3 || ! parts[2].startsWith ("HTTP/1."))
        return request;
    request.complete = true;
    request.method = parts[0];
    request.path = parts[1].upToFirstOccurrenceOf ("?", false, false);
    request.query = parts[1].fromFirstOccurrenceOf ("?", false, false);

    int hosts = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        if (lines[i].upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase ("host"))
        {
            request.host = lines[i].fromFirstOccurrenceOf (":", false, false).trim().toLowerCase();
            ++hosts;
        }
    }
    // None or several Host lines leave the host empty, which handle() refuses, so two conflicting
    // names cannot pass.
    if (hosts != 1)
        request.host.clear();
    return request;
}

void PartnerLoginManager::answer (juce::StreamingSocket& connection, const juce::String& status,
                                  const juce::String& type, const juce::String& body)
{
    const auto bytes = body.toStdString();
    juce::String head;
    head << "HTTP/1.1 " << status << "\r\n"
         << "Content-Type: " << type << "\r\n"
         << "Content-Length: " << (int) bytes.size() << "\r\n"
         << "Cache-Control: no-store\r\n"
         << "Referrer-Policy: no-referrer\r\n"
         << "X-Content-Type-Options: nosniff\r\n"
         << "Connection: close\r\n\r\n";
    const auto headBytes = head.toStdString();
    connection.write (headBytes.data(), (int) headBytes.size());
    if (! bytes.empty())
        connection.write (bytes.data(), (int) bytes.size());
}

void PartnerLoginManager::handle (juce::StreamingSocket& connection, const Request& request, bool& served)
{
    if (! request.complete)
    {
        answer (connection, "400 Bad Request", "text/plain; charset=utf-8", "Bad request");
        return;
    }
    // The redirect address names 127.0.0.1 and this port: any other host
    // name means a page elsewhere reached the listener by a rebound name.
    if (request.host != "127.0.0.1:" + juce::String (port.load()))
    {
        answer (connection, "403 Forbidden", "text/plain; charset=utf-8", "Forbidden");
        return;
    }
    if (request.method != "GET")
    {
        answer (connection, "405 Method Not Allowed", "text/plain; charset=utf-8", "Method not allowed");
        return;
    }

    if (request.path == "/")
    {
        // Collected in lists so that a repeated parameter shows: "state=a&state=b" gives two
        // entries and is refused.
        juce::StringArray codes, states;
        bool providerError = false;
        for (const auto& pair : juce::StringArray::fromTokens (request.query, "&", {}))
        {
            // Split first and unescaped after, so "%26" or "%3D" inside a value does not cut it.
            const auto name = juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false));
            const auto value = juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));
            if (name == "code")
                codes.add (value);
            else if (name == "state")
                states.add (value);
            else if (name == "error")
                providerError = true;
        }

        // Held for the whole branch, which makes testing and setting codeTaken one step;
        // waitingPage() relies on it too when it reads website.
        const std::unique_lock<std::mutex> guard (lock);
        // The state is checked before the other parameters, so a request without the right one
        // neither brings in a code nor learns whether one was taken.
        if (states.size() != 1 || state.isEmpty() || ! sameText (states[0], state))
        {
            answer (connection, "403 Forbidden", "text/plain; charset=utf-8", "This sign-in is not the one the program started.");
            return;
        }
        if (providerError)
        {
            // Nothing is changed, so the listener goes on waiting and startGoogleLogin() can try
            // again on the same port.
            answer (connection, "400 Bad Request", "text/plain; charset=utf-8", "The sign-in was cancelled.");
            return;
        }
        if (codes.size() != 1 || ! API_Adaptor::isUsableToken (codes[0]))
        {
            answer (connection, "400 Bad Request", "text/plain; charset=utf-8", "Bad request");
            return;
        }
        if (codeTaken)
        {
            answer (connection, "409 Conflict", "text/plain; charset=utf-8", "This sign-in has already been used.");
            return;
        }
        code = codes[0];
        codeTaken = true;
        takenVerifier = verifier;
        const auto page = waitingPage();
        answer (connection, "200 OK", "text/html; charset=utf-8", page);
        // Delivered later on the message thread, so listeners can call takeCode() without a
        // deadlock on the mutex held here.
        sendChangeMessage();
        return;
    }

    if (request.path == "/sso-token")
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The order matters: serving empties the token, so tokenServed is asked before the empty
        // token, or a served sign-in would be reported as pending.
        if (! codeTaken)
        {
            answer (connection, "404 Not Found", "application/json", "{}");
        }
        else if (tokenServed)
        {
            answer (connection, "410 Gone", "application/json", "{\"gone\":true}");
        }
        else if (token.isEmpty())
        {
            answer (connection, "200 OK", "application/json", "{\"pending\":true}");
        }
        else
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("token", token);
            answer (connection, "200 OK", "application/json", juce::JSON::toString (juce::var (object), true));
            token.clear();
            tokenServed = true;
            served = true;
        }
        return;
    }

    answer (connection, "404 Not Found", "text/plain; charset=utf-8", "Not found");
}

juce::String PartnerLoginManager::waitingPage() const
{
    // The caller holds the lock for website. Without its trailing slashes the paths below join
    // with a single one.
    const auto site = website.trimCharactersAtEnd ("/");
    juce::String page;
    // The page asks every 500 ms, and after 1000 ms when a request fails, until the token comes or
    // "gone" ends it. The site address is escaped for each place it lands in: as an HTML attribute
    // and as a script string.
    page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quillon</title>\n"
         << "<link rel=\"stylesheet\" href=\"" << htmlEscaped (site + "/static/css/style.css") << "\">\n"
         << "<style>.spinner { margin:20px auto; width:40px; height:40px; border:4px solid #445; "
            "border-top:4px solid #ff9; border-radius:50%; animation:spin 0.8s linear infinite; }\n"
            "@keyframes spin { to { transform:rotate(360deg); } }</style>\n"
         << "<script>\n"
         // The token goes to the account page in the body of a form, never in its address.
         << "function pollToken() {\n"
            "  fetch('/sso-token', { cache: 'no-store' })\n"
            "    .then(function (r) { return r.json(); })\n"
            "    .then(function (j) {\n"
            "      if (j && typeof j.token === 'string' && j.token.length > 0) {\n"
            "        var form = document.createElement('form');\n"
            "        form.method = 'post';\n"
            "        form.action = " << scriptLiteral (site + "/auth/plugin-login/") << ";\n"
            "        var field = document.createElement('input');\n"
            "        field.type = 'hidden'; field.name = 'token'; field.value = j.token;\n"
            "        form.appendChild(field); document.body.appendChild(form); form.submit();\n"
            "      } else if (!(j && j.gone)) {\n"
            "        setTimeout(pollToken, 500);\n"
            "      }\n"
            "    })\n"
            "    .catch(function () { setTimeout(pollToken, 1000); });\n"
            "}\n"
            "window.onload = pollToken;\n"
            "</script></head>\n"
         << "<body style=\"text-align:center\"><br><br><h2>Login Successful!</h2>"
            "<p>Redirecting you to your Quillon account...</p><div class=\"spinner\"></div></body></html>\n";
    return page;
}
