// The program the scanner tests start as their scanner child. Normally it is
// what the standalone program is when started with the scanner's id: a silent
// child that serves scan requests. With KOVA_SCANNER_TEST_MODE set it answers
// the way a broken child might, so the tests can check that the scanner takes
// none of that as a success.
#include <juce_gui_basics/juce_gui_basics.h>

#include "editors/CustomPluginScanner.h"
#include "editors/PluginScannerWorker.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
// The byte count leaves out the terminating null, and the block takes its own copy, so a temporary
// string may be passed.
juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

class MisbehavingWorker : public juce::ChildProcessWorker
{
public:
    explicit MisbehavingWorker (juce::String modeToUse) : mode (std::move (modeToUse)) {}

    void handleConnectionMade() override
    {
        // Posted, so the announcement goes out from the message loop and not from inside this
        // callback. It is sent in each mode: up to the first request the child looks healthy.
        juce::MessageManager::callAsync ([this]
        {
            sendMessageToCoordinator (CustomPluginScanner::makeAnnouncement ((int) ::getpid()));
        });
    }

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override
    {
        const auto request = CustomPluginScanner::readRequest (message);
        // An unreadable request has no number to answer, so it gets no reply in any mode.
        if (! request.has_value())
            return;
        const auto number = juce::String (request->number);

        // Each mode spoils one thing. "wrongroot" is well-formed and echoes the right number under
        // another root; "unnumbered" carries a filled-in description but no request number. An
        // unknown mode stays as quiet as "silent".
        if (mode == "garbled")
            sendMessageToCoordinator (textBlock ("\x01\x02 this is <not xml"));
        else if (mode == "wrongroot")
            sendMessageToCoordinator (textBlock ("<PLUGINS request=\"" + number + "\"/>"));
        else if (mode == "unnumbered")
            sendMessageToCoordinator (textBlock ("<LIST>" + describe ("Unnumbered", *request) + "</LIST>"));
        else if (mode == "stale")
        {
            // For request 5 this sends "Stale" numbered 4, then "Fresh" numbered 5. Both describe
            // the requested file, so a test can tell by the name which one was taken.
            sendMessageToCoordinator (reply ("Stale", *request, request->number - 1));
            sendMessageToCoordinator (reply ("Fresh", *request, request->number));
        }
        else if (mode == "exit")
            std::_Exit (3);
        // "silent": never answers.
    }

    void handleConnectionLost() override
    {
        // Without this the child would keep running after its coordinator has gone.
        juce::JUCEApplicationBase::quit();
    }

private:
    static juce::PluginDescription description (const juce::String& name, const CustomPluginScanner::Request& request)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = request.formatName;
        d.fileOrIdentifier = request.fileOrIdentifier;
        d.uniqueId = 7;
        return d;
    }

    static juce::String describe (const juce::String& name, const CustomPluginScanner::Request& request)
    {
        // The text is placed inside a LIST element, where an XML declaration would not be legal.
        return description (name, request).createXml()->toString (juce::XmlElement::TextFormat().withoutHeader());
    }

    static juce::MemoryBlock reply (const juce::String& name, const CustomPluginScanner::Request& request, juce::int64 number)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // The array owns and deletes its items, hence the heap copy.
        found.add (new juce::PluginDescription (description (name, request)));
        return CustomPluginScanner::makeReply (found, number);
    }

    juce::String mode;
};

class ScannerTestChild : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "kova_scanner_test_child"; }
    const juce::String getApplicationVersion() override { return "1"; }
    // Otherwise JUCE would pass a second child's command line to the first and end the second.
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // Unset and empty count the same: both give the normal worker.
        const auto mode = juce::SystemStats::getEnvironmentVariable ("KOVA_SCANNER_TEST_MODE", {});
        if (mode.isNotEmpty())
        {
            misbehaving = std::make_unique<MisbehavingWorker> (mode);
            if (misbehaving->initialiseFromCommandLine (commandLine, CustomPluginScanner::processId, 0))
                return;
        }
        else if (startScannerWorkerIfRequested (commandLine))
        {
            return;
        }
        // Reached when neither worker accepts the command line: exit with code 2 instead of idling
        // without a connection.
        setApplicationReturnValue (2);
        quit();
    }

    // Ends the worker while JUCE is still up, not later with the application object.
    void shutdown() override { misbehaving.reset(); }
    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<MisbehavingWorker> misbehaving;
};

juce::JUCEApplicationBase* createScannerTestChild()
{
    return new ScannerTestChild();
}
} // namespace

int main (int argc, char* argv[])
{
    // Must be set before main runs, which calls it to create the application.
    juce::JUCEApplicationBase::createInstance = &createScannerTestChild;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
