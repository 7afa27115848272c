/*
 * Draws a fixed set of pictograms as vector paths and keeps them as drawables in an IconSet. Small
 * free functions build the shapes in design units, turning linework into outlines that a fill can
 * show. buildIcons pairs a shape with a Look and hands both to apply, which writes them into the
 * member drawable. The constructor only gives names, so the drawables hold no path until
 * buildIcons has run; running it again redraws the same objects in place. The slider and noise
 * pictures take values from JUCE's shared random generator, so a rebuild can change their shape.
 */
#include "ui/IconSet.h"

#include <optional>

namespace
{
using juce::Colour;
using juce::FillType;
using juce::Line;
using juce::Path;

constexpr float iconSetPi = juce::MathConstants<float>::pi;

namespace Named
{
// Opaque values in alpha, red, green, blue order. Translucent variants are made where they are
// used, with withAlpha.
const Colour white { 0xffffffff }, grey { 0xff808080 }, lightGrey { 0xffd3d3d3 }, silver { 0xffc0c0c0 },
    gold { 0xffffd700 }, goldenrod { 0xffdaa520 }, darkGoldenrod { 0xffb8860b }, lightBlue { 0xffadd8e6 },
    skyBlue { 0xff87ceeb }, deepSkyBlue { 0xff00bfff }, blue { 0xff0000ff }, darkBlue { 0xff00008b },
    green { 0xff008000 }, darkGreen { 0xff006400 }, lightGreen { 0xff90ee90 }, yellowGreen { 0xff9acd32 },
    yellow { 0xffffff00 }, red { 0xffff0000 }, darkRed { 0xff8b0000 }, orange { 0xffffa500 },
    salmon { 0xfffa8072 }, beige { 0xfff5f5dc }, lemonChiffon { 0xfffffacd };
}

// Naming this as a fill or stroke paints nothing. That differs from an empty Look field, which
// leaves the drawable's present value alone.
const FillType transparent { juce::Colours::transparentBlack };

// How one icon is coloured. An empty field is left as the drawable has it.
struct Look
{
    std::optional<FillType> fill;
    std::optional<FillType> stroke;
    // Measured in design units, like the path. It has no visible effect while the stroke is
    // transparent.
    std::optional<float> thickness;
};

// Drawables are reused from build to build, so a field left empty here keeps the value it had
// before. A colour that has to follow the palette must therefore be named in the Look on each
// build.
void apply (juce::DrawablePath& icon, const Path& path, const Look& look)
{
    icon.setPath (path);
    if (look.fill)
        icon.setFill (*look.fill);
    if (look.stroke)
        icon.setStrokeFill (*look.stroke);
    if (look.thickness)
        icon.setStrokeThickness (*look.thickness);
}

// Linework turned into an outline that a fill shows.
Path lines (const Path& path, float width)
{
    Path out;
    // The stroke is centred on the path, so the outline reaches half the width beyond the points:
    // a line along x 0 with width 1.5 begins at x -0.75. Joints and ends are rounded, which is why
    // open lines do not end square.
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (out, path);
    return out;
}

// Joins the points in the order given. With `closed` the last point is joined back to the first,
// so stroking it gives a proper corner there instead of two loose ends. An empty list gives an
// empty path.
Path polyline (std::initializer_list<juce::Point<float>> points, bool closed = false)
{
    Path p;
    bool first = true;
    for (auto point : points)
    {
        if (first)
            p.startNewSubPath (point);
        else
            p.lineTo (point);
        first = false;
    }
    if (closed)
        p.closeSubPath();
    return p;
}

// Empty moves that make the path's bounds the whole design box, so a user
// scaling it to a rectangle keeps its place and proportions.
void keepBox (Path& p, float width, float height)
{
    // A move adds no edge but still widens the bounds. The box can only grow them: a shape that
    // reaches outside it still makes the picture larger. The pen is left at the far corner, so
    // call this once the drawing is done.
    p.startNewSubPath (0.0f, 0.0f);
    p.startNewSubPath (width, height);
}

// The rectangle given is that of the line's centre, so the ring reaches half of `width` further
// out on each side.
Path circleOutline (float x, float y, float w, float h, float width)
{
    Path p;
    p.addEllipse (x, y, w, h);
    return lines (p, width);
}

Path tray (bool arrowUp)
{
    // The open box is turned into an outline first and the arrow added afterwards, because
    // addArrow already makes a fillable shape and stroking it would thicken it. The arrow runs
    // between y 0 and y 8, clear of the box's floor at y 10.
    auto p = lines (polyline ({ { 0.0f, 7.0f }, { 0.0f, 10.0f }, { 10.0f, 10.0f }, { 10.0f, 7.0f } }), 1.0f);
    p.addArrow (arrowUp ? Line<float> (5.0f, 8.0f, 5.0f, 0.0f) : Line<float> (5.0f, 0.0f, 5.0f, 8.0f), 1.0f, 4.0f, 3.0f);
    return p;
}

Path folder()
{
    // The slanted edge from (7, 3) to (9, 5) forms the tab, so the body proper lies between y 5
    // and y 18.
    return lines (polyline ({ { 0.0f, 3.0f }, { 7.0f, 3.0f }, { 9.0f, 5.0f }, { 20.0f, 5.0f }, { 20.0f, 18.0f }, { 0.0f, 18.0f } }, true), 1.5f);
}

Path plusSign (float cx, float cy, float half, float width)
{
    // `half` is the length of one arm from the centre, so the sign measures twice that across.
    Path p;
    p.addLineSegment ({ cx - half, cy, cx + half, cy }, width);
    p.addLineSegment ({ cx, cy - half, cx, cy + half }, width);
    return p;
}

Path magnifier()
{
    auto p = circleOutline (0.0f, 0.0f, 10.0f, 10.0f, 1.5f);
    // The lens has its centre at (5, 5) and radius 5, so its rim crosses the diagonal at 5 + 5 ×
    // 0.707, about 8.5. The handle starts there and stays out of the glass.
    p.addLineSegment ({ 8.5f, 8.5f, 15.0f, 15.0f }, 2.0f);
    return p;
}

Path loopRing()
{
    // The ring's centreline touches x 2 and x 18, where the two arrowheads sit. They are half-turn
    // images of each other about (10, 10), so moving one means moving the other to match.
    auto p = circleOutline (2.0f, 2.0f, 16.0f, 16.0f, 2.0f);
    p.addTriangle (0.0f, 12.0f, 4.0f, 12.0f, 2.0f, 7.0f);   // left side, pointing up
    p.addTriangle (16.0f, 8.0f, 20.0f, 8.0f, 18.0f, 13.0f); // right side, pointing down
    return p;
}

Path chevrons (bool right)
{
    Path p;
    p.addPath (polyline ({ { 2.0f, 2.0f }, { 9.0f, 10.0f }, { 2.0f, 18.0f } }));
    p.addPath (polyline ({ { 11.0f, 2.0f }, { 18.0f, 10.0f }, { 11.0f, 18.0f } }));
    // Maps x to 20 - x: the tips at 9 and 18 go to 11 and 2. The shift by 20 brings the mirrored
    // shape back into the same box, so both directions scale alike.
    if (! right)
        p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (20.0f, 0.0f));
    return lines (p, 2.0f);
}

