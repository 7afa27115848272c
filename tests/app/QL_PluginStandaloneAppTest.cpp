/*
 * Runs the standalone program inside the test process and checks what a user would notice: which
 * audio device opens, which MIDI inputs are heard, what is stored at quit and how the windows
 * look. StandaloneRun starts the program and hands out its device, whose blocks a test pumps by
 * hand, and its MIDI inputs, which a test plays. Settings go through Kova.settings in a scratch
 * data folder, so a case writes that file before it starts a run and reads it after the run has
 * quit. Many effects arrive through the message loop, hence the polling between an action and its
 * check.
 */
#include <gtest/gtest.h>

#include "app/StandaloneTestSupport.h"
#include "editors/PluginWindowTestProcessor.h"
#include "framework/InternalPlugin.h"
#include "services/KovaConstants.h"
#include "services/SafeFileWriter.h"
#include "services/SafeValueTreeReader.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

namespace
{
using kova::test::pollUntil;
using kova::test::StandaloneRun;

// JUCE has no primary display to return when it finds no display at all, as on a machine without a
// screen server.
bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// How many of the main processor's last MIDI messages are note-ons of this note.
int recentNoteOns (MySharedData& shared, int note)
{
    // A count rather than a yes or no: 2 would show that one key press reached the processor
    // twice. JUCE's isNoteOn() leaves out note-ons of velocity 0, which mean note-off.
    int count = 0;
    for (const auto& message : shared.getRecentMidiMessages())
        count += message.isNoteOn() && message.getNoteNumber() == note ? 1 : 0;
    return count;
}

// The name matches the application's own only while no settings name override is set, which the
// fixture's SetUp sees to.
juce::File programSettingsFile()
{
    return settingsFolder().getChildFile ("Kova.settings");
}

// Seeds the stored device as text, whether or not it is valid XML. Call it after the scratch
// folders are in place and before the program starts. The assertion ends only this helper; the
// calling test goes on, marked as failed.
void storeSettings (const juce::String& audioDevice)
{
    settingsFolder().createDirectory();
    juce::ValueTree settings ("Kova");
    settings.setProperty ("audioDevice", audioDevice, nullptr);
    ASSERT_TRUE (SafeFileWriter::writeValueTree (programSettingsFile(), settings, SafeFileWriter::Access::ownerOnly));
}

// Gives an empty string when the file cannot be opened or holds no such property, so the caller's
// check on the text fails and prints what was there.
juce::String storedDeviceText()
{
    juce::FileInputStream stream (programSettingsFile());
    if (! stream.openedOk())
        return {};
    return SafeValueTreeReader::readFromStream (stream)["audioDevice"].toString();
}

// A failed assertion in SetUp makes GoogleTest skip the test's body, so without a display no test
// tries to open the program's window.
struct StandaloneAppTest : ::testing::Test
{
    void SetUp() override
    {
        // The program's settings are named after the application itself.
        MySharedData::setSettingsNameOverride ({});
        ASSERT_TRUE (hasDisplay()) << "the program opens its window: run under xvfb-run";
    }

