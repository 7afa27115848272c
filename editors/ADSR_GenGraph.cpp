/*
 * Turns an envelope's times, sustain level and slopes into quadratic curves joined by a flat
 * plateau, and lets a vertical drag edit the stage under the pointer. Changes only set
 * needsRebuild; the next paint, query or zone update calls rebuild, which caches the widths, the
 * path and the fit. The dot is computed from the same segments and fit as the path, so it stays on
 * the curve. A drag writes to the parameter of the current zone, starting from values saved at the
 * press.
 */
#include "editors/ADSR_GenGraph.h"

#include "framework/ADSRMod.h"
#include "framework/MidiParam.h"
#include "ui/GraphBackground.h"
#include "ui/GraphCurve.h"
#include "ui/QuickColour.h"

namespace
{
juce::Point<float> quadraticAt (const std::array<juce::Point<float>, 3>& s, float t)
{
    // The same formula as Path::quadraticTo, so a point computed here lies on the drawn curve.
    const float u = 1.0f - t;
    return s[0] * (u * u) + s[1] * (2.0f * u * t) + s[2] * (t * t);
}

// A single NaN or infinite time would spoil the total and with it all the widths.
float finiteTimeOrZero (float v) { return std::isfinite (v) ? v : 0.0f; }
} // namespace

ADSR_GenGraph::ADSR_GenGraph (ADSRMod* envelopeToShow)
    : envelope (envelopeToShow)
{
    setName ("Envelope");
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setRepaintsOnMouseActivity (true);
    if (envelope != nullptr)
        envelope->addChangeListener (this);
    setSize (150, 200);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    // The envelope must still be alive here. Left registered, the graph would be called after its
    // destruction.
    if (envelope != nullptr)
        envelope->removeChangeListener (this);
}

void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    needsRebuild = true;
    repaint();
}

void ADSR_GenGraph::resized()
{
    needsRebuild = true;
}