Path triangleRight()
{
    Path p;
    p.addTriangle (0.0f, 0.0f, 35.0f, 20.0f, 0.0f, 40.0f);
    return p;
}

Path stackedSquares()
{
    Path p;
    p.addRectangle (0.0f, 8.0f, 20.0f, 20.0f);
    // The squares behind are drawn only where they stick out, each 4 units right of and above the
    // one in front. This line starts on the front square's top edge at (4, 8) and ends on its
    // right edge at (20, 24).
    p.addPath (lines (polyline ({ { 4.0f, 8.0f }, { 4.0f, 4.0f }, { 24.0f, 4.0f }, { 24.0f, 24.0f }, { 20.0f, 24.0f } }), 1.0f));
    p.addPath (lines (polyline ({ { 8.0f, 4.0f }, { 8.0f, 0.0f }, { 28.0f, 0.0f }, { 28.0f, 20.0f }, { 24.0f, 20.0f } }), 1.0f));
    return p;
}

Path verticalArrow (bool up)
{
    Path p;
    // The shaft lies at x 3.5 because the head is 7 wide, which puts the picture between x 0 and x
    // 7. The arrow points to the line's second end.
    p.addArrow (up ? Line<float> (3.5f, 20.0f, 3.5f, 0.0f) : Line<float> (3.5f, 0.0f, 3.5f, 20.0f), 2.0f, 7.0f, 7.0f);
    return p;
}

Path house()
{
    Path p;
    p.addTriangle (0.0f, 7.0f, 7.0f, 0.0f, 14.0f, 7.0f);
    p.addRectangle (2.0f, 7.0f, 10.0f, 8.0f);
    p.addRectangle (5.5f, 10.0f, 3.0f, 5.0f); // the door, a hole
    // Even-odd filling empties whatever is covered twice, which cuts out the door. The roof ends
    // at y 7 where the walls begin; if they overlapped, the shared strip would become a hole too.
    p.setUsingNonZeroWinding (false);
    return p;
}

Path globe()
{
    Path outline;
    outline.addEllipse (0.0f, 0.0f, 16.0f, 16.0f);
    outline.addEllipse (4.0f, 0.0f, 8.0f, 16.0f);
    outline.startNewSubPath (0.0f, 8.0f);
    outline.lineTo (16.0f, 8.0f);
    outline.startNewSubPath (8.0f, 0.0f);
    outline.lineTo (8.0f, 16.0f);
    // The rim, the narrower ellipse and the two straight lines are stroked together, so they share
    // one line width.
    return lines (outline, 1.2f);
}

Path targetRings()
{
    Path p;
    // Subtracting half the diameter keeps the rings centred on (6, 6): diameter 12 starts at 0 and
    // diameter 2 at 5.
    for (const float diameter : { 2.0f, 3.0f, 6.0f, 12.0f })
        p.addPath (circleOutline (6.0f - diameter / 2.0f, 6.0f - diameter / 2.0f, diameter, diameter, 0.5f));
    return p;
}

Path offCircle()
{
    auto p = circleOutline (0.0f, 0.0f, 20.0f, 20.0f, 1.5f);
    // The slash ends about 9.9 units from the centre at (10, 10), just within the radius of 10, so
    // it meets the ring without poking through.
    p.addLineSegment ({ 3.0f, 17.0f, 17.0f, 3.0f }, 1.5f);
    return p;
}

Path listRows()
{
    Path p;
    for (const float y : { 0.0f, 8.0f, 16.0f })
    {
        // Both the dot and the bar are centred on y, so the picture starts at -1.5 on both axes
        // rather than at 0.
        p.addEllipse (-1.5f, y - 1.5f, 3.0f, 3.0f);
        p.addRectangle (4.0f, y - 1.0f, 15.0f, 2.0f);
    }
    return p;
}

Path doubleArrow (bool horizontal)
{
    Path p;
    const Line<float> line = horizontal ? Line<float> (0.0f, 7.5f, 15.0f, 7.5f) : Line<float> (7.5f, 0.0f, 7.5f, 15.0f);
    // Two arrows run from the middle outwards, since addArrow puts a head on the line's end only.
    // Each half is 7.5 long, of which the head takes 4.
    p.addArrow (Line<float> (line.getPointAlongLineProportionally (0.5f), line.getEnd()), 1.5f, 5.0f, 4.0f);
    p.addArrow (Line<float> (line.getPointAlongLineProportionally (0.5f), line.getStart()), 1.5f, 5.0f, 4.0f);
    return p;
}

// The filter pictures: responses in a 30 × 20 box, filled down to the bottom.
// A step from level `left` to level `right` between x 7.5 and 18.75.
Path step (float left, float right)
{
    // Levels are y coordinates and y grows downwards, so a smaller number is a higher level. step
    // (20, 0) climbs from the floor to the top, which is the high-pass picture.
    Path p;
    p.startNewSubPath (0.0f, left);
    p.lineTo (7.5f, left);
    // The control points keep the y of the end they belong to, so the curve leaves and arrives
    // level and joins the flat parts without a kink.
    p.cubicTo (13.0f, left, 13.5f, right, 18.75f, right);
    p.lineTo (30.0f, right);
    p.lineTo (30.0f, 20.0f);
    p.lineTo (0.0f, 20.0f);
    p.closeSubPath();
    return p;
}

Path mirroredLeftRight (Path p)
{
    // Maps x to 30 - x, so the shape stays in the 30-wide box. The path is taken by value and the
    // caller's shape is left as it was.
    p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (30.0f, 0.0f));
    return p;
}

Path mirroredUpDown (Path p, float aboutY)
{
    // Maps y to 2 × aboutY - y. About 10, a level of 1 becomes 19 and a level of 20 becomes 0.
    p.applyTransform (juce::AffineTransform::scale (1.0f, -1.0f).translated (0.0f, 2.0f * aboutY));
    return p;
}

