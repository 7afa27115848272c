#include <gtest/gtest.h>

#include <juce_audio_utils/juce_audio_utils.h>

#include "editors/KovaUI.h"
#include "editors/SynthOscScope.h"
#include "editors/XYSynthPad.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "ui/AP_Editor.h"
#include "ui/FilterGraph.h"
#include "ui/ModRow.h"
#include "ui/QL_MidiKeyboardComponent.h"
#include "ui/QL_Slider.h"

// The synth's editor: its panels, how the six panel buttons move them, the
// knobs each panel shows and what the editor reads back from the synth.

namespace
{
using Rect = juce::Rectangle<int>;

bool animating (KovaUI& ui)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (auto* panel : { &ui.getKeyboardPanel(), static_cast<juce::Component*> (&ui.getModRow()), &ui.getOscillatorPanel(),
                         &ui.getEffectsPanel(), &ui.getFilterPanel(), &ui.getBrowser(), static_cast<juce::Component*> (&ui.getPad()) })
        if (animator.isAnimating (panel))
            return true;
    return false;
}

// Clicks a panel button as the mouse would and waits for the panels to settle.
void click (KovaUI& ui, int button)
{
    const bool before = ui.getPanelButton (button).getToggleState();
    ui.getPanelButton (button).triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ui.getPanelButton (button).getToggleState() != before; }));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! animating (ui); }));
}

std::array<bool, KovaUI::numPanelButtons> toggles (KovaUI& ui)
{
    std::array<bool, KovaUI::numPanelButtons> on {};
    for (int k = 0; k < KovaUI::numPanelButtons; ++k)
        on[(size_t) k] = ui.getPanelButton (k).getToggleState();
    return on;
}

// In view: visible, opaque enough to see and inside the editor.
bool inView (KovaUI& ui, juce::Component& panel)
{
    return panel.isVisible() && panel.getAlpha() > 0.5f && ui.getLocalBounds().intersects (panel.getBounds());
}

class KovaUITest : public ::testing::Test
{
protected:
    KovaUITest()
    {
        synth.setPlayConfigDetails (0, 2, 48000.0, 512);
        synth.prepareToPlay (48000.0, 512);
    }

    KovaAP synth;
};
} // namespace

TEST_F (KovaUITest, ANewEditorShowsTheBrowserBetweenTheSidePanelsAboveTheModulatorsAndKeys)
{
    KovaUI ui (synth);
    ASSERT_EQ (ui.getBounds(), Rect (0, 0, 1078, 715));
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { true, true, true, true, true, false }));

    // W 1078, H 715: keyboard from 0.8 H, modulators from 0.56 H + 10, side
    // panels 0.3 W − 6 wide, the centre column 0.4 W from 0.3 W.
    EXPECT_EQ (ui.getKeyboardPanel().getBounds(), Rect (0, 572, 1078, 143));
    EXPECT_EQ (ui.getModRow().getBounds(), Rect (0, 410, 1078, 161));
    EXPECT_EQ (ui.getOscillatorPanel().getBounds(), Rect (0, 0, 317, 397));
    EXPECT_EQ (ui.getEffectsPanel().getBounds(), Rect (760, 0, 317, 397));
    EXPECT_EQ (ui.getBrowser().getBounds(), Rect (323, 37, 431, 373));
    EXPECT_FLOAT_EQ (ui.getBrowser().getAlpha(), 1.0f);
    EXPECT_TRUE (ui.getBrowser().isVisible());
    // The filter panel waits above the top, the pad is hidden.
    EXPECT_LT (ui.getFilterPanel().getBottom(), 1);
    EXPECT_FALSE (inView (ui, ui.getFilterPanel()));
    EXPECT_FALSE (ui.getPad().isVisible());
    EXPECT_EQ (ui.getOscilloscope().getBounds(), ui.getLocalBounds());
    EXPECT_EQ (ui.getChildren().getFirst(), static_cast<juce::Component*> (&ui.getOscilloscope())) << "the scope lies behind everything";

    // Six 25-pixel buttons, 27 apart, centred over the middle column.
    for (int k = 0; k < KovaUI::numPanelButtons; ++k)
        EXPECT_EQ (ui.getPanelButton (k).getBounds(), Rect (459 + 27 * k, 3, 25, 25)) << k;
    const char* names[] = { "All", "Keys", "Controls", "Browse", "Mods", "Empty" };
    const char* tips[] = { "Show all panels", "Show keyboard", "Show controls", "Browse presets", "Show modulators", "Hide panels" };
    for (int k = 0; k < KovaUI::numPanelButtons; ++k)
    {
        EXPECT_EQ (ui.getPanelButton (k).getName(), names[k]);
        EXPECT_EQ (ui.getPanelButton (k).getTooltip(), tips[k]);
    }
}

