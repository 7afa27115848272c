/*
 * Drives the meta and MIDI modulator panels against a small processor and checks knob rebuilding,
 * layout, selection, linking, collapsing and curve editing. A fixture owns the processor, its
 * modulators and a knob that belongs to no panel. The panels also share one data object holding
 * the selected modulator and the link mode flag, so a press handled by one panel can act on a
 * modulator chosen elsewhere. Most tests build a panel, call its rebuild method, then pass
 * synthetic presses straight to handlePress and read back links, shared state and modulator
 * output. The last test sends pointer events through a real window instead.
 */
#include <gtest/gtest.h>

#include "editors/AutoModUI.h"
#include "editors/MetaModPanel.h"
#include "editors/MidiModPanel.h"
#include "framework/MetaMod.h"
#include "framework/MidiMod.h"
#include "framework/MidiParam.h"
#include "framework/ParameterValueObject.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/CurveEditor.h"
#include "ui/ModContainer.h"
#include "ui/ModRow.h"
#include "ui/PointerPresence.h"
#include "ui/QL_Slider.h"
#include "ui/StyleSheet.h"

using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

namespace
{
// Supplies two parameters as link targets. It starts with no MIDI modulators, so a test can fill
// the list itself or leave it bare.
class PanelProcessor : public kova::test::PassThroughProcessor
{
public:
    // The parameters are members, so they are already constructed when their addresses are passed
    // on here. Both are added before registerParameters runs.
    PanelProcessor()
    {
        addParam (&cutoff);
        addParam (&drive);
        registerParameters();
    }
    // Shutting down in the destructor body happens while cutoff and drive still exist, because
    // members are destroyed only after the body ends.
    ~PanelProcessor() override { shutDown(); }

    const juce::String getName() const override { return "Panels"; }

    // As the synth does: one MIDI modulator per source, in source order.
    void addMidiModulators (int count = MidiModPanel::numSources)
    {
        // The lock spans the whole loop, so other code that takes it sees either none or all of
        // the new modulators, not a half-filled list.
        const AutoMod::ModulatorList::ScopedLockType lock (midiModulators.getLock());
        for (int i = 0; i < count; ++i)
            midiModulators.add (new MidiMod (i, &midiModulators));
    }

    // Links are found by the address of this object, so tests compare against the member itself
    // and not against its name.
    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
    MidiParam drive { "Drive", { 0.0f, 1.0f } };
};

const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };

