#include <gtest/gtest.h>

#include "editors/KovaUI.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "ui/AP_Editor.h"
#include "ui/QL_Slider.h"

// Every parameter of the synth against the knobs of its whole editor, as a
// user reaches them: a drag on the knob moves the parameter, and a move of the
// parameter (automation, a preset) shows on the knob.

namespace
{
void collectKnobs (juce::Component& c, std::vector<QL_Slider*>& out)
{
    if (auto* s = dynamic_cast<QL_Slider*> (&c))
        out.push_back (s);
    for (auto* child : c.getChildren())
        collectKnobs (*child, out);
}

// The knobs a user sees that drive this parameter's value.
std::vector<QL_Slider*> shownKnobsOf (juce::Component& editor, MidiParam& parameter)
{
    std::vector<QL_Slider*> all, found;
    collectKnobs (editor, all);
    for (auto* k : all)
        if (k->isShowing() && k->getParameter() != nullptr && k->getParameter()->getValueObject() == parameter.getValueObject())
            found.push_back (k);
    return found;
}

void clickPanelButton (KovaUI& ui, int button)
{
    const bool before = ui.getPanelButton (button).getToggleState();
    ui.getPanelButton (button).triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ui.getPanelButton (button).getToggleState() != before; }));
    auto& animator = juce::Desktop::getInstance().getAnimator();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] {
        for (auto* c : ui.getChildren())
            if (animator.isAnimating (c))
                return false;
        return true;
    }));
}
} // namespace

TEST (KovaUIParameters, EveryPlacedParameterHasAKnobThatMovesItAndFollowsIt)
{
    KovaAP synth;
    synth.setPlayConfigDetails (0, 2, 48000.0, 512);
    synth.prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (synth.createEditor());
    auto* apEditor = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (apEditor, nullptr);
    auto* ui = dynamic_cast<KovaUI*> (apEditor->getContent());
    ASSERT_NE (ui, nullptr) << "the synth shows its own editor";
    editor->addToDesktop (0);
    editor->setVisible (true);

    // A new editor shows the preset search in the centre; "Controls" brings
    // the filter and unison knobs, "Browse" off leaves them alone there.
    if (! ui->getPanelButton (KovaUI::controlsButton).getToggleState())
        clickPanelButton (*ui, KovaUI::controlsButton);
    if (ui->getPanelButton (KovaUI::browseButton).getToggleState())
        clickPanelButton (*ui, KovaUI::browseButton);

    // What the layout places (the rest is listed in the test below).
    const int placed[] = { KovaAP::wavetablePosition, KovaAP::filterFreq, KovaAP::filterRes, KovaAP::filterGain,
                           KovaAP::unisonDepth, KovaAP::unisonDetune, KovaAP::unisonSpread, KovaAP::unisonCurve,
                           KovaAP::oscPitch, KovaAP::oscTone, KovaAP::oscSkew, KovaAP::oscPhase, KovaAP::oscOvertones,
                           KovaAP::pitchBend, KovaAP::modWheel, KovaAP::pitchBendAmount, KovaAP::portamentoSpeed,
                           KovaAP::filterMix, KovaAP::filterSlope, KovaAP::unisonFocus, KovaAP::unisonDrift,
                           KovaAP::unisonClarity };
    // "Slide" acts in mono play only.
    synth.poly = false;
    ui->refreshFromProcessor();

    for (int index : placed)
    {
        auto& parameter = synth.parameter (index);
        const auto name = parameter.getName (64);
        const auto knobs = shownKnobsOf (*editor, parameter);
        ASSERT_FALSE (knobs.empty()) << name << " has no knob in view";
        for (auto* knob : knobs)
        {
            SCOPED_TRACE ((name + " on the knob " + knob->getName()).toStdString());
            ASSERT_TRUE (knob->isEnabled());
            ASSERT_GE (knob->getWidth(), 20);
            ASSERT_GE (knob->getHeight(), 20);

            // Moves it: an upward drag raises the value.
            parameter.setValueNormalised (0.3f, true);
            kova::test::runMessageLoop (20);
            const auto centre = knob->getLocalBounds().getCentre().toFloat();
            kova::test::dragOn (*knob, centre.withY ((float) knob->getHeight() * 0.7f),
                                centre.withY ((float) knob->getHeight() * 0.3f));
            EXPECT_GT (parameter.getPlainValueNormalised(), 0.33f);
            EXPECT_FALSE (parameter.isGestureActive());

            // Follows it: the picture changes with the value.
            auto pictureAt = [&] (float value)
            {
                parameter.setValueNormalised (value, true);
                kova::test::runMessageLoop (30);
                return kova::test::render (*knob);
            };
            const auto low = pictureAt (0.1f), high = pictureAt (0.9f);
            int differing = 0;
            for (int y = 0; y < low.getHeight(); ++y)
                for (int x = 0; x < low.getWidth(); ++x)
                    differing += low.getPixelAt (x, y) != high.getPixelAt (x, y) ? 1 : 0;
            EXPECT_GT (differing, 10) << "the knob draws the same at 0.1 and 0.9";
        }
    }
    editor->removeFromDesktop();
}

// The knob array binds every parameter, but the layout places only some:
// the output's "Volume" and "Pan" are the host's (automation, MIDI learn),
// "Voice Gain" follows the voices' envelope, the filter LFO's four are the
// LFO's own controls in the modulator row, and 20 to 35 are the effects
// rack's.
TEST (KovaUIParameters, TheKnobsTheLayoutLeavesOutAreBoundButHidden)
{
    KovaAP synth;
    synth.setPlayConfigDetails (0, 2, 48000.0, 512);
    synth.prepareToPlay (48000.0, 512);
    KovaUI ui (synth);
    ui.addToDesktop (0);
    ui.setVisible (true);

    std::vector<int> unplaced { KovaAP::volume, KovaAP::voiceGain, KovaAP::pan, KovaAP::filterLfoFreq, KovaAP::filterLfoAmp,
                                KovaAP::filterLfoWarp, KovaAP::filterLfoPhase };
    for (int i = KovaAP::firstEffectProxy; i < KovaAP::pitchBend; ++i)
        unplaced.push_back (i);

    for (int index = 0; index < KovaAP::numParameters; ++index)
    {
        auto* knob = ui.getKnob (index);
        ASSERT_NE (knob, nullptr) << index;
        EXPECT_EQ (knob->getParameter(), &synth.parameter (index)) << index;
    }
    for (int index : unplaced)
    {
        auto* knob = ui.getKnob (index);
        SCOPED_TRACE (synth.parameter (index).getName (64).toStdString());
        EXPECT_FALSE (knob->isShowing());
    }
    ui.removeFromDesktop();
}
