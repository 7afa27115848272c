#pragma once

#include "dsp/LadderFilter.h"

// The refined ladder: a convergence-tested solver, a stronger drive, a lighter feedback
// with level compensation, repair of non-finite states and a limited shelf response.
class ModernLadderFilter : public LadderFilter
{
public:
    float processSample (float input) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;

protected:
    double feedbackScale() const noexcept override    { return 3.0; }
    float maximumDriveBoost() const noexcept override { return 19.0f; }
    double noiseDivisor() const noexcept override     { return 2147483647.0; }
};
