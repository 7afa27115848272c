/*
 * Runs the standalone program from launch to exit. initialise first lets a scanner worker take the
 * process; otherwise it opens the device, makes the processor and joins them through the player,
 * then shows the window. Audio and MIDI both reach the processor by way of the player, and device
 * changes come back through changeListenerCallback. shutdown stores the device state and closes
 * the device, and the destructor then detaches the player. A null processor means that none of
 * this was set up, which the later steps check.
 */
#include "app/QL_PluginStandaloneApp.h"

#include "editors/PluginScannerWorker.h"
#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"
#include "services/SafeValueTreeReader.h"
#include "app/PluginFactory.h"

// The wrapper type is a process-wide static: its old value is saved before the body overwrites it,
// so that the destructor can put it back.
QL_PluginStandaloneApp::QL_PluginStandaloneApp()
    : sharedData (getSharedData()),
      wrapperTypeBefore (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
}

QL_PluginStandaloneApp::~QL_PluginStandaloneApp()
{
    // The device manager outlives this object inside the shared state: it
    // must not keep calling a player that is gone.
    if (processor != nullptr)
    {
        auto& manager = sharedData->getAudioDeviceManager();
        manager.removeChangeListener (this);
        manager.removeAudioCallback (&player);
        if (midiInputs != nullptr)
            for (const auto& device : midiInputs->getAvailableDevices())
                midiInputs->removeCallback (device.identifier, player);
        // Detached only after the callbacks are removed, so no audio or MIDI arrives while the
        // player lets go of the processor.
        player.setProcessor (nullptr);
    }
    strandedEvents.reset();
    midiInputs.reset();
    // Gives up this object's share only. The window holds another until it is destroyed after this
    // body, and the processor goes after the window, whose editor refers to it.
    sharedData.reset();
    // Only matters where the process goes on without the program (tests).
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = wrapperTypeBefore;
}

const juce::String QL_PluginStandaloneApp::getApplicationVersion()
{
    // Empty until initialise has made the processor, and so throughout in a scanner child.
    if (processor == nullptr)
        return {};
    // Two decimals, so 1.5 reads as "1.50".
    return juce::String (processor->getVersion(), 2);
}

void QL_PluginStandaloneApp::initialise (const juce::String& commandLine)
{
    // A scanner child opens no device and no window: it lives on its pipe.
    std::function<bool (const juce::String&)> startWorker = startScannerWorker;
    if (! startWorker)
        startWorker = startScannerWorkerIfRequested;
    // Returning here leaves processor null, which is how shutdown and the destructor know there is
    // no device to undo.
    if (startWorker (commandLine))
    {
        scannerChild = true;
        return;
    }

    juce::Desktop::getInstance().setOrientationsEnabled (juce::Desktop::allOrientations);

    auto& manager = sharedData->getAudioDeviceManager();
    midiInputs = makeMidiInputs ? makeMidiInputs (manager) : StandaloneMidiInputs::forSystem (manager);
    // Read before the device opens, so it holds what an earlier run stored; tellAboutTheDevice
    // compares it with what did open.
    const auto stored = readStoredDeviceState();
    // Only when this returns false is every input found switched on; otherwise the enabled set
    // stays as the manager has it.
    if (! sharedData->initAudioDevice (2, 2))
        for (const auto& device : midiInputs->getAvailableDevices())
            midiInputs->setEnabled (device.identifier, true);
    manager.addChangeListener (this);

    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    // AudioProcessor's constructor takes its wrapper type from this setting. It is cleared after
    // the factory call, or processors made later on this thread would count as standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto* mainProcessor = dynamic_cast<InternalPlugin*> (made.get());
    jassert (mainProcessor != nullptr); // the factory makes the synth
    // Let go before processor takes the same object, so that it never has two owners.
    made.release();
    processor.reset (mainProcessor);

    // Copied directly this once: changeListenerCallback ignores changes while there is no
    // processor.
    sharedData->deviceSetup = manager.getAudioDeviceSetup();
    processor->setMainPlugin (true); // already the main one: changes nothing
    processor->setPlayHead (&sharedData->playHead);
    player.setProcessor (processor.get());
    routeMidiInputs();
    // Last of the audio wiring: with a device open, the audio thread may call the player from here
    // on, so the play head and the MIDI routes are already in place.
    manager.addAudioCallback (&player);

    window = std::make_unique<QL_Plugin_Standalone_Window> (processor->getName(), processor->createEditorIfNeeded());
    // After the window, because the watcher starts no timer unless it finds an X display already
    // open.
    strandedEvents = std::make_unique<StrandedXEvents>();

    tellAboutTheDevice (stored);
}

