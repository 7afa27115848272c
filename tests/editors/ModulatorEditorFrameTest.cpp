/*
 * Checks that the frames of a modulation row follow a processor's modulators as slots are filled,
 * retyped, emptied and removed. The tests change the processor or click a selector of an empty
 * slot's chooser, run the message loop until the row has caught up, then compare frame, editor and
 * modulator. Weak references show when a modulator is freed, and one test processes blocks on a
 * second thread to show that such changes cost it no allocation. The fixture resets the shared
 * selection and link mode around each test, since that state is not the fixture's own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "editors/AutoModUI.h"
#include "editors/BlankModUI.h"
#include "editors/MetaModPanel.h"
#include "editors/MidiModPanel.h"
#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/ModContainer.h"
#include "ui/ModRow.h"
#include "ui/ModulationLinkToggle.h"
#include "ui/StyleSheet.h"

using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

namespace
{
// Gives the row a processor with one parameter, so that a modulator has something to be linked to.
class SlotProcessor : public kova::test::PassThroughProcessor
{
public:
    SlotProcessor()
    {
        // Members are constructed before this body runs, so cutoff exists when its address is
        // handed over; it is added before the parameters are registered.
        addParam (&cutoff);
        registerParameters();
    }
    // Runs while cutoff still exists, because members are destroyed only after this body. Left to
    // the base class destructor, the shutdown would come after cutoff is gone.
    ~SlotProcessor() override { shutDown(); }

    const juce::String getName() const override { return "Slots"; }

    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
};

// Provides a processor that starts with one empty slot, and helpers that build a row on it and
// tell when its frames have caught up.
class ModulatorEditorFrame : public ::testing::Test
{
protected:
    ModulatorEditorFrame()
    {
        AutoModUI::registerMaker();
        MetaModPanel::registerMaker();
        MidiModPanel::registerMaker();
        shared->setSelectedModulator (nullptr);
        shared->modLinkMode = false;
    }
    ~ModulatorEditorFrame() override
    {
        // Done before the members go, so the shared data does not keep a selection from the
        // processor that is about to be destroyed.
        shared->setSelectedModulator (nullptr);
        shared->modLinkMode = false;
    }

    // The row creates its frames through the message loop, hence the wait. It refers to the
    // fixture's processor and has to be destroyed before it, which holds for a local in a test
    // body.
    std::unique_ptr<ModRow> makeRow()
    {
        auto row = std::make_unique<ModRow> (&processor);
        row->setSize (700, 210);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() > 0; }));
        return row;
    }

    // True once frame `index` shows the editor of the processor's modulator `index`.
    bool showsItsModulator (ModRow& row, int index)
    {
        auto* frame = row.getFrame (index);
        AutoMod::Ptr m = processor.modulators[index];
        // The frame and its editor each have their own idea of the modulator and may lag behind
        // the processor. A mismatch counts as not there yet, so the method can serve as a wait
        // condition.
        if (frame == nullptr || m == nullptr || frame->getModulator() != m.get() || frame->getEditor() == nullptr)
            return false;
        if (auto* blank = dynamic_cast<BlankModUI*> (frame->getEditor()))
            return blank->getModulator() == m.get();
        if (auto* editor = dynamic_cast<AutoModUI*> (frame->getEditor()))
            return editor->getModulator() == m.get();
        return false;
    }

    // Runs one silent stereo block on the calling thread, so a test can place the audio side's
    // turn exactly between two changes.
    void playBlock()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    SlotProcessor processor;
};
} // namespace

TEST_F (ModulatorEditorFrame, EachKindGetsItsEditor)
{
    // none marks the kinds for which createEditor returns null, blank the one that gets the kind
    // chooser; with both false an AutoModUI is expected.
    struct Case { int kind; bool blank, none; };
    const Case cases[] = { { AutoMod::emptyKind, true, false }, { AutoMod::lfoKind, false, false },
                           { AutoMod::envelopeFollowerKind, false, false }, { AutoMod::adsrKind, false, false },
                           { AutoMod::sequenceKind, false, false }, { AutoMod::metaKind, false, true },
                           { AutoMod::curveKind, false, false }, { AutoMod::midiKind, false, true },
                           { AutoMod::audioKind, false, false } };
    for (const auto& c : cases)
    {
        AutoMod::Ptr m (new AutoMod());
        m->setModType (c.kind);
        const auto editor = m->createEditor();
        if (c.none)
        {
            EXPECT_EQ (editor, nullptr) << c.kind;
            continue;
        }
        ASSERT_NE (editor, nullptr) << c.kind;
        if (c.blank)
        {
            auto* blank = dynamic_cast<BlankModUI*> (editor.get());
            ASSERT_NE (blank, nullptr);
            EXPECT_EQ (blank->getModulator(), m.get());
        }
        else
        {
            auto* base = dynamic_cast<AutoModUI*> (editor.get());
            ASSERT_NE (base, nullptr) << c.kind;
            EXPECT_EQ (base->getModulator(), m.get());
        }
        // One reference is m, the other belongs to the editor. A count of 1 would let the
        // modulator die under an open editor, and 3 would mean a reference too many.
        EXPECT_EQ (m->getReferenceCount(), 2) << "the editor holds its modulator";
    }
}

TEST_F (ModulatorEditorFrame, BlankSlotSelectorsHaveTheirLabelsKindsAndIcons)
{
    AutoMod::Ptr empty (new AutoMod());
    BlankModUI blank (empty);
    // The icons are compared with those of the default look when that is a StyleSheet. Otherwise
    // one is built here, and own keeps it alive until the end of the test, since expected points
    // into it.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    std::unique_ptr<StyleSheet> own;
    if (sheet == nullptr)
        sheet = (own = std::make_unique<StyleSheet>()).get();

    struct Expected { const char* label; int kind; const juce::DrawablePath* icon; };
    const Expected expected[] = { { "adsr", AutoMod::adsrKind, &sheet->envelopeIcon },
                                  { "lfo", AutoMod::lfoKind, &sheet->sineIcon },
                                  { "Audio", AutoMod::audioKind, &sheet->speakerIcon },
                                  { "env fol", AutoMod::envelopeFollowerKind, &sheet->waveformIcon },
                                  { "Seq", AutoMod::sequenceKind, &sheet->barsIcon },
                                  { "Curve", AutoMod::curveKind, &sheet->waveformIcon } };
    ASSERT_EQ (blank.getNumChildComponents(), BlankModUI::numSelectors);
    for (int k = 0; k < BlankModUI::numSelectors; ++k)
    {
        auto* selector = blank.getSelector (k);
        ASSERT_NE (selector, nullptr);
        EXPECT_EQ (blank.getChildComponent (k), selector) << "child order";
        EXPECT_EQ (selector->getButtonText(), expected[k].label);
        EXPECT_EQ (BlankModUI::getKindOfSelector (k), expected[k].kind);
        // Compared by the text of the path, not by address. The follower and the curve share
        // waveformIcon, so the icon alone does not tell these two apart.
        EXPECT_EQ (selector->getIcon().getPath().toString(), expected[k].icon->getPath().toString()) << k;
        EXPECT_FALSE (selector->getIcon().getPath().isEmpty()) << k;
    }
    EXPECT_EQ (BlankModUI::getKindOfSelector (6), -1);
    EXPECT_EQ (BlankModUI::getKindOfSelector (-1), -1);
}

TEST_F (ModulatorEditorFrame, BlankSlotLaysItsSelectorsOutInACentredGrid)
{
    AutoMod::Ptr empty (new AutoMod());
    BlankModUI blank (empty);
    // side is the smaller of (w - 8) / 3 and (h - 4) / 2, for three columns and two rows with 4 px
    // gaps, and the grid is centred. For 242 by 186 that is min (78, 91) = 78; the rows take 2 *
    // 78 + 4 = 160, leaving (186 - 160) / 2 = 13 above, and the second row starts at 13 + 78 + 4 =
    // 95.
    struct Case { int w, h, side; int xs[3]; int ys[2]; };
    const Case cases[] = {
        { 320, 200, 98, { 9, 111, 213 }, { 0, 102 } },
        { 300, 200, 97, { 0, 101, 202 }, { 0, 102 } },  // 97.33 px cells, truncated
        { 242, 186, 78, { 0, 82, 164 }, { 13, 95 } },    // the frame's editor area
    };
    for (const auto& c : cases)
    {
        blank.setSize (c.w, c.h);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ (blank.getSelector (k)->getBounds(),
                       juce::Rectangle<int> (c.xs[k % 3], c.ys[k / 3], c.side, c.side)) << c.w << "x" << c.h << " #" << k;
    }

    // Hostile sizes never give a selector a negative size.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (3, 1), juce::Point<int> (100000, 7), juce::Point<int> (7, 100000) })
    {
        blank.setSize (size.x, size.y);
        for (int k = 0; k < 6; ++k)
        {
            // A 3 by 1 area is narrower than the two 4 px gaps, so an unclamped cell would be (3 -
            // 8) / 3 wide, which is negative.
            EXPECT_GE (blank.getSelector (k)->getWidth(), 0);
            EXPECT_EQ (blank.getSelector (k)->getWidth(), blank.getSelector (k)->getHeight());
        }
        EXPECT_NO_FATAL_FAILURE (kova::test::render (blank));
    }
}

TEST_F (ModulatorEditorFrame, ASelectorPaintsItsFaceLabelAndIconButNothingWhenTiny)
{
    AutoMod::Ptr empty (new AutoMod());
    BlankModUI blank (empty);
    auto* selector = blank.getSelector (0);
    selector->setColour (10001, juce::Colour (0xff204060));
    selector->setColour (10006, juce::Colours::white);

    // One side of 19 px is enough for nothing to be drawn, even with the other at 90, so both
    // directions are tried.
    selector->setSize (19, 90);
    EXPECT_FALSE (kova::test::anyPixelDrawn (kova::test::render (*selector)));
    selector->setSize (90, 19);
    EXPECT_FALSE (kova::test::anyPixelDrawn (kova::test::render (*selector)));

    selector->setSize (90, 90);
    const auto image = kova::test::render (*selector);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0) << "the 2 px margin stays clear";
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0xff204060)) << "the face";
    EXPECT_EQ (image.getPixelAt (7, 37), juce::Colour (0xff555555)) << "the icon box's corner";
    // The label is drawn in the top third.
    bool labelDrawn = false;
    // The face has brightness 0x60 / 255 = 0.38 and the icon box 0x55 / 255 = 0.33, both well
    // under 0.8, so a hit in these rows is the white label.
    for (int y = 2; y < 30 && ! labelDrawn; ++y)
        for (int x = 2; x < 88 && ! labelDrawn; ++x)
            labelDrawn = image.getPixelAt (x, y).getBrightness() > 0.8f;
    EXPECT_TRUE (labelDrawn);
}

// Each button turns the empty slot into its kind, and the frame then shows
// that modulator's editor; clearing the slot brings the kind chooser back.
TEST_F (ModulatorEditorFrame, EachSelectorTurnsTheSlotIntoItsKindAndTheFrameFollows)
{
    auto row = makeRow();
    for (int k = 0; k < BlankModUI::numSelectors; ++k)
    {
        ASSERT_TRUE (runMessageLoopUntil ([&] { return showsItsModulator (*row, 0); }));
        auto* blank = dynamic_cast<BlankModUI*> (row->getFrame (0)->getEditor());
        ASSERT_NE (blank, nullptr) << k;
        // Holding the old modulator keeps its address in use. If it were freed, the new one could
        // be allocated at the same place and the pointer comparison below would fail by chance.
        AutoMod::Ptr emptySlot = processor.modulators[0];

        // triggerClick only posts a message, so the slot changes during the wait that follows.
        // blank is not used after it, as the frame may have replaced the editor by then.
        blank->getSelector (k)->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            const auto slot = processor.modulators[0];
            return slot != nullptr && slot->getModType() != AutoMod::emptyKind;
        }));
        EXPECT_EQ (processor.modulators[0]->getModType(), BlankModUI::getKindOfSelector (k));
        EXPECT_NE (processor.modulators[0].get(), emptySlot.get()) << "a new modulator took the slot";
        EXPECT_EQ (processor.modulators.size(), 1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return showsItsModulator (*row, 0); }));
        auto* editor = dynamic_cast<AutoModUI*> (row->getFrame (0)->getEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getModulator()->getModType(), BlankModUI::getKindOfSelector (k));
        EXPECT_TRUE (editor->isVisible());

        processor.setModulatorType (0, AutoMod::emptyKind);
    }
}

TEST_F (ModulatorEditorFrame, ASelectorOutsideARowOrForAGoneSlotChangesNothing)
{
    AutoMod::Ptr loose (new AutoMod());
    BlankModUI alone (loose);
    alone.getSelector (1)->triggerClick();
    // Delivers the posted click; without this the checks below would pass because nothing had
    // happened yet.
    runMessageLoop (20);
    EXPECT_EQ (loose->getModType(), AutoMod::emptyKind);
    EXPECT_EQ (processor.modulators[0]->getModType(), AutoMod::emptyKind);

    // Inside a row, but its modulator is no longer the processor's.
    auto row = makeRow();
    BlankModUI stale (loose);
    // Gives the selector a row above it, so this time the click has no effect for the other
    // reason: loose is not in the processor's list.
    row->getFrame (0)->addAndMakeVisible (stale);
    stale.getSelector (1)->triggerClick();
    runMessageLoop (20);
    EXPECT_EQ (processor.modulators.size(), 1);
    EXPECT_EQ (processor.modulators[0]->getModType(), AutoMod::emptyKind);
    row->getFrame (0)->removeChildComponent (&stale);
}

// An open editor whose modulator the processor drops keeps it alive until
// the row replaces the editor; painting in between never touches freed memory
// (run under AddressSanitizer), and afterwards nothing holds the modulator.
TEST_F (ModulatorEditorFrame, RemovingTheModulatorOfAnOpenEditorLeavesNothingDangling)
{
    StyleSheet sheet;
    processor.prepareToPlay (44100.0, 64);
    for (const int kind : { AutoMod::emptyKind, AutoMod::lfoKind, AutoMod::envelopeFollowerKind, AutoMod::adsrKind,
                            AutoMod::sequenceKind, AutoMod::curveKind, AutoMod::audioKind })
    {
        auto row = makeRow();
        row->setLookAndFeel (&sheet);
        auto added = processor.addModulator (kind);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 2 && showsItsModulator (*row, 1); })) << kind;
        // Watches without owning. Once added is cleared below, the test itself holds no reference
        // to the modulator.
        juce::WeakReference<AutoMod> watched (added.get());
        auto* frame = row->getFrame (1);
        ASSERT_TRUE (frame->isOpen());
        added = nullptr;

        processor.removeModulator (1);
        kova::test::render (*row); // before the row has heard of it
        ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 1; })) << kind;
        kova::test::render (*row);

        // The processor lets go of what it retired once the audio side has
        // taken its copies since, at its next change.
        playBlock();
        // The add and the remove are the further changes at which the processor can drop what it
        // retired, each after a block has run. They leave slot 0 as the only one again.
        processor.addModulator (AutoMod::emptyKind);
        playBlock();
        processor.removeModulator (1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 1 && showsItsModulator (*row, 0); }));
        EXPECT_EQ (watched.get(), nullptr) << "kind " << kind << ": no editor keeps the removed modulator";
        row->setLookAndFeel (nullptr);
        processor.setModulatorType (0, AutoMod::emptyKind);
    }
}

// Removing the only modulator empties it in place (the list never
// empties): the frame drops the old kind's editor for the kind chooser.
TEST_F (ModulatorEditorFrame, ASlotEmptiedInPlaceGetsTheKindChooser)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    auto row = makeRow();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return showsItsModulator (*row, 0); }));
    AutoMod::Ptr adsr = processor.modulators[0];
    ASSERT_NE (dynamic_cast<AutoModUI*> (row->getFrame (0)->getEditor()), nullptr);

    processor.removeModulator (0);
    ASSERT_EQ (processor.modulators[0].get(), adsr.get()) << "the same object, now empty";
    ASSERT_EQ (adsr->getModType(), AutoMod::emptyKind);
    // showsItsModulator would not do here: the old editor already points at this same object, so
    // it would be true before the swap. The class of the editor is what changes.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dynamic_cast<BlankModUI*> (row->getFrame (0)->getEditor()) != nullptr; }));
    EXPECT_EQ (row->getFrame (0)->getModulator(), adsr.get());
    EXPECT_NO_FATAL_FAILURE (kova::test::render (*row));
}

// Modulators of every kind come and go (and get linked) 1,020 times while
// blocks run, at three rates and block sizes: the audio thread neither
// allocates nor frees, and every frame ends on a live modulator of the
// processor's with that modulator's editor.
TEST_F (ModulatorEditorFrame, AddingAndRemovingEveryKindWhileAudioRunsAllocatesNothing)
{
    struct Case { double rate; int blockSize; };
    constexpr Case cases[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 } };
    constexpr int roundsPerCase = 340;
    constexpr int kinds[] = { AutoMod::emptyKind, AutoMod::lfoKind, AutoMod::envelopeFollowerKind, AutoMod::adsrKind,
                              AutoMod::sequenceKind, AutoMod::curveKind, AutoMod::audioKind };
    auto row = makeRow();

    for (const auto& c : cases)
    {
        // Rate and block size change only while no audio thread runs; the thread of the previous
        // case was joined at the end of its pass.
        processor.releaseResources();
        processor.prepareToPlay (c.rate, c.blockSize);
        std::vector<juce::WeakReference<AutoMod>> removed;
        removed.reserve (roundsPerCase);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::atomic<std::size_t> allocations { 0 }, deallocations { 0 };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, c.blockSize);
            juce::MidiBuffer midi;
            // Declared after the buffers and read before they are destroyed, so only the loop is
            // counted.
            const kova::test::ScopedAllocationCounter counter;
            while (! stop.load())
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
                ++blocks;
            }
            allocations = counter.getAllocations();
            deallocations = counter.getDeallocations();
        });

        for (int round = 0; round < roundsPerCase; ++round)
        {
            // The kinds take turns: in 340 rounds each comes up 48 or 49 times.
            auto m = processor.addModulator (kinds[round % 7]);
            ASSERT_NE (m, nullptr);
            toggleModulationLink (&processor.cutoff, m.get(), {});
            // Even rounds build the frame at once, while odd ones may remove the modulator before
            // the row ever saw it, so both orders are covered.
            if (round % 2 == 0)
                row->rebuild(); // the new modulator's frame and editor exist for a while
            removed.emplace_back (m.get());
            const int index = processor.getModulatorIndex (m.get());
            // Dropped before the removal, so that the test's own reference does not keep the
            // modulator alive; the index had to be read first.
            m = nullptr;
            processor.removeModulator (index);
            if (round % 50 == 0)
                runMessageLoop (1);
        }
        const int before = blocks.load();
        // A block may have been under way when the count was read. Three more finished blocks mean
        // that at least two of them began afterwards.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return blocks.load() > before + 2; }));
        // Two more changes after the audio side's copies free what was retired.
        for (int k = 0; k < 2; ++k)
        {
            processor.setModulatorType (0, k == 0 ? AutoMod::lfoKind : AutoMod::emptyKind);
            const int seen = blocks.load();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return blocks.load() > seen + 2; }));
        }
        ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 1 && showsItsModulator (*row, 0); }));
        stop = true;
        audio.join();

        EXPECT_EQ (allocations.load(), 0u) << c.rate << " Hz, blocks of " << c.blockSize;
        EXPECT_EQ (deallocations.load(), 0u) << c.rate << " Hz, blocks of " << c.blockSize;
        // Zero allocations would prove nothing without blocks. The three waits on the block count
        // need three blocks each, so at least nine have run.
        EXPECT_GT (blocks.load(), 4);
        EXPECT_EQ (processor.modulators.size(), 1);
        EXPECT_EQ (processor.cutoff.getValueObject()->linkCount, 0) << "every link went with its modulator";
        int alive = 0;
        for (auto& weak : removed)
            alive += weak.get() != nullptr ? 1 : 0;
        EXPECT_EQ (alive, 0) << "no frame or editor holds a removed modulator";
    }
}

TEST_F (ModulatorEditorFrame, SnapshotOfTheEmptySlotsKindChooser)
{
    StyleSheet sheet;
    auto row = makeRow();
    row->setLookAndFeel (&sheet);
    row->setSize (430, 210);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return showsItsModulator (*row, 0); }));
    runMessageLoop (400); // the layout animation
    auto* frame = row->getFrame (0);
    ASSERT_NE (dynamic_cast<BlankModUI*> (frame->getEditor()), nullptr);
    const auto image = kova::test::snapshot (*frame, "frame");
    EXPECT_EQ (image.getWidth(), ModRow::openWidth);
    EXPECT_TRUE (kova::test::anyPixelDrawn (image));
    row->setLookAndFeel (nullptr);
}
