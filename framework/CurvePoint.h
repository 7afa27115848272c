#pragma once

#include "services/TreeBytesWriter.h"

#include <juce_data_structures/juce_data_structures.h>

// One breakpoint of a Curve; it starts the segment that runs to the next point.
struct CurvePoint
{
    enum SegmentType { straight = 0, quadratic = 1 };

    bool active = false;
    float x = 0.5f;
    float y = 0.5f;
    float curve_x = 0.5f;   // the editor's horizontal handle of the bend
    float curve_y = 0.5f;   // bend control: 0.5 straight, below starts slow, above starts fast
    int curveType = quadratic;

    // Place and bend are all finite: anything else cannot be drawn or evaluated.
    bool isFinite() const;

    void loadState (const juce::ValueTree& tree);
    void saveState (juce::ValueTree& tree) const;
    // A new tree of the given type holding what saveState writes, made in
    // one step (a curve saves thousands of points).
    juce::ValueTree makeStateTree (const juce::Identifier& type) const;
    // What that tree is written as, written straight.
    void writeStateBytes (TreeBytesWriter::NodeBytes& bytes, const juce::Identifier& type) const;
};