void ADSR_GenGraph::rebuild()
{
    needsRebuild = false;
    // Cleared first, so that an early return leaves an empty path and no positive total, which
    // paint takes as no curve to draw.
    path.clear();
    fittedPath.clear();
    total = 0.0f;
    if (envelope == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    graphW = w;
    graphH = h;
    attackMs = finiteTimeOrZero (envelope->getAttackTime());
    decayMs = finiteTimeOrZero (envelope->getDecayTime());
    releaseMs = finiteTimeOrZero (envelope->getReleaseTime());
    attackSlope = juce::jlimit (0.0f, 1.0f, envelope->getAttackSlopeParam().getValue());
    decaySlope = juce::jlimit (0.0f, 1.0f, envelope->getDecaySlopeParam().getValue());
    releaseSlope = juce::jlimit (0.0f, 1.0f, envelope->getReleaseSlopeParam().getValue());
    const float s = juce::jlimit (0.0f, 1.0f, envelope->getSustainParam().getValue());

    total = attackMs + releaseMs;
    // y grows downwards: a sustain of 0.75 in a height of 200 lies at y = 50.
    sustainY = (1.0f - s) * h;
    if (envelope->hasDecayStage)
    {
        total += decayMs;
        if (total <= 0.0f)
            return;
        // Sustain has no length of its own, so it gets a fixed fifth and the timed stages share
        // the rest. Attack 100, decay 300 and release 400 ms give 0.1, 0.3, 0.2 and 0.4.
        widths = { 0.8f * attackMs / total, 0.8f * decayMs / total, 0.2f, 0.8f * releaseMs / total };
    }
    else
    {
        if (total <= 0.0f)
            return;
        // The release then starts at the peak. The zero widths shrink decay and plateau to one
        // point, so the path below needs no second form.
        sustainY = 0.0f;
        widths = { attackMs / total, 0.0f, 0.0f, releaseMs / total };
    }

    const auto a = segment (1), d = segment (2), r = segment (4);
    path.startNewSubPath (a[0]);
    path.quadraticTo (a[1], a[2]);
    // The decay starts where the attack ended, so its first point is not added again. The straight
    // line after it is the plateau.
    path.quadraticTo (d[1], d[2]);
    path.lineTo (r[0]);
    path.quadraticTo (r[1], r[2]);

    // A fixed frame rather than the path's bounds, so flat stages keep their place.
    if (w > 8.0f && h > 16.0f)
    {
        // Insets the curve by 4 pixels at the sides and 8 above and below: in a width of 108, x =
        // 0 lands on 4 and x = 108 on 104.
        fit = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                  .getTransformToFit ({ 0.0f, 0.0f, w, h }, { 4.0f, 8.0f, w - 8.0f, h - 16.0f });
        fittedPath = path;
        fittedPath.applyTransform (fit);
    }
}

std::array<juce::Point<float>, 3> ADSR_GenGraph::segment (int stage) const
{
    const float w = graphW, h = graphH;
    // A slope sets the height of the control point halfway along its stage. At 0.5 the point lies
    // on the straight line between the ends, so nothing bends; a smaller attack slope lifts it and
    // makes the early rise steeper.
    const float ax = widths[0] * w, dx = (widths[0] + widths[1]) * w, sx = (widths[0] + widths[1] + widths[2]) * w;
    switch (stage)
    {
        case 1: return { { { 0.0f, h }, { ax / 2.0f, h * attackSlope }, { ax, 0.0f } } };
        case 2: return { { { ax, 0.0f }, { (ax + dx) / 2.0f, sustainY * decaySlope }, { dx, sustainY } } };
        default: return { { { sx, sustainY }, { (sx + w) / 2.0f, (h - sustainY) * releaseSlope + sustainY }, { w, h } } };
    }
}

const juce::Path& ADSR_GenGraph::getFittedPath()
{
    if (needsRebuild)
        rebuild();
    return fittedPath;
}

juce::Point<float> ADSR_GenGraph::getStagePoint (int stage, float t)
{
    if (needsRebuild)
        rebuild();
    return quadraticAt (segment (stage), juce::jlimit (0.0f, 1.0f, t)).transformedBy (fit);
}

void ADSR_GenGraph::paintMarker (juce::Graphics& g, juce::Colour colour)
{
    // What the audio thread last published, never its live fields.
    const auto shown = envelope->getDisplayedValues();
    if (! shown.shown)
        return;
    const int stage = shown.stage;
    // The plateau has no progress to show, so its whole line is lit instead of a dot.
    if (stage == 3)
    {
        const auto r = segment (4);
        const auto d = segment (2);
        g.setColour (colour);
        g.drawLine (juce::Line<float> (d[2].transformedBy (fit), r[0].transformedBy (fit)), 1.0f);
        return;
    }
    if (stage != 1 && stage != 2 && stage != 4)
        return;
    const float length = stage == 1 ? attackMs : stage == 2 ? decayMs : releaseMs;
    // A stage of zero length counts as finished, which also avoids dividing by zero. 75 ms into a
    // decay of 300 ms gives 0.25.
    const float t = length > 0.0f ? juce::jlimit (0.0f, 1.0f, finiteTimeOrZero (shown.stageTime) / length) : 1.0f;
    const auto p = quadraticAt (segment (stage), t).transformedBy (fit);
    // The dot grows with the level, from a radius of 4 at zero to 11 at full level, and fades out
    // towards its rim.
    const float radius = 4.0f + 7.0f * shown.level();
    g.setGradientFill (juce::ColourGradient (colour, p, colour.withAlpha (0.0f), p.translated (radius, 0.0f), true));
    g.fillEllipse (p.x - radius, p.y - radius, 2.0f * radius, 2.0f * radius);
}

bool ADSR_GenGraph::hasNewContent()
{
    PictureKey key;
    // needsRebuild is part of the key, so a change still waiting to be rebuilt already counts as
    // new content.
    key.add (getWidth()).add (getHeight()).add (needsRebuild).add (zone).add (isMouseOverOrDragging());
    key.add (QuickColour::find (*this, 10021, true));
    if (auto* parent = getParentComponent())
        key.add (QuickColour::find (*parent, 10021, true));
    if (envelope != nullptr)
        if (const auto shown = envelope->getDisplayedValues(); shown.shown)
        {
            key.add (shown.stage);
            // Only the stages with a moving dot depend on time and level.
            if (shown.stage == 1 || shown.stage == 2 || shown.stage == 4)
                key.add (shown.stageTime).add (shown.level());
        }
    return pictureChanged (key);
}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    updateColours();
    if (needsRebuild || graphW != (float) getWidth() || graphH != (float) getHeight())
        rebuild();
    // This also keeps a null envelope away from paintMarker, which uses the pointer unchecked:
    // rebuild leaves the total at zero for it.
    if (total <= 0.0f || fittedPath.isEmpty())
    {
        paintGraphBackground (g, *this);
        return;
    }

    const auto marker = findColour (10005);
    const float w = (float) getWidth(), h = (float) getHeight();
    paintGraphCurve (g, *this, fittedPath, 0.9f * h);
    paintMarker (g, marker);

    if (isMouseOverOrDragging() && zone != noZone)
    {
        // The columns are inset by 4 pixels like the curve. At a width of 208 and stage widths
        // 0.1, 0.3, 0.2 and 0.4, decay starts at 24 and is 60 wide. If the envelope has lost its
        // decay stage while that zone was current, the area stays empty and nothing is filled.
        const float u = w - 8.0f;
        juce::Rectangle<float> area;
        const float a = widths[0], d = widths[1], s = widths[2], r = widths[3];
        if (zone == attackZone)
            area = { 4.0f, 4.0f, a * u, h - 8.0f };
        else if (zone == decayZone && envelope->hasDecayStage)
            area = { 4.0f + a * u, 4.0f, d * u, h - 8.0f };
        else if (zone == sustainZone && envelope->hasDecayStage)
            area = { 4.0f + (a + d) * u, 4.0f, s * u, h - 8.0f };
        else if (zone == releaseZone)
            area = { 4.0f + (a + d + s) * u, 4.0f, r * u, h - 8.0f };
        g.setColour (findColour (10006).withAlpha (0.13f));
        g.fillRect (area);
    }
    paintedZone = zone;
    paintGraphBackground (g, *this);
}

