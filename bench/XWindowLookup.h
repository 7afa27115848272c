#pragma once

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

// Finding and reading the standalone program's windows on an X server, for
// the benchmarks that run the built program.
namespace kova::bench
{
// The top-level window with this exact name, or 0.
inline Window findWindow (Display* display, Window parent, const char* name)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XTextProperty title {};
        if (XGetWMName (display, children[i], &title) != 0 && title.value != nullptr)
        {
            if (std::strcmp (reinterpret_cast<const char*> (title.value), name) == 0)
                found = children[i];
            XFree (title.value);
        }
        if (found == 0)
            found = findWindow (display, children[i], name);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

// True once the window is mapped and the screen in its middle shows the
// editor's own colours: neither the window's black background nor the
// server's grey root pattern. The screen is read, as a screenshot is: read
// through the window itself, Xvfb gives back only zeros here.
inline bool editorPainted (Display* display, Window window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
    const int size = 64;
    auto* image = XGetImage (display, DefaultRootWindow (display), x + attributes.width / 2 - size / 2,
                             y + attributes.height / 2 - size / 2, size, size, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    int coloured = 0;
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column)
        {
            const auto pixel = XGetPixel (image, column, row);
            const int r = (int) ((pixel >> 16) & 0xff), g = (int) ((pixel >> 8) & 0xff), b = (int) (pixel & 0xff);
            coloured += std::abs (r - g) > 8 || std::abs (g - b) > 8 ? 1 : 0;
        }
    XDestroyImage (image);
    return coloured > size * size / 8;
}

// The built program, beside this benchmark in the build tree, or the one
// KOVA_STANDALONE names.
inline juce::File standaloneProgram()
{
    if (const auto* named = std::getenv ("KOVA_STANDALONE"))
        return juce::File (named);
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory().getSiblingFile ("plugin/Kova_artefacts/Release/Standalone/Kova");
}

inline int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace kova::bench
