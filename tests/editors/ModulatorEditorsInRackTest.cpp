/*
 * Puts one modulator of a chosen kind into a processor, opens it in a modulation row wearing the
 * program's look, and saves a picture of the result. The picture tests set parameters or state
 * first, mostly run a block so that there is something live to show, and let the animations settle
 * before the snapshot. The last test saves no picture but retypes and removes modulators under
 * open editors and checks that the old editors are deleted. The look has to stay installed for as
 * long as the row exists.
 */
#include <gtest/gtest.h>

#include "editors/ADSRModUI.h"
#include "editors/AudioModUI.h"
#include "editors/AutoModUI.h"
#include "editors/BlankModUI.h"
#include "editors/CurveModUI.h"
#include "editors/EnvFollModUI.h"
#include "editors/SeqModUI.h"
#include "editors/WaveGenModUI.h"
#include "framework/ADSRMod.h"
#include "framework/AudioMod.h"
#include "framework/CurveMod.h"
#include "framework/EnvFollMod.h"
#include "framework/MidiParam.h"
#include "framework/SeqMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/ModContainer.h"
#include "ui/ModRow.h"
#include "ui/StyleSheet.h"
#include "../framework/ModulatorTestSupport.h"

#include <algorithm>
#include <cmath>

using kova::test::makeConsumer;
using kova::test::runBlock;
using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;
using kova::test::SharedTiming;

namespace
{
class RackProcessor : public kova::test::PassThroughProcessor
{
public:
    RackProcessor()
    {
        addParam (&cutoff);
        registerParameters();
    }
    ~RackProcessor() override { shutDown(); }
    const juce::String getName() const override { return "Rack"; }
    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
};

// The modulation rack's row with one modulator of a kind in its open frame,
// in the program's look.
struct RackSnapshot : ::testing::Test
{
    RackSnapshot()
    {
        AutoModUI::registerMaker();
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
    }
    ~RackSnapshot() override
    {
        // The row goes first because its components use the default look. The default is then
        // cleared before sheet, a member, is destroyed after this body.
        row.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Sets the kind before building the row, then waits until the frame has both the modulator and
    // an editor. Modulator has to be the class of that kind or a base of it, as in show<AutoMod>
    // (AutoMod::adsrKind). The reference belongs to the slot, so it should not be used once the
    // slot is retyped.
    template <typename Modulator>
    Modulator& show (int kind)
    {
        processor.setModulatorType (0, kind);
        row = std::make_unique<ModRow> (&processor);
        row->setSize (500, 230);
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            return row->getNumFrames() > 0 && row->getFrame (0)->getModulator() == processor.modulators[0].get()
                   && row->getFrame (0)->getEditor() != nullptr;
        }));
        return *dynamic_cast<Modulator*> (processor.modulators[0].get());
    }

    juce::Component& editor() { return *row->getFrame (0)->getEditor(); }

    // Settles the row's animations, then saves the picture.
    void take()
    {
        runMessageLoop (400);
        const auto image = kova::test::snapshot (*row);
        EXPECT_TRUE (kova::test::anyPixelDrawn (image));
    }

    kova::test::ScopedDataFolders folders;
    StyleSheet sheet;
    RackProcessor processor;
    std::unique_ptr<ModRow> row;
};
} // namespace

TEST_F (RackSnapshot, ShapedEnvelope)
{
    SharedTiming timing (48000.0f);
    auto& adsr = show<ADSRMod> (AutoMod::adsrKind);
    adsr.getAttackParam().setPlainValue (40.0f);
    adsr.getDecayParam().setPlainValue (180.0f);
    adsr.getSustainParam().setPlainValue (55.0f);
    adsr.getReleaseParam().setPlainValue (420.0f);
    adsr.getAttackSlopeParam().setValueNormalised (0.25f, true);
    adsr.getDecaySlopeParam().setValueNormalised (0.8f, true);
    adsr.getReleaseSlopeParam().setValueNormalised (0.85f, true);
    adsr.updateTimes();
    adsr.lastInputLevel = 0.3f;
    adsr.triggerLevel = 0.05f;
    // Caught in the decay.
    auto state = makeConsumer (adsr);
    // 6400 samples at 48 kHz are 133 ms: past the 40 ms attack and short of 40 + 180 = 220 ms,
    // where the decay would end.
    runBlock (adsr, *state, 2400 + 4000, 1.0f);
    adsr.sendSynchronousChangeMessage();
    take();
    // The state belongs to this test while the modulator lives on in the processor, so it is
    // unregistered before it goes out of scope.
    adsr.removeModState (state.get());
}

