#include <gtest/gtest.h>

#include "framework/ParameterValueObject.h"
#include "framework/ZeroRowPool.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace
{
int countNonZero (const float* row, int length)
{
    int count = 0;
    for (int i = 0; i < length; ++i)
        count += row[i] != 0.0f ? 1 : 0; // NaN counts too
    return count;
}
} // namespace

// Rows from several chunks are zero, aligned, and each its own: filling one
// to its last sample leaves every other row as it was.
TEST (ZeroRowPool, FreshRowsAreZeroAlignedAndApart)
{
    constexpr int length = 1000;
    ZeroRowPool pool (length, 4);
    std::vector<float*> rows;
    for (int i = 0; i < 10; ++i)
    {
        const auto row = pool.take();
        ASSERT_NE (row.data, nullptr);
        EXPECT_TRUE (row.zero) << i;
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (row.data) % 64, 0u) << i;
        EXPECT_EQ (countNonZero (row.data, length), 0) << i;
        rows.push_back (row.data);
    }
    EXPECT_EQ (pool.getNumChunks(), 3u);
    EXPECT_EQ (std::set<float*> (rows.begin(), rows.end()).size(), rows.size());

    for (int i = 0; i < length; ++i)
        rows[4][i] = std::numeric_limits<float>::quiet_NaN();
    for (size_t r = 0; r < rows.size(); ++r)
    {
        if (r != 4)
        {
            EXPECT_EQ (countNonZero (rows[r], length), 0) << r;
        }
    }
    EXPECT_EQ (countNonZero (rows[4], length), length);

    for (auto* row : rows)
        pool.giveBack (row, row != rows[4]);
    pool.giveBack (nullptr, true);
    EXPECT_EQ (pool.getNumSpareRows(), 12u);
}

// A row given back as written is never handed out as zero; one never
// written is, and rows are reused before new pages are reserved.
TEST (ZeroRowPool, GivenBackRowsSayWhetherTheyMayHoldOldSamples)
{
    ZeroRowPool pool (64, 2);
    auto first = pool.take();
    auto second = pool.take();
    first.data[63] = 5.0f;
    pool.giveBack (first.data, false);
    pool.giveBack (second.data, true);

    const auto again = pool.take();
    const auto another = pool.take();
    EXPECT_EQ (pool.getNumChunks(), 1u);
    for (const auto& row : { again, another })
    {
        if (row.data == first.data)
        {
            EXPECT_FALSE (row.zero);
        }
        else
        {
            EXPECT_TRUE (row.zero && row.data == second.data);
        }
    }
    pool.giveBack (again.data, false);
    pool.giveBack (another.data, false);
}

// The process's rows for parameter values: values made in the place of old
// ones whose rows were full of NaN and huge numbers read zero everywhere in
// all three rows, over the full length a host block of 8192 samples uses.
TEST (ZeroRowPool, ParameterValuesNeverInheritOldRowContent)
{
    constexpr int n = ParameterValueObject::audioRateSize;
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e38f };
    for (int round = 0; round < 6; ++round)
    {
        {
            std::vector<std::unique_ptr<ParameterValueObject>> used;
            for (int i = 0; i < 4; ++i)
            {
                auto object = std::make_unique<ParameterValueObject>();
                object->setAudioRateEnabled (true);
                std::fill_n (object->getAudioRateInput(), n, hostile[round % 3]);
                object->computeAudioRateValues (n);
                std::fill (object->perSampleModulation.begin(), object->perSampleModulation.end(), hostile[round % 3]);
                used.push_back (std::move (object));
            }
        }

        std::vector<std::unique_ptr<ParameterValueObject>> fresh;
        for (int i = 0; i < 4; ++i)
        {
            auto object = std::make_unique<ParameterValueObject>();
            object->setAudioRateEnabled (true);
            ASSERT_EQ (object->getAudioRateCapacity(), n);
            EXPECT_EQ (countNonZero (object->getAudioRateInput(), n), 0) << round;
            EXPECT_EQ (countNonZero (object->getAudioRateOutput(), n), 0) << round;
            EXPECT_EQ (countNonZero (object->perSampleModulation.data(), n), 0) << round;
            fresh.push_back (std::move (object));
        }
    }
}

// A full 8192-sample block of hostile modulation gives finite values in the
// range at every sample, at the last one too.
TEST (ZeroRowPool, AFullLengthBlockOfHostileModulationStaysInRange)
{
    constexpr int n = ParameterValueObject::audioRateSize;
    ParameterValueObject object;
    object.setCurrentAndMaxRange (-80.0f, 6.0f);
    object.setValue (-12.0f, false);
    object.setAudioRateEnabled (true);
    object.prepareAudioRateInput (n);
    auto* input = object.getAudioRateInput();
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 0.25f };
    for (int i = 0; i < n; ++i)
        input[i] = hostile[i % 6];
    object.computeAudioRateValues (n);

    const float* output = object.getAudioRateOutput();
    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (std::isfinite (output[i])) << i;
        ASSERT_GE (output[i], -80.0f) << i;
        ASSERT_LE (output[i], 6.0f) << i;
    }
    const auto& range = object.getMaxRange();
    EXPECT_FLOAT_EQ (output[5], range.convertFrom0to1 (range.convertTo0to1 (-12.0f) + 0.25f));
    EXPECT_FLOAT_EQ (output[n - 1], -12.0f); // infinite: adds nothing
    EXPECT_FLOAT_EQ (output[0], -12.0f);     // NaN adds nothing
    EXPECT_FLOAT_EQ (output[3], 6.0f);
    EXPECT_FLOAT_EQ (output[4], -80.0f);
}