TEST_F (KovaUITest, PanelButtonsSaveAndRestoreTheFourPanelToggles)
{
    KovaUI ui (synth);
    ui.addToDesktop (0);
    ui.setVisible (true);

    // "Empty" clears the panels and the pad fills the editor.
    click (ui, KovaUI::emptyButton);
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { false, false, false, false, false, true }));
    for (auto* panel : { &ui.getKeyboardPanel(), static_cast<juce::Component*> (&ui.getModRow()), &ui.getOscillatorPanel(),
                         &ui.getEffectsPanel(), &ui.getFilterPanel(), &ui.getBrowser() })
        EXPECT_FALSE (inView (ui, *panel)) << panel->getName();
    EXPECT_TRUE (inView (ui, ui.getPad()));
    EXPECT_EQ (ui.getPad().getBounds(), Rect (6, 6, 1066, 703));

    // Off again: the four toggles return.
    click (ui, KovaUI::emptyButton);
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { false, true, true, true, true, false }));
    EXPECT_TRUE (inView (ui, ui.getBrowser()));
    EXPECT_TRUE (inView (ui, ui.getKeyboardPanel()));
    EXPECT_FALSE (ui.getPad().isVisible()) << "a faded pad takes no clicks over the browser";

    // "Keys" off, then "All" on and off: the toggles before "All" return.
    click (ui, KovaUI::keysButton);
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { false, false, true, true, true, false }));
    EXPECT_FALSE (inView (ui, ui.getKeyboardPanel()));
    click (ui, KovaUI::allButton);
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { true, true, true, true, true, false }));
    EXPECT_TRUE (inView (ui, ui.getKeyboardPanel()));
    // A panel button while "All" is on switches "All" off and leaves the rest.
    click (ui, KovaUI::browseButton);
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { false, true, true, false, true, false }));
    click (ui, KovaUI::allButton);
    click (ui, KovaUI::allButton);
    EXPECT_EQ (toggles (ui), (std::array<bool, 6> { false, true, true, false, true, false }));
    ui.removeFromDesktop();
}

TEST_F (KovaUITest, TheCentreColumnFollowsTheControlsAndBrowseToggles)
{
    KovaUI ui (synth);
    ui.addToDesktop (0);
    ui.setVisible (true);
    const int H = 715;

    // Browse off: the filter panel comes in, 0.4 W wide, down to the modulators.
    click (ui, KovaUI::browseButton);
    EXPECT_TRUE (inView (ui, ui.getFilterPanel()));
    EXPECT_EQ (ui.getFilterPanel().getBounds(), Rect (323, 31, 431, 379));
    EXPECT_FALSE (inView (ui, ui.getBrowser()));

    // Controls off too: neither is in view; with the modulators off as well
    // the pad comes in above the keyboard.
    click (ui, KovaUI::controlsButton);
    EXPECT_FALSE (inView (ui, ui.getFilterPanel()));
    EXPECT_FALSE (inView (ui, ui.getBrowser()));
    EXPECT_FALSE (inView (ui, ui.getOscillatorPanel()));
    EXPECT_FALSE (inView (ui, ui.getEffectsPanel()));
    EXPECT_FALSE (ui.getPad().isVisible());
    click (ui, KovaUI::modsButton);
    EXPECT_TRUE (inView (ui, ui.getPad()));
    EXPECT_EQ (ui.getPad().getBounds(), Rect (6, 6, 1066, (int) (0.8 * H) - 12));

    // Browse with the controls off: the browser spans the width, a little see-through.
    click (ui, KovaUI::browseButton);
    EXPECT_EQ (ui.getBrowser().getBounds(), Rect (0, 37, 1078, 572 - 37));
    EXPECT_NEAR (ui.getBrowser().getAlpha(), 0.9f, 0.01f); // alpha is kept in 8 bits
    click (ui, KovaUI::controlsButton);
    EXPECT_EQ (ui.getBrowser().getBounds().getWidth(), 431);
    EXPECT_NEAR (ui.getBrowser().getAlpha(), 1.0f, 0.01f);
    ui.removeFromDesktop();
}

