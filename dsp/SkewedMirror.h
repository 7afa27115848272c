#pragma once

#include "dsp/MirrorSVF.h"

// The mirror filter weighted by where the cutoff sits on the mel axis: at the bottom only the
// cutoff filter is heard, at the top only the mirror filter.
class SkewedMirror : public MirrorSVF
{
public:
    SkewedMirror() { correctsNotches = false; }

    void updateCoefficients() override;
};
