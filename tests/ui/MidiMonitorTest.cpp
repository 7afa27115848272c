#include <gtest/gtest.h>

#include <thread>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/CaptionRecorder.h"
#include "ui/MidiMonitor.h"
#include "ui/StyleSheet.h"

namespace
{
using kova::test::runMessageLoopUntil;

// A click at height y (the monitor acts on the press alone).
void press (juce::Component& component, float y)
{
    kova::test::dragOn (component, { 40.0f, y }, { 40.0f, y });
}

// Counts pixels close to a colour in a rectangle.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                + std::abs (p.getBlue() - colour.getBlue()) < 80)
                ++count;
        }
    return count;
}

// A monitor 300 x 220 over a history of controllers 1 … 20 on channel 3
// (20 the newest).
struct Monitor : ::testing::Test
{
    Monitor()
    {
        monitor.setLookAndFeel (&sheet);
        monitor.setSize (300, 220);
        for (int cc = 1; cc <= 20; ++cc)
            shared->addRecentMidiMessage (juce::MidiMessage::controllerEvent (3, cc, 64));
    }
    ~Monitor() override { monitor.setLookAndFeel (nullptr); }

    std::shared_ptr<MySharedData> shared = getSharedData();
    StyleSheet sheet;
    MidiMonitor monitor;
};

TEST_F (Monitor, RowsListTheNewestFirst)
{
    for (int row = 0; row < MidiMonitor::numRows; ++row)
    {
        const auto message = monitor.getRowMessage (row);
        ASSERT_TRUE (message.hasValue());
        EXPECT_EQ (message->getControllerNumber(), 20 - row) << "row " << row;
    }
    EXPECT_FALSE (monitor.getRowMessage (MidiMonitor::numRows).hasValue()) << "ten rows only";
}

TEST_F (Monitor, APressSelectsTheMessageDrawnUnderIt)
{
    struct Case { float y; int controller; };
    // Rows are drawn 20 px apart: row k spans y 20k to 20k + 19.
    for (const auto& c : { Case { 0.0f, 20 }, Case { 19.0f, 20 }, Case { 44.0f, 18 }, Case { 59.0f, 18 },
                           Case { 60.0f, 17 }, Case { 180.0f, 11 }, Case { 199.0f, 11 } })
    {
        press (monitor, c.y);
        EXPECT_TRUE (monitor.selectedMessage.isController());
        EXPECT_EQ (monitor.selectedMessage.getControllerNumber(), c.controller) << "y " << c.y;
    }

    // Below the last row nothing is drawn, so nothing is picked.
    press (monitor, 210.0f);
    EXPECT_EQ (monitor.selectedMessage.getControllerNumber(), 11);
}

TEST_F (Monitor, ThePickedControlIsHighlightedInItsRow)
{
    press (monitor, 44.0f); // controller 18, the third row
    const auto image = kova::test::snapshot (monitor);
    const auto highlight = monitor.findColour (10005, true);
    const auto text = monitor.findColour (10006, true);
    const juce::Rectangle<int> row2 (4, 42, 292, 16), row3 (4, 62, 292, 16);
    EXPECT_GT (countPixels (image, row2, highlight), 10) << "the picked row is drawn in the highlight colour";
    EXPECT_EQ (countPixels (image, row3, highlight), 0);
    EXPECT_GT (countPixels (image, row3, text), 10);

    EXPECT_TRUE (MidiMonitor::sameControl (juce::MidiMessage::noteOn (1, 60, 0.5f), juce::MidiMessage::noteOff (1, 60)));
    EXPECT_FALSE (MidiMonitor::sameControl (juce::MidiMessage::noteOn (1, 60, 0.5f), juce::MidiMessage::noteOn (2, 60, 0.5f)));
    EXPECT_FALSE (MidiMonitor::sameControl (juce::MidiMessage::controllerEvent (1, 60, 1), juce::MidiMessage::noteOn (1, 60, 0.5f)));
}

