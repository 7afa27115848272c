#include "services/MySharedData.h"

#include "framework/AutoMod.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "services/HostEnvironment.h"
#include "services/KnownPlugins.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/OutsideInt.h"
#include "services/AccountFields.h"
#include "services/PackArchiveInstaller.h"
#include "services/API_Adaptor.h"
#include "services/SafeFileWriter.h"
#include "services/SafeValueTreeReader.h"
#include "services/SharedDataParts.h"

#include <cmath>
#include <optional>
#include <thread>

const juce::String MySharedData::placeholderUserEmail { placeholderUserEmailText };
const juce::String MySharedData::productsPageUrl { "https://www.quillon-software.com/products" };

namespace
{
struct SharedDataHolder
{
    std::atomic<int> spin { 0 };
    std::weak_ptr<MySharedData> weak;
};

SharedDataHolder& sharedDataHolder()
{
    static SharedDataHolder holder;
    return holder;
}

// Holds the holder's spin lock for its scope: a few quick tries, then tries
// that yield the processor in between.
class HolderLock
{
public:
    explicit HolderLock (std::atomic<int>& spinToTake) : spin (spinToTake)
    {
        for (int i = 0; i < 21; ++i)
            if (tryTake())
                return;
        while (! tryTake())
            std::this_thread::yield();
    }

    ~HolderLock() { spin.store (0, std::memory_order_release); }

private:
    bool tryTake()
    {
        int expected = 0;
        return spin.compare_exchange_strong (expected, 1, std::memory_order_acquire);
    }

    std::atomic<int>& spin;
    JUCE_DECLARE_NON_COPYABLE (HolderLock)
};

juce::StringArray staffIdentitiesFrom (const juce::String& text)
{
    juce::StringArray identities;
    identities.addTokens (text, ", \t\r\n;", {});
    identities.trim();
    identities.removeEmptyStrings();
    return identities;
}
} // namespace

std::shared_ptr<MySharedData> getSharedData()
{
    auto& holder = sharedDataHolder();
    {
        const HolderLock lock (holder.spin);
        if (auto shared = holder.weak.lock())
            return shared;
    }

    // Building the object adds change listeners, registers commands and sets
    // the look and feel, all of which belong to the message thread. A first
    // caller elsewhere (a Linux host creates plug-ins on its own thread, not
    // JUCE's) builds it with the message thread held; the message thread never
    // waits on the spin lock while it is held this way, so the two cannot block
    // each other.
    std::optional<juce::MessageManagerLock> messageThreadLock;
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && ! messageManager->currentThreadHasLockedMessageManager())
        messageThreadLock.emplace();

    const HolderLock lock (holder.spin);
    auto shared = holder.weak.lock();
    if (shared == nullptr)
    {
        shared = std::make_shared<MySharedData>();
        holder.weak = shared;
    }
    return shared;
}

void ensureStyleSheet()
{
    if (HostEnvironment::isValidationHost())
        return;
    const auto& parts = SharedDataParts::get();
    if (! parts.makeLookAndFeel)
        return;
    if (parts.isProgramLookAndFeel && parts.isProgramLookAndFeel (juce::LookAndFeel::getDefaultLookAndFeel()))
        return;
    juce::LookAndFeel::setDefaultLookAndFeel (parts.makeLookAndFeel());
}

namespace
{
// A message of one to three bytes as bytes 0-2 and its size in byte 3.
juce::uint64 packMidi (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    juce::uint64 packed = (juce::uint64) size << 24;
    for (int i = 0; i < size; ++i)
        packed |= (juce::uint64) data[i] << (8 * i);
    return packed;
}

juce::MidiMessage unpackMidi (juce::uint64 packed)
{
    const juce::uint8 bytes[3] = { (juce::uint8) (packed & 0xff), (juce::uint8) ((packed >> 8) & 0xff),
                                   (juce::uint8) ((packed >> 16) & 0xff) };
    return juce::MidiMessage (bytes, juce::jlimit (1, 3, (int) ((packed >> 24) & 0xff)));
}
} // namespace

