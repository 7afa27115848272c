#include "framework/CurvePoint.h"

#include "services/OutsideInt.h"

#include <cmath>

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

bool CurvePoint::isFinite() const
{
    return std::isfinite (x) && std::isfinite (y) && std::isfinite (curve_x) && std::isfinite (curve_y);
}