    // As a member it is built before SetUp and outlives the locals of the test's body, so each run
    // starts and ends within these folders.
    kova::test::ScopedDataFolders folders;
};

// Follows one user through two starts: default device and all inputs, a note, one input switched
// off, another device chosen, quit, and a start from what was stored. Both runs share the
// fixture's data folder, which is what carries the choice across.
TEST_F (StandaloneAppTest, PlaysANoteFromAnEnabledMidiInputAndOpensTheChosenDeviceAgainAfterARestart)
{
    auto run = std::make_unique<StandaloneRun>();
    auto& app = *run->app;
    auto* processor = app.getProcessor();
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (app.getWindow(), nullptr);
    EXPECT_TRUE (processor->getIsMainPlugin());
    EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (app.getApplicationName(), "Kova");
    EXPECT_EQ (app.getApplicationVersion(), juce::String (processor->getVersion(), 2));
    // The version always shows two decimals: 1.5 would read "1.50", with two characters after the
    // point.
    EXPECT_EQ (app.getApplicationVersion().fromFirstOccurrenceOf (".", false, false).length(), 2);
    EXPECT_TRUE (app.moreThanOneInstanceAllowed());
    EXPECT_EQ (run->deviceManagersMade, 1) << "the shared state's device manager, the one the Audio & Midi page edits";

    auto shared = run->shared();
    auto* device = run->device();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Null A") << "first start: the default device";
    EXPECT_EQ (shared->deviceSetup.outputDeviceName, "Null A");
    EXPECT_TRUE (run->notices.isEmpty()) << run->notices.joinIntoString ("\n");

    // First start: every MIDI input is enabled and heard once.
    ASSERT_NE (run->midi, nullptr);
    // The program turned both inputs on by itself; the test has not touched them yet.
    EXPECT_TRUE (run->midi->isEnabled ("keys"));
    EXPECT_TRUE (run->midi->isEnabled ("pads"));
    EXPECT_EQ (run->midi->callbacksFor ("keys"), 1);

    // Silent until a note comes in from a keyboard, then heard.
    EXPECT_LT (device->pump (20), 1.0e-5f);
    run->midi->play ("keys", juce::MidiMessage::noteOn (1, 60, 1.0f));
    // Stops at the first block that is loud enough, since a sound may need some blocks to rise;
    // the limit of 400 makes lasting silence a failure instead of an endless loop.
    float loudest = 0.0f;
    for (int block = 0; block < 400 && loudest < 1.0e-3f; ++block)
        loudest = juce::jmax (loudest, device->pump());
    EXPECT_GT (loudest, 1.0e-3f) << "the note from the keyboard is heard";
    EXPECT_EQ (recentNoteOns (*shared, 60), 1);

    // Disabling an input in the device settings takes effect at once; device
    // changes never make the player hear an input twice.
    run->midi->setEnabled ("pads", false);
    // Change messages are delivered later by the message loop, so nothing has reacted yet when
    // this loop ends.
    for (int i = 0; i < 3; ++i)
        shared->getAudioDeviceManager().sendChangeMessage();
    ASSERT_TRUE (pollUntil ([&] { return run->midi->callbacksFor ("pads") == 0; }));
    // Gives late notifications time to arrive, so that a second registration of "keys" would show
    // in the next check.
    kova::test::runMessageLoop (50);
    EXPECT_EQ (run->midi->callbacksFor ("keys"), 1);
    run->midi->play ("pads", juce::MidiMessage::noteOn (1, 72, 1.0f));
    run->midi->play ("keys", juce::MidiMessage::noteOn (1, 64, 1.0f));
    // Both notes wait for a block to carry them to the processor. Note 64 was played last, so its
    // arrival shows that the missing 72 was not merely late.
    device->pump (4);
    EXPECT_EQ (recentNoteOns (*shared, 72), 0) << "a disabled input is not heard";
    EXPECT_EQ (recentNoteOns (*shared, 64), 1) << "an enabled one is heard once";

    // The user picks another device; the program stores it when it quits.
    auto& manager = shared->getAudioDeviceManager();
    // Starts from the current setup so that only the output, rate and buffer size change.
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Null B";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    // JUCE returns an error text, empty on success. The true marks the setup as the user's own
    // choice, which is what JUCE includes in the state it saves. The manager replaces its open
    // device here, so the earlier device pointer must not be used from now on.
    ASSERT_TRUE (manager.setAudioDeviceSetup (setup, true).isEmpty());
    ASSERT_TRUE (pollUntil ([&] { return shared->deviceSetup.outputDeviceName == "Null B"; }));
    // The test's own reference has to go first, because quit() reports whether the shared state
    // ended with the program. The manager reference above is not valid after this.
    shared.reset();
    ASSERT_TRUE (run->quit()) << "the shared state outlived the program";
    EXPECT_TRUE (storedDeviceText().contains ("Null B")) << storedDeviceText();
    EXPECT_TRUE (storedDeviceText().startsWith ("<?xml")) << "JUCE's device XML as text";

    // A second start, a new shared state over the same data folder.
    StandaloneRun again;
    // Name, rate and buffer size must all come from the stored state: the first start had opened
    // "Null A".
    auto* restored = again.device();
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getName(), "Null B");
    EXPECT_DOUBLE_EQ (restored->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (restored->getCurrentBufferSizeSamples(), 256);
    EXPECT_TRUE (again.notices.isEmpty()) << again.notices.joinIntoString ("\n");
    EXPECT_FALSE (again.midi->isEnabled ("keys")) << "only the stored inputs, not every input, on a restored start";
    again.midi->setEnabled ("keys", true);
    // The player registers with the input only after the change has been delivered; a note played
    // earlier would have no one to hear it.
    ASSERT_TRUE (pollUntil ([&] { return again.midi->callbacksFor ("keys") == 1; }));
    again.midi->play ("keys", juce::MidiMessage::noteOn (1, 67, 1.0f));
    restored->pump (2);
    EXPECT_EQ (recentNoteOns (*again.shared(), 67), 1);
}

// Each case is a fresh data folder; the program must keep running on the
// default device and tell the user why it is not the stored one.
TEST_F (StandaloneAppTest, ADamagedOrStaleDeviceStateOpensTheDefaultDeviceAndSaysSo)
{
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        const char* said; // empty: nothing to say
    };
    // The cases cover each stage at which restoring can fail: the file itself, the text inside a
    // readable file, and a well-formed state whose device is missing. The last two must stay
    // quiet, so a notice shown on every start would fail as well.
    const Case cases[] = {
        { "damaged settings file",
          [] {
              // The case's data folder is new, and writing a file does not create the folder
              // around it.
              settingsFolder().createDirectory();
              // The size is passed along because the first byte is 0, which would end the data at
              // once if it were taken as a string.
              const char bytes[] = { 0, 1, 2, 'K', 'o', 'v', 'a', (char) 0xff, '<', '<' };
              programSettingsFile().replaceWithData (bytes, sizeof (bytes));
          },
          "settings file could not be read" },
        { "not xml", [] { storeSettings ("Null B at 48 kHz"); }, "could not be read" },
        { "device gone",
          [] { storeSettings ("<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"Pumped\" audioOutputDeviceName=\"Unplugged\"/>"); },
          "(\"Unplugged\") is not available" },
        { "first start", [] {}, "" },
        { "stored device there",
          [] { storeSettings ("<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"Pumped\" audioOutputDeviceName=\"Null A\"/>"); },
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Declared before the run, so the run is destroyed first and a case finds nothing left by
        // the one before.
        kova::test::ScopedDataFolders caseFolders;
        c.prepare();

        StandaloneRun run;
        auto* device = run.device();
        ASSERT_NE (device, nullptr);
        // All five cases end on "Null A", so only the notices tell a restored device from a
        // fallback.
        EXPECT_EQ (device->getName(), "Null A");
        EXPECT_NE (run.app->getWindow(), nullptr) << "the program runs on";
        if (juce::String (c.said).isEmpty())
        {
            EXPECT_TRUE (run.notices.isEmpty()) << run.notices.joinIntoString ("\n");
        }
        else
        {
            // Stops the test here if there is no notice, since the next lines read the first one.
            ASSERT_EQ (run.notices.size(), 1);
            EXPECT_TRUE (run.notices[0].contains (c.said)) << run.notices[0];
            EXPECT_TRUE (run.notices[0].contains ("\"Null A\" is open instead")) << run.notices[0];
        }
        // No note is played, so a level of 0 is fine; what counts is that two blocks can be run.
        EXPECT_GT (device->pump (2), -1.0f) << "and plays";
        EXPECT_TRUE (run.quit());
    }
}

// Started with the plug-in scanner's arguments, the program must hand over to the scanner before
// it makes a processor, a window or a device manager.
TEST_F (StandaloneAppTest, AScannerChildOpensNoDeviceAndNoWindow)
{
    // Windows are compared with the number before the start, so any that were already open do not
    // matter.
    const int windowsBefore = juce::TopLevelWindow::getNumTopLevelWindows();
    juce::String asked;
    StandaloneRun run ("--scan-plugins QlScanner", [&asked] (const juce::String& commandLine)
    {
        // Kept so the test can see that the callback was asked and with which text; its answer
        // decides whether this start is a scanner child.
        asked = commandLine;
        return commandLine.contains ("QlScanner");
    });
    EXPECT_EQ (asked, "--scan-plugins QlScanner") << "asked first, with the whole command line";
    EXPECT_TRUE (run.app->isScannerChild());
    EXPECT_EQ (run.app->getProcessor(), nullptr);
    EXPECT_EQ (run.app->getWindow(), nullptr);
    EXPECT_EQ (run.deviceManagersMade, 0);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), windowsBefore);
    EXPECT_TRUE (run.quit());
    // Checked again after quitting, because shutdown code that asks for the device manager could
    // make one at that point.
    EXPECT_EQ (run.deviceManagersMade, 0) << "nor at shutdown";

    // Without the scanner's arguments the program starts as usual.
    StandaloneRun normal ("");
    EXPECT_FALSE (normal.app->isScannerChild());
    EXPECT_NE (normal.app->getWindow(), nullptr);
}