MySharedData::MySharedData()
{
    deviceSetup.sampleRate = 44100.0;
    deviceSetup.bufferSize = 512;

    if (! HostEnvironment::isValidationHost())
    {
        ensureStyleSheet();
        contentFolder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        commandManager.registerAllCommandsForTarget (this);
        commandManager.setFirstCommandTarget (this);
    }

    // Before the first online client: the library's client may find a crash
    // log at once, and it may leave only with the user's consent.
    applyOnlineSettings();
    libraryManager = std::make_unique<LibraryManager>();

    for (auto& slot : recentMidiSlots)
        slot.store (packMidi (juce::MidiMessage::noteOn (1, 1, 1.0f)));

    knownPluginList.addChangeListener (this);
    formatManager.addFormat (new juce::VST3PluginFormat());
    if (const auto& makeScanner = SharedDataParts::get().makePluginScanner)
        knownPluginList.setCustomScanner (makeScanner());
    KnownPlugins::load (knownPluginList, getKnownPluginListFile());
    openWebPage = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); };

    userData.addListener (this);
    loadUserData();

    // Parameters find the main processor's parameter that fronts their value
    // (their MIDI-learn master) through the registry.
    MidiParam::setMainParameterWalker ([this] (const MidiParam::MainParameterVisitor& visit)
    {
        const juce::ScopedLock lock (livePluginsLock);
        for (auto* processor : livePlugins)
            if (processor->getIsMainPlugin())
                for (int i = 0; i < processor->getNumParams(); ++i)
                    if (auto* parameter = processor->getExistingParam (i))
                        if (! visit (*parameter))
                            return;
    });

    importZipContent();
    buildSharedImages();
}

void MySharedData::importZipContent()
{
    // Archives are unpacked as pack downloads are: only content, all or
    // nothing. One that installed goes; one that failed stays for the user
    // to look at, with a message.
    for (const auto& archive : userDataFolder().findChildFiles (juce::File::findFiles, false, "*.zip",
                                                                juce::File::FollowSymlinks::yes))
    {
        if (archive.getFileExtension() != ".zip" || ! archive.existsAsFile())
            continue;
        if (PackArchiveInstaller::install (archive, userDataFolder()))
            archive.deleteFile();
        else
            API_Adaptor::showMessage ("Install Failed: " + archive.getFileName());
    }

    for (const auto& file : updatesFolder().findChildFiles (juce::File::findFiles, false, "*"))
        file.deleteFile();
}

MySharedData::~MySharedData()
{
    MidiParam::setMainParameterWalker (nullptr);
    cancelPendingUpdate();
    knownPluginList.removeChangeListener (this);
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener (this);
    userData.removeListener (this);
    saveUserData();
    // The session belongs to this account data; a later shared state reads it back from the file.
    API_Adaptor::setSessionToken ({});

    writeAllSettings();

    glowImage = {};
    grainImage = {};
    libraryManager.reset();
    deviceManager.reset();
}

namespace
{
juce::CriticalSection settingsNameLock;
juce::String settingsNameOverride;
} // namespace

void MySharedData::setSettingsNameOverride (const juce::String& name)
{
    const juce::ScopedLock sl (settingsNameLock);
    settingsNameOverride = name;
}

juce::String MySharedData::getSettingsName()
{
    {
        const juce::ScopedLock sl (settingsNameLock);
        if (settingsNameOverride.isNotEmpty())
            return settingsNameOverride;
    }
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return {};
}

juce::AudioDeviceManager& MySharedData::getAudioDeviceManager()
{
    if (deviceManager == nullptr)
    {
        deviceManager = makeDeviceManager ? makeDeviceManager() : std::make_unique<juce::AudioDeviceManager>();
        deviceManager->addChangeListener (this);
    }
    return *deviceManager;
}

bool MySharedData::initAudioDevice (int numInputs, int numOutputs)
{
    auto& manager = getAudioDeviceManager();
    auto* current = manager.getCurrentAudioDevice();
    if (numInputs < 0)
        numInputs = current != nullptr ? current->getActiveInputChannels().countNumberOfSetBits() : 1;
    if (numOutputs < 0)
        numOutputs = current != nullptr ? current->getActiveOutputChannels().countNumberOfSetBits() : 2;

    if (numInputs > 0 && ! juce::RuntimePermissions::isGranted (juce::RuntimePermissions::recordAudio))
    {
        juce::RuntimePermissions::request (juce::RuntimePermissions::recordAudio, [] (bool) {});
        numInputs = 0;
    }

    if (const auto name = getSettingsName(); name.isNotEmpty())
    {
        const auto tree = getSettings (name);
        if (tree.hasProperty ("audioDevice"))
            if (const auto xml = juce::parseXML (tree["audioDevice"].toString()))
                manager.initialise (numInputs, numOutputs, xml.get(), true, {}, nullptr);
    }

    bool restored = true;
    if (manager.getCurrentAudioDevice() == nullptr)
    {
        manager.initialise (numInputs, numOutputs, nullptr, true, {}, nullptr);
        restored = false;
    }

    deviceSetup = manager.getAudioDeviceSetup();
    settingsLoaded.exchange (true);
    return restored;
}