// A bump from `base` up to `top` between x 3.75 and 26.25, closed along its base.
Path bump (float base, float top)
{
    Path p;
    p.startNewSubPath (0.0f, base);
    p.lineTo (3.75f, base);
    // The two curves meet at x 15, the middle of the box, and are mirror images, so the bump looks
    // the same from both sides.
    p.cubicTo (9.0f, base, 9.5f, top, 15.0f, top);
    p.cubicTo (20.5f, top, 21.0f, base, 26.25f, base);
    p.lineTo (30.0f, base);
    p.closeSubPath();
    return p;
}

// A step paired with its mirror image about the level it steps to.
Path lowShelfShape()
{
    // Levels 4 and 16 lie 6 units either side of 10, where both steps end. The second area falls
    // inside the first, so its curve is told apart by the stroke and not by the fill.
    auto p = step (4.0f, 10.0f);
    p.addPath (step (16.0f, 10.0f));
    return p;
}

Path peakShape()
{
    auto p = bump (10.0f, 1.0f);
    // The bump rises from 10 to 1 and its mirror image falls from 10 to 19, so boost and cut show
    // together around the middle line.
    p.addPath (mirroredUpDown (bump (10.0f, 1.0f), 10.0f));
    return p;
}

Path withTopologyArrows (Path p)
{
    // The arrows lie above the response box, with heads reaching up to y -8. They widen the
    // bounds, so these pictures show their curve smaller than the plain ones when scaled to the
    // same rectangle.
    p.addArrow ({ 13.0f, -5.0f, 0.0f, -5.0f }, 1.0f, 6.0f, 6.0f);
    p.addArrow ({ 17.0f, -5.0f, 30.0f, -5.0f }, 1.0f, 6.0f, 6.0f);
    return p;
}

// Fades out at both ends, from the stop colour at 5 % and 95 % of the width.
FillType bandFill (Colour text, Colour stop)
{
    // The gradient runs from x 1 to x 29 in design units, so the 5 % and 95 % stops fall at 2.4
    // and 27.6. It is symmetrical about x 15, so a left-right mirrored shape can use the same
    // fill.
    juce::ColourGradient gradient (text.withAlpha (0.0f), 1.0f, 0.0f, text.withAlpha (0.0f), 29.0f, 0.0f, false);
    gradient.addColour (0.05, stop);
    gradient.addColour (0.95, stop);
    return FillType (gradient);
}

Path sliderTracks()
{
    Path p;
    auto& random = juce::Random::getSystemRandom();
    for (const float x : { 5.0f, 10.0f, 15.0f, 20.0f })
    {
        p.addLineSegment ({ x, 0.0f, x, 20.0f }, 1.0f);
        // nextFloat stays below 1, so the cast gives a whole number from 2 to 17. With a height of
        // 2 the knob ends at 19 at the lowest, inside the track of 20.
        const float y = (float) (int) (2.0f + 16.0f * random.nextFloat());
        p.addRectangle (x - 1.5f, y, 3.0f, 2.0f);
    }
    return p;
}

Path noiseLine()
{
    Path p;
    auto& random = juce::Random::getSystemRandom();
    // Each level falls between -100 and 100. The first point needs its own move, so the loop
    // starts at 1 and brings the count to 40.
    p.startNewSubPath (0.0f, 200.0f * random.nextFloat() - 100.0f);
    for (int x = 1; x < 40; ++x)
        p.lineTo ((float) x, 200.0f * random.nextFloat() - 100.0f);
    p.lineTo (41.0f, 0.0f);
    // Stretches whatever range the random levels had to the full height of 100, and x from 0 to 41
    // to the full width of 200, about 4.9 units a step. Proportions are not kept, so the line
    // fills its box however small the swings were.
    p.applyTransform (p.getTransformToScaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false));
    return p;
}
} // namespace

IconSet::IconSet()
{
    // Matched to getAllIcons by position alone, so a new icon has to go into the same place in
    // both lists, and numIcons has to grow with them. A swapped pair would still compile and give
    // two icons each other's name.
    static const char* const names[numIcons] = {
        "powerOffIcon", "powerOnIcon", "liveIcon", "recordIcon", "recordOnIcon",
        "padPointIcon", "padPointActiveIcon", "layersIcon", "playIcon", "pauseIcon",
        "playOverIcon", "playDisabledIcon", "ringIcon", "stopIcon", "closeIcon",
        "nextIcon", "previousIcon", "stopOverIcon", "uploadIcon", "downloadIcon",
        "saveIcon", "shareIcon", "trayRightIcon", "trayLeftIcon", "removeIcon",
        "loopDarkIcon", "loopIcon", "loopLitIcon", "targetIcon", "targetTextIcon",
        "targetLitIcon", "offIcon", "offRedIcon", "rampIcon", "rampOnIcon",
        "invertIcon", "chevronsRightIcon", "chevronsRightLitIcon", "chevronsLeftIcon", "chevronsLeftLitIcon",
        "windowIcon", "listIcon", "listOnIcon", "panelsIcon", "keysIcon",
        "menuIcon", "stackIcon", "stackLitIcon", "arrowUpIcon", "arrowRightIcon",
        "arrowUpOnIcon", "arrowDownIcon", "arrowDownOnIcon", "homeIcon", "homeOnIcon",
        "globeIcon", "globeOnIcon", "starIcon", "midiKeysIcon", "speakerIcon",
        "gridIcon", "plusIcon", "crossIcon", "diagonalArrowIcon", "folderIcon",
        "fileIcon", "metronomeIcon", "slidersIcon", "lockIcon", "pinIcon",
        "velocityIcon", "aftertouchIcon", "mpeXIcon", "mpeYIcon", "noteIcon",
        "releaseIcon", "dollarIcon", "tickIcon", "searchIcon", "zoomInIcon",
        "cameraIcon", "cloudIcon", "pagesIcon", "userIcon", "envelopeIcon",
        "controlsIcon", "noiseIcon", "sineIcon", "coloursIcon", "settingsIcon",
        "linkIcon", "reloadIcon", "barsIcon", "waveformIcon", "curveIcon",
        "lowPassIcon", "highPassIcon", "bandPassIcon", "notchIcon", "lowShelfIcon",
        "highShelfIcon", "peakIcon", "lpBpHpIcon", "lpNotchHpIcon", "lsPeakHsIcon"
    };
    auto icons = getAllIcons();
    for (int i = 0; i < numIcons; ++i)
        icons[(size_t) i]->setName (names[i]);
}