TEST_F (KovaUITest, ThePanelsHoldTheirKnobsWhereTheyBelong)
{
    KovaUI ui (synth);
    struct Expected { int parameter; const char* caption; juce::Component* panel; };
    const Expected expected[] = {
        { KovaAP::filterMix, "Mix", &ui.getFilterPanel() }, { KovaAP::filterFreq, "Freq", &ui.getFilterPanel() },
        { KovaAP::filterRes, "Res", &ui.getFilterPanel() }, { KovaAP::filterGain, "Drive", &ui.getFilterPanel() },
        { KovaAP::filterSlope, "Slope", &ui.getFilterPanel() }, { KovaAP::unisonDepth, "Voices", &ui.getFilterPanel() },
        { KovaAP::unisonDetune, "Detune", &ui.getFilterPanel() }, { KovaAP::unisonCurve, "Curve", &ui.getFilterPanel() },
        { KovaAP::unisonClarity, "Clarity", &ui.getFilterPanel() }, { KovaAP::unisonSpread, "Spread", &ui.getFilterPanel() },
        { KovaAP::unisonFocus, "Focus", &ui.getFilterPanel() }, { KovaAP::unisonDrift, "Drift", &ui.getFilterPanel() },
        { KovaAP::pitchBendAmount, "Bend", &ui.getKeyboardPanel() }, { KovaAP::portamentoSpeed, "Slide", &ui.getKeyboardPanel() },
    };
    for (const auto& e : expected)
    {
        auto* knob = ui.getKnob (e.parameter);
        ASSERT_NE (knob, nullptr) << e.caption;
        EXPECT_EQ (knob->getParameter(), &synth.parameter (e.parameter)) << e.caption;
        EXPECT_EQ (knob->getName(), e.caption);
        EXPECT_EQ (knob->getParentComponent(), e.panel) << e.caption;
        EXPECT_TRUE (knob->isVisible()) << e.caption;
    }

    // The filter panel at 431 × 379: graph 0.6 of (h − 16), rows of (w − 48) / 7.
    ui.getFilterPanel().setSize (431, 379);
    const double a = (379 - 16) * 0.6, s = (431 - 48) / 7.0;
    EXPECT_EQ (ui.getFilterGraph().getBounds(), Rect (0, 0, 431 - 52, (int) a));
    EXPECT_EQ (ui.getKnob (KovaAP::filterMix)->getBounds(), Rect (6, (int) (a + 22), (int) s, (int) s));
    EXPECT_EQ (ui.getKnob (KovaAP::filterSlope)->getBounds(), Rect ((int) (6 + 4 * (s + 6)), (int) (a + 22), (int) s, (int) s));
    EXPECT_EQ (ui.getKnob (KovaAP::unisonDrift)->getBounds(), Rect ((int) (6 + 6 * (s + 6)), (int) (a + s + 48), (int) s, (int) s));

    // The keyboard panel: wheels on the left, "Poly" and two knobs on the right.
    ui.getKeyboardPanel().setSize (1078, 143);
    EXPECT_EQ (ui.getPolyButton().getBounds(), Rect (1018, 6, 60, 20));
    EXPECT_EQ (ui.getKnob (KovaAP::pitchBendAmount)->getBounds(), Rect (1018, 26, 30, 117));
    EXPECT_EQ (ui.getKnob (KovaAP::portamentoSpeed)->getBounds(), Rect (1048, 26, 30, 117));
    EXPECT_EQ (ui.getKeyboard().getBounds(), Rect (66, 6, 1078 - 132, 137));
}