// The window first opens at no less than 500 by 200 and then shrinks around a smaller editor,
// without being centred again.
TEST_F (StandaloneAppTest, AnEditorSmallerThanTheOpeningSizeOpensThereAndTheWindowThenFitsIt)
{
    kova::test::EditorSizeProcessor processor ("Small", 0, 0);
    using Editor = kova::test::SizedEditor;

    // The user area leaves out task bars and docks, so the window is centred in the space that is
    // really free.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The opening size is the larger of editor and minimum, side by side: 320 x 480 opens at 500 x
    // 480, since only its width is too small.
    struct Case { int width, height, openWidth, openHeight; };
    for (const auto& c : { Case { 300, 100, 500, 200 }, Case { 320, 480, 500, 480 }, Case { 900, 600, 900, 600 } })
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        auto* editor = new Editor (processor, c.width, c.height);
        QL_Plugin_Standalone_Window window ("Kova", editor);
        EXPECT_EQ (window.getEditor(), editor);
        EXPECT_EQ (window.getContentComponent(), editor);
        EXPECT_EQ (window.getTitleBarHeight(), 20);
        EXPECT_TRUE (window.isResizable());
        EXPECT_TRUE (window.isVisible());
        EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff000000));
        EXPECT_NE (window.getMinimiseButton(), nullptr);
        EXPECT_NE (window.getMaximiseButton(), nullptr);
        EXPECT_NE (window.getCloseButton(), nullptr);

        // Placed centred at the opening size, then fitted around the editor.
        EXPECT_EQ (window.getX(), area.getCentreX() - c.openWidth / 2);
        EXPECT_EQ (window.getY(), area.getCentreY() - c.openHeight / 2);
        const auto border = window.getContentComponentBorder();
        EXPECT_EQ (window.getWidth(), c.width + border.getLeftAndRight());
        EXPECT_EQ (window.getHeight(), c.height + border.getTopAndBottom());
        // The content starts below the window's border and the title bar of 20 pixels together.
        EXPECT_EQ (border.getTop(), 20 + window.getBorderThickness().getTop());
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);

        // The user makes the window larger: the editor follows.
        window.setSize (window.getWidth() + 40, window.getHeight() + 30);
        EXPECT_EQ (editor->getWidth(), c.width + 40);
        EXPECT_EQ (editor->getHeight(), c.height + 30);
    }
}

