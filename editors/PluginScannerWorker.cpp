#include "editors/PluginScannerWorker.h"

#include "editors/CustomPluginScanner.h"

#include <atomic>
#include <cstdlib>

#if JUCE_LINUX || JUCE_MAC
 #include <unistd.h>
#endif

// Requests are served on the message thread one after another; the owner
// pointer is cleared when the worker goes, so a scan still queued then does
// nothing.
struct PluginScannerWorker::Shared
{
    std::mutex lock;
    PluginScannerWorker* owner = nullptr;
};

namespace
{
// When the connection is lost the child asks its application to quit; a child
// whose message thread is stuck inside a plug-in never gets there, so it is
// ended this long afterwards. It also ends when the program that started it
// is gone (the child is then adopted by another process).
constexpr int exitGraceMs = 3000;

std::atomic<juce::uint32> connectionLostAt { 0 };

class ScannerChildWatchdog : public juce::Thread
{
public:
    ScannerChildWatchdog() : juce::Thread ("Scanner Child Watchdog")
    {
       #if JUCE_LINUX || JUCE_MAC
        parent = (int) ::getppid();
       #endif
    }

    ~ScannerChildWatchdog() override { stopThread (2000); }

    void run() override
    {
        while (! threadShouldExit())
        {
            wait (200);
           #if JUCE_LINUX || JUCE_MAC
            if ((int) ::getppid() != parent)
                std::_Exit (0);
           #endif
            const auto lostAt = connectionLostAt.load();
            if (lostAt != 0 && juce::Time::getMillisecondCounter() - lostAt > (juce::uint32) exitGraceMs)
                std::_Exit (0);
        }
    }

private:
    int parent = 0;
};

// The child keeps its one worker until it ends; JUCE deletes this before its
// message manager goes.
struct ScannerChildOwner : public juce::DeletedAtShutdown
{
    std::unique_ptr<PluginScannerWorker> worker;
    std::unique_ptr<ScannerChildWatchdog> watchdog;

    ~ScannerChildOwner() override { instance = nullptr; }

    static ScannerChildOwner& get()
    {
        if (instance == nullptr)
            instance = new ScannerChildOwner();
        return *instance;
    }

    static inline ScannerChildOwner* instance = nullptr;
};
} // namespace

PluginScannerWorker::PluginScannerWorker() : shared (std::make_shared<Shared>())
{
    shared->owner = this;
    formats.add (new juce::VST3PluginFormat());
   #if JUCE_PLUGINHOST_VST
    formats.add (new juce::VSTPluginFormat());
   #endif
}

PluginScannerWorker::~PluginScannerWorker()
{
    const std::lock_guard<std::mutex> guard (shared->lock);
    shared->owner = nullptr;
}

void PluginScannerWorker::handleConnectionMade()
{
    // The scanner needs the id to kill a child that hangs inside a plug-in.
    // Sent from the message thread, ahead of the first scan: this callback may
    // come before the connection is fully set up.
   #if JUCE_LINUX || JUCE_MAC
    auto keep = shared;
    juce::MessageManager::callAsync ([keep]
    {
        const std::lock_guard<std::mutex> guard (keep->lock);
        if (keep->owner != nullptr)
            keep->owner->sendMessageToCoordinator (CustomPluginScanner::makeAnnouncement ((int) ::getpid()));
    });
   #endif
}

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        serve (message);
        return;
    }

    // Handed over without waiting: the pipe's thread must keep reading pings,
    // or JUCE would take a plug-in that loads for more than a few seconds for
    // a dead child.
    auto keep = shared;
    const auto posted = juce::MessageManager::callAsync ([keep, message]
    {
        const std::lock_guard<std::mutex> guard (keep->lock);
        if (keep->owner != nullptr)
            keep->owner->serve (message);
    });

    if (! posted)
    {
        // Nothing can be scanned: the answer is an empty list.
        if (const auto request = CustomPluginScanner::readRequest (message))
            sendMessageToCoordinator (CustomPluginScanner::makeReply ({}, request->number));
    }
}

void PluginScannerWorker::serve (const juce::MemoryBlock& message)
{
    const auto request = CustomPluginScanner::readRequest (message);
    if (! request.has_value())
        return;

    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats)
    {
        if (format->getName() == request->formatName)
        {
            format->findAllTypesForFile (found, request->fileOrIdentifier);
            break;
        }
    }
    sendMessageToCoordinator (CustomPluginScanner::makeReply (found, request->number));
}

void PluginScannerWorker::handleConnectionLost()
{
    connectionLostAt = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::JUCEApplicationBase::quit();
}

bool startScannerWorkerIfRequested (const juce::String& commandLine)
{
    // Most starts are normal ones: only a command line with the scanner's id
    // is worth a connection attempt.
    if (! commandLine.contains ("--" + juce::String (CustomPluginScanner::processId) + ":"))
        return false;

    auto worker = std::make_unique<PluginScannerWorker>();
    if (! worker->initialiseFromCommandLine (commandLine, CustomPluginScanner::processId, 0))
        return false;

    auto& owner = ScannerChildOwner::get();
    owner.worker = std::move (worker);
    if (owner.watchdog == nullptr)
    {
        owner.watchdog = std::make_unique<ScannerChildWatchdog>();
        owner.watchdog->startThread();
    }
    return true;
}
