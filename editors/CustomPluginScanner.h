#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Scans plug-in files for the known-plug-in list. In the standalone program
// each file is scanned by a child process (a copy of the program started with
// the scanner's process id), so a plug-in that crashes or hangs takes down
// only the child; inside a host the format scans in the host's process.
//
// Protocol over JUCE's child-process pipe: a request is the format's name,
// the file or identifier and the request's number, each a zero-terminated
// UTF-8 string; the reply is the XML text of a "LIST" element of plug-in
// descriptions whose "request" attribute repeats that number. The child also
// announces its process id once, so that a hung child can be killed.
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    // The command-line id that makes the program a scanner child.
    static constexpr const char* processId = "QlScanner";
    // Long enough for plug-ins that load slowly from a cold disk or check
    // their content at load; short enough that a hung one costs the user
    // half a minute, not the whole scan.
    static constexpr int defaultFileDeadlineMs = 30000;

    CustomPluginScanner();
    ~CustomPluginScanner() override;

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;
    void scanFinished() override;

    // The program the child runs; by default this process's own executable.
    void setWorkerExecutable (const juce::File& executable);
    // Whether files are scanned in a child; by default only in the standalone
    // program (a process with an application object).
    void setOutOfProcessTest (std::function<bool()> test);
    // How long one file may take before its child is killed and the file
    // counts as failed.
    void setFileDeadline (int milliseconds);

    // The running child's process id as it announced itself, 0 when none.
    int getWorkerProcessId() const;
    bool hasWorker() const;

    // The messages, shared with the child's side.
    struct Request
    {
        juce::String formatName, fileOrIdentifier;
        juce::int64 number = 0;
    };
    static juce::MemoryBlock makeRequest (const Request& request);
    // Nothing for an empty or truncated block.
    static std::optional<Request> readRequest (const juce::MemoryBlock& block);
    static juce::MemoryBlock makeReply (const juce::OwnedArray<juce::PluginDescription>& found, juce::int64 number);
    static juce::MemoryBlock makeAnnouncement (int processId);

    class Superprocess : public juce::ChildProcessCoordinator
    {
    public:
        explicit Superprocess (CustomPluginScanner& owner);
        ~Superprocess() override;

        void handleMessageFromWorker (const juce::MemoryBlock& message) override;
        void handleConnectionLost() override;

    private:
        CustomPluginScanner& scanner;

        JUCE_DECLARE_NON_COPYABLE (Superprocess)
    };

private:
    enum class Outcome { answered, lost, timedOut, cancelled };

    bool scanInChild (juce::AudioPluginFormat& format,
                      juce::OwnedArray<juce::PluginDescription>& result,
                      const juce::String& fileOrIdentifier);
    void startWorker();
    // Politely, as at the end of a scan: the child quits on its own; one that
    // does not within a short grace is killed.
    void endWorker();
    // At once: for a child that hangs, crashed, cancelled or talks nonsense.
    void killWorker();
    int takeWorkerProcessId();

    void storeReply (std::unique_ptr<juce::XmlElement> reply);
    void storeConnectionLost();

    // Guards the child's coordinator: scans and their end never overlap.
    std::mutex coordinatorLock;
    std::unique_ptr<Superprocess> coordinator;

    // Guards what the pipe's callbacks store for the waiting scan.
    mutable std::mutex lock;
    std::condition_variable wakeUp;
    std::unique_ptr<juce::XmlElement> response;
    bool gotResponse = false;
    bool connectionLost = false;
    juce::int64 lastRequest = 0;
    juce::int64 awaitedRequest = 0;
    int workerPid = 0;

    juce::File workerExecutable;
    std::function<bool()> outOfProcessTest;
    int fileDeadlineMs = defaultFileDeadlineMs;

    JUCE_DECLARE_NON_COPYABLE (CustomPluginScanner)
};
