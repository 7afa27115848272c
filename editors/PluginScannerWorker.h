#pragma once

#include <juce_core/juce_core.h>

// The program's first question at start: is it a plug-in scanner child? When
// the command line says so, the scanner worker takes over the process (no
// device, no window) and this returns true; otherwise false.
bool startScannerWorkerIfRequested (const juce::String& commandLine);