TEST_F (RackSnapshot, SteppedSequence)
{
    SharedTiming timing (48000.0f);
    auto& seq = show<SeqMod> (AutoMod::sequenceKind);
    seq.getStepsParam().setPlainValue (16.0f);
    seq.getAmtParam().setPlainValue (35.0f);
    const float pattern[] = { 0.9f, -0.3f, 0.5f, -0.8f, 0.2f, 0.7f, -0.5f, 0.0f,
                              1.0f, 0.4f, -0.9f, 0.3f, 0.6f, -0.2f, 0.8f, -0.6f };
    // Aims at the middle of each step, away from the borders: step 3 is set at 3.5 / 16 = 0.21875,
    // between 0.1875 and 0.25.
    for (int k = 0; k < 16; ++k)
        seq.setStepValue (((float) k + 0.5f) / 16.0f, pattern[k]);
    seq.renderSlopes();
    auto state = makeConsumer (seq);
    runBlock (seq, *state, 30000, 0.0f);
    take();
    seq.removeModState (state.get());
}

TEST_F (RackSnapshot, TriangleLfo)
{
    auto& lfo = show<WaveGenMod> (AutoMod::lfoKind);
    lfo.getFreqParam().setPlainValue (2.5f);
    lfo.getAmpParam().setPlainValue (80.0f);
    auto* ui = dynamic_cast<WaveGenModUI*> (&editor());
    ASSERT_NE (ui, nullptr);
    // The menu hands the shape over later, so the test waits for the generator to report shape 3
    // before running it.
    ui->getGraph().getWaveMenu().setSelectedIndex (3);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return lfo.getGenerator().waveType.load() == 3; }));

    // Running sets the generator's rate and phase, which the graph draws around.
    SharedTiming timing (48000.0f);
    auto state = makeConsumer (lfo);
    runBlock (lfo, *state, 9000, 0.0f);

    // The waveform renders only while it is on screen.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";
    auto shared = getSharedData();
    // The flag is shared beyond this test, so its old value is put back at the end.
    const bool paintingBefore = shared->editorPainting.load();
    shared->editorPainting = true;
    row->addToDesktop (0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ui->getGraph().isActiveOnScreen(); }));
    for (int frame = 0; frame < 2; ++frame)
    {
        ui->getGraph().drawGraph();
        kova::test::render (*row);
    }
    EXPECT_TRUE (ui->getGraph().hasRenderedContent());
    take();
    row->removeFromDesktop();
    shared->editorPainting = paintingBefore;
    lfo.removeModState (state.get());
    // The fixture destroys the row next, so the menu's job has to finish first.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! ui->getGraph().getWaveMenu().isJobRunning(); }));
}

TEST_F (RackSnapshot, DrawnCurve)
{
    auto& mod = show<CurveMod> (AutoMod::curveKind);
    auto& curve = mod.getCurve();
    {
        // The points are replaced under the curve's lock, so nobody who takes it sees a
        // half-filled list. The inner block releases it before updatePath is called.
        const juce::ScopedLock scope (curve.getLock());
        curve.getPoints().clear();
        const float xy[][3] = { { 0.0f, 0.1f, 0.5f }, { 0.2f, 0.85f, 0.8f }, { 0.45f, 0.35f, 0.3f },
                                { 0.7f, 0.9f, 0.6f }, { 1.0f, 0.0f, 0.5f } };
        for (auto& p : xy)
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = p[0];
            point->y = p[1];
            point->curve_y = p[2];
        }
    }
    curve.updatePath (0.0f, 1.0f);
    // Playing at 0.58 of its one-bar loop: the editor's timer moves the marker there.
    SharedTiming timing (48000.0f, 120.0, 4);
    auto state = makeConsumer (mod);
    // One bar of four beats at 120 bpm is 2 s, or 96000 samples, and 55680 / 96000 = 0.58.
    runBlock (mod, *state, 55680, 0.0f);
    take();
    // Checked after take because the timer that moves the marker needs the message loop to run.
    EXPECT_NEAR (curve.getLastPosition(), 0.58f, 0.01f);
    mod.removeModState (state.get());
}

