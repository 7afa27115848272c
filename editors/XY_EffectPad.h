#pragma once

#include "ui/XY_Graph.h"

class MidiParam;

// The effects rack's XY pad: it has no processor of its own and plays two
// macros of a chain slot, X the first and Y the second. Pointer handling,
// proportions and buffering are the graph's.
class XY_EffectPad : public XY_Graph
{
public:
    XY_EffectPad();

    // The macros the pad moves; none (either missing) leaves it unbound.
    void setMacros (MidiParam* x, MidiParam* y);

    // Renders into the graph's back buffer; nothing while the pad is not on
    // screen, has no buffer yet, or is bound to no macros.
    void drawGraph() override;
    // The same picture into any image, for whoever needs it off screen.
    void drawInto (juce::Image& image);

protected:
    bool describePicture (PictureKey& key) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_EffectPad)
};
