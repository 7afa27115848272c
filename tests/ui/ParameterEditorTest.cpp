/*
 * Tests the page that edits a parameter's range and its learnt MIDI triggers: layout, legibility,
 * range dragging, learning, and the fine flag of each map entry. Range drags go through a real
 * window with synthetic mouse events, since the changes arrive through the message loop while the
 * button is held; clicks on the monitor and the map are sent straight to the component. The
 * fixture shares one parameter, page and style sheet, and tests that need other ranges or settings
 * build an editor of their own. Results are read from the parameter, its stored node and rendered
 * pixels.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "framework/ValueText.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/CaptionRecorder.h"
#include "ui/ParameterEditor.h"
#include "ui/ParameterEditorMidiMapUI.h"
#include "ui/StyleSheet.h"

#include <functional>

namespace
{
using kova::test::render;

// The dragging tests need a window and fail with a message when there is no display to put it on.
bool parameterEditorHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A press (and release) at a point of a component, as the monitor and the
// map view act on the press alone.
void pressAt (juce::Component& component, juce::Point<float> at)
{
    kova::test::dragOn (component, at, at);
}

// Counts pixels near a colour in an area.
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Adds up the differences of the three channels and ignores alpha. A pixel that is off
            // by 19 in each channel sums to 57 and counts; one off by 20 in each sums to 60 and
            // does not.
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue()) < 60)
                ++count;
        }
    return count;
}

struct EditorPage : ::testing::Test
{
    EditorPage()
    {
        page.setLookAndFeel (&sheet);
    }
    ~EditorPage() override
    {
        // The window goes first, then the page lets go of the sheet, so no component still refers
        // to the look and feel when it is destroyed.
        if (page.isOnDesktop())
            page.removeFromDesktop();
        page.setLookAndFeel (nullptr);
    }

    // Moves the real mouse over a page's window: press at `from`, drag to
    // `to` and, the button still held, run the message loop (which delivers
    // the slider's changes) until `settled`; then release. Points are in the
    // range slider's coordinates.
    static void dragSlider (ParameterEditor& editor, juce::Point<float> from, juce::Point<float> to,
                            const std::function<bool()>& settled)
    {
        auto* peer = editor.getPeer();
        // A component has a peer only while it is in a window, so showOnDesktop must come before
        // any drag.
        ASSERT_NE (peer, nullptr);
        // Mouse positions go to the peer in the editor's coordinates, so the slider's own position
        // is added to each point.
        const auto offset = editor.getRangeSlider().getPosition().toFloat();
        auto t = juce::Time::currentTimeMillis();
        auto send = [&] (juce::Point<float> at, juce::ModifierKeys mods)
        {
            // The time advances by a millisecond per event, so the events arrive in order and no
            // two share a time.
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at + offset, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, ++t);
        };
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        // A move without a button comes first, so the mouse is already over the slider when the
        // press arrives.
        send (from, {});
        send (from, left);
        // Eight equal steps make this a gradual drag; the eighth, at 8/8, lands exactly on the
        // target.
        for (int step = 1; step <= 8; ++step)
            send (from + (to - from) * ((float) step / 8.0f), left);
        // Waits before the release, because the page must take over the range during the drag and
        // not only when it ends.
        EXPECT_TRUE (kova::test::runMessageLoopUntil (settled));
        send (to, {});
        // Moves the pointer well below the slider, so that it is no longer hovering when the next
        // drag begins.
        send (to + juce::Point<float> (0.0f, 200.0f), {});
    }

    static void showOnDesktop (ParameterEditor& editor)
    {
        editor.setTopLeftPosition (60, 60);
        editor.addToDesktop (0);
        editor.setVisible (true);
    }

    // The slider's x of a value, at its middle height.
    juce::Point<float> thumbAt (double value)
    {
        auto& slider = page.getRangeSlider();
        return { slider.getPositionOfValue (value), (float) slider.getHeight() / 2.0f };
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    // Declared before the page that uses it, so it is destroyed after the page.
    StyleSheet sheet;
    MidiParam param { "Cutoff", { 0.0f, 100.0f } };
    ParameterEditor page { &param };
};
} // namespace

TEST_F (EditorPage, LaysOutItsPartsAndShowsTheParametersRanges)
{
    param.setRange (20.0f, 80.0f);
    ParameterEditor editor (&param);
    // Rows from the top, each control beside its caption, then the two lists
    // with their headings: the monitor tall enough for its ten rows.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 420, 294));
    // The columns add up to the width: the slider ends at 60 + 238 = 298, the text begins 4
    // further on at 302 and ends at 412, and a margin of 8 makes 420. Downwards, the lists end at
    // 82 + 204 = 286, and 8 more make 294.
    EXPECT_EQ (editor.getRangeCaption().getBounds(), juce::Rectangle<int> (8, 8, 52, 20));
    EXPECT_EQ (editor.getRangeSlider().getBounds(), juce::Rectangle<int> (60, 8, 238, 20));
    EXPECT_EQ (editor.getRangeText().getBounds(), juce::Rectangle<int> (302, 8, 110, 20));
    EXPECT_EQ (editor.getLearnButton().getBounds(), juce::Rectangle<int> (8, 36, 60, 20));
    EXPECT_EQ (editor.getLearnHint().getBounds(), juce::Rectangle<int> (72, 36, 340, 20));
    EXPECT_EQ (editor.getMonitorHeading().getBounds(), juce::Rectangle<int> (4, 64, 202, 16));
    EXPECT_EQ (editor.getMapHeading().getBounds(), juce::Rectangle<int> (210, 64, 202, 16));
    EXPECT_EQ (editor.getMonitor().getBounds(), juce::Rectangle<int> (4, 82, 202, 204));
    EXPECT_EQ (editor.getMapView().getBounds(), juce::Rectangle<int> (210, 82, 202, 204));
    EXPECT_EQ (editor.getLearnButton().getButtonText(), "learn");
    EXPECT_EQ (editor.getRangeCaption().getText(), "Range");
    EXPECT_EQ (editor.getRangeText().getText(), "20 to 80");
    EXPECT_EQ (editor.getLearnHint().getText(), "maps the message picked below to Cutoff");
    EXPECT_EQ (editor.getMonitorHeading().getText(), "MIDI received");
    EXPECT_EQ (editor.getMapHeading().getText(), "Learnt triggers");
    EXPECT_TRUE (editor.getMonitor().isTimerRunning());
    EXPECT_EQ (editor.getMonitor().getTimerInterval(), 100);

    const auto& slider = editor.getRangeSlider();
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::TwoValueHorizontal);
    // The slider's limits are the maximum range, 0 to 100, while its two thumbs stand at the
    // current range, 20 to 80.
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 100.0);
    EXPECT_DOUBLE_EQ (slider.getMinValue(), 20.0);
    EXPECT_DOUBLE_EQ (slider.getMaxValue(), 80.0);
}

// The page paints its own background and every caption on it reads; from
// top to bottom and side to side no empty band wider than the margins.
TEST_F (EditorPage, APaintedPageWithLegibleCaptionsAndNoEmptyBands)
{
    page.setLookAndFeel (&sheet);
    // Counts, for each pixel row and column, how many children cover it; a zero marks an empty
    // line. The counts are indexed by child position, so the children have to lie inside the page.
    std::vector<int> rows ((size_t) page.getHeight(), 0), columns ((size_t) page.getWidth(), 0);
    for (auto* child : page.getChildren())
    {
        ASSERT_TRUE (child->isVisible());
        for (int y = child->getY(); y < child->getBottom(); ++y)
            ++rows[(size_t) y];
        for (int x = child->getX(); x < child->getRight(); ++x)
            ++columns[(size_t) x];
    }
    const auto longestEmptyRun = [] (const std::vector<int>& cover)
    {
        int longest = 0, run = 0;
        for (const int c : cover)
        {
            // Any covered line sets the run back to 0, so the result is the longest unbroken gap.
            run = c == 0 ? run + 1 : 0;
            longest = juce::jmax (longest, run);
        }
        return longest;
    };
    // The widest gaps are exactly 8: the top row ends at 28, for example, and the learn button
    // begins at 36.
    EXPECT_LE (longestEmptyRun (rows), 8);
    EXPECT_LE (longestEmptyRun (columns), 8);

    // White, black and the starting colour are tried in turn, so legibility is checked for very
    // light and very dark styles as well.
    for (const auto seed : { juce::Colours::white, juce::Colours::black, StyleSheet::getStartColour() })
    {
        sheet.setSeedColour (seed);
        const auto recorded = kova::test::recordPaint (page);
        // The point (4, 32) is in the gap between the first two rows, where no child can hide the
        // page's own paint.
        EXPECT_EQ (recorded.image.getPixelAt (4, 32), sheet.findColour (10034)) << "the page's own background";
        juce::StringArray seen;
        for (const auto& caption : recorded.captions)
        {
            seen.add (caption.text);
            EXPECT_FALSE (caption.isClipped()) << caption.text;
            EXPECT_GE (kova::test::drawnContrast (recorded.image, caption), 4.5) << caption.text;
        }
        // The checks above would pass if nothing had been recorded, so these captions must be
        // present. Their recorded text has no spaces.
        for (const char* text : { "Range", "MIDIreceived", "Learnttriggers", "learn" })
            EXPECT_TRUE (seen.contains (text)) << text << " in " << seen.joinIntoString (" | ");
    }
    page.setLookAndFeel (&sheet);
}

TEST_F (EditorPage, DraggingTheRangeSliderSetsTheCurrentRange)
{
    if (! parameterEditorHasDisplay())
        GTEST_FAIL() << "no display: the drag goes through a window; run under xvfb-run";
    showOnDesktop (page);
    auto& slider = page.getRangeSlider();
    // A reference, so the conditions passed to dragSlider see the range change while the drag is
    // running.
    const auto& range = param.getCurrentRange();

    dragSlider (page, thumbAt (100.0), thumbAt (50.0), [&] { return std::abs (range.end - slider.getMaxValue()) < 0.01; });
    // The thumb moves in whole steps of the mouse and may be held off its centre, so 50 is only
    // approached.
    EXPECT_NEAR (range.end, 50.0f, 6.0f);
    EXPECT_FLOAT_EQ (range.start, 0.0f);
    EXPECT_EQ (page.getRangeText().getText(), ValueText::format (param, 0.0f).trimEnd() + " to "
                                                  + ValueText::format (param, range.end).trimEnd()) << "the caption follows";
    EXPECT_FLOAT_EQ (param.getMaxRange().end, 100.0f) << "the maximum range stays";

    // The minimum dragged onto the maximum keeps the maximum 1/100 above it.
    dragSlider (page, thumbAt (0.0), thumbAt (slider.getMaxValue()) + juce::Point<float> (20.0f, 0.0f),
                [&] { return std::abs (range.start - slider.getMinValue()) < 0.01; });
    // A hundredth of the full span of 100 is 1. The drag aimed 20 pixels past the maximum, so
    // without the limit the two ends would have met.
    EXPECT_NEAR (range.end - range.start, 1.0f, 1e-3f);
}

TEST_F (EditorPage, ASkewedRangeIsSetToWhatTheSliderShows)
{
    if (! parameterEditorHasDisplay())
        GTEST_FAIL() << "no display: the drag goes through a window; run under xvfb-run";
    MidiParam frequency ("Frequency", { 20.0f, 20000.0f });
    // Puts 1000 at the middle of the track instead of 10010, the middle of a linear one.
    frequency.setSkewForCentre (1000.0f);
    ParameterEditor editor (&frequency);
    showOnDesktop (editor);
    auto& slider = editor.getRangeSlider();

    dragSlider (editor, { slider.getPositionOfValue (20000.0), 10.0f }, { 0.55f * (float) slider.getWidth(), 10.0f },
                [&] { return std::abs (frequency.getCurrentRange().end - slider.getMaxValue()) < 0.5; });
    // At 0.55 of the width a linear slider would stand near 11000, so a value below 5000 shows
    // that the skew is in use. The wait above has already matched the parameter to the slider.
    EXPECT_LT (slider.getMaxValue(), 5000.0);
    EXPECT_GT (slider.getMaxValue(), 200.0);
    editor.removeFromDesktop();
}

TEST_F (EditorPage, RangeChangesFromElsewhereAreNotWrittenBack)
{
    param.setRange (10.0f, 90.0f);
    ParameterEditor editor (&param);
    // Moves the thumbs from code, with notification but without a mouse drag; only a drag may
    // write to the parameter.
    editor.getRangeSlider().setMaxValue (30.0, juce::sendNotificationSync);
    editor.getRangeSlider().setMinValue (5.0, juce::sendNotificationSync);
    // Lets the message loop run, so that a write arriving late would still be caught by the checks
    // below.
    kova::test::runMessageLoop (20);
    EXPECT_FLOAT_EQ (param.getCurrentRange().start, 10.0f);
    EXPECT_FLOAT_EQ (param.getCurrentRange().end, 90.0f);
}

TEST_F (EditorPage, LearnMapsTheSelectedControllerOrNoteOnly)
{
    struct Case
    {
        juce::MidiMessage selected;
        bool mapped;
    };
    // Pitch wheel and program change are real messages but neither controller nor note, so they
    // map nothing. A note-off does map, like a note-on.
    const Case cases[] {
        { juce::MidiMessage(), false },
        { juce::MidiMessage::pitchWheel (1, 9000), false },
        { juce::MidiMessage::programChange (1, 5), false },
        { juce::MidiMessage::controllerEvent (4, 21, 2), true },
        { juce::MidiMessage::noteOn (3, 64, 0.5f), true },
        { juce::MidiMessage::noteOff (3, 65), true },
    };
    for (const auto& c : cases)
    {
        MidiParam target ("Target", { 0.0f, 1.0f });
        ParameterEditor editor (&target);
        // Sets the selection directly, so these cases depend on the learn button alone; picking
        // with a click is tested further down.
        editor.getMonitor().selectedMessage = c.selected;
        editor.getLearnButton().onClick();
        // The size is asserted before the entry is read, since element 0 exists only when
        // something was mapped.
        ASSERT_EQ (target.getMidiMap().size(), c.mapped ? 1 : 0) << c.selected.getDescription();
        if (c.mapped)
        {
            const auto& entry = *target.getMidiMap()[0];
            EXPECT_TRUE (entry.matches (c.selected, false));
            EXPECT_TRUE (entry.device.isEmpty()) << "no input device";
            // The entry must also be in the parameter's stored node, not just in the live map.
            EXPECT_EQ (target.getParameterNode().getChildWithName ("midiMap").getNumChildren(), 1);
        }
    }

    // Picked in the monitor with a click, a controller is learnt and drives the parameter.
    shared->addRecentMidiMessage (juce::MidiMessage::controllerEvent (6, 33, 10));
    shared->addRecentMidiMessage (juce::MidiMessage::pitchWheel (6, 100));
    // The monitor lists the newest message first, so the pitch wheel added last is row 0. One and
    // a half row heights is the middle of row 1.
    pressAt (page.getMonitor(), { 40.0f, (float) MidiMonitor::rowHeight * 1.5f }); // row 1: the controller
    page.getLearnButton().onClick();
    ASSERT_EQ (param.getMidiMap().size(), 1);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (6, 33, 127), 0);
    param.handleMidiBuffer (midi, {}, {}, param.getValue());
    // The controller's highest value, 127, lands on the top of the 0 to 100 range.
    EXPECT_FLOAT_EQ (param.getPlainValue(), 100.0f);
}

TEST_F (EditorPage, AClickOnARowTogglesThatEntrysFineMode)
{
    // Fills three rows in the order added: controllers 1 and 2 in rows 0 and 1, then the note in
    // row 2.
    for (int cc : { 1, 2 })
        param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, cc, 0), juce::String()));
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, 1.0f), juce::String()));
    auto& view = page.getMapView();
    ASSERT_EQ (view.getWidth(), 202);
    const auto& map = param.getMidiMap();
    const auto green = juce::Colour (0xff008000u);
    // Rows repeat every 22 pixels from y = 2 and are 20 tall, so row 1 covers y 24 to 44.
    auto rowArea = [] (int k) { return juce::Rectangle<int> (4, 2 + 22 * k, 150, 20); };

    // y = 27 is inside row 1, so only the second entry may change.
    pressAt (view, { 50.0f, 22.0f * 1 + 5.0f });
    EXPECT_FALSE (map[0]->fine);
    EXPECT_TRUE (map[1]->fine);
    EXPECT_FALSE (map[2]->fine);
    // Saved too: the stored map is newest first.
    const auto stored = param.getParameterNode().getChildWithName ("midiMap");
    // With three entries stored in reverse, the second is at index 1 either way, while the first
    // is at index 2.
    EXPECT_TRUE ((bool) stored.getChild (1)["fine"]);
    EXPECT_FALSE ((bool) stored.getChild (2)["fine"]);

    auto image = render (view);
    EXPECT_GT (countNear (image, rowArea (1), green), 20) << "a fine entry is written in green";
    EXPECT_EQ (countNear (image, rowArea (0), green), 0);
    EXPECT_GT (countNear (image, rowArea (0), juce::Colours::white), 20);

    pressAt (view, { 50.0f, 22.0f * 2 + 5.0f });
    EXPECT_TRUE (map[2]->fine);
    // A second click on the same row turns fine off again, and the note's flag set just before has
    // to stay on.
    pressAt (view, { 50.0f, 22.0f * 1 + 5.0f });
    EXPECT_FALSE (map[1]->fine);

    // Ten pixels below the last row there is no entry.
    pressAt (view, { 50.0f, 2.0f + 22.0f * 2 + 20.0f + 10.0f });
    // The click was at y = 76, below the last row's end at 66 but where a fourth row would be. All
    // three flags must be as they were.
    EXPECT_FALSE (map[0]->fine);
    EXPECT_FALSE (map[1]->fine);
    EXPECT_TRUE (map[2]->fine);
}

TEST_F (EditorPage, SnapshotOfTheEditorPage)
{
    param.setRange (25.0f, 75.0f);
    ParameterEditor editor (&param);
    editor.setLookAndFeel (&sheet);
    // The controller values become 47, 50 and 114, all within the MIDI limit of 127.
    for (int cc : { 7, 10, 74 })
        shared->addRecentMidiMessage (juce::MidiMessage::controllerEvent (1, cc, 40 + cc));
    shared->addRecentMidiMessage (juce::MidiMessage::noteOn (1, 62, 0.8f));
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 0), juce::String()));
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (2, 48, 1.0f), juce::String()));
    // Finds its entry by message, so it has to follow the addMapEntry call for that same note.
    param.setFine (juce::MidiMessage::noteOn (2, 48, 1.0f), true);

    const auto image = kova::test::snapshot (editor);
    ASSERT_EQ (image.getWidth(), 420);
    ASSERT_EQ (image.getHeight(), 294);
    // The map view's background below its rows is the deep background colour.
    const auto background = sheet.findColour (10034);
    // The map view starts at y = 82 and its two rows end at 126, so y = 250 is clear background.
    EXPECT_EQ (image.getPixelAt (300, 250).getARGB(), background.getARGB());
    // The area is row 1 in the editor's coordinates: 210 + 4 across and 82 + 2 + 22 = 106 down.
    EXPECT_GT (countNear (image, { 214, 106, 150, 20 }, juce::Colour (0xff008000u)), 20) << "the fine note row";
    editor.setLookAndFeel (nullptr);
}