void MySharedData::storeDeviceState()
{
    const auto setup = deviceManager->getAudioDeviceSetup();
    if (setup.sampleRate == 0.0)
        return;
    deviceSetup = setup;

    // None while the device runs on defaults the user never changed.
    const auto xml = deviceManager->createStateXml();
    const auto name = getSettingsName();
    if (xml == nullptr || name.isEmpty())
        return;

    auto tree = getSettings (name);
    tree.setProperty ("audioDevice", xml->toString(), nullptr);
    if (settingsLoaded.load())
        saveSettings (name, tree);
}

juce::File MySharedData::getUserDataFile() const
{
    return settingsFolder().getChildFile ("user");
}

juce::File MySharedData::getSettingsFile (const juce::String& name) const
{
    return settingsFolder().getChildFile (name + ".settings");
}

juce::ValueTree MySharedData::getSettings (const juce::String& name)
{
    if (name.isEmpty())
        return {};

    const juce::ScopedLock lock (settingsLock);

    const juce::Identifier type (name);
    if (auto existing = ALLSettings.getChildWithName (type); existing.isValid())
        return existing;

    auto settings = ALLSettings.getOrCreateChildWithName (type, nullptr);
    const auto file = getSettingsFile (name);
    if (file.existsAsFile())
    {
        SafeFileWriter::restrictToOwner (file);
        juce::FileInputStream stream (file);
        if (stream.openedOk())
        {
            const auto stored = SafeValueTreeReader::readFromStream (stream);
            if (stored.isValid())
                settings.copyPropertiesAndChildrenFrom (stored, nullptr);
        }
    }
    return settings;
}

bool MySharedData::saveSettings (const juce::String& name, const juce::ValueTree& tree)
{
    if (name.isEmpty())
        return false;

    const juce::ScopedLock lock (settingsLock);
    return SafeFileWriter::writeValueTree (getSettingsFile (name), tree, SafeFileWriter::Access::ownerOnly);
}

void MySharedData::writeAllSettings()
{
    const juce::ScopedLock lock (settingsLock);
    for (const auto& settings : ALLSettings)
    {
        const auto name = settings.getType().toString();
        if (name.isNotEmpty())
            SafeFileWriter::writeValueTree (getSettingsFile (name), settings, SafeFileWriter::Access::ownerOnly);
    }
}

void MySharedData::handleAsyncUpdate()
{
    const auto name = getSettingsName();
    if (name.isNotEmpty())
        saveSettings (name, getSettings (name));
}

void MySharedData::loadUserData()
{
    const auto file = getUserDataFile();
    if (! file.existsAsFile())
        file.create();
    // Created above with the usual permissions, or left looser by an earlier
    // build: the account file is private either way.
    SafeFileWriter::restrictToOwner (file);

    {
        juce::FileInputStream stream (file);
        if (stream.openedOk())
        {
            const auto stored = SafeValueTreeReader::readFromStream (stream);
            if (stored.isValid())
            {
                // A file written before the account fields were sorted may hold
                // more: only the account fields are taken.
                API_Adaptor::setSessionToken (stored[sessionTokenKey].toString());
                suppressUserDataSave = true;
                userData.removeAllProperties (nullptr);
                userData.removeAllChildren (nullptr);
                auto fields = stored.createCopy();
                fields.removeProperty (sessionTokenKey, nullptr);
                setUserData (fields);
                // The content folder is the program's own entry, never an answer's.
                if (stored["directory"].isString())
                    userData.setProperty ("directory", stored["directory"], nullptr);
                suppressUserDataSave = false;
            }
        }
    }

    // copyPropertiesAndChildrenFrom keeps the type and the listeners; an
    // unreadable file simply leaves an empty "userData" tree.
    if (const auto directory = userData["directory"].toString(); directory.isNotEmpty())
        if (const juce::File folder (directory); juce::File::isAbsolutePath (directory) && folder.exists())
            contentFolder = folder;
}