// A press that began on `target`, as every global mouse listener hears it.
juce::MouseEvent pressOn (juce::Component& target, juce::ModifierKeys held = {})
{
    // The counter is static, so two calls never yield the same time. One event handed to several
    // listeners keeps its single time, which is what sets a repeat delivery apart from a second
    // press.
    static juce::int64 clock = 1000000; // each press its own time
    const auto at = juce::Time (++clock);
    const juce::Point<float> position (2.0f, 2.0f);
    // The left button is added to the held keys, so passing shift gives a Shift click and passing
    // nothing gives a plain one. The target is both the event component and the originator, and
    // the press position equals the current one, so the event is not a drag.
    return { juce::Desktop::getInstance().getMainMouseSource(), position, held.withFlags (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &target, &target, at, position, at, 1, false };
}

// States are shared by reference (a modulator shown in an editor keeps the
// one it last displayed), so even a one-off state lives on the heap.
float outputOf (AutoMod& modulator, float inputLevel = 0.0f)
{
    // The reference-counted pointer lets the modulator keep the state after this function returns.
    // A fresh state for each call means no level or output carries over from an earlier reading.
    const AutoMod::ModState::Ptr state = new AutoMod::ModState();
    state->blockLength = 32;
    state->inputLevel = inputLevel;
    // One block of 32 samples is processed, and the newest value in the state is the result.
    modulator.process (*state);
    return state->getNewestValue();
}

// Finds the first link whose target is this very parameter object.
float depthOfLink (const AutoMod& modulator, const MidiParam& target)
{
    for (const auto& link : modulator.getLinks())
        if (link.target.get() == &target)
            return link.depth;
    // New links are expected at depth 0.5, so a missing link reported as -1 fails those checks
    // instead of passing as a depth of 0.
    return -1.0f;
}

// Gives each test three meta modulators, one MIDI modulator per source, and shared state with
// nothing selected and link mode off.
class ModulationPanels : public ::testing::Test
{
protected:
    ModulationPanels()
    {
        AutoModUI::registerMaker();
        // Selection and link mode live outside the panels, so they are reset here and again in the
        // destructor to keep one test from steering the next.
        shared->setSelectedModulator (nullptr);
        shared->modLinkMode = false;
        for (int i = 0; i < 3; ++i)
            processor.addMetaMod();
        processor.addMidiModulators();
        // The knob needs a real area, since pressOn places its press at (2, 2).
        outsideKnob.setSize (60, 60);
    }
    ~ModulationPanels() override
    {
        // This runs before the members are destroyed, so the selection is dropped while the
        // processor still holds its modulators.
        shared->setSelectedModulator (nullptr);
        shared->modLinkMode = false;
    }

    // The cast gives null when the entry is of another type, so after a test swaps in a plain
    // AutoMod, that index must not be dereferenced through this helper.
    MetaMod* meta (int index) { return dynamic_cast<MetaMod*> (processor.metaModulators[index].get()); }
    MidiMod* midi (int index) { return dynamic_cast<MidiMod*> (processor.midiModulators[index].get()); }

    // Declaration order matters: the folders are set up before the shared data and the processor
    // and go away after them. The knob comes last because it points at a parameter of the
    // processor and must be destroyed first.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    PanelProcessor processor;
    QL_Slider outsideKnob { &processor.cutoff };
};
} // namespace

TEST_F (ModulationPanels, MetaKnobsFollowTheMetaModulatorsAndSurviveUnchangedRebuilds)
{
    MetaModPanel panel (&processor);
    panel.setSize (200, 120);
    panel.rebuildKnobs();
    ASSERT_EQ (panel.getNumKnobs(), 3);
    // The address is kept to tell a reused knob from an equal-looking new one.
    const QL_Slider* first = panel.getKnob (0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (panel.getKnob (i)->getName(), "Meta " + juce::String (i + 1));
        EXPECT_EQ (panel.getKnob (i)->getParameter(), &meta (i)->getMetaParam());
        EXPECT_TRUE (panel.getKnob (i)->forceRotary);
    }
    panel.rebuildKnobs();
    EXPECT_EQ (panel.getKnob (0), first) << "nothing changed, the same knobs";

    // The layout of a 200 x 120 panel: rows of 45, columns of 96, knobs of 37.
    const juce::Rectangle<int> expected[] = { { 33, 30, 37, 37 }, { 129, 30, 37, 37 }, { 33, 75, 37, 37 } };
    // The third knob shows the wrap: two columns fit, at x 33 and 33 + 96 = 129, so it returns to
    // x 33 one row lower, at y 30 + 45 = 75.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (panel.getKnob (i)->getBounds(), expected[i]);
    EXPECT_EQ (panel.getCollapseButton().getBounds(), juce::Rectangle<int> (2, 2, 16, 16));
    EXPECT_FALSE (panel.getLinkButton().isVisible()) << "no knob selected yet";

    // The same count of other modulators: the knobs move to them, so none
    // is left on a parameter of a modulator the processor let go.
    {
        const AutoMod::ModulatorList::ScopedLockType lock (processor.metaModulators.getLock());
        // Replacing the entry leaves the count at three, so a rebuild that compared only counts
        // would miss the change.
        processor.metaModulators.set (1, new MetaMod());
    }
    panel.rebuildKnobs();
    EXPECT_EQ (panel.getKnob (1)->getParameter(), &meta (1)->getMetaParam());

    // A foreign entry gets no knob, and the captions keep the list's numbers.
    {
        const AutoMod::ModulatorList::ScopedLockType lock (processor.metaModulators.getLock());
        // A plain AutoMod is not a MetaMod, so two knobs remain. The first of them stands for list
        // index 1 and is therefore captioned "Meta 2", not "Meta 1".
        processor.metaModulators.set (0, new AutoMod());
    }
    panel.rebuildKnobs();
    ASSERT_EQ (panel.getNumKnobs(), 2);
    EXPECT_EQ (panel.getKnob (0)->getName(), "Meta 2");
    EXPECT_NO_FATAL_FAILURE (kova::test::render (panel));
}

