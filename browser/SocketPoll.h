#pragma once

#include <vector>

// Waits until any of the given sockets has something to read (a new
// connection, data or its end), at most timeoutMs; one flag per handle,
// all false after a time-out. A negative handle is never ready.
namespace SocketPoll
{
std::vector<bool> readable (const std::vector<int>& handles, int timeoutMs);
}
