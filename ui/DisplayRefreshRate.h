#pragma once

// The refresh rate of displays that report none. JUCE repaints each window
// and calls its blank listeners from a timer at its display's refresh rate,
// and takes 100 Hz for a display whose rate the X server does not give (a
// server without a window manager's work area, a virtual or remote screen):
// every window then woke the program 100 times a second, though the common
// display the editor's beat and frame rates are made for shows 60 frames.
// Message thread only.
class DisplayRefreshRate
{
public:
    static constexpr double fallbackHz = 60.0;

    // Gives every known display without a usable rate the fallback rate;
    // displays that report one keep it. Windows put on screen afterwards take
    // it. Returns how many displays it changed.
    static int fillInMissingRates();
};