TEST_F (ModulationPanels, AMetaKnobEditsItsModulatorsOutput)
{
    MetaModPanel panel (&processor);
    panel.setSize (200, 120);
    panel.rebuildKnobs();
    EXPECT_FLOAT_EQ (outputOf (*meta (0)), 0.0f) << "a macro starts at its centre";

    auto* knob = panel.getKnob (0);
    // The drag ends 50 pixels above its start and outside the knob, so the movement counts and not
    // where the pointer ends up.
    kova::test::dragOn (*knob, { 18.0f, 30.0f }, { 18.0f, -20.0f });
    const float plainValue = meta (0)->getMetaParam().getPlainValue();
    EXPECT_GT (plainValue, 5.0f) << "dragging up raises the macro";
    // The macro's plain value is scaled by 100 on output: a value of 40 would give 0.4.
    EXPECT_FLOAT_EQ (outputOf (*meta (0)), plainValue / 100.0f);
    EXPECT_FLOAT_EQ (outputOf (*meta (1)), 0.0f) << "the other macros stay";
}

TEST_F (ModulationPanels, SelectingAMetaKnobThenLinkingAnotherKnob)
{
    MetaModPanel panel (&processor);
    panel.setSize (200, 120);
    panel.rebuildKnobs();

    // Calling handlePress directly stands in for the global mouse listener, so no window is
    // needed.
    panel.handlePress (pressOn (*panel.getKnob (0)));
    EXPECT_EQ (panel.getSelectedKnob(), 0);
    EXPECT_EQ (shared->getSelectedModulator(), meta (0));
    ASSERT_TRUE (panel.getLinkButton().isVisible());
    // The button sits 2 pixels from the right edge: 200 - 16 - 2 = 182.
    EXPECT_EQ (panel.getLinkButton().getBounds(), juce::Rectangle<int> (182, 2, 16, 16));

    // Synchronous notification runs the button's listeners before the call returns, so the shared
    // flag can be checked on the next line.
    panel.getLinkButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (shared->modLinkMode);
    EXPECT_EQ (shared->getSelectedModulator(), meta (0));

    // Pressing the selected knob itself keeps the selection and links nothing.
    panel.handlePress (pressOn (*panel.getKnob (0)));
    EXPECT_TRUE (shared->modLinkMode);
    EXPECT_EQ (meta (0)->getNumLinks(), 0);

    // A press outside any knob changes nothing; link mode stays on.
    panel.handlePress (pressOn (panel));
    EXPECT_TRUE (shared->modLinkMode);

    // Another meta knob gets linked; a plain press ends link mode.
    panel.handlePress (pressOn (*panel.getKnob (1)));
    // The source is the modulator selected before this press, and the pressed knob's parameter is
    // the target. A new link starts at depth 0.5.
    EXPECT_FLOAT_EQ (depthOfLink (*meta (0), meta (1)->getMetaParam()), 0.5f);
    EXPECT_FALSE (shared->modLinkMode);
    // The shared selection is cleared with link mode, yet the panel's own selected knob moves to
    // the one just pressed. The two are separate pieces of state.
    EXPECT_EQ (shared->getSelectedModulator(), nullptr);
    EXPECT_FALSE (panel.getLinkButton().getToggleState());
    EXPECT_EQ (panel.getSelectedKnob(), 1);
}

