#pragma once

// Where processors' load jobs run. The program runs each on the processor's
// worker thread. A tool that applies one state after another from a single
// thread (the state fuzzer) runs each job on the thread that starts it, so
// that a job has ended before the next state arrives and no thread is made
// per job. Set it before any processor exists.
class LoadJobMode
{
public:
    static void setRunOnCallingThread (bool shouldRunThere);
    static bool runsOnCallingThread();
};
