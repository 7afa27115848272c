#pragma once

#include <juce_core/juce_core.h>

namespace kova::test
{
// A browser double on the loopback address: sends one raw request and reads
// the whole answer (the listener closes every connection after answering).
struct HttpAnswer
{
    int status = 0; // 0: no answer (refused connection or closed without a word)
    juce::String headers, body;
};

inline HttpAnswer rawRequest (int port, const juce::String& request, int limitMs = 10000)
{
    HttpAnswer result;
    juce::StreamingSocket socket;
    if (! socket.connect ("127.0.0.1", port, 2000))
        return result;
    const auto bytes = request.toStdString();
    socket.write (bytes.data(), (int) bytes.size());

    juce::MemoryBlock data;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    char buffer[4096];
    while (juce::Time::getMillisecondCounter() < end)
    {
        const int ready = socket.waitUntilReady (true, 50);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const int got = socket.read (buffer, (int) sizeof (buffer), false);
        if (got <= 0)
            break;
        data.append (buffer, (size_t) got);
    }
    const auto text = data.toString();
    result.headers = text.upToFirstOccurrenceOf ("\r\n\r\n", false, false);
    result.body = text.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    if (result.headers.startsWith ("HTTP/1.1 "))
        result.status = result.headers.substring (9, 12).getIntValue();
    return result;
}

inline HttpAnswer httpGet (int port, const juce::String& target, const juce::String& host = {})
{
    const auto hostLine = host.isEmpty() ? "127.0.0.1:" + juce::String (port) : host;
    return rawRequest (port, "GET " + target + " HTTP/1.1\r\nHost: " + hostLine + "\r\nAccept: */*\r\n\r\n");
}

// The first of `count` consecutive loopback ports that are free now.
inline int findFreePorts (int count)
{
    juce::Random random;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int base = 20000 + random.nextInt (30000);
        bool allFree = true;
        for (int i = 0; i < count && allFree; ++i)
        {
            juce::StreamingSocket probe;
            allFree = probe.createListener (base + i, "127.0.0.1");
        }
        if (allFree)
            return base;
    }
    return 0;
}

// The value of a parameter of a URL, decoded.
inline juce::String parameterOf (const juce::URL& url, const juce::String& name)
{
    const auto index = url.getParameterNames().indexOf (name);
    return index < 0 ? juce::String() : url.getParameterValues()[index];
}
} // namespace kova::test