TEST_F (StandaloneAppTest, TheMainWindowShowsTheSynthEditorAtItsOwnSizeUnderTheTitleAndNothingElse)
{
    StandaloneRun run;
    auto* window = run.app->getWindow();
    ASSERT_NE (window, nullptr);
    auto* editor = window->getEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (window->getName(), "Kova");
    // The window must show the editor the processor itself knows as active, not a second one.
    EXPECT_EQ (editor, run.app->getProcessor()->getActiveEditor());
    EXPECT_TRUE (window->isOnDesktop());

    // The editor fills everything below the title bar: no banner above it.
    const auto contentArea = window->getContentComponentBorder().subtractedFrom (window->getLocalBounds());
    EXPECT_EQ (editor->getBounds(), contentArea);
    EXPECT_EQ (contentArea.getY(), 20 + window->getBorderThickness().getTop());
    for (auto* child : window->getChildren())
        EXPECT_TRUE (child == editor || dynamic_cast<juce::Button*> (child) != nullptr
                     || dynamic_cast<juce::ResizableBorderComponent*> (child) != nullptr)
            << "nothing but the editor, the title-bar buttons and the border: " << child->getName();

    // Lets pending layout and painting finish, so both pictures below show a settled editor.
    kova::test::runMessageLoop (300);
    const auto whole = kova::test::snapshot (*window);
    const auto alone = kova::test::render (*editor);

    // The title is written in the title bar.
    int titlePixels = 0;
    // A pixel near the title bar's left corner, away from the centred title, stands for the empty
    // bar.
    const auto background = whole.getPixelAt (4, 4);
    // Searches 15 rows by 80 columns around the middle, 1200 pixels in all; more than 30 of them
    // must differ from the empty bar.
    for (int y = 3; y < 18; ++y)
        for (int x = window->getWidth() / 2 - 40; x < window->getWidth() / 2 + 40; ++x)
            titlePixels += whole.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (titlePixels, 30) << "the title \"Kova\" in the title bar";

    // The editor's top rows are what the editor draws: nothing covers them.
    int same = 0, compared = 0;
    // Compares 24 rows at every third column. An editor 900 pixels wide gives 300 x 24 = 7200
    // samples, of which more than 6480 must match; the slack allows for small differences between
    // the two drawings.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < editor->getWidth(); x += 3)
        {
            ++compared;
            // The editor drawn alone may have transparent pixels while the window's picture is
            // opaque, so alpha is set to 255 before comparing.
            same += whole.getPixelAt (contentArea.getX() + x, contentArea.getY() + y).getARGB()
                        == alone.getPixelAt (x, y).withAlpha ((juce::uint8) 255).getARGB() ? 1 : 0;
        }
    EXPECT_GT (same, compared * 9 / 10) << same << " of " << compared;
}

