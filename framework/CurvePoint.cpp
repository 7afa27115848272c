#include "framework/CurvePoint.h"

#include "services/OutsideInt.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Made once: an identifier made from text looks the text up in JUCE's shared
// pool (under its lock) each time, and curves save and load thousands of points.
const juce::Identifier pointActiveKey { "active" }, pointXKey { "x" }, pointYKey { "y" },
                       pointCurveXKey { "curve_x" }, pointCurveYKey { "curve_y" }, pointCurveTypeKey { "curveType" };
} // namespace

void CurvePoint::loadState (const juce::ValueTree& tree)
{
    active = (bool) tree.getProperty (pointActiveKey, active);
    x = (float) tree.getProperty (pointXKey, x);
    y = (float) tree.getProperty (pointYKey, y);
    curve_x = (float) tree.getProperty (pointCurveXKey, curve_x);
    curve_y = (float) tree.getProperty (pointCurveYKey, curve_y);
    curveType = OutsideInt::held (tree.getProperty (pointCurveTypeKey, curveType), curveType);
}

void CurvePoint::saveState (juce::ValueTree& tree) const
{
    tree.setProperty (pointXKey, x, nullptr);
    tree.setProperty (pointYKey, y, nullptr);
    tree.setProperty (pointActiveKey, active, nullptr);
    tree.setProperty (pointCurveXKey, curve_x, nullptr);
    tree.setProperty (pointCurveYKey, curve_y, nullptr);
    tree.setProperty (pointCurveTypeKey, curveType, nullptr);
}

juce::ValueTree CurvePoint::makeStateTree (const juce::Identifier& type) const
{
    // The same properties in the same order as saveState sets them.
    return juce::ValueTree (type, { { pointXKey, juce::var ((double) x) }, { pointYKey, juce::var ((double) y) },
                                    { pointActiveKey, juce::var (active) }, { pointCurveXKey, juce::var ((double) curve_x) },
                                    { pointCurveYKey, juce::var ((double) curve_y) }, { pointCurveTypeKey, juce::var (curveType) } });
}

namespace
{
// A point's six properties as written: names, sizes and kinds are the same
// for every point, so they are laid out once and each point patches in its
// values (a curve writes thousands of points).
struct PointRecord
{
    std::vector<char> bytes;
    size_t xAt = 0, yAt = 0, activeAt = 0, curveXAt = 0, curveYAt = 0, curveTypeAt = 0;
};

const PointRecord& pointRecord()
{
    static const PointRecord record = []
    {
        TreeBytesWriter::NodeBytes written;
        PointRecord made;
        written.property (pointXKey, 0.0);
        made.xAt = written.size() - sizeof (double);
        written.property (pointYKey, 0.0);
        made.yAt = written.size() - sizeof (double);
        written.property (pointActiveKey, false);
        made.activeAt = written.size() - 1;
        written.property (pointCurveXKey, 0.0);
        made.curveXAt = written.size() - sizeof (double);
        written.property (pointCurveYKey, 0.0);
        made.curveYAt = written.size() - sizeof (double);
        written.property (pointCurveTypeKey, 0);
        made.curveTypeAt = written.size() - sizeof (juce::int32);
        made.bytes.assign (written.data(), written.data() + written.size());
        return made;
    }();
    return record;
}

void putDouble (char* at, float value)
{
    const auto number = (double) value;
    juce::uint64 bits;
    std::memcpy (&bits, &number, sizeof (bits));
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    std::memcpy (at, &bits, sizeof (bits));
}
} // namespace

void CurvePoint::writeStateBytes (TreeBytesWriter::NodeBytes& bytes, const juce::Identifier& type) const
{
    // The same properties, values and order as makeStateTree.
    const auto& record = pointRecord();
    bytes.beginNode (type, 6);
    auto* at = bytes.extend (record.bytes.size());
    std::memcpy (at, record.bytes.data(), record.bytes.size());
    putDouble (at + record.xAt, x);
    putDouble (at + record.yAt, y);
    at[record.activeAt] = active ? 2 : 3; // JUCE's markers for true and false
    putDouble (at + record.curveXAt, curve_x);
    putDouble (at + record.curveYAt, curve_y);
    const auto type32 = juce::ByteOrder::swapIfBigEndian ((juce::uint32) curveType);
    std::memcpy (at + record.curveTypeAt, &type32, sizeof (type32));
    bytes.endLeaf();
}

bool CurvePoint::isFinite() const
{
    return std::isfinite (x) && std::isfinite (y) && std::isfinite (curve_x) && std::isfinite (curve_y);
}
