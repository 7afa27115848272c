#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "app/QL_Plugin_Standalone_Window.h"
#include "app/StandaloneMidiInputs.h"
#include "app/StrandedXEvents.h"

class InternalPlugin;
class MySharedData;

// The standalone program: plays the main processor through the shared
// state's audio device manager (the one the "Audio & Midi" page edits),
// from the MIDI inputs enabled there, and shows its editor in one window.
// Started as a plug-in scanner child it opens neither device nor window.
class QL_PluginStandaloneApp : public juce::JUCEApplication,
                               public juce::ChangeListener
{
public:
    QL_PluginStandaloneApp();
    ~QL_PluginStandaloneApp() override;

    const juce::String getApplicationName() override { return "Kova"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    // Device changes: the setup copy and which MIDI inputs reach the player.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    InternalPlugin* getProcessor() const { return processor.get(); }
    QL_Plugin_Standalone_Window* getWindow() const { return window.get(); }
    juce::AudioProcessorPlayer& getPlayer() { return player; }
    bool isScannerChild() const { return scannerChild; }

    // What the program reaches outside itself; tests set these before
    // initialise. Unset: the scanner's own check, the system's MIDI inputs,
    // a message box.
    std::function<bool (const juce::String& commandLine)> startScannerWorker;
    std::function<std::unique_ptr<StandaloneMidiInputs> (juce::AudioDeviceManager&)> makeMidiInputs;
    std::function<void (const juce::String& title, const juce::String& message)> showNotice;

    // How long the program waits for its audio device to run before it says
    // that none plays.
    static constexpr int silentDeviceNoticeMs = 3000;

    // What the settings held for the audio device before it was opened.
    struct StoredDeviceState
    {
        bool fileUnreadable = false, present = false, readable = false;
        juce::String outputDeviceName;
    };
    // Why the device open is not the one stored (for the user); empty when
    // it is, or when nothing was stored.
    static juce::String describeDeviceProblem (const StoredDeviceState& stored, juce::AudioIODevice* opened);

private:
    StoredDeviceState readStoredDeviceState();
    void routeMidiInputs();
    void tellAboutTheDevice (const StoredDeviceState& stored);
    void notify (const juce::String& title, const juce::String& message);

    std::unique_ptr<InternalPlugin> processor;
    std::unique_ptr<QL_Plugin_Standalone_Window> window;
    juce::AudioProcessorPlayer player { false };
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<StandaloneMidiInputs> midiInputs;
    std::unique_ptr<StrandedXEvents> strandedEvents;
    bool scannerChild = false;
    juce::AudioProcessor::WrapperType wrapperTypeBefore;

    JUCE_DECLARE_NON_COPYABLE (QL_PluginStandaloneApp)
};
