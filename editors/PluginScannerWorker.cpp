#include "editors/PluginScannerWorker.h"

// Scanning runs inside the program for now: no command line makes a child.
bool startScannerWorkerIfRequested (const juce::String&)
{
    return false;
}