TEST_F (KovaUITest, OnlyDragsOfSamplesPathsAndAddressesAreWelcome)
{
    KovaUI ui (synth);
    struct Case { const char* description; bool wanted; };
    const Case cases[] = {
        { "File Tree", true }, { "sample", true }, { "drum", true }, { "\\\\server\\share\\kit.wav", true },
        { "C:\\Samples\\kick.wav", true }, { "https://example.com/pack", true }, { "www.example.com", true },
        { "preset", false }, { "", false }, { "Filter Freq", false },
    };
    for (const auto& c : cases)
    {
        juce::DragAndDropTarget::SourceDetails details (juce::var (c.description), nullptr, {});
        EXPECT_EQ (ui.isInterestedInDragSource (details), c.wanted) << c.description;
    }
}

TEST_F (KovaUITest, TheEditorReadsPlayModeAndFilterModeFromTheSynth)
{
    std::unique_ptr<juce::AudioProcessorEditor> frame (synth.createEditor());
    ASSERT_NE (frame, nullptr);
    frame->addToDesktop (0);
    frame->setVisible (true);
    KovaUI* ui = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        if (auto* found = dynamic_cast<KovaUI*> (&c))
            ui = found;
        for (auto* child : c.getChildren())
            find (*child);
    };
    find (*frame);
    ASSERT_NE (ui, nullptr);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ui->isActiveOnScreen(); }));

    struct Case { bool poly, mpe; int mode; bool gainEnabled; };
    const Case cases[] = { { true, false, 1, true }, { false, true, 7, true }, { true, true, 5, false }, { false, false, 6, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("poly ") + (c.poly ? "on" : "off") + ", MPE " + (c.mpe ? "on" : "off") + ", mode " + juce::String (c.mode));
        synth.poly = c.poly;
        synth.mpe = c.mpe;
        synth.setVoiceFilterType (c.mode);
        synth.parameter (KovaAP::filterGain).setEnabled (c.gainEnabled);
        if (auto* voice = synth.getCurrentVoice())
        {
            EXPECT_EQ (voice->getFilter().getFilterMode(), c.mode);
        }
        synth.sendChangeMessage();
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ui->getPolyButton().getToggleState() == c.poly; }));
        kova::test::runMessageLoop (50);
        EXPECT_EQ (ui->getKnob (KovaAP::pitchBendAmount)->isEnabled(), ! c.mpe);
        EXPECT_EQ (ui->getKnob (KovaAP::portamentoSpeed)->isEnabled(), ! c.poly);
        EXPECT_NEAR (ui->getKnob (KovaAP::portamentoSpeed)->getAlpha(), c.poly ? 0.5f : 1.0f, 0.01f);
        // In a shelf or peak mode a vertical drag on the graph moves the gain.
        const bool gainAxis = c.gainEnabled && (c.mode == 5 || c.mode == 6 || c.mode == 7);
        EXPECT_EQ (ui->getFilterGraph().getXParameter(), &synth.parameter (KovaAP::filterFreq));
        EXPECT_EQ (ui->getFilterGraph().getYParameter(), &synth.parameter (gainAxis ? KovaAP::filterGain : KovaAP::filterRes));
    }
    synth.parameter (KovaAP::filterGain).setEnabled (true);
    synth.poly = true;
    synth.mpe = false;
    frame.reset();
}

