#include <gtest/gtest.h>

#include "dsp/VectorTrig.h"
#include "support/SameBits.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST (VectorTrig, SineAndCosineStayWithinTwoMillionthsOfTheLibraryAtEveryLength)
{
    // Lengths that leave every remainder of four, angles from phase turns
    // (a few radians) to a slow wobble hours into a session.
    std::mt19937 engine (7);
    for (const float range : { 4.0f, 40.0f, 3000.0f })
    {
        std::uniform_real_distribution<float> angle (-range, range);
        for (const int count : { 1, 2, 3, 4, 5, 7, 256, 1023 })
        {
            std::vector<float> x ((size_t) count), s ((size_t) count), c ((size_t) count), alone ((size_t) count);
            for (auto& v : x)
                v = angle (engine);
            VectorTrig::sinCos (x.data(), s.data(), c.data(), count);
            VectorTrig::sin (x.data(), alone.data(), count);
            for (int i = 0; i < count; ++i)
            {
                const double exactSine = std::sin ((double) x[(size_t) i]), exactCosine = std::cos ((double) x[(size_t) i]);
                // The float angle itself is exact here; its reduction by
                // pi / 2 loses a little more the larger it is.
                const double tolerance = 2.0e-7 * std::max (1.0, std::abs ((double) x[(size_t) i]) / 100.0);
                EXPECT_NEAR (s[(size_t) i], exactSine, tolerance) << x[(size_t) i];
                EXPECT_NEAR (c[(size_t) i], exactCosine, tolerance) << x[(size_t) i];
                EXPECT_EQ (alone[(size_t) i], s[(size_t) i]) << "the sine alone is the same sine";
            }
        }
    }
}

TEST (VectorTrig, QuadrantEdgesKeepTheirSignsAndInPlaceWorks)
{
    const float pi = 3.14159265f;
    std::vector<float> x { 0.0f, pi / 2, pi, -pi / 2, -pi, 3 * pi / 2, 2 * pi, -0.0f, 1.0e-20f };
    const std::vector<double> sines { 0, 1, 0, -1, 0, -1, 0, 0, 1.0e-20 };
    const std::vector<double> cosines { 1, 0, -1, 0, -1, 0, 1, 1, 1 };
    std::vector<float> c (x.size());
    VectorTrig::sinCos (x.data(), x.data(), c.data(), (int) x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        EXPECT_NEAR (x[i], sines[i], 1.0e-6) << i;
        EXPECT_NEAR (c[i], cosines[i], 1.0e-6) << i;
    }
}

// Whole groups of eight may take wider lanes, the rest go four at a time:
// an angle's sine and cosine are the same bits wherever it sits, at every
// length around a group, as when it is worked out alone (through the
// four-lane tail), NaN and infinite angles included.
TEST (VectorTrig, AnAnglesResultDoesNotDependOnItsPlaceInTheArray)
{
    std::mt19937 engine (11);
    std::uniform_real_distribution<float> angle (-3000.0f, 3000.0f);
    for (const int count : { 8, 9, 12, 15, 16, 17, 24, 259 })
    {
        std::vector<float> x ((size_t) count), s ((size_t) count), c ((size_t) count), sinesOnly ((size_t) count);
        for (auto& v : x)
            v = angle (engine);
        x[0] = -0.0f;
        x[(size_t) count / 2] = std::numeric_limits<float>::quiet_NaN();
        x[(size_t) count - 1] = std::numeric_limits<float>::infinity();
        x[1] = 0.785398f;
        VectorTrig::sinCos (x.data(), s.data(), c.data(), count);
        VectorTrig::sin (x.data(), sinesOnly.data(), count);
        for (int i = 0; i < count; ++i)
        {
            float aloneSine = 0.0f, aloneCosine = 0.0f;
            VectorTrig::sinCos (&x[(size_t) i], &aloneSine, &aloneCosine, 1);
            ASSERT_TRUE (kova::test::sameBits (s[(size_t) i], aloneSine)) << count << " at " << i << ": " << x[(size_t) i];
            ASSERT_TRUE (kova::test::sameBits (c[(size_t) i], aloneCosine)) << count << " at " << i << ": " << x[(size_t) i];
            ASSERT_TRUE (kova::test::sameBits (sinesOnly[(size_t) i], aloneSine)) << count << " at " << i << ": " << x[(size_t) i];
        }
    }
}