// The box that tells the user about the device is drawn inside itself: no
// warning sign larger than the box, reaching over its top edge.
TEST_F (StandaloneAppTest, TheDeviceNoticeIsABoxWithNothingDrawnOverItsTopEdge)
{
    storeSettings ("<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"Pumped\" audioOutputDeviceName=\"Unplugged\"/>");
    // With false as the last argument the program puts up its real alert box, which this test
    // needs on screen.
    StandaloneRun run ({}, {}, false);
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (pollUntil ([&box]
    {
        // The box is shown some time after the start, so each poll goes through the top-level
        // windows again until an alert turns up.
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                box = alert;
        return box != nullptr;
    }));
    EXPECT_EQ (box->getName(), "Audio device");

    const auto image = kova::test::snapshot (*box);
    // Just inside the border, the top rows are the box's own background from
    // one side to the other.
    const auto background = image.getPixelAt (image.getWidth() / 2, 5);
    // Rows 3 to 7, leaving out 6 pixels at either side for the border; one pixel that differs from
    // the background is enough to fail.
    int foreign = 0;
    for (int y = 3; y < 8; ++y)
        for (int x = 6; x < image.getWidth() - 6; ++x)
            foreign += image.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_EQ (foreign, 0) << "something drawn across the box's top edge";

    // Dismissed, it deletes itself.
    juce::Component::SafePointer<juce::Component> dismissed (box);
    // The box is deleted later, from the message loop, so the test waits for the safe pointer to
    // turn null and must not touch the box again.
    box->exitModalState (0);
    EXPECT_TRUE (pollUntil ([&dismissed] { return dismissed == nullptr; }));
}

// JACK is opened at run time when a JACK server runs: the program's device
// set-up must keep offering it next to ALSA.
TEST (StandaloneDevices, TheProgramsDeviceManagerOffersJackBesideAlsa)
{
    // Needs neither the fixture nor a display: the device types are only listed and no device is
    // opened.
    struct Lister : juce::AudioDeviceManager
    {
        using juce::AudioDeviceManager::createAudioDeviceTypes;
    } manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    // JUCE adds a type for each audio system it was built with, so "JACK" is listed even when no
    // JACK server is running.
    manager.createAudioDeviceTypes (types);
    juce::StringArray names;
    for (auto* type : types)
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
}
} // namespace