void ADSR_GenGraph::updateZone (float x)
{
    if (needsRebuild)
        rebuild();
    const float w = (float) getWidth();
    const float a = widths[0], d = widths[1], s = widths[2], r = widths[3];
    // The first match wins, so a border belongs to the stage on its left and a stage of zero width
    // is not picked. An x past the last border keeps the current zone.
    int next = zone;
    if (x <= a * w)
        next = attackZone;
    else if (x <= (a + d) * w)
        next = decayZone;
    else if (x <= (a + d + s) * w)
        next = sustainZone;
    else if (x <= (a + d + s + r) * w)
        next = releaseZone;
    if (next != zone)
    {
        zone = next;
        repaint();
    }
}

void ADSR_GenGraph::mouseEnter (const juce::MouseEvent& e) { updateZone (e.position.x); }

// The zone is kept; paint drops the highlight once the pointer is neither over the graph nor
// dragging.
void ADSR_GenGraph::mouseExit (const juce::MouseEvent&) { repaint(); }

void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e) { updateZone (e.position.x); }

void ADSR_GenGraph::mouseDown (const juce::MouseEvent& e)
{
    if (envelope == nullptr)
        return;
    // A press without a move before it (a touch) still edits the stage under it.
    updateZone (e.position.x);
    // The drag is measured from these values, so its result depends on the total distance and not
    // on how many mouse events arrive.
    dragStart = { envelope->getAttackSlopeParam().getValue(), envelope->getDecaySlopeParam().getValue(),
                  envelope->getSustainParam().getValue(), envelope->getReleaseSlopeParam().getValue() };
    dragging = true;
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (envelope == nullptr || ! dragging)
        return;
    // Positive is downwards. 30 pixels down give 0.3, which takes a slope from 0.5 to 0.8 and
    // lowers its control point. Sustain subtracts, going from 0.5 to 0.2, so that the plateau
    // follows the pointer as well.
    const float k = (float) e.getDistanceFromDragStartY() / 100.0f;
    auto set = [] (MidiParam& param, float value) { param.setValueNormalised (juce::jlimit (0.0f, 1.0f, value), true); };
    switch (zone)
    {
        case attackZone: set (envelope->getAttackSlopeParam(), dragStart[0] + k); break;
        case decayZone: set (envelope->getDecaySlopeParam(), dragStart[1] + k); break;
        case sustainZone: set (envelope->getSustainParam(), dragStart[2] - k); break;
        case releaseZone: set (envelope->getReleaseSlopeParam(), dragStart[3] + k); break;
        default: break;
    }
    needsRebuild = true;
    repaint();
}

void ADSR_GenGraph::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}