std::array<juce::DrawablePath*, IconSet::numIcons> IconSet::getAllIcons()
{
    // The pointers lead to members of this object and last as long as it does. Too many entries
    // fail to compile, but too few leave null pointers at the end, which the constructor would
    // then call setName on.
    return { &powerOffIcon, &powerOnIcon, &liveIcon, &recordIcon, &recordOnIcon, &padPointIcon,
             &padPointActiveIcon, &layersIcon, &playIcon, &pauseIcon, &playOverIcon, &playDisabledIcon,
             &ringIcon, &stopIcon, &closeIcon, &nextIcon, &previousIcon, &stopOverIcon,
             &uploadIcon, &downloadIcon, &saveIcon, &shareIcon, &trayRightIcon, &trayLeftIcon,
             &removeIcon, &loopDarkIcon, &loopIcon, &loopLitIcon, &targetIcon, &targetTextIcon,
             &targetLitIcon, &offIcon, &offRedIcon, &rampIcon, &rampOnIcon, &invertIcon,
             &chevronsRightIcon, &chevronsRightLitIcon, &chevronsLeftIcon, &chevronsLeftLitIcon, &windowIcon, &listIcon,
             &listOnIcon, &panelsIcon, &keysIcon, &menuIcon, &stackIcon, &stackLitIcon,
             &arrowUpIcon, &arrowRightIcon, &arrowUpOnIcon, &arrowDownIcon, &arrowDownOnIcon, &homeIcon,
             &homeOnIcon, &globeIcon, &globeOnIcon, &starIcon, &midiKeysIcon, &speakerIcon,
             &gridIcon, &plusIcon, &crossIcon, &diagonalArrowIcon, &folderIcon, &fileIcon,
             &metronomeIcon, &slidersIcon, &lockIcon, &pinIcon, &velocityIcon, &aftertouchIcon,
             &mpeXIcon, &mpeYIcon, &noteIcon, &releaseIcon, &dollarIcon, &tickIcon,
             &searchIcon, &zoomInIcon, &cameraIcon, &cloudIcon, &pagesIcon, &userIcon,
             &envelopeIcon, &controlsIcon, &noiseIcon, &sineIcon, &coloursIcon, &settingsIcon,
             &linkIcon, &reloadIcon, &barsIcon, &waveformIcon, &curveIcon, &lowPassIcon,
             &highPassIcon, &bandPassIcon, &notchIcon, &lowShelfIcon, &highShelfIcon, &peakIcon,
             &lpBpHpIcon, &lpNotchHpIcon, &lsPeakHsIcon };
}