// Looks twice: at the raw file for damage, then at the shared settings for the device entry. With
// no file and no entry all flags stay false, which counts as nothing stored and not as a problem.
QL_PluginStandaloneApp::StoredDeviceState QL_PluginStandaloneApp::readStoredDeviceState()
{
    StoredDeviceState stored;
    const auto name = MySharedData::getSettingsName();
    if (name.isEmpty())
        return stored;

    // The shared state reads a damaged file as an empty one; the user
    // should hear why the device chosen last time is not the one open.
    if (const auto file = sharedData->getSettingsFile (name); file.existsAsFile())
    {
        juce::FileInputStream stream (file);
        stored.fileUnreadable = ! stream.openedOk() || ! SafeValueTreeReader::readFromStream (stream).isValid();
    }

    const auto settings = sharedData->getSettings (name);
    // Present without readable means that the entry exists but is not XML. A missing entry gives
    // empty text, which parses to null, so both stay false.
    stored.present = settings.hasProperty ("audioDevice");
    if (const auto xml = juce::parseXML (settings["audioDevice"].toString()))
    {
        stored.readable = true;
        stored.outputDeviceName = xml->getStringAttribute ("audioOutputDeviceName");
    }
    return stored;
}

// The first cause that applies wins, from the whole file down to the one device. With "Speakers"
// stored, both no device and an open "Headphones" give the "not available" text. The texts end
// without a full stop because tellAboutTheDevice continues the sentence.
juce::String QL_PluginStandaloneApp::describeDeviceProblem (const StoredDeviceState& stored, juce::AudioIODevice* opened)
{
    if (stored.fileUnreadable)
        return "The settings file could not be read";
    if (stored.present && ! stored.readable)
        return "The stored audio device settings could not be read";
    if (stored.readable && stored.outputDeviceName.isNotEmpty()
        && (opened == nullptr || opened->getName() != stored.outputDeviceName))
        return "The audio device used last time (\"" + stored.outputDeviceName + "\") is not available";
    return {};
}

// Visits disabled inputs too, so that one switched off since the last call loses its callback and
// does not get it back.
void QL_PluginStandaloneApp::routeMidiInputs()
{
    // Removed first: the device manager would hand each message to a
    // callback once per time it was added.
    for (const auto& device : midiInputs->getAvailableDevices())
    {
        midiInputs->removeCallback (device.identifier, player);
        if (midiInputs->isEnabled (device.identifier))
            midiInputs->addCallback (device.identifier, player);
    }
}

// The manager also broadcasts when a MIDI input is switched on or off, hence the new routing here.
void QL_PluginStandaloneApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (processor == nullptr || source != &sharedData->getAudioDeviceManager())
        return;
    sharedData->deviceSetup = sharedData->getAudioDeviceManager().getAudioDeviceSetup();
    routeMidiInputs();
}

void QL_PluginStandaloneApp::notify (const juce::String& title, const juce::String& message)
{
    if (showNotice)
        showNotice (title, message);
    else
        // No icon: the look's warning sign would not fit a box this small.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message);
}

void QL_PluginStandaloneApp::tellAboutTheDevice (const StoredDeviceState& stored)
{
    // Static, because the delayed check below uses both texts after this method has returned.
    static const juce::String noDeviceTitle = "No audio device";
    static const juce::String noDeviceText = "No audio device is open, so Kova cannot be heard.\n\n"
                                             "Choose one on the \"Audio & Midi\" page of the main menu.";

    auto* device = sharedData->getAudioDeviceManager().getCurrentAudioDevice();
    const auto problem = describeDeviceProblem (stored, device);
    if (device == nullptr)
    {
        notify (noDeviceTitle, (problem.isNotEmpty() ? problem + ".\n\n" : juce::String()) + noDeviceText);
        return;
    }
    if (problem.isNotEmpty())
        notify ("Audio device", problem + ", so the default device \"" + device->getName() + "\" is open instead.\n\n"
                                "Choose another on the \"Audio & Midi\" page of the main menu.");

    // A device that opened but never runs plays nothing either.
    const juce::WeakReference<InternalPlugin> weak (processor.get());
    // Captures a weak reference and a copy of the hook instead of this, since the application may
    // be gone when the delay ends. A processor that was prepared by then has been started by a
    // device, so nothing is said.
    juce::Timer::callAfterDelay (silentDeviceNoticeMs, [weak, show = showNotice]
    {
        if (weak == nullptr || weak->hasBeenPrepared())
            return;
        if (show)
            show (noDeviceTitle, noDeviceText);
        else
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, noDeviceTitle, noDeviceText);
    });
}

// quit only asks the message loop to end and shutdown follows later, so the window is hidden
// first.
void QL_PluginStandaloneApp::systemRequestedQuit()
{
    if (window != nullptr)
        window->setVisible (false);
    quit();
}

void QL_PluginStandaloneApp::shutdown()
{
    // A scanner child never had a device to store or close.
    if (processor == nullptr)
        return;

    auto& manager = sharedData->getAudioDeviceManager();
    const auto name = getApplicationName();
    // Null when the manager has no explicitly chosen setup to store; the entry from an earlier run
    // then stays as it was.
    if (const auto state = manager.createStateXml(); state != nullptr && name.isNotEmpty())
    {
        auto settings = sharedData->getSettings (name);
        settings.setProperty ("audioDevice", state->toString(), nullptr);
        sharedData->saveSettings (name, settings);
    }

    manager.removeChangeListener (this);
    // The player skips a suspended processor, so nothing is rendered while the device closes.
    if (auto* playing = player.getCurrentProcessor())
        playing->suspendProcessing (true);
    manager.closeAudioDevice();
}
