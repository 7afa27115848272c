#include "framework/CurvePoint.h"

#include "services/OutsideInt.h"

#include <cmath>

void CurvePoint::loadState (const juce::ValueTree& tree)
{
    active = (bool) tree.getProperty ("active", active);
    x = (float) tree.getProperty ("x", x);
    y = (float) tree.getProperty ("y", y);
    curve_x = (float) tree.getProperty ("curve_x", curve_x);
    curve_y = (float) tree.getProperty ("curve_y", curve_y);
    curveType = OutsideInt::held (tree.getProperty ("curveType", curveType), curveType);
}

void CurvePoint::saveState (juce::ValueTree& tree) const
{
    tree.setProperty ("x", x, nullptr);
    tree.setProperty ("y", y, nullptr);
    tree.setProperty ("active", active, nullptr);
    tree.setProperty ("curve_x", curve_x, nullptr);
    tree.setProperty ("curve_y", curve_y, nullptr);
    tree.setProperty ("curveType", curveType, nullptr);
}

bool CurvePoint::isFinite() const
{
    return std::isfinite (x) && std::isfinite (y) && std::isfinite (curve_x) && std::isfinite (curve_y);
}
