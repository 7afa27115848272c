#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class API_Adaptor;
class LibraryManager;

// Fetches every preset of one pack, and its audio clip, through its own
// online client, keeping at most maxTransfers transfers going. Runs once per
// pack it is given.
class PackDownloader : public juce::Thread,
                       public juce::ChangeListener
{
public:
    explicit PackDownloader (LibraryManager& owner);
    ~PackDownloader() override;

    // The pack record (from the catalogue) to download at the next start.
    void setPack (const juce::ValueTree& packRecord);
    juce::ValueTree getPack() const { return pack; }
    // 0 to 1: the share of the pack's presets asked for so far.
    float getProgress() const noexcept { return progress.load(); }

    // Why the last pack download failed in part (the newest failed file),
    // empty when every file arrived.
    juce::String getError() const;

    // Asks the thread to stop, cancels its transfer in flight and waits for it.
    void stop();

    API_Adaptor& getClient() noexcept { return *client; }

    void run() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int maxTransfers = 10;
    // A preset download and its clip download.
    static constexpr int transfersPerPreset = 2;

private:
    // Sleeps in steps of 100 ms while `tooMany` holds; false when asked to stop.
    bool waitWhile (const std::function<bool()>& tooMany);
    void downloadPreset (const juce::String& processorName, const juce::String& presetName, int packId);

    LibraryManager& manager;
    std::unique_ptr<API_Adaptor> client;
    juce::ValueTree pack;
    std::atomic<float> progress { 0.0f };
    mutable juce::CriticalSection errorLock;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (PackDownloader)
};
