/*
 * Builds a ModLinkViewer both ways, from a parameter and from a modulator, and drives it without a
 * real mouse or menu. The fixture links two modulators to the cutoff and leaves the resonance
 * unlinked; a test then creates a viewer, sets sliders or calls the choose functions, and reads
 * the outcome back from the modulators' link lists with depthOf() and from the parameters'
 * linkCount. Sliders count in percent while links store fractions, so a slider at -40 means a
 * depth of -0.4. Menu choices read the global modifier state, which HeldKeys sets for the length
 * of a scope.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/ModLinkViewer.h"
#include "ui/ModSlider.h"
#include "ui/QL_Slider.h"

using kova::test::dragOn;
using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

namespace
{
class LinkedProcessor : public kova::test::PassThroughProcessor
{
public:
    LinkedProcessor()
    {
        // The order matters: the parameter menu counts from 1, so chooseParameter (1) in a later
        // test means the cutoff.
        for (auto* p : { &cutoff, &resonance })
            addParam (p);
        registerParameters();
    }
    // Members are destroyed after this body, so both parameters still exist while shutDown() runs.
    ~LinkedProcessor() override { shutDown(); }

    const juce::String getName() const override { return "Linked"; }

    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
    MidiParam resonance { "Resonance", { 0.0f, 1.0f } };
};

// Returns the depth of the first link from m to p. NaN stands for "no link" because 0 is a valid
// depth; it also equals nothing, so a float comparison against a missing link fails instead of
// passing by chance.
float depthOf (const AutoMod& m, const MidiParam& p)
{
    for (const auto& link : m.getLinks())
        if (link.target.get() == &p)
            return link.depth;
    return std::numeric_limits<float>::quiet_NaN();
}

// A link whose depth is 0 still counts as linked, since only NaN means that none was found.
bool linked (const AutoMod& m, const MidiParam& p) { return ! std::isnan (depthOf (m, p)); }

// Held modifiers for the add menus' choices, restored afterwards.
struct HeldKeys
{
    // The initialiser copies the current modifiers before the body overwrites them, so nested or
    // consecutive scopes each put back what they found.
    explicit HeldKeys (juce::ModifierKeys keys) : saved (juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = keys;
    }
    ~HeldKeys() { juce::ModifierKeys::currentModifiers = saved; }
    juce::ModifierKeys saved;
};

// Main list: LFO -> cutoff 0.25, ADSR -> cutoff -0.6, an audio modulator,
// a sequence; the cutoff takes no audio-rate modulation.
class ModLinkViewerTest : public ::testing::Test
{
protected:
    ModLinkViewerTest()
    {
        // The processor already has a slot at index 0, so the LFO is made by retyping it; the
        // pointer is fetched only afterwards, so it refers to what the slot holds after the
        // change.
        processor.setModulatorType (0, AutoMod::lfoKind);
        lfo = processor.modulators[0];
        adsr = processor.addModulator (AutoMod::adsrKind);
        audio = processor.addModulator (AutoMod::audioKind);
        sequence = processor.addModulator (AutoMod::sequenceKind);
        lfo->colour = juce::Colours::orange;
        adsr->colour = juce::Colours::deepskyblue;
        lfo->addLink (&processor.cutoff, 0.25f);
        adsr->addLink (&processor.cutoff, -0.6f);
        // Matches the two links just added, so the tests can follow how the count moves from a
        // known start.
        processor.cutoff.getValueObject()->linkCount = 2;
    }
    // Open menus belong to the whole process, so one left by a test would otherwise reach into the
    // next.
    ~ModLinkViewerTest() override { juce::PopupMenu::dismissAllActiveMenus(); }

    // Destruction runs in reverse order: the modulator pointers go first, then the processor,
    // while the shared data and the folders outlive both.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    LinkedProcessor processor;
    AutoMod::Ptr lfo, adsr, audio, sequence;
};
} // namespace

TEST_F (ModLinkViewerTest, ListsTheParametersModulatorsWithTheirDepths)
{
    ModLinkViewer viewer (&processor, &processor.cutoff);
    // Gives the sliders' first notification time to arrive, so the last check of this test sees
    // its effect on the link.
    runMessageLoop (20);
    ASSERT_EQ (viewer.getNumDepthSliders(), 2);
    EXPECT_EQ (viewer.getDepthSlider (0)->getModulator(), lfo.get());
    EXPECT_DOUBLE_EQ (viewer.getDepthSlider (0)->getValue(), 25.0);
    EXPECT_EQ (viewer.getDepthSlider (1)->getModulator(), adsr.get());
    // 0.25 is exact in binary and can be compared exactly above, but -0.6f is not, hence the
    // tolerance here.
    EXPECT_NEAR (viewer.getDepthSlider (1)->getValue(), -60.0, 1e-4);
    EXPECT_EQ (viewer.getTitle().getText(), "MODS");

    // Two sliders and the add button: 28 px a column plus margins.
    EXPECT_EQ (viewer.getBounds(), juce::Rectangle<int> (0, 0, 28 * 3 + 30, 156));
    EXPECT_EQ (viewer.getDepthSlider (1)->getBounds(), juce::Rectangle<int> (38, 32, 25, 90));
    // The button is centred on the sliders' height: 63 + 14 = 77, and the sliders' middle is 32 +
    // 45 = 77.
    EXPECT_EQ (viewer.getAddButton().getBounds(), juce::Rectangle<int> (68, 63, 28, 28));
    // The link array was written back unchanged by the sliders' first notification.
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.cutoff), 0.25f);
}

TEST_F (ModLinkViewerTest, AParameterWithoutModulatorsShowsACentredAddButton)
{
    ModLinkViewer viewer (&processor, &processor.resonance);
    EXPECT_EQ (viewer.getNumDepthSliders(), 0);
    EXPECT_EQ (viewer.getBounds(), juce::Rectangle<int> (0, 0, 80, 156));
    EXPECT_EQ (viewer.getAddButton().getBounds().getCentre(), viewer.getLocalBounds().getCentre());
    EXPECT_TRUE (viewer.getAddButton().isVisible());
}

TEST_F (ModLinkViewerTest, DepthSlidersWriteTheirLinksDepth)
{
    ModLinkViewer viewer (&processor, &processor.cutoff);
    runMessageLoop (20);

    // The synchronous notification writes the link before setValue() returns, so no message loop
    // is needed before the check.
    viewer.getDepthSlider (0)->setValue (-40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.cutoff), -0.4f);

    auto& adsrSlider = *viewer.getDepthSlider (1);
    dragOn (adsrSlider, { 12.0f, 45.0f }, { 12.0f, 0.0f });
    EXPECT_FLOAT_EQ (depthOf (*adsr, processor.cutoff), 1.0f);
    // Still one link: the drag from -60 up to the maximum changed the existing link rather than
    // adding a second one to the same parameter.
    EXPECT_EQ (adsr->getNumLinks(), 1);

    // A link removed meanwhile comes back at the slider's depth, counted once.
    adsr->removeAllLinks();
    // Only the LFO's link is left, so the count is lowered by hand; the slider's re-added link
    // must then bring it back to 2.
    processor.cutoff.getValueObject()->linkCount = 1;
    adsrSlider.setValue (50.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (depthOf (*adsr, processor.cutoff), 0.5f);
    EXPECT_EQ (processor.cutoff.getValueObject()->linkCount, 2);
}

TEST_F (ModLinkViewerTest, TheAddMenuLinksUnlinksAndSkipsAudioModulators)
{
    ModLinkViewer viewer (&processor, &processor.resonance);

    // Listed: LFO, ADSR, sequence; the audio modulator is left out, so the
    // third item is the sequence.
    viewer.chooseModulator (3);
    EXPECT_FLOAT_EQ (depthOf (*sequence, processor.resonance), 0.5f);
    EXPECT_FALSE (linked (*audio, processor.resonance));

    viewer.chooseModulator (1);
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.resonance), 0.5f);
    // Index 1 is the resonance link, as the fixture's cutoff link holds index 0. The odd depth of
    // 0.9 makes a reset to 0.5 visible.
    lfo->setLinkDepth (1, 0.9f);
    viewer.chooseModulator (1);
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.resonance), 0.5f) << "plainly chosen: reset, not removed";
    // The two are the sequence and the LFO; choosing the LFO a second time must not count it
    // again.
    EXPECT_EQ (processor.resonance.getValueObject()->linkCount, 2);

    {
        // With Ctrl held, choosing a modulator that is already linked removes its link instead of
        // resetting the depth.
        HeldKeys ctrl (juce::ModifierKeys::ctrlModifier);
        viewer.chooseModulator (1);
    }
    EXPECT_FALSE (linked (*lfo, processor.resonance));
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.cutoff), 0.25f) << "its other link stays";
    EXPECT_EQ (processor.resonance.getValueObject()->linkCount, 1);

    viewer.chooseModulator (0);
    // Only ids 1 to 3 are listed at this point, and 0 is what a menu returns when it is dismissed.
    viewer.chooseModulator (4);
    EXPECT_EQ (processor.resonance.getValueObject()->linkCount, 1) << "a dismissal or a stale id does nothing";

    processor.resonance.getValueObject()->setAudioRateEnabled (true);
    // The list is now LFO, ADSR, audio, sequence, so id 3, which meant the sequence before, means
    // the audio modulator.
    viewer.chooseModulator (3);
    EXPECT_TRUE (linked (*audio, processor.resonance)) << "offered once the parameter takes audio rate";
}

TEST_F (ModLinkViewerTest, ModulatorCentricListsKnobsAndEditsByIndex)
{
    // Added before the viewer is built, so the cutoff is link 0 and the resonance link 1, in step
    // with the knobs and sliders.
    lfo->addLink (&processor.resonance, 0.7f);
    ModLinkViewer viewer (&processor, lfo);
    runMessageLoop (20);
    ASSERT_EQ (viewer.getNumKnobs(), 2);
    ASSERT_EQ (viewer.getNumDepthSliders(), 2);
    EXPECT_EQ (viewer.getKnob (1)->getParameter(), &processor.resonance);
    EXPECT_NEAR (viewer.getDepthSlider (1)->getValue(), 70.0, 1e-4);
    EXPECT_EQ (viewer.getHeight(), 132);
    EXPECT_EQ (viewer.getDepthSlider (1)->getBounds(), juce::Rectangle<int> (66, 32, 25, 90));

    viewer.getDepthSlider (1)->setValue (-20.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.resonance), -0.2f);

    // The add menu lists the processor's parameters: Ctrl on the cutoff unlinks it.
    {
        HeldKeys ctrl (juce::ModifierKeys::ctrlModifier);
        viewer.chooseParameter (1);
    }
    EXPECT_FALSE (linked (*lfo, processor.cutoff));

    // The resonance link moved to index 0: the stale slider writes nothing.
    viewer.getDepthSlider (1)->setValue (90.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (depthOf (*lfo, processor.resonance), -0.2f);
    // Unlike a parameter's sliders, which bring back a missing link, a modulator's sliders address
    // links by index and must not create one when that index is gone.
    EXPECT_EQ (lfo->getNumLinks(), 1);
}

TEST_F (ModLinkViewerTest, EditingLinksWhileTheProcessorRunsBlocks)
{
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badDepths { 0 };
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            // Walks the LFO's links on this thread while the main thread adds, removes and
            // rewrites them; a torn or half-written depth would probably fall outside the range.
            lfo->forEachLink ([&] (const ModulationLink& link)
            {
                // Written as a negated range check so that NaN, for which both comparisons are
                // false, is counted as bad too.
                if (! (link.depth >= -1.0f && link.depth <= 1.0f))
                    ++badDepths;
            });
            ++blocks;
        }
    });

    ModLinkViewer viewer (&processor, &processor.resonance);
    {
        // Shift makes each choice a toggle. The 1002 choices go round three ids, 334 for each, and
        // an even number of toggles ends where it began.
        HeldKeys shift (juce::ModifierKeys::shiftModifier);
        for (int i = 0; i < 1002; ++i)
            viewer.chooseModulator (1 + i % 3);
    }
    ModLinkViewer cutoffViewer (&processor, &processor.cutoff);
    // Sweeps from -100 to 99 and alternates between the two sliders: even steps write the LFO's
    // link, odd ones the ADSR's.
    for (int i = 0; i < 1000; ++i)
        cutoffViewer.getDepthSlider (i % 2)->setValue ((double) (i % 200 - 100), juce::sendNotificationSync);

    // EXPECT rather than ASSERT, so that a timeout still goes on to stop and join the thread;
    // destroying a joinable std::thread ends the program.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return blocks.load() > 50; }));
    stop = true;
    audioThread.join();

    // An even number of Shift toggles of each listed modulator: each ends unlinked.
    EXPECT_EQ (badDepths.load(), 0);
    EXPECT_FALSE (linked (*lfo, processor.resonance));
    EXPECT_FALSE (linked (*adsr, processor.resonance));
    EXPECT_FALSE (linked (*sequence, processor.resonance));
    EXPECT_EQ (processor.resonance.getValueObject()->linkCount, 0);
    processor.releaseResources();
}

TEST_F (ModLinkViewerTest, ClosesItselfWhenItLosesTheFocus)
{
    // The viewer is on the heap because it deletes itself; the SafePointer turns null when that
    // happens, so the test must not delete it.
    juce::Component::SafePointer<ModLinkViewer> viewer (new ModLinkViewer (&processor, &processor.cutoff));
    viewer->setVisible (true);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    ASSERT_TRUE (viewer->isOnDesktop());

    viewer->focusLost (juce::Component::focusChangedDirectly);
    // The deletion may come after focusLost() has returned, so the message loop runs until the
    // pointer is null.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return viewer == nullptr; }));
}

TEST_F (ModLinkViewerTest, SnapshotOfAKnobsTwoLinks)
{
    ModLinkViewer viewer (&processor, &processor.cutoff);
    runMessageLoop (20);
    const auto image = kova::test::snapshot (viewer);
    ASSERT_EQ (image.getWidth(), viewer.getWidth());

    // The panel is filled edge to edge inside its rounded corners, and the
    // two depth sliders stand over their icons.
    const auto fill = image.getPixelAt (viewer.getWidth() / 2, viewer.getHeight() - 4);
    EXPECT_GT (fill.getAlpha(), 200);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha() < 255, true) << "rounded corner";
}