// One Shift press reaches every listener of the program: the meta panel, the
// MIDI panel and the modulator frames. It toggles the link once, and link
// mode stays on for the next knob.
TEST_F (ModulationPanels, AShiftPressHeardByEveryListenerTogglesOnceAndKeepsLinkMode)
{
    MetaModPanel metaPanel (&processor);
    MidiModPanel midiPanel (&processor);
    metaPanel.setSize (120, 210);
    midiPanel.setSize (180, 210);
    metaPanel.rebuildKnobs();
    midiPanel.rebuild();
    // The reference-counted pointer is held for the whole test, so the frame and the shared
    // selection refer to a live modulator.
    AutoMod::Ptr lfo = processor.addModulator (AutoMod::lfoKind);
    ModRow::ModContainer frame (lfo);

    // Delivers the same event object four times, so the handlers must recognise it as one press.
    auto everyone = [&] (const juce::MouseEvent& press)
    {
        metaPanel.handlePress (press);
        midiPanel.handlePress (press);
        frame.mouseDown (press); // as its global listener
        frame.mouseDown (press); // and as the component pressed, when it is
    };

    // The meta panel's modulator.
    metaPanel.handlePress (pressOn (*metaPanel.getKnob (0)));
    metaPanel.getLinkButton().setToggleState (true, juce::sendNotificationSync);
    everyone (pressOn (outsideKnob, shift));
    // If each of the four deliveries toggled the link, it would be added and removed twice and the
    // depth would read -1.
    EXPECT_FLOAT_EQ (depthOfLink (*meta (0), processor.cutoff), 0.5f) << "linked once, not linked and unlinked";
    // The target keeps its own count of links, which must rise and fall together with the
    // modulator's list.
    EXPECT_EQ (processor.cutoff.getValueObject()->linkCount, 1);
    EXPECT_TRUE (shared->modLinkMode);
    everyone (pressOn (outsideKnob, shift));
    EXPECT_EQ (meta (0)->getNumLinks(), 0) << "the next Shift press unlinks";
    EXPECT_EQ (processor.cutoff.getValueObject()->linkCount, 0);

    // A frame's modulator, with three listeners again.
    shared->modLinkMode = true;
    // The shared state is set directly here, so the frame's modulator becomes the link source
    // without any panel having selected it.
    shared->setSelectedModulator (lfo.get());
    everyone (pressOn (outsideKnob, shift));
    EXPECT_FLOAT_EQ (depthOfLink (*lfo, processor.cutoff), 0.5f);
    EXPECT_EQ (processor.cutoff.getValueObject()->linkCount, 1);
    // Without Shift the existing link is set to the default depth, and the first handler to act
    // ends link mode. The remaining deliveries must leave that result alone.
    everyone (pressOn (outsideKnob));
    EXPECT_FLOAT_EQ (depthOfLink (*lfo, processor.cutoff), 0.5f) << "a plain press resets, never removes";
    EXPECT_FALSE (shared->modLinkMode) << "and ends link mode";
}

TEST_F (ModulationPanels, AnAudioModulatorLinksOnlyToAudioRateParameters)
{
    MetaModPanel panel (&processor);
    panel.rebuildKnobs();
    AutoMod::Ptr audio = processor.addModulator (AutoMod::audioKind);
    shared->modLinkMode = true;
    // The source comes from the shared selection and not from the panel's own knobs, so a meta
    // panel can link an audio modulator.
    shared->setSelectedModulator (audio.get());

    panel.handlePress (pressOn (outsideKnob));
    EXPECT_EQ (audio->getNumLinks(), 0);
    EXPECT_TRUE (shared->modLinkMode) << "the press is ignored";

    // The same press is accepted once the target runs at audio rate, which shows that the refusal
    // depended on the parameter alone.
    processor.cutoff.getValueObject()->setAudioRateEnabled (true);
    panel.handlePress (pressOn (outsideKnob));
    EXPECT_FLOAT_EQ (depthOfLink (*audio, processor.cutoff), 0.5f);
    EXPECT_FALSE (shared->modLinkMode);
    processor.cutoff.getValueObject()->setAudioRateEnabled (false);
}

