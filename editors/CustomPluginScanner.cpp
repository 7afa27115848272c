#include "editors/CustomPluginScanner.h"

#include <chrono>

#if JUCE_LINUX || JUCE_MAC
 #include <cerrno>
 #include <csignal>
 #include <sys/types.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace
{
constexpr const char* replyTag = "LIST";
constexpr const char* requestAttribute = "request";
constexpr const char* announcementTag = "SCANNER";
constexpr const char* pidAttribute = "pid";

// A scan that waits notices a cancelled scan within one slice, even when no
// message wakes it.
constexpr auto waitSlice = std::chrono::milliseconds (50);
// How long a child that was asked to quit may take before it is killed.
constexpr int quitGraceMs = 1000;
// How long a killed child may take to be gone (it is in the kernel's hands).
constexpr int killGraceMs = 2000;

bool hasApplicationObject()
{
    return juce::JUCEApplicationBase::getInstance() != nullptr;
}

#if JUCE_LINUX
// Only a process this one started may be killed: the id comes from the child
// itself, and a wrong one must never hit an unrelated process.
bool isOwnChild (int pid)
{
    if (pid <= 0)
        return false;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    const auto fields = juce::StringArray::fromTokens (afterName, " ", {});
    return fields.size() > 1 && fields[1].getIntValue() == (int) ::getpid();
}
#else
bool isOwnChild (int) { return false; }
#endif

#if JUCE_LINUX || JUCE_MAC
// True once the child is gone and reaped (or was reaped elsewhere).
bool reapIfExited (int pid)
{
    int status = 0;
    const auto result = ::waitpid ((pid_t) pid, &status, WNOHANG);
    return result == (pid_t) pid || (result < 0 && errno == ECHILD);
}

bool reapWithin (int pid, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    for (;;)
    {
        if (reapIfExited (pid))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep (5);
    }
}

void killAndReap (int pid)
{
    ::kill ((pid_t) pid, SIGKILL);
    reapWithin (pid, killGraceMs);
}
#else
bool reapIfExited (int) { return false; }
bool reapWithin (int, int) { return false; }
void killAndReap (int) {}
#endif
} // namespace

//==============================================================================
CustomPluginScanner::Superprocess::Superprocess (CustomPluginScanner& owner) : scanner (owner) {}

CustomPluginScanner::Superprocess::~Superprocess()
{
    // Ends the pipe while this object is still whole: its callbacks may run
    // until the connection is gone.
    killWorkerProcess();
}

void CustomPluginScanner::Superprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    scanner.storeReply (juce::parseXML (message.toString()));
}

void CustomPluginScanner::Superprocess::handleConnectionLost()
{
    scanner.storeConnectionLost();
}

//==============================================================================
CustomPluginScanner::CustomPluginScanner()
    : workerExecutable (juce::File::getSpecialLocation (juce::File::currentExecutableFile)),
      outOfProcessTest (hasApplicationObject)
{
}

CustomPluginScanner::~CustomPluginScanner()
{
    const std::lock_guard<std::mutex> guard (coordinatorLock);
    endWorker();
}

void CustomPluginScanner::setWorkerExecutable (const juce::File& executable)
{
    const std::lock_guard<std::mutex> guard (coordinatorLock);
    workerExecutable = executable;
}

void CustomPluginScanner::setOutOfProcessTest (std::function<bool()> test)
{
    const std::lock_guard<std::mutex> guard (coordinatorLock);
    outOfProcessTest = test != nullptr ? std::move (test) : std::function<bool()> (hasApplicationObject);
}

void CustomPluginScanner::setFileDeadline (int milliseconds)
{
    const std::lock_guard<std::mutex> guard (coordinatorLock);
    fileDeadlineMs = juce::jmax (1, milliseconds);
}

int CustomPluginScanner::getWorkerProcessId() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return workerPid;
}

bool CustomPluginScanner::hasWorker() const
{
    // Read without the coordinator's lock: a test's look, not a decision.
    return coordinator != nullptr;
}

//==============================================================================
bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    const std::lock_guard<std::mutex> guard (coordinatorLock);

    if (! outOfProcessTest())
    {
        endWorker();
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }

    return scanInChild (format, result, fileOrIdentifier);
}

bool CustomPluginScanner::scanInChild (juce::AudioPluginFormat& format,
                                       juce::OwnedArray<juce::PluginDescription>& result,
                                       const juce::String& fileOrIdentifier)
{
    bool childGone = false;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (workerPid != 0 && reapIfExited (workerPid))
        {
            workerPid = 0;
            childGone = true;
        }
        childGone = childGone || connectionLost;
    }
    // A child that went away between two files is replaced before it is asked.
    if (coordinator != nullptr && childGone)
        killWorker();
    if (coordinator == nullptr)
    {
        // Without its program no child can start; JUCE would find out only
        // after its pipe's time-outs.
        if (! workerExecutable.existsAsFile())
            return false;
        startWorker();
    }

    Request request { format.getName(), fileOrIdentifier, 0 };
    {
        // Before the request goes out, so that an early answer is not lost.
        const std::lock_guard<std::mutex> guard (lock);
        request.number = ++lastRequest;
        awaitedRequest = request.number;
        gotResponse = false;
        response.reset();
    }

    if (! coordinator->sendMessageToWorker (makeRequest (request)))
    {
        killWorker();
        return false;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + fileDeadlineMs;
    Outcome outcome = Outcome::answered;
    std::unique_ptr<juce::XmlElement> reply;
    {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            if (gotResponse)
            {
                outcome = connectionLost ? Outcome::lost : Outcome::answered;
                break;
            }
            if (shouldExit())
            {
                outcome = Outcome::cancelled;
                break;
            }
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            {
                outcome = Outcome::timedOut;
                break;
            }
            // A crash is seen at once here; the pipe itself would notice only
            // when its pings fail.
            if (workerPid != 0 && reapIfExited (workerPid))
            {
                workerPid = 0;
                outcome = Outcome::lost;
                break;
            }
            wakeUp.wait_for (guard, waitSlice);
        }
        reply = std::move (response);
        // Whatever arrives from now on answers nothing.
        awaitedRequest = 0;
    }

    if (outcome == Outcome::cancelled)
    {
        // The child may be deep inside a plug-in: it is not asked, it is ended.
        killWorker();
        return true;
    }

    if (outcome != Outcome::answered || reply == nullptr)
    {
        // Hung, crashed or unreadable: the file failed and the next one gets a
        // fresh child.
        killWorker();
        return false;
    }

    for (auto* element : reply->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        if (description->loadFromXml (*element))
            result.add (description.release());
    }
    return true;
}

