/*
 * Builds one poll entry per handle, passes them to the system in a single call and turns the
 * returned events into flags.
 */
#include "browser/SocketPoll.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
 #include <winsock2.h>
#else
 #include <poll.h>
#endif

std::vector<bool> SocketPoll::readable (const std::vector<int>& handles, int timeoutMs)
{
    std::vector<pollfd> polled (handles.size());
    for (size_t i = 0; i < handles.size(); ++i)
    {
        polled[i].fd = (decltype (polled[i].fd)) handles[i];
        polled[i].events = POLLIN;
        polled[i].revents = 0;
    }

   #if JUCE_WINDOWS
    const int count = WSAPoll (polled.data(), (ULONG) polled.size(), timeoutMs);
   #else
    const int count = ::poll (polled.data(), (nfds_t) polled.size(), timeoutMs);
   #endif

    std::vector<bool> ready (handles.size(), false);
    // Zero means a time-out and a negative count a failure; both leave the flags false. A hang-up
    // or error counts as ready too.
    if (count > 0)
        for (size_t i = 0; i < handles.size(); ++i)
            ready[i] = handles[i] >= 0 && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return ready;
}