bool MySharedData::saveUserData()
{
    if (! settingsLoaded.load())
        return false;

    suppressUserDataSave = true;
    userData.setProperty ("directory", contentFolder.getFullPathName(), nullptr);
    suppressUserDataSave = false;

    // The private account file is the one place the session is kept between runs.
    auto stored = userData.createCopy();
    if (const auto token = API_Adaptor::getSessionToken(); token.isNotEmpty())
        stored.setProperty (sessionTokenKey, token, nullptr);
    return SafeFileWriter::writeValueTree (getUserDataFile(), stored, SafeFileWriter::Access::ownerOnly);
}

void MySharedData::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (suppressUserDataSave)
        return;
    if (tree == userData || tree.isAChildOf (userData))
        saveUserData();
}


void MySharedData::setUserData (const juce::ValueTree& answer)
{
    for (int i = 0; i < answer.getNumProperties(); ++i)
    {
        const auto property = answer.getPropertyName (i);
        // Each field of its own form only: an address that is no web address,
        // a number out of range or an endless text is not kept.
        if (AccountFields::isAcceptable (property, answer[property]))
            userData.setProperty (property, answer[property], nullptr);
    }

    // The session of a sign-in is kept apart from the account fields, so no
    // page that shows them can show it.
    if (const auto token = answer[sessionTokenKey].toString(); API_Adaptor::isUsableToken (token))
    {
        API_Adaptor::setSessionToken (token);
        saveUserData();
    }
}

int MySharedData::getUserId() const
{
    return OutsideInt::within (userData.getProperty ("id", -1), -1);
}

juce::String MySharedData::getUserName() const
{
    if (userData.hasProperty ("name"))
        return userData["name"].toString();
    if (userData.hasProperty ("user_name"))
        return userData["user_name"].toString();
    return {};
}

juce::String MySharedData::getUserEmail() const
{
    if (userData.hasProperty ("email"))
        return userData["email"].toString();
    return placeholderUserEmail;
}

void MySharedData::applyOnlineSettings()
{
    const auto settings = getSettings (productSettingsName);
    API_Adaptor::setCrashReportsAllowed ((bool) settings.getProperty (crashReportsAllowedKey, false));
    // An address the client refuses (plain http elsewhere) leaves the one in use.
    if (const auto address = settings[serviceAddressKey].toString().trim(); address.isNotEmpty())
        API_Adaptor::setServiceAddress (address);
}

bool MySharedData::isStaffUser()
{
    // An identity is a whole address, or a domain written "@domain" that the
    // address must end in with its only "@": a test for the text anywhere in
    // the address would take "ops@staff.example.other.net" for staff.
    const auto email = getUserEmail();
    const auto identities = staffIdentitiesFrom (getSettings (productSettingsName)[staffIdentitiesKey].toString());
    for (const auto& identity : identities)
    {
        if (identity.startsWithChar ('@') ? (email.endsWith (identity) && email.indexOfChar ('@') == email.length() - identity.length()
                                             && email.length() > identity.length())
                                          : email == identity)
            return true;
    }
    return false;
}

void MySharedData::logout()
{
    API_Adaptor::setSessionToken ({});
    suppressUserDataSave = true;
    userData.removeAllProperties (nullptr);
    userData.removeAllChildren (nullptr);
    suppressUserDataSave = false;
    saveUserData();
}

void MySharedData::setBalance (int balance)
{
    userData.setProperty ("balance", balance, nullptr);
}

void MySharedData::registerInternalPlugin (InternalPlugin* processor)
{
    if (processor == nullptr || HostEnvironment::isValidationHost())
        return;
    const juce::ScopedLock lock (livePluginsLock);
    livePlugins.addIfNotAlreadyThere (processor);
}

void MySharedData::unregisterInternalPlugin (InternalPlugin* processor)
{
    const juce::ScopedLock lock (livePluginsLock);
    livePlugins.removeAllInstancesOf (processor);
}

juce::Array<InternalPlugin*> MySharedData::getLivePlugins() const
{
    const juce::ScopedLock lock (livePluginsLock);
    return livePlugins;
}

void MySharedData::setSelectedModulator (AutoMod* modulator)
{
    if (modulator == selectedModulator.get())
        return;
    selectedModulator = modulator;
    sendChangeMessage();
}

AutoMod* MySharedData::getSelectedModulator() const
{
    return selectedModulator.get();
}

float MySharedData::getSampleRate() const
{
    if (const float prepared = preparedSampleRate.load(); prepared > 0.0f)
        return prepared;
    return (float) deviceSetup.sampleRate;
}

int MySharedData::getBlockSize() const
{
    if (const int prepared = preparedBlockSize.load(); prepared > 0)
        return prepared;
    return deviceSetup.bufferSize;
}

