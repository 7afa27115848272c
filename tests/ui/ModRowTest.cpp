/*
 * Checks that a ModRow keeps one frame for each non-MIDI modulator in a processor's list, and how
 * those frames open, close, paint and react to clicks. A change to the list reaches the row
 * through the message loop, or through the row's own periodic self-check, so tests make a change,
 * run the loop until inStep() holds, and only then look at frames. The selection and link mode
 * live in the shared data, which frames and row both use, so the fixture resets them around each
 * test. Widths change by animation, and rowSettled() must come before exact bounds are compared.
 * Presses are passed straight to mouseDown(), while the hover test needs a real display and
 * pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "editors/AutoModUI.h"
#include "editors/MetaModPanel.h"
#include "editors/MidiModPanel.h"
#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/CaptionRecorder.h"
#include "ui/ModContainer.h"
#include "ui/ModLinkViewer.h"
#include "ui/ModRow.h"
#include "ui/ModRowPanel.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"

using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;
using Frame = ModRow::ModContainer;

namespace
{
class ModRowRackProcessor : public kova::test::PassThroughProcessor
{
public:
    ModRowRackProcessor()
    {
        addParam (&cutoff);
        addParam (&resonance);
        registerParameters();
    }
    // Runs shutDown() while the parameters, which are members, have not yet been destroyed.
    ~ModRowRackProcessor() override { shutDown(); }

    const juce::String getName() const override { return "Rack"; }

    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
    MidiParam resonance { "Resonance", { 0.0f, 1.0f } };
};

// Without a display there is no primary one and the pointer is null; the window tests check this
// first to fail with a clear message instead of a timeout.
bool modRowHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A press that began on `target`, as every global mouse listener receives it.
juce::MouseEvent modRowPressOn (juce::Component& target, juce::ModifierKeys held = {})
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at (2.0f, 2.0f);
    // The target is given both as the event's component and as its originator, so a listener can
    // tell what was pressed although the event is handed to it directly. withFlags() adds the left
    // button to the held keys, and the event counts as a single click without a drag.
    return { juce::Desktop::getInstance().getMainMouseSource(), at, held.withFlags (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &target, &target, now, at, now, 1, false };
}

void modRowClick (juce::Button& button)
{
    // triggerClick() only posts the click, so the button's action runs once the loop does; without
    // the wait below, a check would still see the old state.
    button.triggerClick();
    runMessageLoop (20);
}

// Finishes the layout animations.
bool rowSettled (ModRow& row)
{
    // The frame count is read afresh on each pass, because messages handled in between may add or
    // remove frames. Bounds read before this returns true can be halfway through an animation.
    return runMessageLoopUntil ([&]
    {
        for (int i = 0; i < row.getNumFrames(); ++i)
            if (juce::Desktop::getInstance().getAnimator().isAnimating (row.getFrame (i)))
                return false;
        return true;
    });
}

class ModRowTest : public ::testing::Test
{
protected:
    ModRowTest()
    {
        // The makers come before any row, so they are in place when the row and its frames are
        // built.
        AutoModUI::registerMaker();
        MetaModPanel::registerMaker();
        MidiModPanel::registerMaker();
        shared->setSelectedModulator (nullptr);
        shared->modLinkMode = false;
    }
    ~ModRowTest() override
    {
        // Runs before the processor member is destroyed, so the shared data does not go on
        // pointing at one of its modulators.
        shared->setSelectedModulator (nullptr);
        shared->modLinkMode = false;
    }

    // The non-MIDI modulators of the main list, in order.
    std::vector<AutoMod*> expectedFrames()
    {
        std::vector<AutoMod*> result;
        for (auto* m : processor.modulators)
            if (m->getModType() != AutoMod::midiKind)
                result.push_back (m);
        return result;
    }

    // The modulators as the frames show them, from first to last, for comparing with
    // expectedFrames().
    static std::vector<AutoMod*> shownBy (const ModRow& row)
    {
        std::vector<AutoMod*> result;
        for (int i = 0; i < row.getNumFrames(); ++i)
            result.push_back (row.getFrame (i)->getModulator());
        return result;
    }

    // Compares pointers in order, so a slot that holds a different object at the same position is
    // out of step until its frame is re-pointed.
    bool inStep (const ModRow& row) { return shownBy (row) == expectedFrames(); }

    std::unique_ptr<ModRow> makeRow()
    {
        auto row = std::make_unique<ModRow> (&processor);
        // The list needs at least one non-MIDI modulator, or the wait can only time out. EXPECT is
        // used because ASSERT cannot return from a function that has a return value.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() > 0; }));
        return row;
    }

    // Sets the toggle without running the button's action, which would also clear the selection of
    // a selected frame. The row therefore learns of it only at its next rebuild or self-check.
    void unpin (Frame& frame) { frame.getPinButton().setToggleState (false, juce::dontSendNotification); }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    // A row made in a test's body is destroyed before the fixture's members, so it does not
    // outlive the processor it points to.
    ModRowRackProcessor processor;
};
} // namespace

TEST_F (ModRowTest, AFreshProcessorShowsOneOpenEmptySlotAndGetsTwoMetaKnobs)
{
    auto row = makeRow();
    ASSERT_EQ (row->getNumFrames(), 1);
    auto* frame = row->getFrame (0);
    EXPECT_EQ (frame->getModulator(), processor.modulators[0]);
    EXPECT_EQ (frame->getModulator()->getDisplayName(), "MOD");
    EXPECT_TRUE (frame->isPinned()) << "new frames start pinned, so open";
    EXPECT_EQ (frame->getWidth(), ModRow::openWidth);
    // The button follows the last frame directly, so with a single frame its position depends on
    // that frame's width alone.
    EXPECT_EQ (row->getAddButton().getX(), frame->getRight() + ModRow::gap);
    ASSERT_NE (frame->getEditor(), nullptr);
    EXPECT_TRUE (frame->getEditor()->isVisible());
    // The editor leaves 4 px at either side, 22 px at the top and 2 px at the bottom, which gives
    // width - 8 and height - 24.
    EXPECT_EQ (frame->getEditor()->getBounds(), juce::Rectangle<int> (4, 22, frame->getWidth() - 8, frame->getHeight() - 24));

    // The test adds no meta modulators itself; they come from building the row.
    EXPECT_EQ (processor.metaModulators.size(), 2);
    EXPECT_EQ (row->getMetaPanel()->getNumKnobs(), 2);
    row->rebuild();
    EXPECT_EQ (processor.metaModulators.size(), 2) << "later rebuilds add none";
}

TEST_F (ModRowTest, SynthTypesGetFourMetaModulators)
{
    for (const int type : { 33, 34 })
    {
        // A new processor for each type, because the meta modulators are added once and later
        // rebuilds leave their number alone. The type is set before the row is built so that it
        // counts for that first time.
        ModRowRackProcessor synthLike;
        synthLike.effectType = type;
        ModRow row (&synthLike);
        row.rebuild();
        EXPECT_EQ (synthLike.metaModulators.size(), 4) << type;
    }
}

TEST_F (ModRowTest, FramesFollowAddRemoveAndRetypeByPosition)
{
    auto row = makeRow();
    auto adsr = processor.addModulator (AutoMod::adsrKind);
    auto lfo = processor.addModulator (AutoMod::lfoKind);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (row->getNumFrames(), 3);

    // A MIDI modulator joins the end of the list but gets no frame; the
    // frames after it follow by position.
    processor.setModulatorType (0, AutoMod::midiKind);
    // The list went from MOD, ADSR, LFO to ADSR, LFO, MIDI: the retyped slot moved to the end, and
    // two frames remain of three.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (shownBy (*row), (std::vector<AutoMod*> { adsr.get(), lfo.get() }));
    // Kept to show below that retyping reuses this very frame rather than building a new one.
    auto* lfoFrame = row->getFrame (1);
    runMessageLoop (250); // self-checks in between change nothing
    EXPECT_EQ (shownBy (*row), (std::vector<AutoMod*> { adsr.get(), lfo.get() }));

    // Retyping re-points the frame in place.
    processor.setModulatorType (1, AutoMod::curveKind);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (row->getFrame (1), lfoFrame);
    EXPECT_EQ (row->getFrame (1)->getModulator()->getDisplayName(), "CURVE");

    // Removing the first leaves no frame behind, MIDI modulator or not.
    processor.removeModulator (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (row->getNumFrames(), 1);
    EXPECT_EQ (row->getFrame (0)->getModulator()->getModType(), AutoMod::curveKind);
}

TEST_F (ModRowTest, TheSelfCheckCatchesAChangeWithoutItsMessage)
{
    auto row = makeRow();
    {
        // As a load would: the list changes and its message comes later.
        const AutoMod::ModulatorList::ScopedLockType lock (processor.modulators.getLock());
        processor.modulators.add (new AutoMod());
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (row->getNumFrames(), 2);
}

// Inside an editor frame with the automation tools closed, the row is
// hidden: it rests (no rebuild on every tick) and catches up when shown.
TEST_F (ModRowTest, AHiddenRowRestsAndCatchesUpWhenShown)
{
    auto row = makeRow();
    juce::Component frame;
    // addChildComponent() leaves the visibility as it is, unlike addAndMakeVisible(), and the next
    // line then hides the row explicitly.
    frame.addChildComponent (*row);
    row->setVisible (false);
    auto* first = row->getFrame (0);
    {
        const AutoMod::ModulatorList::ScopedLockType lock (processor.modulators.getLock());
        processor.modulators.add (new AutoMod());
    }
    // Leaves time for self-checks to happen, so that an unchanged frame count means the hidden row
    // skipped them.
    kova::test::runMessageLoop (350);
    EXPECT_EQ (row->getNumFrames(), 1) << "no self-check while hidden";
    EXPECT_EQ (row->getFrame (0), first);

    row->setVisible (true);
    // No message loop runs between showing the row and this check, so the catching up must take
    // place inside setVisible() itself.
    EXPECT_TRUE (inStep (*row)) << "shown again, it is in step at once";
    EXPECT_EQ (row->getNumFrames(), 2);
    frame.removeChildComponent (row.get());
}

TEST_F (ModRowTest, TheAddButtonAppendsAnEmptySlotBeforeMidiModulators)
{
    auto row = makeRow();
    // Leaves the list as ADSR, MIDI: the LFO is added at index 1 and then retyped there.
    processor.setModulatorType (0, AutoMod::adsrKind);
    processor.addModulator (AutoMod::lfoKind);
    processor.setModulatorType (1, AutoMod::midiKind);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));

    modRowClick (row->getAddButton());
    // The list is now ADSR, empty, MIDI. A new slot at the very end would have been at index 2.
    ASSERT_EQ (processor.modulators.size(), 3);
    EXPECT_EQ (processor.modulators[1]->getModType(), AutoMod::emptyKind);
    EXPECT_EQ (processor.modulators[2]->getModType(), AutoMod::midiKind);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (row->getFrame (1)->getModulator()->getDisplayName(), "MOD");
}

TEST_F (ModRowTest, OpenFramesAre250WideClosedOnes100AndTheStripIsCentred)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    // All three modulators exist before the row does, so its first build already makes three
    // frames.
    auto lfo = processor.addModulator (AutoMod::lfoKind);
    processor.addModulator (AutoMod::sequenceKind);
    auto row = makeRow();
    row->setSize (1000, 210);
    ASSERT_EQ (row->getNumFrames(), 3);

    // Frame 0 stays pinned, frame 1 is closed, frame 2 is open by selection.
    unpin (*row->getFrame (1));
    unpin (*row->getFrame (2));
    shared->setSelectedModulator (processor.modulators[2].get());
    // Waiting for frame 1 to reach its closed width makes sure that the row has taken in the
    // unpinning and the selection. Settling right away could succeed before any animation has
    // begun.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getFrame (2)->isOpen() && row->getFrame (1)->getWidth() == 100; }));
    ASSERT_TRUE (rowSettled (*row));

    // Meta panel 120 wide at the left, no MIDI panel: a 872 px viewport.
    EXPECT_EQ (row->getMetaPanel()->getBounds(), juce::Rectangle<int> (0, 0, 120, 210));
    EXPECT_FALSE (row->getMidiPanel()->isVisible());
    // The viewport starts 4 px after the meta panel, at 120 + 4, and ends 4 px before the right
    // edge: 1000 - 120 - 8 = 872.
    EXPECT_EQ (row->getViewport().getBounds(), juce::Rectangle<int> (124, 0, 872, 210));
    // Strip 20 + 252 + 102 + 252 = 626, centred: starts at 436 - 313.
    EXPECT_EQ (row->getFrame (0)->getBounds(), juce::Rectangle<int> (123, 0, 250, 210));
    EXPECT_EQ (row->getFrame (1)->getBounds(), juce::Rectangle<int> (375, 0, 100, 210));
    EXPECT_EQ (row->getFrame (2)->getBounds(), juce::Rectangle<int> (477, 0, 250, 210));
    EXPECT_EQ (row->getAddButton().getBounds(), juce::Rectangle<int> (729, 0, 20, 210));
    EXPECT_FALSE (row->getFrame (1)->getEditor()->isVisible());
    EXPECT_TRUE (row->getFrame (2)->getEditor()->isVisible());

    // Narrower than the strip: it scrolls and the frames lose the bar's height.
    row->setSize (430, 210);
    ASSERT_TRUE (rowSettled (*row));
    const int barless = 210 - row->getViewport().getScrollBarThickness();
    EXPECT_EQ (row->getContent().getWidth(), 626);
    EXPECT_EQ (row->getFrame (0)->getBounds(), juce::Rectangle<int> (0, 0, 250, barless));
    EXPECT_EQ (row->getAddButton().getBounds(), juce::Rectangle<int> (606, 0, 20, barless));

    // A collapsed meta panel is a 20 px strip; a MIDI panel takes 180 px.
    modRowClick (row->getMetaPanel()->getCollapseButton());
    EXPECT_EQ (row->getMetaPanel()->getCollapseButton().getButtonText(), ">>");
    EXPECT_EQ (row->getViewport().getX(), 24);
    processor.midiModulators.add (new AutoMod());
    // The MIDI modulator was put straight into its list, so the layout is asked for by hand. The
    // panel then starts at 430 - 180 = 250, and the viewport keeps 430 - 180 - 20 - 8 = 222 px.
    row->resized();
    EXPECT_EQ (row->getMidiPanel()->getBounds(), juce::Rectangle<int> (250, 0, 180, 210));
    EXPECT_EQ (row->getViewport().getWidth(), 430 - 180 - 20 - 8);
}

TEST_F (ModRowTest, APressOnAFrameSelectsItsModulatorAndOpensIt)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    processor.addModulator (AutoMod::lfoKind);
    auto row = makeRow();
    // With nothing selected and no frame pinned, both frames close, so the later opening can only
    // come from the press.
    for (int i = 0; i < 2; ++i)
        unpin (*row->getFrame (i));
    // unpin() sends no notification, so the rebuild makes the row take the new state in at once.
    row->rebuild();
    ASSERT_TRUE (rowSettled (*row));
    EXPECT_EQ (row->getFrame (1)->getWidth(), 100);

    // The press lands on the editor inside the frame, not on the frame itself, so the row has to
    // find the frame that encloses the pressed component.
    row->mouseDown (modRowPressOn (*row->getFrame (1)->getEditor()));
    EXPECT_EQ (shared->getSelectedModulator(), processor.modulators[1]);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getFrame (1)->getWidth() == 250; }));

    // Outside any frame nothing changes.
    row->mouseDown (modRowPressOn (row->getAddButton()));
    EXPECT_EQ (shared->getSelectedModulator(), processor.modulators[1]);
}

TEST_F (ModRowTest, EnableTogglesTheModulatorAndClearEmptiesThenRemovesTheSlot)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    processor.addModulator (AutoMod::lfoKind);
    auto row = makeRow();
    // A counted reference, so the ADSR stays valid for the checks below whatever happens to its
    // slot.
    AutoMod::Ptr adsr = processor.modulators[0];
    auto* frame = row->getFrame (0);
    shared->setSelectedModulator (adsr.get());
    runMessageLoop (20);

    EXPECT_TRUE (frame->getEnableButton().getToggleState());
    modRowClick (frame->getEnableButton());
    EXPECT_FALSE (adsr->enabled.load());
    modRowClick (frame->getEnableButton());
    EXPECT_TRUE (adsr->enabled.load());

    // An enabled modulator is not cleared.
    modRowClick (frame->getEnableButton());
    modRowClick (frame->getClearButton());
    EXPECT_EQ (processor.modulators[0]->getModType(), AutoMod::emptyKind) << "a disabled one is";
    // Clearing also drops the selection, which still named the modulator that has just left the
    // slot.
    EXPECT_EQ (shared->getSelectedModulator(), nullptr);
    EXPECT_EQ (frame->getModulator(), processor.modulators[0]);
    EXPECT_EQ (processor.modulators.size(), 2);

    // A second clear, now on an empty slot, removes the slot itself, and the list shrinks from 2
    // to 1.
    modRowClick (frame->getClearButton());
    EXPECT_EQ (processor.modulators.size(), 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
    EXPECT_EQ (row->getNumFrames(), 1);
    EXPECT_EQ (row->getFrame (0)->getModulator()->getDisplayName(), "LFO");
}

TEST_F (ModRowTest, AddingRetypingClearingAndRemovingWhileBlocksRun)
{
    processor.prepareToPlay (44100.0, 256);
    auto row = makeRow();
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // This thread keeps processing blocks while the main thread edits the list. Its buffers are
    // its own, so the processor is what the two threads share.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // A round adds a slot, gives it a type and a link, empties it and removes it, so it ends with
    // the single slot it started from. Even rounds use an LFO, odd ones an ADSR.
    for (int round = 0; round < 12; ++round)
    {
        modRowClick (row->getAddButton());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 2 && inStep (*row); }));
        processor.setModulatorType (1, round % 2 == 0 ? AutoMod::lfoKind : AutoMod::adsrKind);
        // Read from the list after the retype, so the link goes to the modulator that now fills
        // the slot.
        processor.modulators[1]->addLink (&processor.cutoff, 0.5f);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return inStep (*row); }));
        auto* frame = row->getFrame (1);
        // Switches the new modulator off, as the clear that follows acts on a disabled one. The
        // first clear empties the slot and the second removes it.
        modRowClick (frame->getEnableButton());
        modRowClick (frame->getClearButton());
        ASSERT_EQ (processor.modulators[1]->getModType(), AutoMod::emptyKind);
        modRowClick (frame->getClearButton());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 1 && inStep (*row); }));
    }
    // The count is taken after all the edits, so a further block shows that the audio thread is
    // still running and not stuck on a lock.
    const int before = blocks.load();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return blocks.load() > before; }));
    stop = true;
    audio.join();
    EXPECT_EQ (processor.modulators.size(), 1);
    // The processor's states must shrink along with the list; a leftover entry from one of the
    // twelve rounds would show here.
    EXPECT_EQ (processor.modStates.size(), 1);
}

TEST_F (ModRowTest, FixedModulatorsAndFramesOutsideARowAreNeverCleared)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    const auto fixed = processor.modulators[0];
    ASSERT_NE (fixed, nullptr);
    fixed->isFixed = true;
    // Disabled on purpose, so that the fixed flag is the only thing left that can keep it from
    // being cleared.
    fixed->enabled = false;
    auto row = makeRow();
    modRowClick (row->getFrame (0)->getClearButton());
    EXPECT_EQ (processor.modulators[0]->getModType(), AutoMod::adsrKind);

    AutoMod::Ptr loose = processor.addModulator (AutoMod::lfoKind);
    loose->enabled = false;
    // This frame has no parent row, so findModRow() returns null and the clear button has no row
    // through which to change the list.
    Frame alone (loose);
    modRowClick (alone.getClearButton());
    EXPECT_EQ (processor.modulators[1]->getModType(), AutoMod::lfoKind);
    EXPECT_EQ (alone.findModRow(), nullptr);
}

TEST_F (ModRowTest, LinkModeLinksTheNextKnobAndModifiersKeepItOn)
{
    processor.setModulatorType (0, AutoMod::lfoKind);
    auto row = makeRow();
    auto* frame = row->getFrame (0);
    AutoMod::Ptr lfo = processor.modulators[0];
    // Set before the link button is clicked, because entering link mode hands the modulator's
    // colour to the shared data.
    lfo->colour = juce::Colours::orange;

    modRowClick (frame->getLinkButton());
    EXPECT_TRUE (shared->modLinkMode);
    EXPECT_EQ (shared->modLinkColour, juce::Colours::orange);
    EXPECT_EQ (shared->getSelectedModulator(), lfo.get());

    // The knobs are never shown or laid out; the frame only needs to recognise the pressed
    // component as a knob and read its parameter.
    QL_Slider cutoffKnob (&processor.cutoff), resonanceKnob (&processor.resonance);
    juce::Label notAKnob;

    // Called directly, as if the frame were listening to presses anywhere. The link count goes
    // from 0 to 0 for the label, to 1 for the first knob and to 2 for the second.
    frame->mouseDown (modRowPressOn (notAKnob));
    EXPECT_TRUE (shared->modLinkMode) << "a press elsewhere leaves link mode on";
    EXPECT_EQ (lfo->getNumLinks(), 0);

    // Ctrl keeps link mode on after the link is made, so another knob can follow without clicking
    // the link button again.
    frame->mouseDown (modRowPressOn (cutoffKnob, juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (shared->modLinkMode);
    ASSERT_EQ (lfo->getNumLinks(), 1);
    EXPECT_EQ (lfo->getLinks()[0].target.get(), &processor.cutoff);
    EXPECT_FLOAT_EQ (lfo->getLinks()[0].depth, 0.5f);

    frame->mouseDown (modRowPressOn (resonanceKnob));
    EXPECT_EQ (lfo->getNumLinks(), 2);
    // A press without modifiers makes its link and then ends link mode, in the shared data as well
    // as on the button.
    EXPECT_FALSE (shared->modLinkMode);
    EXPECT_FALSE (frame->getLinkButton().getToggleState());
    EXPECT_EQ (shared->getSelectedModulator(), lfo.get()) << "the link action ran again and reselected it";

    // Link mode off: knobs are pressed as usual.
    frame->mouseDown (modRowPressOn (cutoffKnob, juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (lfo->getNumLinks(), 2);
}

TEST_F (ModRowTest, UnpinningTheSelectedFrameClosesIt)
{
    processor.setModulatorType (0, AutoMod::lfoKind);
    processor.addModulator (AutoMod::adsrKind);
    auto row = makeRow();
    auto* frame = row->getFrame (0);
    // The frame is now open for two reasons, pinned and selected, so unpinning can close it only
    // if it also drops the selection.
    shared->setSelectedModulator (frame->getModulator());
    runMessageLoop (20);

    // A real click rather than unpin(), because the button's action is what is tested here.
    modRowClick (frame->getPinButton());
    EXPECT_FALSE (frame->isPinned());
    EXPECT_EQ (shared->getSelectedModulator(), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return frame->getWidth() == 100; }));
    EXPECT_FALSE (frame->getEditor()->isVisible());

    // Pinning it again opens it at the next self-check.
    modRowClick (frame->getPinButton());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return frame->getWidth() == 250 && frame->getEditor()->isVisible(); }));
}

TEST_F (ModRowTest, ButtonsShowOnlyWhileTheMouseIsOverTheFrame)
{
    if (! modRowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    processor.setModulatorType (0, AutoMod::lfoKind);
    processor.addModulator (AutoMod::adsrKind);
    const auto second = processor.modulators[1];
    ASSERT_NE (second, nullptr);
    // Gives the second frame the other set of buttons, so the two hover checks differ.
    second->enabled = false;
    auto row = makeRow();
    row->setBounds (40, 40, 800, 210);
    // The row gets a window of its own because the hover checks use the real pointer position on
    // the screen.
    row->addToDesktop (0);
    row->setVisible (true);
    ASSERT_TRUE (rowSettled (*row));

    auto shown = [] (Frame& f)
    {
        // The flags come in the order enable, clear, link, show links, pin, and the expected lists
        // below follow it.
        std::vector<bool> result;
        for (auto* b : { &f.getEnableButton(), &f.getClearButton(), &f.getLinkButton(), &f.getShowLinksButton(),
                         &f.getPinButton() })
            result.push_back (b->isVisible());
        return result;
    };
    using V = std::vector<bool>;
    auto hoverOver = [&] (juce::Component* target)
    {
        // No target means a point clear of the row, which covers x from 40 to 840 and y from 40 to
        // 250.
        const auto at = target != nullptr ? target->getScreenBounds().getCentre() : juce::Point<int> (1000, 600);
        juce::Desktop::setMousePosition (at);
        // The pointer's move, and the events it brings back, wait in the X
        // connection until the program talks to the server again: the row's
        // repaints did that while one of its meters repainted itself all the
        // time; a still row repaints nothing, so the wait repaints it.
        return runMessageLoopUntil ([&]
        {
            row->repaint();
            // Passing true includes child components, so the pointer also counts as over a frame
            // while it is on the frame's editor or a button.
            return target == nullptr ? ! row->isMouseOver (true) : target->isMouseOver (true);
        }, 3000);
    };

    auto* active = row->getFrame (0);
    auto* disabled = row->getFrame (1);
    ASSERT_TRUE (hoverOver (active));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown (*active) == V { true, false, true, true, true }; }, 3000))
        << "enable, link, show links and pin for an enabled modulator";
    EXPECT_FLOAT_EQ (active->getPinButton().getAlpha(), 1.0f);

    ASSERT_TRUE (hoverOver (disabled));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown (*disabled) == V { true, true, false, false, false }; }, 3000))
        << "enable and clear for a disabled one";
    // V (5, false) is five hidden buttons: the frame the pointer has left must hide its own set.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown (*active) == V (5, false); }, 3000));

    ASSERT_TRUE (hoverOver (nullptr));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown (*disabled) == V (5, false); }, 3000));
    row->removeFromDesktop();
}

TEST_F (ModRowTest, ShowLinksOpensTheLinkViewerOfTheModulator)
{
    if (! modRowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    processor.setModulatorType (0, AutoMod::lfoKind);
    auto row = makeRow();
    AutoMod::Ptr lfo = processor.modulators[0];
    lfo->addLink (&processor.cutoff, 0.5f);

    auto findViewer = []
    {
        // A viewer opened by a click is a window of its own, so it is looked up among the
        // desktop's top-level components.
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* v = dynamic_cast<ModLinkViewer*> (juce::Desktop::getInstance().getComponent (i)))
                return v;
        // The cast gives both return statements the same type, without which the lambda's return
        // type could not be deduced.
        return static_cast<ModLinkViewer*> (nullptr);
    };
    // No viewer may be open beforehand, or the one found after the click could be somebody else's.
    ASSERT_EQ (findViewer(), nullptr);
    modRowClick (row->getFrame (0)->getShowLinksButton());
    juce::Component::SafePointer<ModLinkViewer> viewer (findViewer());
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getModulator(), lfo.get());
    EXPECT_EQ (viewer->getProcessor(), &processor);
    EXPECT_EQ (viewer->getNumKnobs(), 1);
    // Deleted by hand, so that the search at the end does not find this viewer again.
    delete viewer.getComponent();

    Frame alone (lfo);
    modRowClick (alone.getShowLinksButton());
    EXPECT_EQ (findViewer(), nullptr) << "a frame outside a row opens none";
}

namespace
{
// The brightest green of the trace band's rows around y, across the frame's middle.
int greenNear (const juce::Image& image, int y)
{
    // Takes the middle half of the width and five rows around y, so a thin or smoothed line still
    // registers if it lies a pixel or two off.
    int best = 0;
    for (int x = image.getWidth() / 4; x < image.getWidth() * 3 / 4; ++x)
        for (int dy = -2; dy <= 2; ++dy)
            best = juce::jmax (best, (int) image.getPixelAt (x, y + dy).getGreen());
    return best;
}
} // namespace

TEST_F (ModRowTest, AClosedFramesTraceFollowsTheModulatorsOutput)
{
    processor.setModulatorType (0, AutoMod::lfoKind);
    auto row = makeRow();
    AutoMod::Ptr lfo = processor.modulators[0];
    // Pure green, so the green channel alone tells the trace from what lies around it.
    lfo->colour = juce::Colour (0xff00ff00);
    auto* frame = row->getFrame (0);
    unpin (*frame);
    row->rebuild();
    ASSERT_TRUE (rowSettled (*row));
    ASSERT_EQ (frame->getWidth(), 100);

    // The band runs from h/2 - 6 (output +1) down to h - 14 (output -1).
    const int top = frame->getHeight() / 2 - 6, bottom = frame->getHeight() - 14;
    auto feed = [&] (float value)
    {
        // Enough equal values that the level fed before no longer shows in the part of the band
        // that greenNear() reads.
        for (int i = 0; i < 80; ++i)
            lfo->getDisplayQueue().write (&value, 1);
        return kova::test::render (*frame);
    };

    auto image = feed (1.0f);
    EXPECT_GT (greenNear (image, top), 150);
    EXPECT_LT (greenNear (image, bottom), 100);

    // The opposite level moves the line to the other end, which also shows that the first check
    // did not just hit a fixed green element.
    image = feed (-1.0f);
    EXPECT_LT (greenNear (image, top), 100);
    EXPECT_GT (greenNear (image, bottom), 150);

    // Disabled, selected or pinned: no trace.
    struct Case { const char* what; std::function<void()> apply, undo; };
    // Each case changes one thing and undoes it, so the next one starts again from an enabled,
    // unselected and unpinned frame.
    const Case cases[] = {
        { "disabled", [&] { lfo->enabled = false; }, [&] { lfo->enabled = true; } },
        { "selected", [&] { shared->selectedModulator = lfo.get(); }, [&] { shared->selectedModulator = nullptr; } },
        { "pinned", [&] { frame->getPinButton().setToggleState (true, juce::dontSendNotification); }, [&] { unpin (*frame); } },
    };
    for (const auto& c : cases)
    {
        c.apply();
        // The same input drew a bright line at the bottom a moment ago, so its absence now comes
        // from the state alone.
        image = feed (-1.0f);
        EXPECT_LT (greenNear (image, bottom), 100) << c.what;
        c.undo();
    }
}

TEST_F (ModRowTest, AFrameNarrowerThan40PaintsNothingOfItsOwn)
{
    processor.setModulatorType (0, AutoMod::lfoKind);
    // Built without a row, so its size is set by the test alone and no layout changes it.
    Frame frame (processor.modulators[0]);
    frame.setSize (39, 100);
    auto image = kova::test::render (frame);
    for (const auto at : { juce::Point<int> (20, 50), juce::Point<int> (5, 90) })
        EXPECT_EQ (image.getPixelAt (at.x, at.y).getAlpha(), 0) << at.toString();
    // One pixel more reaches the limit: at 39 the frame paints nothing, at 40 it does.
    frame.setSize (40, 100);
    image = kova::test::render (frame);
    EXPECT_GT (image.getPixelAt (20, 90).getAlpha(), 0);
}

// The "+" after the last frame stands out from what is drawn around it
// (3:1 at least), on light and dark seeds, over the frame's background.
TEST_F (ModRowTest, TheAddButtonsPlusIsClearlyVisible)
{
    auto row = makeRow();
    StyleSheet sheet;
    // The sheet is declared after the row and so destroyed before it, which is why the row must
    // let go of it at the end of the test.
    row->setLookAndFeel (&sheet);
    row->setSize (600, 150);
    ASSERT_TRUE (rowSettled (*row));
    for (const auto seed : { StyleSheet::getStartColour(), juce::Colours::black, juce::Colours::white, juce::Colour (0xff87cefa) })
    {
        sheet.setSeedColour (seed);
        const auto recorded = kova::test::recordPaint (*row, sheet.findColour (10000));
        const auto plus = std::find_if (recorded.captions.begin(), recorded.captions.end(),
                                        [] (const auto& caption) { return caption.text == "+"; });
        // Stops the test when no "+" was painted, as the lines below dereference the iterator.
        ASSERT_NE (plus, recorded.captions.end()) << seed.toDisplayString (false);
        // The button's area is converted to the row's coordinates, in which the caption was
        // recorded. The check then makes sure that the "+" found is this button's and not one
        // drawn elsewhere.
        const auto button = row->getLocalArea (&row->getAddButton(), row->getAddButton().getLocalBounds());
        EXPECT_TRUE (button.toFloat().contains (plus->inkBounds.getCentre())) << plus->inkBounds.toString();
        EXPECT_GE (kova::test::drawnContrast (recorded.image, *plus), 3.0) << seed.toDisplayString (false);
        kova::test::saveSnapshot (recorded.image, seed.toDisplayString (false));
    }
    row->setLookAndFeel (nullptr);
}

TEST_F (ModRowTest, SnapshotOfAnOpenAdsrAndAClosedLfo)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    auto lfo = processor.addModulator (AutoMod::lfoKind);
    auto row = makeRow();
    StyleSheet sheet;
    row->setLookAndFeel (&sheet);
    row->setSize (600, 210);
    // Only the LFO's frame is unpinned, so it closes and shows its trace, while the ADSR stays
    // open.
    unpin (*row->getFrame (1));
    shared->setSelectedModulator (processor.modulators[0].get());
    runMessageLoop (20);
    ASSERT_TRUE (rowSettled (*row));
    // 70 steps of 0.3 radians come to 21 radians, a little over three periods of a sine between -1
    // and 1.
    for (int i = 0; i < 70; ++i)
    {
        const float v = std::sin ((float) i * 0.3f);
        lfo->getDisplayQueue().write (&v, 1);
    }

    const auto image = kova::test::snapshot (*row, "row");
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (row->getFrame (0)->getWidth(), 250);
    EXPECT_EQ (row->getFrame (1)->getWidth(), 100);
    // Detaches the sheet before it is destroyed, since the row lives longer than it does.
    row->setLookAndFeel (nullptr);
}