TEST_F (ModulationPanels, ACollapsedPanelOpensOnAnyPressButItsOwnButton)
{
    MetaModPanel metaPanel (&processor);
    MidiModPanel midiPanel (&processor);
    metaPanel.rebuildKnobs();
    midiPanel.rebuild();
    metaPanel.setSize (20, 210);
    midiPanel.setSize (30, 210);

    // The casts give the initializer list one element type, so both panels go through the same
    // base class steps.
    for (ModRowPanel* panel : { (ModRowPanel*) &metaPanel, (ModRowPanel*) &midiPanel })
    {
        panel->getCollapseButton().setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (panel->isCollapsed());
        // The panel must ignore a press on its own collapse button. Otherwise the press would open
        // it and the click that follows would toggle it again.
        panel->handlePress (pressOn (panel->getCollapseButton()));
        EXPECT_TRUE (panel->isCollapsed()) << "the button's own click opens it";
    }
    // The button stays at the right edge of the narrow panel: 30 - 16 - 2 = 12.
    EXPECT_EQ (midiPanel.getCollapseButton().getBounds(), juce::Rectangle<int> (12, 2, 16, 16));
    // The arrows of the two panels mirror each other: collapsed, the MIDI panel shows "<<" and the
    // meta panel ">>". Both flip when opened.
    EXPECT_EQ (midiPanel.getCollapseButton().getButtonText(), "<<");
    EXPECT_EQ (metaPanel.getCollapseButton().getButtonText(), ">>");
    for (int i = 0; i < midiPanel.getNumChildComponents(); ++i)
    {
        // While collapsed, the collapse button is the one child left visible.
        auto* child = midiPanel.getChildComponent (i);
        EXPECT_EQ (child->isVisible(), child == &midiPanel.getCollapseButton()) << child->getName();
    }
    for (int i = 0; i < metaPanel.getNumKnobs(); ++i)
        EXPECT_FALSE (metaPanel.getKnob (i)->isVisible());

    // A single press outside is enough to open each panel, and link mode is not involved.
    for (ModRowPanel* panel : { (ModRowPanel*) &metaPanel, (ModRowPanel*) &midiPanel })
        panel->handlePress (pressOn (outsideKnob));
    EXPECT_FALSE (metaPanel.isCollapsed());
    EXPECT_FALSE (midiPanel.isCollapsed());
    EXPECT_EQ (metaPanel.getCollapseButton().getButtonText(), "<<");
    EXPECT_EQ (midiPanel.getCollapseButton().getButtonText(), ">>");
    EXPECT_TRUE (metaPanel.getKnob (0)->isVisible());
}

TEST_F (ModulationPanels, MidiSourceButtonsPickTheModulatorAndItsCurve)
{
    MidiModPanel panel (&processor);
    panel.setSize (180, 210);
    panel.rebuild();
    ASSERT_EQ (panel.getNumSourceButtons(), 6);
    ASSERT_NE (panel.getCurveEditor(), nullptr);
    EXPECT_EQ (panel.getSelectedModulator(), midi (0));
    EXPECT_EQ (panel.getCurveEditor()->getCurve(), &midi (0)->getCurve());

    // The order must match the source indices given to the modulators, since button k selects list
    // entry k.
    const char* names[] = { "Velocity", "Aftertouch", "MPE X", "MPE Y", "Note", "Release" };
    for (int k = 0; k < 6; ++k)
    {
        auto* button = panel.getSourceButton (k);
        EXPECT_EQ (button->getName(), names[k]);
        EXPECT_EQ (button->getTooltip(), juce::String (names[k]) + " Modulation Source");
        EXPECT_EQ (button->getToggleState(), k == 0);
        // Content 172 x 176 below the header: cells of 29, a column of 29.
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (6, 32 + 29 * k, 25, 25)) << k;
    }
    // The content starts at (4, 30). Taking off the 29 pixel button column leaves x 33 and width
    // 143, and a margin of 4 on each side gives x 37, y 34, width 135 and height 168.
    EXPECT_EQ (panel.getCurveEditor()->getBounds(), juce::Rectangle<int> (37, 34, 135, 168));
    // The button is 17 pixels wide here, so its left edge is 180 - 17 - 2 = 161.
    EXPECT_EQ (panel.getCollapseButton().getBounds(), juce::Rectangle<int> (161, 2, 17, 17));

    auto* first = panel.getSourceButton (0);
    panel.rebuild();
    EXPECT_EQ (panel.getSourceButton (0), first) << "nothing changed, the same buttons";

    // triggerClick posts the click as a message instead of running it at once, so the message loop
    // has to run before anything is checked.
    panel.getSourceButton (4)->triggerClick();
    runMessageLoop (20);
    EXPECT_EQ (panel.getSelectedModulator(), midi (4));
    EXPECT_EQ (panel.getCurveEditor()->getCurve(), &midi (4)->getCurve());
    EXPECT_EQ (shared->getSelectedModulator(), midi (4));
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (panel.getSourceButton (k)->getToggleState(), k == 4) << k;
    EXPECT_TRUE (panel.getLinkButton().isVisible());
    EXPECT_EQ (panel.getLinkButton().getBounds(), juce::Rectangle<int> (2, 2, 16, 16));
    // Rebuilding must not fall back to the first source, which is what a newly built panel
    // selects.
    panel.rebuild();
    EXPECT_EQ (panel.getSelectedModulator(), midi (4)) << "a refresh keeps the choice";
}

