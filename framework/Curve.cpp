#include "framework/Curve.h"

#include "services/OutsideInt.h"

#include <algorithm>
#include <cmath>

CurvePoint Curve::makeDefaultPoint (float x, float y)
{
    CurvePoint point;
    point.x = x;
    point.y = y;
    return point;
}

Curve::Curve()
{
    points.add (new CurvePoint (makeDefaultPoint (0.0f, 0.0f)));
    points.add (new CurvePoint (makeDefaultPoint (1.0f, 1.0f)));
    updatePath (0.0f, 1.0f);
}

Curve::~Curve()
{
    published.store (nullptr);
}

namespace
{
// The value at x of points sorted by x, each read through pointAt. With
// bisect the segment is found by halving, which gives the same segment as
// the walk from the start when every x is a number and the points are sorted.
template <typename PointAt>
float evaluateSorted (int count, PointAt&& pointAt, float x, bool bisect = false) noexcept
{
    if (count == 0)
        return 0.0f;

    // NaN compares false both ways: it (and a one-point list) would fall
    // through to a segment that does not exist.
    const CurvePoint& first = pointAt (0);
    const CurvePoint& last = pointAt (count - 1);
    if (x <= first.x || std::isnan (x) || count < 2)
        return first.y;
    if (x >= last.x)
        return last.y;

    int b = 1;
    if (bisect)
    {
        for (int high = count - 1; b < high;)
        {
            const int middle = b + (high - b) / 2;
            if (pointAt (middle).x <= x)
                b = middle + 1;
            else
                high = middle;
        }
    }
    else
    {
        while (b < count - 1 && pointAt (b).x <= x)
            ++b;
    }
    const CurvePoint& start = pointAt (b - 1);
    const CurvePoint& end = pointAt (b);
    const float t = (x - start.x) / (end.x - start.x);

    switch (start.curveType)
    {
        case CurvePoint::straight:
            return start.y + (end.y - start.y) * t;
        case CurvePoint::quadratic:
        {
            const float u = juce::jlimit (0.0f, 1.0f, t);
            const float c = start.curve_y;
            return start.y + (end.y - start.y) * (2.0f * c * (u - u * u) + u * u);
        }
        default:
            return 1.0f;
    }
}
} // namespace

float Curve::evaluate (float x, bool remember)
{
    if (remember)
        lastPosition.store (x);

    if (const float scale = lengthScale.load(); scale != 0.0f)
        x /= scale;

    const juce::ScopedLock scope (lock);
    return evaluateSorted (points.size(), [this] (int i) -> const CurvePoint& { return *points.getUnchecked (i); }, x);
}

// A reader counts itself in before it looks at the published copy, and out
// when done: a publisher that swapped the copy and then sees no reader knows
// that nobody holds the old one any more.
Curve::Reader::Reader (Curve& curveToRead) noexcept
    : curve (curveToRead)
{
    curve.readers.fetch_add (1);
    points = curve.published.load();
}

Curve::Reader::~Reader()
{
    curve.readers.fetch_sub (1);
}

float Curve::Reader::evaluate (float x, bool remember) const noexcept
{
    if (remember)
        curve.lastPosition.store (x);
    return evaluateScaled (x, curve.lengthScale.load());
}

float Curve::Reader::evaluateScaled (float x, float scale) const noexcept
{
    if (scale != 0.0f)
        x /= scale;

    const auto& sorted = *points;
    return evaluateSorted ((int) sorted.size(), [&sorted] (int i) -> const CurvePoint& { return sorted[(size_t) i]; }, x);
}

void Curve::publishPoints()
{
    auto copy = std::make_unique<std::vector<CurvePoint>>();
    copy->reserve ((size_t) points.size());
    for (const auto* point : points)
        copy->push_back (*point);

    copies.push_back (std::move (copy));
    published.store (copies.back().get());
    // After the points: a reader that finds the new stamp finds them too.
    static std::atomic<juce::uint64> stamps { 0 };
    publishedStamp.store (stamps.fetch_add (1) + 1, std::memory_order_release);
    // Older copies go once no reader is inside any copy: one that comes in
    // from now on finds the new one.
    if (readers.load() == 0)
        copies.erase (copies.begin(), copies.end() - 1);
}

void Curve::updatePath (float from, float to)
{
    juce::Path newPath;
    {
        const juce::ScopedLock scope (lock);
        if (points.isEmpty())
        {
            publishPoints();
            path.clear();
            return;
        }

        // Points mostly come sorted (a load of what a save wrote): a stable
        // sort would still copy and merge them all. Only places that are all
        // numbers order strictly, so only they are known to stay as they are.
        const auto byPlace = [] (const CurvePoint* a, const CurvePoint* b) { return a->x < b->x; };
        const bool finite = std::all_of (points.begin(), points.end(), [] (const CurvePoint* p) { return std::isfinite (p->x); });
        if (! finite || ! std::is_sorted (points.begin(), points.end(), byPlace))
            std::stable_sort (points.begin(), points.end(), byPlace);
        publishPoints();

        // Just sorted: each of the 500 steps halves its way to its segment
        // (a walk from the start took 500 times the point count).
        const bool bisect = finite;
        const float scale = lengthScale.load();
        auto pointAt = [this] (int i) -> const CurvePoint& { return *points.getUnchecked (i); };
        for (int k = 0; k < 500; ++k)
        {
            const float x = (float) k / 500.0f * (to - from) + from;
            const float v = evaluateSorted (points.size(), pointAt, scale != 0.0f ? x / scale : x, bisect);
            if (k == 0)
                newPath.startNewSubPath (x, 1.0f - v);
            else
                newPath.lineTo (x, 1.0f - v);
        }
        path.swapWithPath (newPath);
    }
    sendChangeMessage();
}