TEST_F (RackSnapshot, EnvelopeFollower)
{
    auto& follower = show<EnvFollMod> (AutoMod::envelopeFollowerKind);
    follower.setWindow (-48.0f, -6.0f);
    auto* ui = dynamic_cast<EnvFollModUI*> (&editor());
    ASSERT_NE (ui, nullptr);
    // With dontSendNotification the slider tells nobody, so the follower and the slider are each
    // given the same window by hand.
    ui->getRange().setMinAndMaxValues (-48.0, -6.0, juce::dontSendNotification);
    // A history of a pulsing input and the follower's smoother answer.
    auto state = follower.getDisplayedStateRef();
    float out = 0.0f;
    for (int i = 0; i < 160; ++i)
    {
        // Swings by 0.45 around 0.5 for 28 of every 40 steps and by only 0.09 for the other 12.
        const float in = 0.5f + 0.45f * std::sin ((float) i * 0.21f) * (i % 40 < 28 ? 1.0f : 0.2f);
        // Rises by half the distance and falls by 0.12 of it, so the answer lags more on the way
        // down. The first step has in = 0.5 and moves out from 0 to 0.25.
        out += (in - out) * (in > out ? 0.5f : 0.12f);
        state->previousInput = in;
        state->phase = out;
        // Maps 0..1 to -60..0 dB and then to a gain: 0.5 gives -30 dB, or 0.032.
        state->inputLevel = std::pow (10.0f, (in * 60.0f - 60.0f) / 20.0f);
        follower.publishDisplayedValues (*state); // as its block would end
        kova::test::render (ui->getHistory());
    }
    take();
}

TEST_F (RackSnapshot, AudioFollower)
{
    auto& mod = show<AudioMod> (AutoMod::audioKind);
    mod.getShapeParam().setPlainValue (40.0f);
    mod.getSkewParam().setPlainValue (-25.0f);
    // Written directly, without running audio, so the picture does not depend on a signal.
    mod.peak = 0.35f;
    mod.rangeLow = -0.3f;
    mod.rangeHigh = 0.6f;
    take();
}

TEST_F (RackSnapshot, RetypingAndRemovingWhileOpenLeavesNoEditorOfAnOldModulator)
{
    show<AutoMod> (AutoMod::adsrKind);
    // Neighbouring kinds differ, also from the last back to the first and from the ADSR slot shown
    // at the start, so each step has to replace the editor.
    const int kinds[] = { AutoMod::lfoKind, AutoMod::sequenceKind, AutoMod::curveKind, AutoMod::audioKind,
                          AutoMod::envelopeFollowerKind, AutoMod::adsrKind, AutoMod::emptyKind };
    // An empty slot shows the kind chooser, every other kind its editor.
    auto shownEditor = [&] { return row->getFrame (0)->getEditor(); };
    auto modulatorOf = [] (juce::Component* editor) -> AutoMod*
    {
        if (auto* kindEditor = dynamic_cast<AutoModUI*> (editor))
            return kindEditor->getModulator();
        if (auto* chooser = dynamic_cast<BlankModUI*> (editor))
            return chooser->getModulator();
        return nullptr;
    };
    for (int round = 0; round < 3; ++round)
    {
        for (int kind : kinds)
        {
            // Turns null when the component is deleted, so it can still be compared after the
            // editor is gone.
            juce::Component::SafePointer<juce::Component> before (shownEditor());
            ASSERT_NE (before, nullptr);
            processor.setModulatorType (0, kind);
            ASSERT_TRUE (runMessageLoopUntil ([&]
            {
                auto* frame = row->getNumFrames() > 0 ? row->getFrame (0) : nullptr;
                return frame != nullptr && frame->getModulator() == processor.modulators[0].get()
                       && shownEditor() != nullptr;
            })) << kind;
            // The old modulator's editor is gone; the new one edits the new modulator.
            EXPECT_EQ (before, nullptr) << kind;
            EXPECT_EQ (modulatorOf (shownEditor()), processor.modulators[0].get()) << kind;
            kova::test::render (*row);
        }
    }

    processor.addModulator (AutoMod::curveKind);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 2 && row->getFrame (1)->getEditor() != nullptr; }));
    juce::Component::SafePointer<juce::Component> removedEditor (row->getFrame (1)->getEditor());
    processor.removeModulator (1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getNumFrames() == 1; }));
    EXPECT_EQ (removedEditor, nullptr);
    kova::test::render (*row);
}