int MySharedData::getSamplesPerBar() const
{
    const float prepared = preparedSampleRate.load();
    const double rate = prepared > 0.0f ? (double) prepared : deviceSetup.sampleRate;
    return computeSamplesPerBar (rate, playHead.getPosition());
}

int MySharedData::computeSamplesPerBar (double rate, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    if (rate == 0.0)
        return 44100;

    const double bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;
    if (! position.hasValue() || ! position->getTimeSignature().hasValue() || bpm <= 0.0)
        return 44100;

    int numerator = position->getTimeSignature()->numerator;
    numerator = numerator <= 1 ? 2 : juce::jmin (numerator, 20);
    return (int) (60.0 / bpm * numerator * rate);
}

void MySharedData::addRecentMidiMessage (const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return;

    const auto slot = recentMidiCount.fetch_add (1, std::memory_order_acq_rel) % (juce::uint64) recentMidiCapacity;
    recentMidiSlots[(size_t) slot].store (packMidi (message), std::memory_order_release);
}

juce::Array<juce::MidiMessage> MySharedData::getRecentMidiMessages() const
{
    std::array<juce::uint64, recentMidiCapacity> copy {};
    juce::uint64 count = 0;
    // A handful of tries: a writer busier than that still leaves a usable,
    // if slightly shuffled, picture.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        count = recentMidiCount.load (std::memory_order_acquire);
        for (size_t i = 0; i < copy.size(); ++i)
            copy[i] = recentMidiSlots[i].load (std::memory_order_acquire);
        if (recentMidiCount.load (std::memory_order_acquire) == count)
            break;
    }

    juce::Array<juce::MidiMessage> oldestFirst;
    const auto next = (size_t) (count % (juce::uint64) recentMidiCapacity);
    for (size_t i = 0; i < copy.size(); ++i)
        oldestFirst.add (unpackMidi (copy[(next + i) % copy.size()]));
    return oldestFirst;
}

void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Every scan, removal, sort or addition rewrites the list's file; every
    // device change stores the device state in the program's settings.
    if (source == &knownPluginList)
        KnownPlugins::save (knownPluginList, getKnownPluginListFile());
    else if (deviceManager != nullptr && source == deviceManager.get())
        storeDeviceState();
}

juce::File MySharedData::getKnownPluginListFile() const
{
    return userDataFolder().getChildFile (KnownPlugins::fileName);
}

void MySharedData::addBuiltInEffects()
{
    KnownPlugins::addBuiltInEffects (knownPluginList);
}

void MySharedData::resetKnownPluginList()
{
    knownPluginList.clear();
    addBuiltInEffects();
}

juce::Array<juce::PluginDescription> MySharedData::getEffectPluginList() const
{
    return KnownPlugins::filter (knownPluginList, false);
}

juce::Array<juce::PluginDescription> MySharedData::getInstrumentPluginList() const
{
    return KnownPlugins::filter (knownPluginList, true);
}

void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand);
    commands.add (downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

bool MySharedData::perform (const InvocationInfo& info)
{
    if (info.commandID == managePluginsCommand)
    {
        // A new window each time; it owns itself.
        const auto& open = SharedDataParts::get().openPluginListWindow;
        if (open)
            open();
        return (bool) open;
    }
    if (info.commandID == downloadPluginsCommand)
    {
        if (openWebPage)
            openWebPage (juce::URL (productsPageUrl));
        return true;
    }
    return false;
}

void MySharedData::buildSharedImages()
{
    glowImage = juce::Image (juce::Image::SingleChannel, 128, 128, true);
    {
        juce::Graphics g (glowImage);
        for (int i = 0; i < 10; ++i)
        {
            const float opacity = std::pow ((float) (i + 1) / 10.0f, 2.0f);
            g.setColour (juce::Colours::white.withAlpha (opacity));
            const float inset = 1.5f * (float) i;
            const float size = 128.0f - 3.0f * (float) i;
            g.fillRoundedRectangle (inset, inset, size, size, 24.0f - (float) i);
        }
    }

    grainImage = juce::Image (juce::Image::SingleChannel, 256, 256, true);
    juce::Random random (0x4b6f7661);
    // One pixel access for the whole image: every instance's first start pays for this.
    const juce::Image::BitmapData grain (grainImage, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < grain.height; ++y)
        for (int x = 0; x < grain.width; ++x)
            grain.setPixelColour (x, y, juce::Colour::greyLevel ((float) random.nextInt (256) / 255.0f));
}
