/*
 * Drives a real scanner child process over JUCE's child process connection, without the scanning
 * code that normally talks to it. A coordinator queues what the child says, and the test body
 * takes the messages out one at a time, with a time limit. The first test follows a whole life:
 * greeting, malformed blocks, two proper requests, then the end of the connection and of the
 * process. The second checks that command lines which do not lead to a live scanner are turned
 * down quickly.
 */
#include <gtest/gtest.h>

#include "editors/CustomPluginScanner.h"
#include "editors/PluginScannerWorker.h"
#include "editors/ScannerTestSupport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace kova::test;

namespace
{
double pluginScannerWorkerNow() { return juce::Time::getMillisecondCounterHiRes(); }

// Talks to the scanner child directly, block by block, and keeps what it says.
class RawCoordinator : public juce::ChildProcessCoordinator
{
public:
    // Ends the connection while the lock and the queue still exist, because the handlers below use
    // them and the base class destructor runs only after they are gone.
    ~RawCoordinator() override { killWorkerProcess(); }

    // JUCE calls this on a background thread, not the one waiting in next(), hence the lock and
    // the wake-up.
    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        messages.push_back (message.toString());
        arrived.notify_all();
    }

    void handleConnectionLost() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        lost = true;
        arrived.notify_all();
    }

    // The next message, or nothing within the limit.
    std::optional<juce::String> next (int limitMs = 20000)
    {
        std::unique_lock<std::mutex> guard (lock);
        // A lost connection also ends the wait, so a child that dies early does not cost the full
        // limit. Messages that came before the loss are still handed out; only an empty queue
        // gives nothing.
        if (! arrived.wait_for (guard, std::chrono::milliseconds (limitMs), [this] { return ! messages.empty() || lost; }))
            return std::nullopt;
        if (messages.empty())
            return std::nullopt;
        auto message = messages.front();
        messages.pop_front();
        return message;
    }

    bool connectionLost()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lost;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<juce::String> messages;
    bool lost = false;
};

juce::MemoryBlock request (const juce::String& format, const juce::String& file, juce::int64 number)
{
    return CustomPluginScanner::makeRequest ({ format, file, number });
}

class PluginScannerWorkerTest : public ::testing::Test
{
protected:
    // A fixture member outlives the locals of the test body, so the coordinator has ended its
    // child before these folders are destroyed.
    ScannerChildFolders folders;
};
} // namespace

TEST_F (PluginScannerWorkerTest, TheChildAnnouncesItselfAndAnswersOnlyWellFormedRequests)
{
    RawCoordinator coordinator;
    ASSERT_TRUE (coordinator.launchWorkerProcess (scannerTestChild(), CustomPluginScanner::processId, 0, 0));

    const auto hello = coordinator.next();
    ASSERT_TRUE (hello.has_value());
    const auto announcement = juce::parseXML (*hello);
    ASSERT_NE (announcement, nullptr);
    // A missing attribute reads as 0, which the next check refuses.
    const auto pid = announcement->getIntAttribute ("pid");
    EXPECT_GT (pid, 0);
    EXPECT_NE (pid, (int) ::getpid());
    EXPECT_FALSE (processIsGone (pid));

    // None of these is a request: no answer, and the child carries on.
    juce::MemoryBlock truncated = request ("VST3", "/x.vst3", 5);
    truncated.setSize (truncated.getSize() - 1);
    // One mebibyte of letters without a single zero byte, so a reader looking for the end of a
    // string finds none.
    juce::MemoryBlock huge (1 << 20);
    for (size_t i = 0; i < huge.getSize(); ++i)
        huge[i] = (char) ('a' + (i % 26));
    // Three strings as in a proper request, but the last only begins like a number: a lenient
    // conversion would read it as 12.
    juce::MemoryOutputStream notANumber;
    notANumber.writeString ("VST3");
    notANumber.writeString ("/x.vst3");
    notANumber.writeString ("12abc");
    juce::MemoryOutputStream twoStrings;
    twoStrings.writeString ("VST3");
    twoStrings.writeString ("/x.vst3");

    const juce::MemoryBlock hostile[] = { juce::MemoryBlock(), juce::MemoryBlock ("\0", 1), truncated, huge,
                                          notANumber.getMemoryBlock(), twoStrings.getMemoryBlock(),
                                          juce::MemoryBlock ("\xff\xfe\0\xff\0\0", 6) };
    for (const auto& block : hostile)
        coordinator.sendMessageToWorker (block);

    // Requests are served in order, so the first answer that comes must be
    // this one's: none of the blocks above got a reply.
    // The reply's list, checked to answer the given request.
    auto ask = [&coordinator] (const juce::String& format, juce::int64 number) -> std::unique_ptr<juce::XmlElement>
    {
        // Null stands for every kind of failure: not sent, no answer in time, not XML, another tag
        // or another number. The number ties answer to request, so a stray reply to an earlier
        // block would make the call with 41 return null.
        if (! coordinator.sendMessageToWorker (request (format, kovaBundle().getFullPathName(), number)))
            return nullptr;
        const auto text = coordinator.next();
        auto list = text.has_value() ? juce::parseXML (*text) : nullptr;
        if (list == nullptr || ! list->hasTagName ("LIST") || list->getStringAttribute ("request") != juce::String (number))
            return nullptr;
        return list;
    };
    // An unknown format is still a well-formed request: it gets a list with its number, only
    // empty.
    const auto emptyList = ask ("NoSuchFormat", 41);
    ASSERT_NE (emptyList, nullptr);
    EXPECT_EQ (emptyList->getNumChildElements(), 0);

    const auto list = ask ("VST3", 42);
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->getNumChildElements(), 1);
    juce::PluginDescription description;
    ASSERT_TRUE (description.loadFromXml (*list->getChildElement (0)));
    EXPECT_EQ (description.name, "Kova");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.fileOrIdentifier, kovaBundle().getFullPathName());

    // Nothing may trail behind the two answers, and the silence must not come from a lost
    // connection, which would end the wait early as well.
    EXPECT_FALSE (coordinator.next (300).has_value());
    EXPECT_FALSE (coordinator.connectionLost());

    // Ending the connection ends the child.
    coordinator.killWorkerProcess();
    const auto limit = pluginScannerWorkerNow() + 20000.0;
    int status = 0;
    // An exited child keeps its process entry until it is waited for. With WNOHANG the call gives
    // 0 while the child runs; its pid or an error ends the loop.
    while (::waitpid ((pid_t) pid, &status, WNOHANG) == 0 && pluginScannerWorkerNow() < limit)
        juce::Thread::sleep (5);
    EXPECT_TRUE (processIsGone (pid));
}

TEST_F (PluginScannerWorkerTest, OnlyACommandLineOfALiveScannerMakesAChild)
{
    // The lines range from nothing at all, through foreign options and an empty or blank name, to
    // one that is complete but has no scanner behind it, and one of 12000 characters.
    const juce::String lines[] = { {}, "--help", "-psn_0_1234", "--QlScanner", "--QlScanner:",
                                   "--QlScanner: ", "--OtherId:p0123", "--QlScanner:pnosuchpipe1234",
                                   juce::String::repeatedString ("--QlScanner:", 1000) };
    for (const auto& line : lines)
    {
        const auto start = pluginScannerWorkerNow();
        EXPECT_FALSE (startScannerWorkerIfRequested (line)) << line.substring (0, 40);
        // Refusal must also be quick, since a name that nobody answers to could otherwise hold up
        // the caller. The line is cut to 40 characters to keep the failure text short.
        EXPECT_LT (pluginScannerWorkerNow() - start, 2000.0) << line.substring (0, 40);
    }
}
