/*
 * Edits a curve modulator in place: the curve editor works on the modulator's own curve, and a 30
 * Hz timer writes the play position into that same curve before repainting. The base class's
 * counted reference keeps the modulator, and so the curve, alive for as long as the members here
 * point to it.
 */
#include "editors/CurveModUI.h"

#include "editors/ModUIKnobs.h"
#include "framework/CurveMod.h"
#include "framework/MidiParam.h"

// The pointer must not be null, as the initialiser list already dereferences it.
CurveModUI::CurveModUI (CurveMod* curveToEdit)
    : AutoModUI (AutoMod::Ptr (curveToEdit)), curveModulator (curveToEdit), editor (&curveToEdit->getCurve())
{
    addAndMakeVisible (editor);
    // The order of these calls fixes the indices that resized() and getKnob use.
    ModUIKnobs::add (*this, knobs, curveModulator->getLengthParam(), {},
                     "Length: Adjust the duration of the curve sweep (bars/beats).").textOnly = true;
    ModUIKnobs::add (*this, knobs, curveModulator->getLoopModeParam(), {},
                     "Loop: repeat the curve continuously, or play once (one-shot).");
    ModUIKnobs::add (*this, knobs, curveModulator->getSyncParam(), {}, "Sync: Lock the curve to host tempo.");
    ModUIKnobs::add (*this, knobs, curveModulator->getRangeParam(), {},
                     "Mode: +/- for bipolar output, + for unipolar output.");
    startTimerHz (30);
}

CurveModUI::~CurveModUI()
{
    stopTimer();
}

void CurveModUI::updatePlayMarker()
{
    if (curveModulator == nullptr)
        return;
    const float position = curveModulator->getPlayPosition();
    // A position that is not finite puts the marker at 0.
    curveModulator->getCurve().setLastPosition (std::isfinite (position) ? position : 0.0f);
    editor.repaint();
}

void CurveModUI::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    editor.setBounds (ModUIKnobs::box (4.0f, 0.0f, w - 8.0f, 0.6f * h));
    // Below this width the knobs keep their previous bounds.
    if (w < 40.0f)
        return;
    const float top = (float) editor.getBottom() + 4.0f;
    // At 300 by 200 the curve is about 120 high, so top is 124 and s is 76: Length sits at x = 0,
    // Loop at 148, and Sync above Range at 224, each 38 high.
    const float s = h - top;
    knobs[0]->setBounds (ModUIKnobs::box (0.0f, top, s, s));
    knobs[1]->setBounds (ModUIKnobs::box (w - 2.0f * s, top, s, s));
    knobs[2]->setBounds (ModUIKnobs::box (w - s, top, s, s / 2.0f));
    knobs[3]->setBounds (ModUIKnobs::box (w - s, top + s / 2.0f, s, s / 2.0f));
}
