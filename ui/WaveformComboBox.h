#pragma once

#include "ui/BeatTimer.h"
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "dsp/WaveGenerator.h"
#include "dsp/WavetableManager.h"
#include "ui/QL_IconComboBox.h"

// Chooses the wave type of a WaveGenerator: five pictures of the generator's
// first five waves, drawn from its own rendering with its current settings,
// and a noise icon. The closed box draws the selected picture as a graph
// curve. Shape changes of the generator are picked up by a timer and the
// pictures recomputed on a worker thread, one job at a time.
class WaveformComboBox : public QL_IconComboBox,
                         public BeatTimer,
                         public juce::ChangeListener,
                         public juce::AsyncUpdater
{
public:
    static constexpr int numPreviews = 5;
    using Previews = std::array<juce::Path, numPreviews>;

    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    void setWaveGenerator (std::shared_ptr<WaveGenerator> generator);
    // On the calling thread; 0 uses the box's width.
    void updatePreviews (int widthOverride = 0);
    void rebuildItems();
    // Pure: the previews of wave types 0 to 4 for a box of w × h.
    static void computePreview (const WaveGenerator* generator, int w, int h, Previews& paths);

    const Previews& getPreviews() const { return previews; }
    bool isJobRunning() const { return jobRunning.load(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

private:
    // Where a job leaves its previews for the message thread. The box lets go
    // of it in its destructor under its lock, so a job that finishes later
    // finds no box and touches nothing.
    struct Handover
    {
        std::mutex lock;
        WaveformComboBox* box = nullptr;
        Previews previews;
        bool filled = false;
        // The job asked for, taken by the worker.
        std::shared_ptr<WaveGenerator> source;
        int width = 0, height = 0;
        bool requested = false;
    };

    // The box's own preview thread: started with the first job, woken for
    // each one after, and stopped (waiting for a job under way) before the
    // box goes. A thread that deletes itself could still be inside its own
    // start when it finishes.
    class Worker : public juce::Thread
    {
    public:
        explicit Worker (std::shared_ptr<Handover> handover);
        ~Worker() override;
        void request (std::shared_ptr<WaveGenerator> source, int width, int height);
        void run() override;

    private:
        std::shared_ptr<Handover> handover;
    };

    void requestTables();
    void startJob();

    std::shared_ptr<WaveGenerator> generator;
    std::shared_ptr<WavetableManager> store;
    float lastOvertoneDepth = 50.0f;
    float lastSkew = 0.0f;
    float lastToneOffset = 0.0f;
    Previews previews;
    std::atomic<bool> jobRunning { false };
    int startCountdown = 0;
    std::shared_ptr<Handover> handover;
    Worker worker { handover };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};
