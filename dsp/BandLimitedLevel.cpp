/*
 * Builds, for each cutoff, a step residual from a designed kernel and a ramp residual from that
 * step's running sum, and hands out one shared set held in a function-local static.
 */
#include "dsp/BandLimitedLevel.h"

#include "dsp/SincKernelDesigner.h"

void buildBandLimitedLevels (BandLimitedLevels& levels)
{
    // Relative to Nyquist; rounded as the residual lengths were designed for.
    static constexpr float cutoffs[] = { 0.9f, 0.45f, 0.225f, 0.112f, 0.056f, 0.028f,
                                         0.014f, 0.007f, 0.0035f, 0.00175f, 0.000875f };

    for (size_t k = 0; k < levels.size(); ++k)
    {
        SincKernelDesigner designer;
        designer.setOversampling (4.0f);
        designer.setCutoff (cutoffs[k]);

        const auto& kernel = designer.getKernel();
        const int length = kernel.getNumSamples();
        auto& level = levels[k];

        level.length = length;
        level.stepResidual.assign (kernel.getReadPointer (0), kernel.getReadPointer (0) + length);

        // Fade the last tenth so the residual lands on 0.
        const int fadeStart = (int) (0.9 * length);
        for (int j = fadeStart; j < length; ++j)
            level.stepResidual[(size_t) j] *= 1.0f - (float) (j - fadeStart) / (float) (length - fadeStart);

        level.rampResidual.assign ((size_t) length, 0.0f);
        // Trapezoidal rule: each entry adds the mean of two neighbouring step values, so steps of
        // 1, 0.5 and 0 integrate to 0, 0.75 and 1.
        for (int g = 1; g < length; ++g)
            level.rampResidual[(size_t) g] = level.rampResidual[(size_t) g - 1]
                                           + 0.5f * (level.stepResidual[(size_t) g - 1] + level.stepResidual[(size_t) g]);

        if (length > 1)
        {
            const auto last = level.rampResidual.back();
            // Takes off a straight line that is 0 at the first entry and the whole remainder at
            // the last: 0, 0.75, 1 becomes 0, 0.25, 0. The length test above keeps the divisor
            // from being 0.
            for (int g = 0; g < length; ++g)
                level.rampResidual[(size_t) g] -= (float) g * last / (float) (length - 1);
        }
    }
}

const BandLimitedLevels& getBandLimitedLevels()
{
    static const BandLimitedLevels levels = []
    {
        BandLimitedLevels built;
        buildBandLimitedLevels (built);
        return built;
    }();
    return levels;
}