TEST_F (ModulationPanels, EditingTheMidiCurveChangesTheModulatorsOutput)
{
    MidiModPanel panel (&processor);
    panel.setSize (180, 210);
    panel.rebuild();
    panel.getSourceButton (1)->triggerClick();
    runMessageLoop (20);
    auto& curve = midi (1)->getCurve();
    {
        // The point list is emptied and refilled under the curve's lock, so code that takes the
        // same lock cannot meet a curve with missing points.
        const juce::ScopedLock lock (curve.getLock());
        curve.getPoints().clear();
        // A straight line from (0, 0) to (1, 1) passes the input through unchanged, so an input of
        // 1 must come out as 1.
        for (auto xy : { juce::Point<float> (0.0f, 0.0f), juce::Point<float> (1.0f, 1.0f) })
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = xy.x;
            point->y = xy.y;
            point->curveType = CurvePoint::straight;
        }
    }
    // The points were changed directly, so the path is updated before the output is read.
    curve.updatePath (0.0f, 1.0f);
    EXPECT_NEAR (outputOf (*midi (1), 1.0f), 1.0f, 1e-4f);

    // Drag the end point down to the bottom of the editor.
    auto& editor = *panel.getCurveEditor();
    const auto from = editor.pointToPixel (1.0f, 1.0f);
    // The target lies 50 pixels below the editor, so the point's y has to be clamped to 0 and must
    // not go negative.
    const auto to = juce::Point<float> (from.x, (float) editor.getHeight() + 50.0f);
    kova::test::dragOn (editor, from, to);
    EXPECT_NEAR (curve.getPoint (1).y, 0.0f, 1e-4f);
    EXPECT_NEAR (outputOf (*midi (1), 1.0f), 0.0f, 1e-4f);
    // With both ends at 0 the whole line is flat, so an input of 0.5 also gives 0. This shows that
    // the segment moved and not just its end point.
    EXPECT_NEAR (outputOf (*midi (1), 0.5f), 0.0f, 1e-4f);
    // Source 0 is compared with its own curve, whose default shape the test does not need to know.
    EXPECT_NEAR (outputOf (*midi (0), 1.0f), midi (0)->getCurve().evaluate (1.0f, false), 1e-6f) << "the others stay";
}

TEST_F (ModulationPanels, TheMidiLinkButtonLinksTheChosenSource)
{
    MidiModPanel panel (&processor);
    panel.setSize (180, 210);
    panel.rebuild();
    // Choosing source 2 moves the selection away from source 0, so the link checks below can tell
    // the chosen source from the initial one.
    panel.getSourceButton (2)->triggerClick();
    runMessageLoop (20);

    panel.getLinkButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (shared->modLinkMode);
    EXPECT_EQ (shared->getSelectedModulator(), midi (2));
    panel.handlePress (pressOn (outsideKnob));
    EXPECT_FLOAT_EQ (depthOfLink (*midi (2), processor.cutoff), 0.5f);
    EXPECT_FALSE (shared->modLinkMode);
    EXPECT_FALSE (panel.getLinkButton().getToggleState());
    // A link made from the panel's initial selection instead of the chosen one would show up here.
    EXPECT_EQ (midi (0)->getNumLinks(), 0);
}

