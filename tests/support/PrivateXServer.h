#pragma once

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kova::test
{
// An X server of the caller's own: an Xvfb on a display number that no other
// server uses (the server picks it and reports it), for tests and benchmarks
// whose program windows must not meet other processes' windows, focus or
// pointer on the X server that parallel tests share. Ready once constructed
// (isReady); the server is ended when this object goes. A connection stays
// open on which the window manager's atoms that JUCE only looks up are made,
// as a bare server lacks them.
class PrivateXServer
{
public:
    explicit PrivateXServer (int readyLimitMs = 30000)
    {
        const auto xvfb = findProgram ("Xvfb");
        if (xvfb.isEmpty() || ! start (xvfb, readyLimitMs))
            return;
        // Ready when it takes a connection.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) readyLimitMs;
        while ((display = XOpenDisplay (name.toRawUTF8())) == nullptr && isRunning()
               && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (20);
        if (display == nullptr)
            return;
        for (auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                            "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE" })
            XInternAtom (display, atom, False);
        XSync (display, False);
    }

    ~PrivateXServer()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        stop();
    }

    bool isReady() const { return display != nullptr; }
    // The display's name, ":N".
    const juce::String& getName() const { return name; }
    Display* getDisplay() const { return display; }
    // What went wrong when it is not ready.
    juce::String getProblem() const
    {
        return isReady() ? juce::String() : problem.isNotEmpty() ? problem : "the X server took no connection";
    }

private:
    static juce::String findProgram (const char* program)
    {
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin"), ":", {}))
            if (const auto file = juce::File::createFileWithoutCheckingPath (folder).getChildFile (program); file.existsAsFile())
                return file.getFullPathName();
        return {};
    }

    bool isRunning()
    {
        int status = 0;
        if (pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            pid = 0;
        return pid > 0;
    }

    // Starts the server with -displayfd: it takes the first free number and
    // writes it to the pipe once it listens.
    bool start (const juce::String& xvfb, int readyLimitMs)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        const std::string path = xvfb.toStdString(), fd = std::to_string (fds[1]);
        const char* args[] = { path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", nullptr };
        const bool spawned = posix_spawn (&pid, path.c_str(), &actions, nullptr, const_cast<char**> (args), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);
        if (! spawned)
        {
            pid = 0;
            close (fds[0]);
            problem = "Xvfb did not start";
            return false;
        }

        std::string number;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) readyLimitMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd wait { fds[0], POLLIN, 0 };
            if (::poll (&wait, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close (fds[0]);
        if (number.empty())
        {
            problem = "Xvfb reported no display number";
            return false;
        }
        name = ":" + juce::String (number);
        return true;
    }

    void stop()
    {
        if (! isRunning())
            return;
        kill (pid, SIGTERM);
        for (int i = 0; i < 250 && isRunning(); ++i)
            juce::Thread::sleep (20);
        if (isRunning())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        pid = 0;
    }

    pid_t pid = 0;
    Display* display = nullptr;
    juce::String name, problem;

    JUCE_DECLARE_NON_COPYABLE (PrivateXServer)
};

// What the window manager sends when the user clicks a window's close button.
inline void pressCloseButton (Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}
} // namespace kova::test