TEST_F (Monitor, AShortMonitorShowsOnlyTheNewestMessage)
{
    struct Case { int height; bool listed; };
    const auto text = monitor.findColour (10006, true);
    for (const auto& c : { Case { 25, false }, Case { 26, true } })
    {
        monitor.setSize (600, c.height);
        const auto image = kova::test::render (monitor);
        EXPECT_GT (countPixels (image, { 100, 2, 400, c.height - 4 }, text), 10) << c.height;
        // Listed rows start at the left edge; the one centred line leaves it empty.
        EXPECT_EQ (countPixels (image, { 4, 2, 40, 18 }, text) > 5, c.listed) << c.height;
    }
}

TEST_F (Monitor, MessagesFromAnotherThreadArrive)
{
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int note = 30; note < 60; ++note)
            shared->addRecentMidiMessage (juce::MidiMessage::noteOn (5, note, (juce::uint8) 90));
        done = true;
    });
    // Read while the other thread writes: every row read is a whole message.
    juce::String torn;
    while (! done)
        for (int row = 0; row < MidiMonitor::numRows; ++row)
        {
            const auto message = *monitor.getRowMessage (row);
            if (! message.isController() && ! (message.isNoteOn() && message.getChannel() == 5))
                torn = message.getDescription();
        }
    audio.join();
    EXPECT_TRUE (torn.isEmpty()) << torn;

    for (int row = 0; row < MidiMonitor::numRows; ++row)
        EXPECT_EQ (monitor.getRowMessage (row)->getNoteNumber(), 59 - row);
    press (monitor, 25.0f);
    EXPECT_EQ (monitor.selectedMessage.getNoteNumber(), 58);
    kova::test::snapshot (monitor);
}
// Before any MIDI arrives the shared history holds only the note-ons it is
// filled with: the monitor shows empty rows (and its hint), not twenty
// "Note on C#-2 Velocity 127" that nobody played, and none can be picked.
TEST (MidiMonitorStart, StartUpFillerShowsAsEmptyRowsUntilRealMidiArrives)
{
    auto shared = getSharedData();
    StyleSheet sheet;
    MidiMonitor monitor;
    monitor.setLookAndFeel (&sheet);
    monitor.setSize (300, 220);
    // The state a new shared state starts in.
    for (int i = 0; i < MySharedData::recentMidiCapacity; ++i)
        shared->addRecentMidiMessage (juce::MidiMessage::noteOn (1, 1, 1.0f));

    for (int row = 0; row < MidiMonitor::numRows; ++row)
    {
        EXPECT_EQ (monitor.getRowText (row), juce::String()) << row;
        EXPECT_FALSE (monitor.getRowMessage (row).hasValue()) << row;
    }
    auto recorded = kova::test::recordPaint (monitor);
    ASSERT_EQ (recorded.captions.size(), 1u);
    EXPECT_EQ (recorded.captions[0].text, kova::test::unspaced ("last message received"));
    press (monitor, 5.0f);
    EXPECT_FALSE (monitor.selectedMessage.isNoteOnOrOff()) << "a place holder cannot be learnt";

    const auto played = juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100);
    shared->addRecentMidiMessage (played);
    EXPECT_EQ (monitor.getRowText (0), played.getDescription());
    for (int row = 1; row < MidiMonitor::numRows; ++row)
        EXPECT_EQ (monitor.getRowText (row), juce::String()) << row;
    recorded = kova::test::recordPaint (monitor);
    ASSERT_EQ (recorded.captions.size(), 1u);
    EXPECT_EQ (recorded.captions[0].text, kova::test::unspaced (played.getDescription()));
    EXPECT_LT (recorded.captions[0].inkBounds.getBottom(), (float) MidiMonitor::rowHeight + 2.0f) << "in the first row";
    kova::test::saveSnapshot (recorded.image);
    press (monitor, 5.0f);
    EXPECT_EQ (monitor.selectedMessage.getNoteNumber(), 60);
    monitor.setLookAndFeel (nullptr);
}
} // namespace
