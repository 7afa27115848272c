/*
 * Tests a strip of ten favourite slots against a processor that has two presets on disk. The
 * fixture names the favourites on the processor first and then builds the strip, which reads them;
 * the tests press the buttons directly and compare what the slots and the processor hold. Slot
 * edits stay in the strip and reach the processor when the strip is destroyed, so the test of the
 * stored names resets it before looking. The repaint tests swap the fixture's strip for a counting
 * one on a real window and run the message loop to see its paints.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/KovaConstants.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/PresetButton.h"
#include "ui/PresetQuickLaunch.h"
#include "ui/PresetsComboBox.h"
#include "ui/StyledFrame.h"

using kova::test::runMessageLoopUntil;

namespace
{
using Button = PresetQuickLaunch::PresetButton;

// A press of the left button at a point of the component.
void presetQuickLaunchPressAt (juce::Component& component, juce::Point<float> at)
{
    // Calls mouseDown straight on the component, with no window or message loop in between, so the
    // press has been handled on return. The point is in the component's own coordinates. No
    // mouseUp follows, so a slot has to act on the press itself.
    const auto now = juce::Time::getCurrentTime();
    component.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                           juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                           juce::MouseInputSource::defaultTiltY, &component, &component, now, at, now, 1, false));
}

// A processor with two presets on disk and favourites in two slots, and a
// strip for it in a styled frame.
struct Favourites : ::testing::Test
{
    // Files, names and favourites are all in place before the strip is made, because it takes its
    // slots from the processor. Slots 0 and 3 are filled and the other eight stay empty.
    Favourites()
    {
        for (auto name : { "Deep", "Saw" })
            writePreset (name);
        processor.setPresetNames ({ "Deep", "Saw" });
        processor.setFavoriteName (0, "Saw");
        processor.setFavoriteName (3, "Deep");

        strip = std::make_unique<PresetQuickLaunch> (&processor);
        strip->setBounds (4, 4, 650, 35);
        frame.addAndMakeVisible (*strip);
    }

    ~Favourites() override
    {
        strip.reset();
    }

    // Writes a tree that holds the name twice, on the root and as loaded_preset on the session
    // child. "Saw" ends up as PassThrough/Saw.fx under the user folder, replacing a file already
    // there.
    static void writePreset (const juce::String& name)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        juce::ValueTree session ("PassThrough");
        session.setProperty ("loaded_preset", name, nullptr);
        preset.appendChild (session, nullptr);
        const auto folder = userPresetsFolder().getChildFile ("PassThrough");
        folder.createDirectory();
        folder.getChildFile (name + ".fx").replaceWithText (preset.toXmlString());
    }

    // Gives a test a known loaded preset to start from. The ASSERT macros need a void function and
    // return only from this helper, so the calling test still runs on after a failure here.
    void load (const juce::String& name)
    {
        processor.loadPreset (name, true);
        ASSERT_TRUE (processor.waitForLoadToFinish (3000));
        ASSERT_EQ (processor.getPresetName(), name);
    }

    // Collects the slots in child order, which the tests use as slot order. The strip owns the
    // buttons, so the pointers are dead once it is reset.
    juce::Array<Button*> buttons() const
    {
        juce::Array<Button*> found;
        for (auto* child : strip->getChildren())
            if (auto* button = dynamic_cast<Button*> (child))
                found.add (button);
        return found;
    }

    // Members are destroyed in reverse order: the strip goes before the processor it writes to,
    // and the folders outlast everything that was made after them.
    kova::test::ScopedDataFolders folders;
    kova::test::PassThroughProcessor processor;
    kova::test::StyledFrame frame { 700, 50 };
    std::unique_ptr<PresetQuickLaunch> strip;
};

TEST_F (Favourites, TenSlotsReadFromTheProcessor)
{
    const auto all = buttons();
    ASSERT_EQ (all.size(), 10);
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ (all[i]->getPresetName(), i == 0 ? "Saw" : i == 3 ? "Deep" : "") << i;
}

// The cases fit one slot for each full 100 pixels of width, held between 4 and 10: 250 still shows
// 4, 999 shows 9 and 1234 shows 10. Slots past that count stay children of the strip but are
// hidden.
TEST_F (Favourites, ShowsAsManySlotsAsTheWidthHolds)
{
    struct Case
    {
        int width, shown;
    };
    const Case cases[] = { { 100, 4 }, { 250, 4 }, { 499, 4 }, { 650, 6 }, { 999, 9 }, { 1234, 10 }, { 3000, 10 } };
    for (const auto& c : cases)
    {
        strip->setSize (c.width, 35);
        const auto all = buttons();
        // A border of 4 pixels on each side is taken off before the width is shared out. At 499
        // wide, 491 / 4 gives 122.75, so slot 1 starts at 126 and is 122 wide, both cut down to
        // whole pixels.
        const float slot = (float) (c.width - 8) / (float) c.shown;
        for (int i = 0; i < all.size(); ++i)
        {
            EXPECT_EQ (all[i]->isVisible(), i < c.shown) << c.width << " wide, slot " << i;
            if (i < c.shown)
            {
                EXPECT_EQ (all[i]->getBounds(), juce::Rectangle<int> ((int) ((float) i * slot + 4.0f), 4, (int) slot, 27))
                    << c.width << " wide, slot " << i;
            }
        }
    }
}

TEST_F (Favourites, AClickLoadsTheSlotsPreset)
{
    // Another preset is loaded first, so that the press has a visible effect on the processor.
    load ("Deep");
    auto& saw = *buttons()[0];
    presetQuickLaunchPressAt (saw, { 10.0f, 10.0f });
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    EXPECT_EQ (processor.getPresetName(), "Saw");
    EXPECT_EQ (saw.getPresetName(), "Saw");
}

TEST_F (Favourites, TheCrossEmptiesASlotWithoutLoading)
{
    load ("Deep");
    auto& saw = *buttons()[0];
    // At a strip width of 650 a slot is 107 wide, so this press lands at x = 83. The press at 26
    // from the right edge further down lands at x = 81 and loads instead, which pins the border
    // between the two areas.
    presetQuickLaunchPressAt (saw, { (float) saw.getWidth() - 24.0f, 10.0f });
    // Waits even though no load is expected: one started by mistake would finish here and show in
    // the preset name below.
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    EXPECT_EQ (saw.getPresetName(), "");
    EXPECT_EQ (processor.getPresetName(), "Deep");

    // Just left of the cross is still the load area.
    auto& deep = *buttons()[3];
    load ("Saw");
    presetQuickLaunchPressAt (deep, { (float) deep.getWidth() - 26.0f, 10.0f });
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
    EXPECT_EQ (deep.getPresetName(), "Deep");
    EXPECT_EQ (processor.getPresetName(), "Deep");
}

TEST_F (Favourites, AFreeSlotStoresTheLoadedPresetAndTheStripWritesItBack)
{
    load ("Deep");
    // Slot 5 is the last one visible at this width. Slot 3 already holds "Deep", so the same
    // preset may sit in two slots.
    presetQuickLaunchPressAt (*buttons()[5], { 10.0f, 10.0f });
    EXPECT_EQ (buttons()[5]->getPresetName(), "Deep");
    presetQuickLaunchPressAt (*buttons()[0], { (float) buttons()[0]->getWidth() - 5.0f, 10.0f });

    EXPECT_EQ (processor.getFavoriteName (5), "") << "a changed slot lives in the strip until it goes";
    strip.reset();
    // Slot 0 was emptied by its cross, slot 3 is as it was set, and slot 5 holds the newly stored
    // name.
    const juce::StringArray expected { "", "", "", "Deep", "", "Deep", "", "", "", "" };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (processor.getFavoriteName (i), expected[i]) << i;
}

// Counts the strip's paints: a slot repainting repaints the strip behind it.
struct CountingStrip : PresetQuickLaunch
{
    using PresetQuickLaunch::PresetQuickLaunch;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        PresetQuickLaunch::paint (g);
    }
    std::atomic<int> paints { 0 };
};

// Shows a counting strip for the processor on the frame; null if it never paints.
std::unique_ptr<CountingStrip> showCountingStrip (InternalPlugin& processor, juce::Component& frame)
{
    // The strip is added before the frame goes on the desktop, so its first paint comes with the
    // window. The caller owns the strip, while the frame only holds it as a child and stays on
    // screen.
    auto counting = std::make_unique<CountingStrip> (&processor);
    counting->setBounds (4, 4, 650, 35);
    frame.addAndMakeVisible (*counting);
    frame.addToDesktop (0);
    frame.setVisible (true);
    if (! runMessageLoopUntil ([&] { return counting->paints > 0; }))
        return nullptr;
    // Lets paints left over from showing the window pass, so that a later rise in the count comes
    // from the change under test.
    kova::test::runMessageLoop (100);
    return counting;
}

// Whether a host display change made on another thread repaints the strip.
bool repaintsOnADisplayChangeFromAnotherThread (InternalPlugin& processor, const CountingStrip& counting)
{
    // The count is read before the thread starts, so no paint can be missed. The join holds up the
    // message thread, so the notification must return without waiting for it; the repaint can only
    // come once the loop runs again.
    const int before = counting.paints;
    std::thread host ([&] { processor.updateHostDisplay(); });
    host.join();
    return runMessageLoopUntil ([&] { return counting.paints > before; });
}

TEST_F (Favourites, ProcessorChangesFromAnyThreadRepaintOnlyLiveSlots)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    strip.reset();
    auto counting = showCountingStrip (processor, frame);
    ASSERT_NE (counting, nullptr);
    EXPECT_TRUE (repaintsOnADisplayChangeFromAnotherThread (processor, *counting));

    // A slot gone before its repaint arrives is never touched.
    for (int i = 0; i < 5; ++i)
    {
        // The message loop does not run between the notification and the reset, so whatever was
        // posted for this strip is still queued when the strip goes. The loop run afterwards
        // delivers it, and the test passes by getting through that.
        auto late = std::make_unique<PresetQuickLaunch> (&processor);
        frame.addAndMakeVisible (*late);
        std::thread poster ([&] { processor.updateHostDisplay(); });
        poster.join();
        late.reset();
    }
    kova::test::runMessageLoop (50);
    counting.reset();
}

// An editor's parts are made while the host's audio thread automates a
// parameter. JUCE walks a processor's listener list there under the
// parameter's lock, not the list's own, so a part joining that list then
// could grow it under the walk. The automation lands, and the parts still
// hear the host display's changes.
using PresetQuickLaunchLifetime = Favourites;
TEST_F (PresetQuickLaunchLifetime, EditorPartsMadeWhileTheHostAutomatesAreSafe)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    // The processor takes ownership in addParameter, so the plain pointer stays good for as long
    // as the processor lives.
    auto* automated = new juce::AudioParameterFloat (juce::ParameterID ("automated", 1), "Automated", 0.0f, 1.0f, 0.0f);
    static_cast<juce::AudioProcessor&> (processor).addParameter (automated);
    std::atomic<bool> quit { false };
    // Stays at -1 until the first value has been set, which tells the test that the automation is
    // really running.
    std::atomic<int> lastStep { -1 };
    std::thread audio ([&]
    {
        for (int i = 0; ! quit.load(); ++i)
        {
            // Alternates between 0 and 1, both exact as floats, and records the step only after
            // setting it. Once the thread is joined, the two must therefore agree without a
            // tolerance.
            automated->setValueNotifyingHost ((float) (i % 2));
            lastStep = i % 2;
        }
    });
    // The parts are made while the automation runs, not before it starts.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return lastStep.load() >= 0; }));
    for (int i = 0; i < 20; ++i)
    {
        PresetQuickLaunch made (&processor);
        PresetsComboBox box (&processor);
    }
    quit = true;
    audio.join();
    EXPECT_EQ (automated->get(), (float) lastStep.load());

    strip.reset();
    auto counting = showCountingStrip (processor, frame);
    ASSERT_NE (counting, nullptr);
    EXPECT_TRUE (repaintsOnADisplayChangeFromAnotherThread (processor, *counting));
    counting.reset();
}

TEST_F (Favourites, SnapshotMarksTheLoadedPreset)
{
    load ("Saw");
    const auto image = kova::test::snapshot (*strip);
    ASSERT_EQ (image.getWidth(), 650);

    // The loaded preset's name is in the accent colour, the other in the text
    // colour: each name's pixels come closer to its own colour than to the other.
    auto closestTo = [&] (PresetQuickLaunch::PresetButton& button, juce::Colour colour)
    {
        // Keeps to the part where the name is drawn: a slot of 107 by 27 leaves 58 by 11 pixels,
        // without the cross on the right. The bounds are in strip coordinates, which match image
        // pixels because the image is as wide as the strip.
        const auto area = button.getBounds().withTrimmedLeft (10).withTrimmedRight (39).reduced (0, 8);
        // Starts above the largest possible distance, 3 * 255 = 765. Taking the closest pixel
        // keeps the background and the soft edges of the letters from deciding the result.
        int closest = 1000;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                closest = juce::jmin (closest, std::abs (pixel.getRed() - colour.getRed()) + std::abs (pixel.getGreen() - colour.getGreen())
                                                   + std::abs (pixel.getBlue() - colour.getBlue()));
            }
        return closest;
    };
    auto& saw = *buttons()[0];
    auto& deep = *buttons()[3];
    const auto accent = saw.findColour (10005), text = saw.findColour (10006);
    ASSERT_NE (accent, text);
    EXPECT_LT (closestTo (saw, accent), closestTo (saw, text));
    EXPECT_LT (closestTo (deep, text), closestTo (deep, accent));
}
} // namespace