TEST_F (ModulationPanels, AMidiListWithoutMidiModulatorsLeavesThePanelEmpty)
{
    PanelProcessor other;
    {
        const AutoMod::ModulatorList::ScopedLockType lock (other.midiModulators.getLock());
        // The list is not empty but holds no MidiMod, so the panel has to check the type of each
        // entry and not just the size of the list.
        other.midiModulators.add (new AutoMod());
    }
    MidiModPanel panel (&other);
    panel.setSize (180, 210);
    panel.rebuild();
    EXPECT_EQ (panel.getNumSourceButtons(), 0);
    EXPECT_EQ (panel.getCurveEditor(), nullptr);
    EXPECT_EQ (panel.getSelectedModulator(), nullptr);
    EXPECT_FALSE (panel.getLinkButton().isVisible());
    // Setting the toggle in code works even on a hidden button, so the handler itself must cope
    // with having no modulator selected.
    panel.getLinkButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (shared->modLinkMode) << "no modulator, no link mode";

    // A panel without a processor must also survive rebuilding, resizing and painting.
    MidiModPanel none (nullptr);
    none.rebuild();
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (5000, 3) })
    {
        panel.setSize (size.x, size.y);
        none.setSize (size.x, size.y);
        EXPECT_NO_FATAL_FAILURE (kova::test::render (panel));
        EXPECT_NO_FATAL_FAILURE (kova::test::render (none));
    }
}

TEST_F (ModulationPanels, HostileSizesGiveNoNegativeBounds)
{
    MetaModPanel metaPanel (&processor);
    MidiModPanel midiPanel (&processor);
    metaPanel.rebuildKnobs();
    midiPanel.rebuild();
    // These sizes are smaller than the header and margins in at least one direction, where plain
    // subtraction would give negative widths or heights. The long thin ones also strain the row
    // and column arithmetic.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (3, 2), juce::Point<int> (8000, 9), juce::Point<int> (9, 8000) })
    {
        for (juce::Component* panel : { (juce::Component*) &metaPanel, (juce::Component*) &midiPanel })
        {
            panel->setSize (size.x, size.y);
            for (int i = 0; i < panel->getNumChildComponents(); ++i)
            {
                EXPECT_GE (panel->getChildComponent (i)->getWidth(), 0);
                EXPECT_GE (panel->getChildComponent (i)->getHeight(), 0);
            }
            EXPECT_NO_FATAL_FAILURE (kova::test::render (*panel));
        }
    }
}