// Shapes shared by several icons are built once and passed to apply for each colour variant, so
// the variants have identical outlines. Since the drawables are members, pointers from getAllIcons
// stay good across a rebuild.
void IconSet::buildIcons (Colour text, Colour background, Colour outline, const juce::Font& glyphFont)
{
    using namespace Named;

    {
        Path p;
        p.addLineSegment ({ 5.0f, -0.5f, 5.0f, 4.0f }, 1.0f);
        // addArc continues from the pen's position, so the pen is first put on the arc's starting
        // point, about (1.46, 1.46). Without this move a line would run there from the stem.
        p.startNewSubPath (5.0f + 5.0f * std::sin (-iconSetPi / 4.0f), 5.0f - 5.0f * std::cos (-iconSetPi / 4.0f));
        // Angles are measured clockwise from the top. Going from -45 to -315 degrees sweeps 270
        // degrees the long way round, leaving a quarter turn free at the top for the stem.
        p.addArc (0.0f, 0.0f, 10.0f, 10.0f, -iconSetPi / 4.0f, -7.0f * iconSetPi / 4.0f);
        apply (powerOffIcon, p, { grey, transparent, 1.0f });
        apply (powerOnIcon, p, { gold, transparent, 1.0f });
    }

    apply (liveIcon, polyline ({ { 4.0f, 0.0f }, { 0.0f, 9.0f }, { 3.0f, 9.0f }, { 2.0f, 16.0f }, { 6.0f, 6.0f }, { 3.0f, 6.0f } }, true),
           { lightBlue, lightBlue.withAlpha (0.3f), 2.0f });

    {
        Path disc;
        disc.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
        apply (recordIcon, disc, { darkRed, darkRed.withAlpha (0.5f), 4.0f });
        apply (recordOnIcon, disc, { darkRed, red, 4.0f });

        Path pad;
        pad.addEllipse (0.0f, 0.0f, 45.0f, 45.0f);
        apply (padPointIcon, pad, { lightBlue.withAlpha (0.75f), blue.withAlpha (0.5f), 8.0f });
        apply (padPointActiveIcon, pad, { lightBlue, blue, 8.0f });
    }

    {
        auto p = polyline ({ { 10.0f, 0.0f }, { 20.0f, 5.0f }, { 10.0f, 10.0f }, { 0.0f, 5.0f } }, true);
        // The lower sheets repeat the front edge of the solid top one, moved down by 5 and by 10,
        // so they read as sheets lying under it.
        p.addPath (lines (polyline ({ { 0.0f, 10.0f }, { 10.0f, 15.0f }, { 20.0f, 10.0f } }), 1.5f));
        p.addPath (lines (polyline ({ { 0.0f, 15.0f }, { 10.0f, 20.0f }, { 20.0f, 15.0f } }), 1.5f));
        apply (layersIcon, p, { darkRed, red.withAlpha (0.5f), 2.0f });
    }

    // Also the base of the next icon below, so a change to this triangle moves that one too.
    const auto play = triangleRight();
    apply (playIcon, play, { green, darkGreen, 3.0f });
    {
        Path p;
        p.addRectangle (2.5f, 0.0f, 5.0f, 20.0f);
        p.addRectangle (12.5f, 0.0f, 5.0f, 20.0f);
        apply (pauseIcon, p, { text, transparent, 5.0f });
    }
    apply (playOverIcon, play, { green, lightGreen, 3.0f });
    apply (playDisabledIcon, play, { lightGrey, transparent, 3.0f });

    {
        Path p;
        p.addEllipse (0.0f, 0.0f, 16.0f, 16.0f);
        p.addEllipse (4.0f, 4.0f, 8.0f, 8.0f);
        apply (ringIcon, p, { darkGoldenrod, goldenrod, 1.0f });
    }

    Path square16;
    square16.addRectangle (0.0f, 0.0f, 16.0f, 16.0f);
    apply (stopIcon, square16, { blue, darkBlue, 3.0f });

    {
        Path p;
        p.addLineSegment ({ 0.0f, 0.0f, 20.0f, 20.0f }, 3.0f);
        p.addLineSegment ({ 20.0f, 0.0f, 0.0f, 20.0f }, 3.0f);
        apply (closeIcon, p, { red, transparent, 3.0f });
    }

    {
        auto next = play;
        // The bar starts at x 35, exactly at the triangle's tip, and brings the picture to 40 ×
        // 40.
        next.addRectangle (35.0f, 0.0f, 5.0f, 40.0f);
        apply (nextIcon, next, { green, transparent, 5.0f });

        Path previous;
        // The mirror image of the next icon with x turned into 40 - x, written out as points: the
        // tip at 35 becomes 5. Keep the two in step when changing either.
        previous.addTriangle (40.0f, 0.0f, 5.0f, 20.0f, 40.0f, 40.0f);
        previous.addRectangle (0.0f, 0.0f, 5.0f, 40.0f);
        apply (previousIcon, previous, { green, transparent, 5.0f });
    }

    apply (stopOverIcon, square16, { skyBlue, blue, 3.0f });
    apply (uploadIcon, tray (true), { white, transparent, 1.0f });
    const auto download = tray (false);
    apply (downloadIcon, download, { white, transparent, 1.0f });

    {
        auto p = folder();
        // The centre (10, 11.5) is the middle of the folder's body, which runs from y 5 to y 18
        // below the tab.
        p.addPath (plusSign (10.0f, 11.5f, 3.0f, 1.5f));
        apply (saveIcon, p, { white, transparent, 1.5f });
    }

    {
        Path p;
        p.addEllipse (0.0f, 7.5f, 5.0f, 5.0f);
        p.addEllipse (15.0f, 0.0f, 5.0f, 5.0f);
        p.addEllipse (15.0f, 15.0f, 5.0f, 5.0f);
        // Both links start at the left dot's centre and end at the centre of a right dot, so the
        // dots cover the square ends of the lines.
        p.addLineSegment ({ 2.5f, 10.0f, 17.5f, 2.5f }, 2.0f);
        p.addLineSegment ({ 2.5f, 10.0f, 17.5f, 17.5f }, 2.0f);
        apply (shareIcon, p, { text, background, 1.0f });
    }

    {
        auto right = download;
        // Turning by -90 degrees about the origin maps (x, y) to (y, -x), so the downward arrow
        // points right and the shape lands at negative y. The left version lands at negative x
        // instead. Users have to place these by their bounds and not assume a start at 0.
        right.applyTransform (juce::AffineTransform::rotation (-iconSetPi / 2.0f));
        apply (trayRightIcon, right, { green, {}, {} });
        auto left = download;
        left.applyTransform (juce::AffineTransform::rotation (iconSetPi / 2.0f));
        apply (trayLeftIcon, left, { yellowGreen, {}, {} });
    }

    {
        Path p;
        p.addLineSegment ({ 0.0f, 0.0f, 25.0f, 25.0f }, 2.0f);
        p.addLineSegment ({ 25.0f, 0.0f, 0.0f, 25.0f }, 2.0f);
        // The stroke colour is left empty while the thickness is set, so the line is drawn in
        // whatever stroke colour the drawable already holds.
        apply (removeIcon, p, { text, {}, 6.0f });
    }

    const auto loop = loopRing();
    apply (loopDarkIcon, loop, { darkGreen, transparent, 3.0f });
    apply (loopIcon, loop, { text, transparent, 3.0f });
    apply (loopLitIcon, loop, { yellowGreen, transparent, 3.0f });

    const auto target = targetRings();
    apply (targetIcon, target, { white, transparent, 2.0f });
    apply (targetTextIcon, target, { text, transparent, 2.0f });
    apply (targetLitIcon, target, { yellowGreen, transparent, 2.0f });

    const auto off = offCircle();
    apply (offIcon, off, { text, transparent, 4.0f });
    apply (offRedIcon, off, { red, transparent, 3.0f });

    {
        const auto ramp = lines (polyline ({ { 0.0f, 0.0f }, { 0.0f, 20.0f }, { 20.0f, 20.0f } }, true), 2.0f);
        apply (rampIcon, ramp, { outline, {}, 4.0f });
        apply (rampOnIcon, ramp, { goldenrod, {}, 4.0f });
    }

    {
        auto p = lines (polyline ({ { 0.0f, 5.0f }, { 20.0f, 5.0f }, { 16.0f, 2.0f } }), 1.5f);
        // The half-turn image of the upper arrow about (10, 10): (16, 2) becomes (4, 18). Each
        // arrow has a barb on its outer side only, which keeps the space between them free.
        p.addPath (lines (polyline ({ { 20.0f, 15.0f }, { 0.0f, 15.0f }, { 4.0f, 18.0f } }), 1.5f));
        // Runs from top to bottom, bright at y 0 and dark at y 20, in the path's own coordinates.
        // The upper arrow therefore comes out lighter than the lower one.
        const juce::ColourGradient shade (grey.withBrightness (0.8f), 0.0f, 0.0f, grey.withBrightness (0.2f), 0.0f, 20.0f, false);
        apply (invertIcon, p, { FillType (shade), {}, 1.0f });
    }

    const auto right = chevrons (true), left = chevrons (false);
    apply (chevronsRightIcon, right, { text, {}, 3.0f });
    apply (chevronsRightLitIcon, right, { lightBlue, {}, 3.0f });
    apply (chevronsLeftIcon, left, { text, {}, 3.0f });
    apply (chevronsLeftLitIcon, left, { lightBlue, {}, 3.0f });

    {
        Path squares;
        squares.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
        squares.addRectangle (5.0f, 5.0f, 10.0f, 10.0f);
        apply (windowIcon, lines (squares, 1.5f), { text, transparent, 1.0f });
    }

    const auto list = listRows();
    apply (listIcon, list, { grey, transparent, 4.0f });
    apply (listOnIcon, list, { gold, transparent, 4.0f });

    {
        Path panels;
        panels.addRectangle (0.0f, 0.0f, 8.0f, 4.0f);
        panels.addRectangle (0.0f, 6.0f, 8.0f, 4.0f);
        panels.addRectangle (10.0f, 0.0f, 8.0f, 10.0f);
        // With fill and stroke both transparent this drawable shows nothing by itself. What it
        // offers is its path, for a user that paints it in its own colours; the keys below work
        // the same way.
        apply (panelsIcon, panels, { transparent, transparent, {} });

        Path keys;
        for (const float x : { 0.0f, 4.5f, 9.0f })
            keys.addRectangle (x, 0.0f, 4.0f, 12.0f);
        // Each short key is 3 wide and centred on a gap between long ones: 2.75 + 1.5 = 4.25, the
        // middle of the gap from 4 to 4.5.
        for (const float x : { 2.75f, 7.25f })
            keys.addRectangle (x, 0.0f, 3.0f, 7.0f);
        apply (keysIcon, keys, { transparent, transparent, {} });
    }

    {
        Path p;
        for (const float y : { 0.0f, 10.0f, 20.0f })
            p.addRectangle (0.0f, y - 1.5f, 25.0f, 3.0f);
        apply (menuIcon, p, { lightBlue, transparent, 1.5f });
    }

    const auto stack = stackedSquares();
    apply (stackIcon, stack, { grey, grey.withAlpha (0.33f), 2.0f });
    apply (stackLitIcon, stack, { lemonChiffon, lemonChiffon.withAlpha (0.5f), 2.0f });

    const auto up = verticalArrow (true), down = verticalArrow (false);
    apply (arrowUpIcon, up, { white, transparent, 5.0f });
    {
        Path p;
        p.addArrow ({ 0.0f, 5.0f, 15.0f, 5.0f }, 2.0f, 10.0f, 6.0f);
        apply (arrowRightIcon, p, { white, transparent, 5.0f });
    }
    apply (arrowUpOnIcon, up, { goldenrod, transparent, 5.0f });
    apply (arrowDownIcon, down, { white, transparent, 5.0f });
    apply (arrowDownOnIcon, down, { goldenrod, transparent, 5.0f });

    const auto home = house();
    apply (homeIcon, home, { grey.withAlpha (0.6f), transparent, 2.0f });
    apply (homeOnIcon, home, { lightBlue, transparent, 2.0f });

    const auto world = globe();
    apply (globeIcon, world, { grey.withAlpha (0.6f), transparent, 2.0f });
    apply (globeOnIcon, world, { lightBlue, transparent, 2.0f });

    {
        Path p;
        p.addStar ({ 10.0f, 10.0f }, 7, 5.0f, 10.0f);
        apply (starIcon, p, { lightBlue, transparent, 2.0f });
    }

    {
        Path outlines;
        for (const float x : { 0.0f, 8.0f, 16.0f })
            outlines.addRectangle (x, 0.0f, 8.0f, 15.0f);
        auto p = lines (outlines, 1.0f);
        // The wide strokes lie on the edges shared by neighbouring keys, at x 8 and x 16, and stop
        // at 9 of 15 so the fronts of the keys stay open.
        p.addLineSegment ({ 8.0f, 0.0f, 8.0f, 9.0f }, 3.0f);
        p.addLineSegment ({ 16.0f, 0.0f, 16.0f, 9.0f }, 3.0f);
        apply (midiKeysIcon, p, { lightGreen, transparent, 1.0f });
    }

    apply (speakerIcon, polyline ({ { 0.0f, 3.0f }, { 2.0f, 3.0f }, { 6.0f, 0.0f }, { 6.0f, 10.0f }, { 2.0f, 7.0f }, { 0.0f, 7.0f } }, true),
           { salmon, salmon.withBrightness (0.5f), 1.5f });

    {
        Path grid;
        grid.addRoundedRectangle (0.0f, 0.0f, 15.0f, 15.0f, 2.0f);
        // Lines at a third and two thirds of the 15-unit square give three by three cells. Rows
        // and columns use the same positions.
        for (const float at : { 5.0f, 10.0f })
        {
            grid.startNewSubPath (at, 0.0f);
            grid.lineTo (at, 15.0f);
            grid.startNewSubPath (0.0f, at);
            grid.lineTo (15.0f, at);
        }
        apply (gridIcon, lines (grid, 1.0f), { lightGrey, transparent, 1.0f });
    }

    {
        auto p = plusSign (10.0f, 10.0f, 5.0f, 2.0f);
        // The arms span only 5 to 15, so without the box the bounds would be 10 × 10 and the sign
        // would come out twice as large when scaled.
        keepBox (p, 20.0f, 20.0f);
        apply (plusIcon, p, { text, text, 0.0f });
    }

    {
        Path p;
        p.addLineSegment ({ 0.0f, 0.0f, 10.0f, 10.0f }, 2.0f);
        p.addLineSegment ({ 10.0f, 0.0f, 0.0f, 10.0f }, 2.0f);
        apply (crossIcon, p, { lightBlue, transparent, 2.0f });
    }

    {
        Path p;
        p.addArrow ({ 17.0f, 3.0f, 0.0f, 20.0f }, 4.0f, 10.0f, 8.0f);
        // Crosses the arrow's tail at a right angle: its midpoint is (17, 3), where the shaft
        // begins.
        p.addLineSegment ({ 14.0f, 0.0f, 20.0f, 6.0f }, 1.5f);
        apply (diagonalArrowIcon, p, { yellow, transparent, 2.0f });
    }

    apply (folderIcon, folder(), { white, transparent, 1.5f });

    {
        auto p = lines (polyline ({ { 0.0f, 0.0f }, { 7.0f, 0.0f }, { 10.0f, 3.0f }, { 10.0f, 12.0f }, { 0.0f, 12.0f } }, true), 1.0f);
        p.addPath (lines (polyline ({ { 7.0f, 0.0f }, { 7.0f, 3.0f }, { 10.0f, 3.0f } }), 1.0f));
        apply (fileIcon, p, { white, transparent, 1.0f });
    }

    {
        auto p = lines (polyline ({ { 3.0f, 0.0f }, { 9.0f, 0.0f }, { 12.0f, 22.0f }, { 0.0f, 22.0f } }, true), 1.33f);
        p.addLineSegment ({ 6.0f, 18.0f, 10.0f, 4.0f }, 1.33f);
        // The weight's centre is (8.5, 9.25), which lies on the rod: at that height the rod has
        // covered 8.75 of its 14 units of rise, so x is 6 + 2.5.
        p.addRectangle (7.0f, 8.0f, 3.0f, 2.5f);
        apply (metronomeIcon, p, { gold, gold.withAlpha (0.5f), 1.33f });
    }

    apply (slidersIcon, sliderTracks(), { silver, transparent, 1.2f });

    {
        Path p;
        p.addRectangle (0.0f, 8.0f, 20.0f, 20.0f);
        Path shackle;
        shackle.startNewSubPath (2.0f, 8.0f);
        // Runs over the top from 90 degrees left to 90 degrees right. The arc begins at (2, 8),
        // the point the pen was moved to, and ends at (18, 8), so both legs meet the top of the
        // body.
        shackle.addCentredArc (10.0f, 8.0f, 8.0f, 8.0f, 0.0f, -iconSetPi / 2.0f, iconSetPi / 2.0f);
        p.addPath (lines (shackle, 2.5f));
        apply (lockIcon, p, { gold, gold.withAlpha (0.5f), 2.0f });
    }

    {
        Path p;
        p.addRectangle (6.0f, 1.0f, 8.0f, 3.0f);
        p.addRectangle (7.5f, 4.0f, 5.0f, 7.0f);
        p.addRectangle (4.0f, 11.0f, 12.0f, 2.0f);
        p.addLineSegment ({ 10.0f, 13.0f, 10.0f, 20.0f }, 1.0f);
        // The pin is drawn upright, which keeps its parts simple rectangles, and is then tilted by
        // 30 degrees clockwise about (10, 10) as a whole.
        p.applyTransform (juce::AffineTransform::rotation (iconSetPi / 6.0f, 10.0f, 10.0f));
        apply (pinIcon, p, { white, transparent, 1.5f });
    }

    {
        Path p;
        p.addEllipse (0.0f, 0.0f, 15.0f, 15.0f);
        apply (velocityIcon, p, { white, white, {} });
    }

    {
        Path p;
        p.addRectangle (0.0f, 12.0f, 15.0f, 3.0f);
        // The tip stops at 10.5, leaving a gap of 1.5 above the plate so the two do not merge when
        // drawn small.
        p.addArrow ({ 7.5f, 0.0f, 7.5f, 10.5f }, 1.5f, 6.0f, 4.0f);
        apply (aftertouchIcon, p, { white, white, {} });
    }

    apply (mpeXIcon, doubleArrow (true), { white, white, {} });
    apply (mpeYIcon, doubleArrow (false), { white, white, {} });

    {
        Path p;
        p.addEllipse (0.0f, 14.0f, 6.0f, 4.0f);
        p.addRectangle (5.0f, 2.0f, 1.0f, 14.0f);
        p.addPath (lines (polyline ({ { 5.5f, 2.0f }, { 9.0f, 5.0f }, { 9.0f, 8.0f } }), 1.0f));
        apply (noteIcon, p, { white, white, {} });
    }

    apply (releaseIcon, circleOutline (0.0f, 0.0f, 15.0f, 15.0f, 1.5f), { white, transparent, 2.0f });

    {
        juce::GlyphArrangement glyphs;
        // The text's baseline is at y 0, so the glyph lies mostly at negative y, and its outline
        // depends on the font passed in. Place it by its bounds.
        glyphs.addLineOfText (glyphFont.withHeight (25.0f), "$", 0.0f, 0.0f);
        Path p;
        glyphs.createPath (p);
        apply (dollarIcon, p, { green, green, {} });
    }

    apply (tickIcon, lines (polyline ({ { 0.0f, 5.0f }, { 4.0f, 9.0f }, { 10.0f, 1.0f } }), 2.0f), { green, green, {} });

    const auto glass = magnifier();
    apply (searchIcon, glass, { white, transparent, 1.0f });
    {
        auto p = glass;
        // Centred on the lens at (5, 5). With arms of 2 it stays well inside the radius of 5.
        p.addPath (plusSign (5.0f, 5.0f, 2.0f, 1.0f));
        apply (zoomInIcon, p, { white, transparent, 1.0f });
    }

    {
        Path p;
        p.addPath (polyline ({ { 0.0f, 8.0f }, { 15.0f, 8.0f }, { 18.0f, 0.0f }, { 32.0f, 0.0f }, { 35.0f, 8.0f },
                               { 50.0f, 8.0f }, { 50.0f, 40.0f }, { 0.0f, 40.0f } }, true));
        p.addEllipse (15.0f, 14.0f, 20.0f, 20.0f);
        // The lens lies wholly inside the body, so even-odd filling leaves it open. The hump is
        // part of the body's single outline, which avoids an overlap that would be emptied as
        // well.
        p.setUsingNonZeroWinding (false);
        apply (cameraIcon, p, { {}, deepSkyBlue.withSaturation (0.6f), {} });
    }

    {
        Path p;
        p.startNewSubPath (5.0f, 19.0f);
        p.lineTo (19.0f, 19.0f);
        // The cloud is one outline traced anticlockwise, so the angles fall: from the bottom of
        // the right lobe through its right side to its top. The arcs do not start new subpaths, so
        // short straight lines join one lobe to the next.
        p.addCentredArc (19.0f, 14.0f, 5.0f, 5.0f, 0.0f, iconSetPi, 0.0f);
        p.addCentredArc (12.0f, 10.0f, 7.0f, 7.0f, 0.0f, 1.2f, -1.5f);
        // Ends at the bottom of the left lobe, (5, 19), which is where the outline began, so
        // closing it adds no visible edge.
        p.addCentredArc (5.0f, 14.0f, 5.0f, 5.0f, 0.0f, 0.0f, -iconSetPi);
        p.closeSubPath();
        apply (cloudIcon, p, { beige, beige.withAlpha (0.6f), 2.0f });
    }

    {
        auto p = lines (polyline ({ { 0.0f, 4.0f }, { 14.0f, 4.0f }, { 14.0f, 24.0f }, { 0.0f, 24.0f } }, true), 1.0f);
        p.addPath (lines (polyline ({ { 4.0f, 4.0f }, { 4.0f, 0.0f }, { 18.0f, 0.0f }, { 18.0f, 20.0f }, { 14.0f, 20.0f } }), 1.0f));
        apply (pagesIcon, p, { white, transparent, 1.0f });
    }

    {
        Path p;
        p.addEllipse (2.0f, 0.0f, 6.0f, 7.0f);
        // Takes the upper half of the ellipse, from 90 degrees left to 90 degrees right. The
        // shoulders end flat at its centre line, y 14, although the box given reaches y 20.
        p.addPieSegment (0.0f, 8.0f, 10.0f, 12.0f, -iconSetPi / 2.0f, iconSetPi / 2.0f, 0.0f);
        apply (userIcon, p, { lightGrey, grey.withAlpha (0.5f), 1.0f });
    }

    apply (envelopeIcon, lines (polyline ({ { 0.0f, 10.0f }, { 3.0f, 0.0f }, { 6.0f, 5.0f }, { 11.0f, 5.0f }, { 15.0f, 10.0f } }), 1.0f),
           { orange, transparent, 1.0f });

    {
        Path p;
        // Fixed positions, unlike the random ones in sliderTracks, so this picture is the same
        // after each build.
        const float knobs[] = { 3.0f, 9.0f, 5.0f, 11.0f };
        for (int i = 0; i < 4; ++i)
        {
            const float x = 1.5f + 4.0f * (float) i;
            p.addLineSegment ({ x, 0.0f, x, 15.0f }, 0.75f);
            p.addRectangle (x - 1.5f, knobs[i], 3.0f, 2.0f);
        }
        apply (controlsIcon, p, { lightGrey, transparent, 2.0f });
    }

    apply (noiseIcon, noiseLine(), { transparent, transparent, {} });

    {
        Path p;
        p.startNewSubPath (0.0f, 10.0f);
        for (int i = 1; i <= 40; ++i)
        {
            const float x = (float) i * 0.5f;
            // One full period over 20 units in 40 steps. The sine is subtracted because y grows
            // downwards, so the wave rises first: x 5 gives y 0 and x 15 gives y 20.
            p.lineTo (x, 10.0f - 10.0f * std::sin (2.0f * iconSetPi * x / 20.0f));
        }
        apply (sineIcon, lines (p, 1.5f), { white, transparent, 1.5f });
    }

    {
        Path p;
        p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        const FillType diagonal (juce::ColourGradient (red, 0.0f, 0.0f, blue, 10.0f, 10.0f, false));
        apply (coloursIcon, p, { diagonal, diagonal, 2.0f });
    }

    {
        Path p;
        p.addStar ({ 10.0f, 10.0f }, 10, 7.0f, 10.0f);
        p.addEllipse (7.5f, 7.5f, 5.0f, 5.0f);
        // Needed for the hub, which lies inside the star and would otherwise be filled along with
        // it.
        p.setUsingNonZeroWinding (false);
        apply (settingsIcon, p, { grey, grey.withAlpha (0.6f), 1.2f });
    }

    {
        Path link;
        // Each half circle starts a subpath of its own, so no line joins them. Together they curve
        // away from each other, one to the lower left and one to the upper right, and the straight
        // piece connects their centres.
        link.addCentredArc (4.0f, 11.0f, 3.5f, 3.5f, 0.0f, -iconSetPi / 4.0f, -5.0f * iconSetPi / 4.0f, true);
        link.addCentredArc (11.0f, 4.0f, 3.5f, 3.5f, 0.0f, 3.0f * iconSetPi / 4.0f, -iconSetPi / 4.0f, true);
        link.startNewSubPath (4.0f, 11.0f);
        link.lineTo (11.0f, 4.0f);
        apply (linkIcon, lines (link, 1.75f), { lightBlue.withMultipliedBrightness (1.2f), transparent, {} });
        // Look carries only a thickness, so the rounded joint and end styles have to be set on the
        // drawable directly.
        linkIcon.setStrokeType (juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    {
        Path arc;
        // From 135 degrees clockwise to 423, which is 63 degrees past a full turn: a sweep of 288
        // degrees that leaves a gap for the arrowhead.
        const float start = 0.75f * iconSetPi, end = 2.35f * iconSetPi;
        arc.addCentredArc (10.0f, 10.0f, 10.0f, 10.0f, 0.0f, start, end, true);
        auto p = lines (arc, 2.0f);
        // The point where the arc ends, about (18.9, 5.5), found with the same clockwise-from-top
        // rule that the arc uses.
        const juce::Point<float> tip (10.0f + 10.0f * std::sin (end), 10.0f - 10.0f * std::cos (end));
        // `along` is the direction of travel at the arc's end and `across` points away from the
        // centre. Taking both from `end` keeps the arrowhead aligned if the sweep is changed.
        const juce::Point<float> along (std::cos (end), std::sin (end)), across (std::sin (end), -std::cos (end));
        const auto head = tip + along * 4.0f;
        const auto a = tip + across * 3.5f, b = tip - across * 3.5f;
        p.addTriangle (head.x, head.y, a.x, a.y, b.x, b.y);
        apply (reloadIcon, p, { lightGreen, transparent, 4.0f });
    }

    {
        Path p;
        const float heights[] = { 5.0f, 8.0f, 7.0f, 4.0f };
        // y grows downwards, so each bar starts at 8 minus its height to stand on the common floor
        // at y 8. A height of 5 runs from 3 to 8.
        for (int i = 0; i < 4; ++i)
            p.addRectangle (3.0f * (float) i, 8.0f - heights[i], 2.0f, heights[i]);
        apply (barsIcon, p, { lightGreen, green, 1.0f });
    }

    apply (waveformIcon,
           lines (polyline ({ { 0.0f, 5.0f }, { 2.0f, 1.0f }, { 4.0f, 8.0f }, { 6.0f, 3.0f }, { 8.0f, 9.0f },
                              { 10.0f, 0.0f }, { 12.0f, 7.0f }, { 14.0f, 4.0f }, { 16.0f, 5.0f } }), 1.0f),
           { lightGrey.withAlpha (0.8f), transparent, 1.0f });

    {
        auto p = lines (polyline ({ { 0.0f, 12.0f }, { 4.0f, 8.0f }, { 8.0f, 6.0f }, { 12.0f, 0.0f } }), 1.0f);
        // The dots are centred on the curve's two inner points, (4, 8) and (8, 6), so they have to
        // move along with these.
        p.addEllipse (2.75f, 6.75f, 2.5f, 2.5f);
        p.addEllipse (6.75f, 4.75f, 2.5f, 2.5f);
        apply (curveIcon, p, { lightBlue, transparent, 1.0f });
    }

    // One Look for all the filter pictures, built from the text colour alone, so they follow the
    // palette together. The stroke's stop colour is a third as opaque as the fill's.
    const Look band { bandFill (text, text), bandFill (text, text.withAlpha (0.33f)), 1.0f };
    const auto highPass = step (20.0f, 0.0f);
    const auto bandPass = bump (20.0f, 0.0f);
    // Turned over about the middle, the bump hangs from y 0 and reaches down to y 20.
    const auto notch = mirroredUpDown (bandPass, 10.0f);
    const auto lowShelf = lowShelfShape();
    const auto peak = peakShape();
    // Low-pass and high shelf are made by mirroring their counterparts, so a change to either base
    // shape keeps the pair matched.
    apply (lowPassIcon, mirroredLeftRight (highPass), band);
    apply (highPassIcon, highPass, band);
    apply (bandPassIcon, bandPass, band);
    apply (notchIcon, notch, band);
    apply (lowShelfIcon, lowShelf, band);
    apply (highShelfIcon, mirroredLeftRight (lowShelf), band);
    apply (peakIcon, peak, band);
    apply (lpBpHpIcon, withTopologyArrows (bandPass), band);
    apply (lpNotchHpIcon, withTopologyArrows (notch), band);
    apply (lsPeakHsIcon, withTopologyArrows (peak), band);
}