void CustomPluginScanner::scanFinished()
{
    const std::lock_guard<std::mutex> guard (coordinatorLock);
    endWorker();
}

//==============================================================================
void CustomPluginScanner::startWorker()
{
    coordinator = std::make_unique<Superprocess> (*this);
    {
        const std::lock_guard<std::mutex> guard (lock);
        connectionLost = false;
        workerPid = 0;
    }
    // A child that did not start shows up as a failed send or a lost
    // connection, so the result needs no handling here.
    coordinator->launchWorkerProcess (workerExecutable, processId, 0, 0);
}

void CustomPluginScanner::endWorker()
{
    const auto pid = takeWorkerProcessId();
    // Deleting the coordinator tells the child to quit; its lost-connection
    // callback takes the lock, so the lock must not be held here.
    coordinator.reset();
    if (pid > 0 && ! reapWithin (pid, quitGraceMs))
        killAndReap (pid);
    // The child may have announced itself while it was being ended.
    if (const auto late = takeWorkerProcessId(); late > 0 && ! reapWithin (late, quitGraceMs))
        killAndReap (late);
}

void CustomPluginScanner::killWorker()
{
    // Killed first: the coordinator's own goodbye then fails at once instead
    // of waiting on a child that no longer reads its pipe.
    if (const auto pid = takeWorkerProcessId(); pid > 0)
        killAndReap (pid);
    coordinator.reset();
    // The child may have announced itself while it was being killed.
    if (const auto late = takeWorkerProcessId(); late > 0)
        killAndReap (late);
}

int CustomPluginScanner::takeWorkerProcessId()
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::exchange (workerPid, 0);
}

//==============================================================================
void CustomPluginScanner::storeReply (std::unique_ptr<juce::XmlElement> reply)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (reply != nullptr && reply->hasTagName (announcementTag))
    {
        const auto pid = reply->getIntAttribute (pidAttribute);
        if (isOwnChild (pid))
            workerPid = pid;
        return;
    }

    if (awaitedRequest == 0)
        return;

    if (reply != nullptr && reply->hasTagName (replyTag))
    {
        // A reply to an earlier request (one that timed out) is not this
        // request's answer: the real one may still come.
        const auto number = reply->getStringAttribute (requestAttribute);
        if (number.isNotEmpty() && number.getLargeIntValue() != awaitedRequest)
            return;
        if (number.isEmpty())
            reply.reset();
    }
    else
    {
        reply.reset();
    }

    // Anything else is this request's answer, and an unreadable one fails it.
    response = std::move (reply);
    gotResponse = true;
    wakeUp.notify_all();
}

void CustomPluginScanner::storeConnectionLost()
{
    const std::lock_guard<std::mutex> guard (lock);
    response.reset();
    gotResponse = true;
    connectionLost = true;
    wakeUp.notify_all();
}

//==============================================================================
juce::MemoryBlock CustomPluginScanner::makeRequest (const Request& request)
{
    juce::MemoryOutputStream stream;
    stream.writeString (request.formatName);
    stream.writeString (request.fileOrIdentifier);
    stream.writeString (juce::String (request.number));
    return stream.getMemoryBlock();
}

std::optional<CustomPluginScanner::Request> CustomPluginScanner::readRequest (const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return std::nullopt;

    // Every string must end with its zero byte: a truncated block is no request.
    int terminators = 0;
    for (size_t i = 0; i < block.getSize(); ++i)
        terminators += block[i] == 0 ? 1 : 0;
    if (terminators < 3)
        return std::nullopt;

    juce::MemoryInputStream stream (block, false);
    Request request;
    request.formatName = stream.readString();
    request.fileOrIdentifier = stream.readString();
    const auto number = stream.readString();
    if (! number.containsOnly ("0123456789") || number.isEmpty() || number.length() > 18)
        return std::nullopt;
    request.number = number.getLargeIntValue();
    return request;
}

juce::MemoryBlock CustomPluginScanner::makeReply (const juce::OwnedArray<juce::PluginDescription>& found,
                                                  juce::int64 number)
{
    juce::XmlElement list (replyTag);
    list.setAttribute (requestAttribute, juce::String (number));
    for (auto* description : found)
        list.addChildElement (description->createXml().release());
    const auto text = list.toString();
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock CustomPluginScanner::makeAnnouncement (int pid)
{
    juce::XmlElement announcement (announcementTag);
    announcement.setAttribute (pidAttribute, pid);
    const auto text = announcement.toString();
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
