#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

class InternalPlugin;

// A processor's worker: applies loaded settings and sessions off the message
// and audio threads, one job at a time, holding the processor's preset lock.
class PlugLoadSave : public juce::Thread
{
public:
    enum Job { settingsLoad = 0, sessionLoad = 2 };

    explicit PlugLoadSave (InternalPlugin& owner);
    ~PlugLoadSave() override;

    // Message thread: stops a running job (waiting up to stopTimeoutMs), then
    // runs the new one.
    void startJob (Job job, const juce::ValueTree& tree, int stopTimeoutMs);
    bool stop (int timeoutMs);

    // True from the moment a job is started until it has ended.
    bool isRunningJob() const { return runningJob.load() >= 0; }
    int getRunningJob() const { return runningJob.load(); }
    juce::ValueTree getJobTree() const;

private:
    void run() override;

    InternalPlugin& owner;
    int job = settingsLoad;
    juce::ValueTree tree;
    mutable juce::CriticalSection treeLock;
    std::atomic<int> runningJob { -1 };
};