TEST_F (ModulationPanels, SnapshotsOfTheMetaAndMidiPanels)
{
    // setLookAndFeel does not take ownership, so the sheet is declared before the panels and
    // outlives them.
    StyleSheet sheet;
    // The values lie on both sides of the centre, so the image shows knobs turned each way. The
    // modulator added below stays at its default.
    meta (0)->getMetaParam().setPlainValue (60.0f);
    meta (1)->getMetaParam().setPlainValue (-35.0f);
    meta (2)->getMetaParam().setPlainValue (10.0f);
    processor.addMetaMod();

    MetaModPanel metaPanel (&processor);
    metaPanel.setLookAndFeel (&sheet);
    metaPanel.setSize (120, 210);
    metaPanel.rebuildKnobs();
    // Selecting a knob makes the link button visible, so the image includes it.
    metaPanel.handlePress (pressOn (*metaPanel.getKnob (0)));
    const auto metaImage = kova::test::snapshot (metaPanel, "meta");
    EXPECT_TRUE (kova::test::anyPixelDrawn (metaImage));

    // Velocity through a bent response.
    auto& curve = midi (0)->getCurve();
    {
        const juce::ScopedLock lock (curve.getLock());
        curve.getPoints().clear();
        // The middle point lifts the curve above the diagonal: an input of 0.4 gives 0.7.
        for (auto xy : { juce::Point<float> (0.0f, 0.1f), juce::Point<float> (0.4f, 0.7f), juce::Point<float> (1.0f, 0.9f) })
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = xy.x;
            point->y = xy.y;
            point->curveType = CurvePoint::straight;
        }
    }
    curve.updatePath (0.0f, 1.0f);
    MidiModPanel midiPanel (&processor);
    midiPanel.setLookAndFeel (&sheet);
    midiPanel.setSize (180, 210);
    midiPanel.rebuild();
    const auto midiImage = kova::test::snapshot (midiPanel, "midi");
    EXPECT_TRUE (kova::test::anyPixelDrawn (midiImage));
    // Both panels let go of the sheet before any of these locals is destroyed.
    metaPanel.setLookAndFeel (nullptr);
    midiPanel.setLookAndFeel (nullptr);
}

// The panels hear every press through the program's windows, whatever the
// pointer did before: after it left and came back, and after it sat still
// over the window so long that the program stopped watching where it is.
TEST_F (ModulationPanels, ACollapsedPanelOpensOnAPressAfterThePointerLeftOrSatStill)
{
    // GTEST_FAIL returns from the test, so no window is created without a display.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    juce::Component window;
    MetaModPanel metaPanel (&processor);
    metaPanel.rebuildKnobs();
    window.setBounds (100, 100, 300, 240);
    metaPanel.setBounds (0, 0, 20, 210);
    outsideKnob.setBounds (150, 50, 60, 60);
    window.addAndMakeVisible (metaPanel);
    window.addAndMakeVisible (outsideKnob);
    window.addToDesktop (0);
    window.setVisible (true);
    // The native peer is needed for every pointer event below, so the test stops here if it does
    // not appear.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer() != nullptr; }));
    auto* peer = window.getPeer();
    // Feeds events in at the peer, so they take the normal route through the window to the global
    // listeners and handlePress is not called directly.
    auto pointer = [&] (juce::Point<int> at, bool pressed)
    {
        const juce::ModifierKeys mods (pressed ? juce::ModifierKeys::leftButtonModifier : 0);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    PointerPresence::lookNow();

    // Rounds 0 and 1 move the pointer out of the window and back, the second time from the state
    // the first one left. Round 2 keeps it still over the knob.
    for (int round = 0; round < 3; ++round)
    {
        metaPanel.getCollapseButton().setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (metaPanel.isCollapsed());
        // The outside knob covers (150, 50) to (210, 110), so this point is its centre and well
        // clear of the collapsed panel.
        pointer ({ 180, 80 }, false);
        if (round == 2)
        {
            // With a quiet time of 0 the pointer counts as still at the very next look, so the
            // test does not have to wait.
            PointerPresence::setQuietMs (0);
            PointerPresence::lookNow();
            ASSERT_FALSE (PointerPresence::isActive()) << "still over the other knob";
        }
        else
        {
            // This position is outside the window, so the look that follows must find the pointer
            // gone.
            pointer ({ -50, -50 }, false);
            PointerPresence::lookNow();
            ASSERT_FALSE (PointerPresence::isActive()) << "round " << round;
            pointer ({ 180, 80 }, false); // in again over the other knob
        }
        // A press there, with no move before it.
        pointer ({ 180, 80 }, true);
        // The release completes the click, so the next round does not begin with the button held.
        pointer ({ 180, 80 }, false);
        EXPECT_FALSE (metaPanel.isCollapsed()) << "round " << round;
    }
    // The quiet time is static and would stay at 0 for later tests, so the default is put back.
    PointerPresence::setQuietMs (PointerPresence::defaultQuietMs);
    // The knob belongs to the fixture and outlives this local window, so it is detached before the
    // window is destroyed.
    window.removeChildComponent (&outsideKnob);
}
