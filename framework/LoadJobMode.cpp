/*
 * Keeps one process-wide atomic flag, off at first, which the two static functions share.
 */
#include "framework/LoadJobMode.h"

#include <atomic>

namespace
{
std::atomic<bool> runOnCallingThread { false };
}

void LoadJobMode::setRunOnCallingThread (bool shouldRunThere)
{
    runOnCallingThread.store (shouldRunThere);
}

bool LoadJobMode::runsOnCallingThread()
{
    return runOnCallingThread.load();
}