// At its own size and larger the shown panels tile the editor without
// overlapping, and every knob lies whole inside its panel, clear of the
// others. (The frame zooms by scaling the editor as a whole, so the editor
// itself is never laid out smaller than its own size: see below.)
TEST_F (KovaUITest, AtItsOwnSizeAndLargerNothingOverlapsOrIsClipped)
{
    KovaUI ui (synth);
    for (const double zoom : { 1.0, 1.5, 2.0 })
    {
        SCOPED_TRACE ("zoom " + juce::String (zoom));
        const int W = (int) (KovaUI::defaultWidth * zoom), H = (int) (KovaUI::defaultHeight * zoom);
        ui.setSize (W, H);

        // Browser shown (a new editor), then the filter panel in its place.
        for (const bool browse : { true, false })
        {
            ui.getPanelButton (KovaUI::browseButton).setToggleState (browse, juce::dontSendNotification);
            ui.updateLayout (false);
            std::vector<juce::Component*> shown;
            for (auto* panel : { &ui.getKeyboardPanel(), static_cast<juce::Component*> (&ui.getModRow()), &ui.getOscillatorPanel(),
                                 &ui.getEffectsPanel(), &ui.getFilterPanel(), &ui.getBrowser() })
                if (panel->isVisible() && panel->getAlpha() > 0.5f && ui.getLocalBounds().contains (panel->getBounds()))
                    shown.push_back (panel);
            EXPECT_EQ (shown.size(), 5u);
            for (size_t i = 0; i < shown.size(); ++i)
                for (size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE (shown[i]->getBounds().intersects (shown[j]->getBounds()))
                        << shown[i]->getName() << " and " << shown[j]->getName();
            // The buttons sit over the centre column, above the browser or the filter.
            for (int k = 0; k < KovaUI::numPanelButtons; ++k)
            {
                const auto button = ui.getPanelButton (k).getBounds();
                EXPECT_GE (button.getX(), (int) (0.3 * W));
                EXPECT_LE (button.getRight(), (int) (0.7 * W));
                EXPECT_LE (button.getBottom(), 31);
            }
        }

        for (auto* panel : { &ui.getFilterPanel(), &ui.getKeyboardPanel() })
        {
            std::vector<juce::Rectangle<int>> controls;
            for (auto* child : panel->getChildren())
                if (child->isVisible() && dynamic_cast<QL_Slider*> (child) != nullptr)
                {
                    EXPECT_TRUE (panel->getLocalBounds().contains (child->getBounds())) << child->getName();
                    EXPECT_GT (child->getWidth(), 10) << child->getName();
                    controls.push_back (child->getBounds());
                }
            for (size_t i = 0; i < controls.size(); ++i)
                for (size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE (controls[i].intersects (controls[j]));
        }
    }
}

// The frame zooms by scaling the editor as a whole: at 75 %, 100 % and
// 200 % its layout and proportions stay those of its own size.
TEST_F (KovaUITest, TheFrameZoomsTheWholeEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> frame (synth.createEditor());
    ASSERT_NE (frame, nullptr);
    auto* ui = dynamic_cast<KovaUI*> (dynamic_cast<AP_Editor&> (*frame).getContent());
    ASSERT_NE (ui, nullptr);
    const auto natural = frame->getBounds();
    for (const double zoom : { 0.75, 1.0, 2.0 })
    {
        SCOPED_TRACE ("zoom " + juce::String (zoom));
        frame->setSize ((int) (natural.getWidth() * zoom), (int) (natural.getHeight() * zoom));
        const auto onFrame = frame->getLocalArea (ui, ui->getLocalBounds()).toFloat();
        EXPECT_EQ (ui->getBounds().getWidth(), KovaUI::defaultWidth);
        EXPECT_NEAR (onFrame.getWidth() / onFrame.getHeight(), (float) KovaUI::defaultWidth / KovaUI::defaultHeight, 0.01f);
        EXPECT_NEAR (onFrame.getWidth() / frame->getWidth(), (float) KovaUI::defaultWidth / natural.getWidth(), 0.02f);
    }
}

// The whole editor in its frame at 100 % and 150 %, idle and with a chord
// held, for a person to look at; the keys of the held chord show pressed.
TEST_F (KovaUITest, SnapshotsOfTheWholeEditorIdleAndPlaying)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    std::unique_ptr<juce::AudioProcessorEditor> frame (synth.createEditor());
    ASSERT_NE (frame, nullptr);
    auto* ui = dynamic_cast<KovaUI*> (dynamic_cast<AP_Editor&> (*frame).getContent());
    ASSERT_NE (ui, nullptr);
    frame->addToDesktop (0);
    frame->setVisible (true);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ui->isActiveOnScreen(); }));
    const auto natural = frame->getBounds();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Colour middleC[2];
    for (const bool playing : { false, true })
    {
        if (playing)
            for (int note : { 48, 55, 60, 64 })
                synth.keyboardState.noteOn (1, note, 0.8f);
        for (int block = 0; block < 40; ++block)
        {
            buffer.clear();
            synth.processBlock (buffer, midi);
            kova::test::runMessageLoop (5);
        }
        for (const double zoom : { 1.0, 1.5 })
        {
            frame->setSize ((int) (natural.getWidth() * zoom), (int) (natural.getHeight() * zoom));
            kova::test::runMessageLoop (100);
            const auto image = kova::test::snapshot (*frame, juce::String (playing ? "-playing-" : "-idle-") + juce::String ((int) (zoom * 100)));
            // Middle C's key, a white key, low down where no black key covers it.
            auto& keys = ui->getKeyboard();
            ASSERT_TRUE (keys.isShowing());
            const juce::Point<float> onKey (keys.getKeyStartPosition (60) + keys.getKeyWidth() * 0.5f, keys.getHeight() * 0.85f);
            const auto atFrame = frame->getLocalPoint (&keys, onKey).toInt();
            ASSERT_TRUE (image.getBounds().contains (atFrame));
            if (zoom == 1.0)
                middleC[playing ? 1 : 0] = image.getPixelAt (atFrame.x, atFrame.y);
        }
    }
    synth.keyboardState.allNotesOff (1);
    // The held key is drawn pressed: it looks different from the idle key.
    EXPECT_NE (middleC[0].getARGB(), middleC[1].getARGB());
}

