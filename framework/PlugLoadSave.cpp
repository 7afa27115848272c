/*
 * Runs one load job at a time through the owner: startJob stops the old job and stores the new
 * one, which run copies out on the worker thread.
 */
#include "framework/PlugLoadSave.h"

#include "framework/InternalPlugin.h"
#include "framework/LoadJobMode.h"

PlugLoadSave::PlugLoadSave (InternalPlugin& ownerToUse)
    : juce::Thread ("Plug Load-Save Thread"),
      owner (ownerToUse)
{
}

PlugLoadSave::~PlugLoadSave()
{
    // run uses this object's members, so the thread must end before they are destroyed.
    stop (6000);
}

bool PlugLoadSave::stop (int timeoutMs)
{
    const bool stopped = stopThread (timeoutMs);
    if (stopped)
        runningJob.store (-1);
    return stopped;
}

void PlugLoadSave::startJob (Job newJob, const juce::ValueTree& newTree, int stopTimeoutMs)
{
    if (! stop (stopTimeoutMs))
        return; // the old job still holds the processor; it will report when done

    {
        const juce::ScopedLock lock (treeLock);
        job = newJob;
        tree = newTree;
    }
    // Set before the thread starts, so isRunningJob shows no gap until run begins.
    runningJob.store (newJob);
    if (LoadJobMode::runsOnCallingThread())
    {
        owner.runLoadJob (newJob, newTree);
        runningJob.store (-1);
        return;
    }
    startThread();
}

juce::ValueTree PlugLoadSave::getJobTree() const
{
    const juce::ScopedLock lock (treeLock);
    return tree;
}

void PlugLoadSave::run()
{
    int jobToRun;
    juce::ValueTree treeToApply;
    {
        // Held only while copying, so getJobTree need not wait out the load.
        const juce::ScopedLock lock (treeLock);
        jobToRun = job;
        treeToApply = tree;
    }

    owner.runLoadJob (jobToRun, treeToApply);
    runningJob.store (-1);
}