int Curve::getNumPoints() const
{
    const juce::ScopedLock scope (lock);
    return points.size();
}

CurvePoint Curve::getPoint (int index) const
{
    const juce::ScopedLock scope (lock);
    if (auto* point = points[index])
        return *point;
    return {};
}

juce::Path Curve::getPath() const
{
    const juce::ScopedLock scope (lock);
    return path;
}

namespace
{
const juce::Identifier curveCountKey { "numPts" }, curveWindowKey { "windowLength" };

// The children's names ("pt0", "pt1", ...), made once: an identifier made
// from text is looked up in JUCE's shared pool under its lock, and a restore
// or a save goes through thousands of points.
const juce::Identifier& curvePointKey (int index)
{
    static const std::vector<juce::Identifier> keys = []
    {
        std::vector<juce::Identifier> made;
        made.reserve ((size_t) Curve::maxLoadedPoints);
        for (int i = 0; i < Curve::maxLoadedPoints; ++i)
            made.emplace_back ("pt" + juce::String (i));
        return made;
    }();
    return keys[(size_t) index];
}

juce::Identifier curvePointName (int index)
{
    return juce::isPositiveAndBelow (index, Curve::maxLoadedPoints) ? curvePointKey (index)
                                                                    : juce::Identifier ("pt" + juce::String (index));
}

// The index a child named "pt<n>" stands for (n as written by the save: no
// sign, no leading zero), or -1.
int curvePointIndexOf (const juce::Identifier& name, int count)
{
    const char* text = name.getCharPointer().getAddress();
    if (text[0] != 'p' || text[1] != 't' || text[2] == 0 || (text[2] == '0' && text[3] != 0))
        return -1;
    int index = 0;
    for (int i = 2; text[i] != 0; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        index = index * 10 + (text[i] - '0');
        if (index >= count)
            return -1;
    }
    return index;
}
} // namespace

void Curve::saveState (juce::ValueTree& tree) const
{
    const juce::ScopedLock scope (lock);
    tree.removeAllChildren (nullptr);
    tree.setProperty (curveCountKey, points.size(), nullptr);
    tree.setProperty (curveWindowKey, windowLength, nullptr);
    // A tree built only to be written (a host state) takes the points as
    // bytes: thousands of nodes cost far more to make, write and free.
    if (auto* deferral = TreeBytesWriter::Deferral::current())
    {
        auto& bytes = deferral->deferChildren (tree, points.size());
        for (int i = 0; i < points.size(); ++i)
        {
            if (i < maxLoadedPoints)
                points.getUnchecked (i)->writeStateBytes (bytes, curvePointKey (i));
            else
                points.getUnchecked (i)->writeStateBytes (bytes, curvePointName (i));
        }
        return;
    }
    for (int i = 0; i < points.size(); ++i)
        tree.appendChild (points.getUnchecked (i)->makeStateTree (curvePointName (i)), nullptr);
}

void Curve::loadState (const juce::ValueTree& tree)
{
    {
        const juce::ScopedLock scope (lock);
        if (const float length = (float) tree.getProperty (curveWindowKey, windowLength); std::isfinite (length))
            windowLength = length;
        // A stored count is only a claim: never more points than any editor
        // makes. A point stored with a non-finite place keeps the one it replaces.
        const int count = OutsideInt::held (tree.getProperty (curveCountKey, points.size()), points.size(), 0, maxLoadedPoints);

        while (points.size() < count)
            points.add (new CurvePoint());
        while (points.size() > count)
            points.removeLast();

        // Each point reads the first child named after it, found in one pass
        // (a search per point took a time growing with the square of the count).
        std::vector<juce::ValueTree> stored ((size_t) count);
        for (const auto& child : tree)
        {
            if (const int index = curvePointIndexOf (child.getType(), count); index >= 0 && ! stored[(size_t) index].isValid())
                stored[(size_t) index] = child;
        }

        for (int i = 0; i < count; ++i)
        {
            // A point with no child keeps what it has (read from nothing,
            // every value would fall back to its own).
            if (! stored[(size_t) i].isValid())
                continue;
            auto loaded = *points.getUnchecked (i);
            loaded.loadState (stored[(size_t) i]);
            if (loaded.isFinite())
                *points.getUnchecked (i) = loaded;
        }
    }
    updatePath (0.0f, 1.0f);
}