// While an editor lives it runs the processor's 50 ms poll on its beat and
// the processor's own timer rests; the poll's work still reaches the synth
// (a new "Bend Amount" is applied on the message thread), and the last editor
// to go hands the poll back to the processor's timer.
TEST_F (KovaUITest, EditorsCarryTheProcessorsPollAndHandItBack)
{
    auto bendTo = [&] (float semitones)
    {
        auto& bend = synth.parameter (KovaAP::pitchBendAmount);
        synth.getParameters()[KovaAP::pitchBendAmount]->setValue (bend.getMaxRange().convertTo0to1 (semitones));
        return kova::test::runMessageLoopUntil ([&] {
            return synth.getInstrument().getLegacyModePitchbendRange() == juce::roundToInt (semitones); });
    };
    ASSERT_TRUE (synth.isOwnPollTimerRunning());
    {
        auto first = std::make_unique<KovaUI> (synth);
        EXPECT_FALSE (synth.isOwnPollTimerRunning());
        EXPECT_TRUE (bendTo (7.0f)) << "applied through the editor's beat";
        {
            KovaUI second (synth);
            EXPECT_FALSE (synth.isOwnPollTimerRunning());
        }
        EXPECT_FALSE (synth.isOwnPollTimerRunning()) << "the first editor still carries it";
        EXPECT_TRUE (bendTo (4.0f));
        first.reset();
    }
    EXPECT_TRUE (synth.isOwnPollTimerRunning());
    EXPECT_TRUE (bendTo (9.0f)) << "applied through the processor's own timer again";
    // Returned more often than taken: the timer keeps running.
    synth.editorReturnsPoll();
    EXPECT_TRUE (synth.isOwnPollTimerRunning());
}
