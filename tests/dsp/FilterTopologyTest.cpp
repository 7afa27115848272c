/*
 * Checks the filter topologies at two levels. The first tests compare the factory's classes, the
 * knob descriptors, the lookup tables, the mode weights and the section layout with fixed numbers
 * or closed formulas. The later ones run signals through filters from makePreparedFilter, which
 * sets the mode and forces an update before it pushes the parameters, so those parameters land on
 * a recomputing call. Loops up to FilterTypes::count take in a new type as soon as the count
 * grows, while the class lists and case tables name their type numbers by hand and must be
 * extended with it.
 */
#include <gtest/gtest.h>

#include "dsp/AdvancedComb.h"
#include "dsp/BiquadFilter.h"
#include "dsp/CleanSVF.h"
#include "dsp/CombResonator.h"
#include "dsp/FormantFilter.h"
#include "dsp/Korg35Filter.h"
#include "dsp/LadderFilter.h"
#include "dsp/MetamorphFilter.h"
#include "dsp/MirrorSVF.h"
#include "dsp/ModernLadderFilter.h"
#include "dsp/MorphFilter.h"
#include "dsp/MultiPeakFilter.h"
#include "dsp/OberheimFilter.h"
#include "dsp/SallenKeyFilter.h"
#include "dsp/SkewedMirror.h"
#include "dsp/FilterTopology.h"
#include "dsp/LinearSVF.h"
#include "dsp/SaturatedStageSVF.h"
#include "dsp/SaturatedSVF.h"
#include "dsp/UnifiedSVF.h"
#include "FilterTestSupport.h"

#include <limits>

TEST (FilterFactory, BuildsTheClassOfEachStateVariableType)
{
    // The temporary unique_ptr lives until the end of the full expression, so the raw pointer is
    // still valid while it is cast and compared. A dynamic_cast also accepts a subclass of the
    // named class.
    EXPECT_NE (dynamic_cast<CleanSVF*> (createFilter (0).get()), nullptr);
    EXPECT_NE (dynamic_cast<SaturatedSVF*> (createFilter (1).get()), nullptr);
    EXPECT_NE (dynamic_cast<SaturatedStageSVF*> (createFilter (2).get()), nullptr);
    EXPECT_NE (dynamic_cast<UnifiedSVF*> (createFilter (3).get()), nullptr);
    EXPECT_NE (dynamic_cast<LinearSVF*> (createFilter (13).get()), nullptr);
}

TEST (FilterFactory, BuildsTheClassOfEveryOtherType)
{
    // typeid on the dereferenced pointer gives the dynamic type, so these checks demand the exact
    // class and a subclass would fail, unlike the casts in the test before.
    EXPECT_EQ (typeid (*createFilter (4)), typeid (OberheimFilter));
    EXPECT_EQ (typeid (*createFilter (5)), typeid (Korg35Filter));
    EXPECT_EQ (typeid (*createFilter (6)), typeid (BiquadFilter));
    EXPECT_EQ (typeid (*createFilter (7)), typeid (SallenKeyFilter));
    EXPECT_EQ (typeid (*createFilter (8)), typeid (MultiPeakFilter));
    EXPECT_EQ (typeid (*createFilter (9)), typeid (CombResonator));
    EXPECT_EQ (typeid (*createFilter (10)), typeid (AdvancedComb));
    EXPECT_EQ (typeid (*createFilter (11)), typeid (LadderFilter));
    EXPECT_EQ (typeid (*createFilter (12)), typeid (ModernLadderFilter));
    EXPECT_EQ (typeid (*createFilter (14)), typeid (MetamorphFilter));
    EXPECT_EQ (typeid (*createFilter (15)), typeid (FormantFilter));
    EXPECT_EQ (typeid (*createFilter (16)), typeid (MirrorSVF));
    EXPECT_EQ (typeid (*createFilter (17)), typeid (SkewedMirror));
    EXPECT_EQ (typeid (*createFilter (18)), typeid (MorphFilter));

    // Starts at -1 and includes count itself, so the fallback filter built just outside the range
    // must also deny being a morph type.
    for (int type = -1; type <= FilterTypes::count; ++type)
        EXPECT_EQ (createFilter (type)->isMorphType(), type == 14 || type == 18) << type;
}

TEST (FilterFactory, UnknownTypesBuildACleanSVF)
{
    for (int type : { 19, 99, -1 })
    {
        auto filter = createFilter (type);
        // This cast alone would let a subclass of CleanSVF through, so the next line rules out
        // LinearSVF separately.
        EXPECT_NE (dynamic_cast<CleanSVF*> (filter.get()), nullptr) << type;
        EXPECT_EQ (dynamic_cast<LinearSVF*> (filter.get()), nullptr) << type;
    }
}

TEST (FilterFactory, EveryTypeFiltersAndAnswersAMagnitude)
{
    for (int type = 0; type < FilterTypes::count; ++type)
    {
        // The cutoff of 1000 Hz lies well above the test tone, so a lowpass has to let the tone
        // through.
        auto filter = kova::test::makePreparedFilter (type, FilterModes::lowpass, 44100.0, 1000.0f, 0.707f, 1.0f, 12.0f);

        float peak = 0.0f;
        // A step of 0.05 radians per sample is about 351 Hz at 44100 Hz, and 4410 samples last a
        // tenth of a second.
        for (int i = 0; i < 4410; ++i)
            peak = std::max (peak, std::abs (filter->processSample (0.1f * std::sin ((float) i * 0.05f))));

        EXPECT_TRUE (std::isfinite (peak)) << type;
        // The input peaks at 0.1, so the floor is one hundredth of it, or -40 dB. It catches a
        // type that stays silent without asking for any exact gain.
        EXPECT_GT (peak, 0.001f) << type;
        EXPECT_TRUE (std::isfinite (filter->getMagnitudeForFrequency (500.0f, 44100.0f))) << type;
    }
}

TEST (FilterParameterInfo, ShelfSetModesChooseTheBoostDescriptors)
{
    // Knob 1 changes its meaning with the mode: a gain in dB for the shelf set, a resonance
    // otherwise. Code that keeps a knob value across a mode change therefore meets a different
    // range, -24 to 24 against 0.01 to 10.
    const auto boost = getFilterParameterInfo (1, FilterTypes::linearSVF, FilterModes::lowShelf);
    EXPECT_EQ (boost.name, "Boost");
    EXPECT_FLOAT_EQ (boost.min, -24.0f);
    EXPECT_FLOAT_EQ (boost.max, 24.0f);
    EXPECT_FLOAT_EQ (boost.skewCentre, 0.0f);
    EXPECT_EQ (boost.unit, "dB");

    const auto res = getFilterParameterInfo (1, FilterTypes::linearSVF, FilterModes::lowpass);
    EXPECT_EQ (res.name, "Res");
    EXPECT_FLOAT_EQ (res.min, 0.01f);
    EXPECT_FLOAT_EQ (res.max, 10.0f);
    EXPECT_FLOAT_EQ (res.defaultValue, 0.707f);
    EXPECT_FLOAT_EQ (res.skewCentre, 2.0f);

    for (int mode = 0; mode <= 12; ++mode)
    {
        // Mode 7 is a peak in SlopeMapping but belongs to this set as well, because its knob 1 is
        // also a boost. The expected set is written out by number so that a change in isShelfSet
        // shows up here.
        const bool shelf = mode == 5 || mode == 6 || mode == 7 || mode == 11;
        EXPECT_EQ (FilterModes::isShelfSet (mode), shelf) << mode;
        EXPECT_EQ (getFilterParameterInfo (1, FilterTypes::cleanSVF, mode).name, shelf ? "Boost" : "Res") << mode;
    }
}

TEST (FilterParameterInfo, DescriptorsOfTheStateVariableTypes)
{
    struct Case { int type; int mode; int knob; const char* name; float min, max, defaultValue, skew; const char* unit; };
    // The rows are picked where the answer depends on type and mode together. Knob 2 of type 1 has
    // its skew centre at 50 in mode 1 but -1 in mode 6, type 2 changes its default from 25 to 20
    // in mode 5, and type 3 renames the knob from Drive to Shape.
    const Case cases[] = {
        { 13, 1, 0, "Cutoff", 20, 20000, 1000, 2000, "Hz" },
        { 13, 1, 2, "Spread", 0, 100, 0, -1, "%" },
        { 13, 1, 3, "Slope", 12, 96, 12, -1, "dB" },
        { 13, 5, 2, "Spread", 0, 100, 0, -1, "%" },
        { 0, 7, 2, "Spread", 0, 100, 0, -1, "%" },
        { 1, 1, 2, "Drive", 0, 100, 25, 50, "%" },
        { 1, 6, 2, "Drive", 0, 100, 25, -1, "%" },
        { 2, 1, 2, "Drive", 0, 100, 25, -1, "%" },
        { 2, 5, 2, "Drive", 0, 100, 20, -1, "%" },
        { 3, 1, 2, "Drive", 0, 100, 0, -1, "%" },
        { 3, 5, 2, "Shape", 0, 100, 0, -1, "%" },
        { 3, 11, 1, "Boost", -24, 24, 0, 0, "dB" },
    };

    for (const auto& c : cases)
    {
        const auto info = getFilterParameterInfo (c.knob, c.type, c.mode);
        // Adds type, mode and knob to a failure message, such as 13/5/2, since the checks below
        // look the same for each row.
        SCOPED_TRACE (juce::String (c.type) + "/" + juce::String (c.mode) + "/" + juce::String (c.knob));
        EXPECT_EQ (info.name, c.name);
        EXPECT_FLOAT_EQ (info.min, c.min);
        EXPECT_FLOAT_EQ (info.max, c.max);
        EXPECT_FLOAT_EQ (info.defaultValue, c.defaultValue);
        EXPECT_FLOAT_EQ (info.skewCentre, c.skew);
        EXPECT_EQ (info.unit, c.unit);
        EXPECT_TRUE (info.tooltip.containsChar ('\n'));
    }
}

TEST (FilterParameterInfo, KnobOutsideTheFourGivesTheEmptyRecord)
{
    // These are the neighbours of the valid indices 0 to 3. The record returned has a usable range
    // of 0 to 1 rather than a zero-width one, so scaling by max - min does not divide by zero.
    for (int knob : { -1, 4 })
    {
        const auto info = getFilterParameterInfo (knob, 13, 1);
        EXPECT_TRUE (info.name.isEmpty());
        EXPECT_TRUE (info.unit.isEmpty());
        EXPECT_FLOAT_EQ (info.min, 0.0f);
        EXPECT_FLOAT_EQ (info.max, 1.0f);
        EXPECT_FLOAT_EQ (info.defaultValue, 0.0f);
        EXPECT_FLOAT_EQ (info.skewCentre, -1.0f);
    }
}

TEST (FilterTables, SectionTableHoldsButterworthQs)
{
    SectionTable table;
    table.build();
    // Row n holds the Qs of n cascaded second-order sections, with entry k equal to 1 / (2 cos
    // ((2k + 1) pi / (4n))). For n = 2 the angles are pi/8 and 3pi/8, which give 0.5412 and
    // 1.3066.
    EXPECT_NEAR (table.get (1, 0), 0.7071068f, 1e-6f);
    EXPECT_NEAR (table.get (2, 0), 0.5411961f, 1e-6f);
    EXPECT_NEAR (table.get (2, 1), 1.3065630f, 1e-6f);
    // The sharpest section of the longest cascade, k = 7 of n = 8, has a Q of about 5.1, hence the
    // wider tolerance.
    EXPECT_NEAR (table.get (8, 7), 1.0f / (2.0f * std::cos (15.0f * juce::MathConstants<float>::pi / 32.0f)), 1e-5f);
    // A section index at or past the row's count reads as 0, and so does row 0, which has no
    // sections.
    EXPECT_EQ (table.get (2, 2), 0.0f);
    EXPECT_EQ (table.get (0, 0), 0.0f);
}

TEST (FilterTables, ShapeTableRowsRunFromTheirRootOf0_1To20)
{
    const auto& table = getShapeTable();
    EXPECT_FLOAT_EQ (table[0][0], 0.1f);
    EXPECT_FLOAT_EQ (table[0][255], 20.0f);
    // Row 0 is linear in its index: entry 128 is 0.1 + 19.9 * 128 / 255, about 10.09. The divisor
    // is 255, not 256, so that the last entry lands on 20 exactly.
    EXPECT_NEAR (table[0][128], 0.1f + 19.9f * 128.0f / 255.0f, 1e-5f);

    // Row n - 1 ends at the nth root of 20, so n equal factors multiply back to 20. For n = 2 that
    // is about 4.472, for n = 8 about 1.454.
    for (int n = 1; n <= 8; ++n)
        EXPECT_NEAR (table[(size_t) n - 1][255], std::pow (20.0f, 1.0f / (float) n), 1e-5f) << n;

    // Compares addresses, not contents: repeated calls must hand out the same table.
    EXPECT_EQ (&table, &getShapeTable());
}

TEST (FilterTables, TanApproxAndSaturation)
{
    // tanApprox takes the frequency as a fraction and multiplies by pi itself. The tolerance is
    // relative, 0.2 percent: at 0.2 the tangent is about 0.7265 and may be off by about 0.0015.
    for (float u : { 0.001f, 0.01f, 0.05f, 0.1f, 0.2f })
        EXPECT_NEAR (tanApprox (u), std::tan (juce::MathConstants<float>::pi * u), 0.002f * std::tan (juce::MathConstants<float>::pi * u)) << u;

    EXPECT_FLOAT_EQ (sat (0.0f), 0.0f);
    // This value and the next both fit x (27 + x^2) / (27 + 9x^2 + x^4): 1 gives 28/37, and -2
    // gives -62/79, about -0.785, so the sign is kept.
    EXPECT_FLOAT_EQ (sat (1.0f), 28.0f / 37.0f);
    EXPECT_FLOAT_EQ (sat (-2.0f), -2.0f * 31.0f / (16.0f + 36.0f + 27.0f));
    EXPECT_LT (std::abs (sat (1000.0f)), 1.01f);
}

// The two tables agree up to mode 8. Modes 9, 10 and 11 have weights of their own in the full
// table only; in the basic one they fall back to lowpass, as do the numbers 0, 8 and 12 in both.
TEST (FilterModeTables, FullAndBasicTablesSetTheModeWeights)
{
    struct Weights { double m0, m1, m2, m3, m4, m5, m6; };
    struct Case { int mode; Weights full; Weights basic; };
    const Weights lowpass { 0, 1, 0, 0, 0, 0, 0 };
    const Case cases[] = {
        { 0, lowpass, lowpass },
        { 1, lowpass, lowpass },
        { 2, { 0, 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0, 0 } },
        { 3, { 0, 0, 1, 0, 0, 0, 0 }, { 0, 0, 1, 0, 0, 0, 0 } },
        { 4, { 0, 1, 0, 1, 0, 0, 0 }, { 0, 1, 0, 1, 0, 0, 0 } },
        { 5, { 1, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 1, 0, 0 } },
        { 6, { 1, 0, 0, 0, 0, 0, 1 }, { 1, 0, 0, 0, 0, 0, 1 } },
        { 7, { 1, 0, 0, 0, 0, 1, 0 }, { 1, 0, 0, 0, 0, 1, 0 } },
        { 8, lowpass, lowpass },
        { 9, { 0, 0.5, 1, 0.5, 0, 0, 0 }, lowpass },
        { 10, { 0, 1, 0, 1, 0, 0, 0 }, lowpass },
        { 11, { 1, 0, 0, 0, 1, 1, 1 }, lowpass },
        { 12, lowpass, lowpass },
    };

    const auto expectWeights = [] (const FilterTopology& f, const Weights& w, const char* table, int mode)
    {
        SCOPED_TRACE (juce::String (table) + " mode " + juce::String (mode));
        // The filter keeps the mode number it was given even when the weights fall back to
        // lowpass, so mode alone does not tell which response is active.
        EXPECT_EQ (f.mode, mode);
        // Exact comparison is fine here, because 0, 0.5 and 1 have exact binary forms.
        EXPECT_EQ (f.m0, w.m0); EXPECT_EQ (f.m1, w.m1); EXPECT_EQ (f.m2, w.m2); EXPECT_EQ (f.m3, w.m3);
        EXPECT_EQ (f.m4, w.m4); EXPECT_EQ (f.m5, w.m5); EXPECT_EQ (f.m6, w.m6);
    };

    for (const auto& c : cases)
    {
        // A new filter for each case keeps weights set by an earlier mode from hiding one that
        // setMode forgot to write.
        CleanSVF full;
        full.setMode (c.mode);
        expectWeights (full, c.full, "full", c.mode);

        SaturatedSVF basic (1);
        basic.setMode (c.mode);
        expectWeights (basic, c.basic, "basic", c.mode);
    }
}

TEST (FractionalSections, ThirtyDbPerOctaveIsTwoAndAHalfSections)
{
    SectionTable table;
    table.build();
    FractionalSections layout;
    layout.compute (30.0f / 12.0f, 0.0, table);

    // 30 / 12 is 2.5 sections, rounded up to 3 running ones. The third has weight 0.5, and the
    // inverse is 1 / 2.5 = 0.4, taken from the fractional count and not from the 3.
    EXPECT_EQ (layout.activeSections, 3);
    EXPECT_FLOAT_EQ (layout.weights[0], 1.0f);
    EXPECT_FLOAT_EQ (layout.weights[1], 1.0f);
    EXPECT_FLOAT_EQ (layout.weights[2], 0.5f);
    EXPECT_FLOAT_EQ (layout.weights[3], 0.0f);
    EXPECT_FLOAT_EQ (layout.inverseSections, 0.4f);
    // Whole sections blend the 2- and 3-section designs; the partial one is the 3-section Q.
    EXPECT_NEAR (layout.q[0], 0.5f * table.get (2, 0) + 0.5f * table.get (3, 0), 1e-6f);
    // With the Butterworth Qs this is 0.5 * 1.3066 + 0.5 * 0.7071, about 1.007. Blending by the
    // fraction lets the Qs glide as the slope moves between whole counts.
    EXPECT_NEAR (layout.q[1], 0.5f * table.get (2, 1) + 0.5f * table.get (3, 1), 1e-6f);
    EXPECT_NEAR (layout.q[2], table.get (3, 2), 1e-6f);
}

TEST (FractionalSections, GainsMultiplyToTheBoostAndWholeCountsHaveNoPartialSection)
{
    SectionTable table;
    table.build();

    for (float count : { 1.0f, 2.0f, 4.0f, 8.0f })
    {
        FractionalSections layout;
        layout.compute (count, 12.0, table);
        EXPECT_EQ (layout.activeSections, (int) count);
        // The boost is split evenly in dB over the sections. 12 dB is a factor of about 3.981, so
        // with 4 sections each one carries about 1.413, and the product is again 3.981.
        EXPECT_NEAR (std::pow (layout.sectionGain, count), std::pow (10.0f, 12.0f / 20.0f), 1e-3f);
    }

    FractionalSections tooMany;
    tooMany.compute (20.0f, 0.0, table);   // a modulated slope must not leave the table
    EXPECT_EQ (tooMany.activeSections, 8);
}

TEST (SlopeMapping, ShelfSlopeMeansFewerSectionsAndPeakSlopeMeansNarrowerQ)
{
    // The arguments are the mode, the value of knob 1 and the slope as a section count. For a
    // lowpass the 3.0 is a resonance, so it must not turn up as a gain.
    const auto lowpass = SlopeMapping::forMode (1, 3.0f, 4.0f);
    EXPECT_FLOAT_EQ (lowpass.sections, 4.0f);
    EXPECT_EQ (lowpass.gainDb, 0.0);

    const auto gentleShelf = SlopeMapping::forMode (5, 6.0f, 1.0f);
    EXPECT_FLOAT_EQ (gentleShelf.sections, 7.125f);
    EXPECT_EQ (gentleShelf.gainDb, 6.0);
    EXPECT_FLOAT_EQ (SlopeMapping::forMode (11, 6.0f, 8.0f).sections, 1.0f);

    const auto peak = SlopeMapping::forMode (7, 12.0f, 8.0f);
    // A peak stays at one section and spends the slope on its Q instead, from 0.707 at slope 1 to
    // 10 at slope 8.
    EXPECT_FLOAT_EQ (peak.sections, 1.0f);
    EXPECT_NEAR (peak.peakQ, 10.0f, 1e-5f);
    EXPECT_NEAR (SlopeMapping::forMode (7, 0.0f, 1.0f).peakQ, 0.707f, 1e-6f);

    // The Q is scaled by 10^(gain / 40): 12 dB gives a factor of 1.995, so 10 becomes 19.95. A cut
    // divides by the same factor, and 0 dB leaves the Q alone.
    EXPECT_NEAR (peakModeQ (10.0f, 12.0), 19.95262f, 1e-3f);
    EXPECT_NEAR (peakModeQ (10.0f, -12.0), 10.0f / 1.995262f, 1e-4f);
    EXPECT_FLOAT_EQ (peakModeQ (10.0f, 0.0), 10.0f);
}

TEST (UpdateCadence, TargetsAreRecomputedOnceIn64ChangesOrAfterForceUpdate)
{
    CleanSVF filter;
    filter.prepare (kova::test::filterSpec (44100.0));
    filter.setMode (FilterModes::lowpass);

    // The first call after prepare and setMode recomputes at once, and 12 dB per octave is one
    // section.
    filter.setParameters (1000.0f, 0.707f, 0.0f, 12.0f);
    EXPECT_EQ (filter.activeSections, 1);

    // The slope only lands on a recomputing call.
    for (int call = 1; call < 64; ++call)
        filter.setParameters (1000.0f + (float) call, 0.707f, 0.0f, 48.0f);
    // The loop made 63 further calls with a slope of 48, and none of them recomputed, so the count
    // is still the one from the first call.
    EXPECT_EQ (filter.activeSections, 1);

    // This is the 64th call since the last recompute, so the waiting slope finally lands: 48 / 12
    // = 4 sections.
    filter.setParameters (1000.0f, 0.707f, 0.0f, 48.0f);
    EXPECT_EQ (filter.activeSections, 4);

    filter.setParameters (1000.0f, 0.707f, 0.0f, 24.0f);
    EXPECT_EQ (filter.activeSections, 4);
    // Without this the slope of 24 would have to wait for the cadence, as the line above shows.
    // The setParameters call after it then brings 24 / 12 = 2 sections.
    filter.forceUpdate();
    filter.setParameters (1000.0f, 0.707f, 0.0f, 24.0f);
    EXPECT_EQ (filter.activeSections, 2);
}

TEST (FilterFactory, EveryTypeAndModeStaysFiniteAndBoundedAtExtremeSettings)
{
    // A fast sine sweep at full level through each type at the ends of its knobs' ranges.
    const int modes[] = { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    for (int type = 0; type < FilterTypes::count; ++type)
        for (int mode : modes)
        {
            // Knob ranges depend on type and mode, so the extremes are read from the descriptors
            // and follow them when they change.
            const auto knob = [&] (int index) { return getFilterParameterInfo (index, type, mode); };

            for (double rate : rates)
                for (float cutoff : { 20.0f, 20000.0f })
                    for (float fourth : { knob (3).min, knob (3).max })
                    {
                        auto filter = kova::test::makePreparedFilter (type, mode, rate, cutoff, knob (1).max, knob (2).max, fourth);
                        double phase = 0.0;
                        float peak = 0.0f;
                        const int length = 6000;

                        for (int i = 0; i < length; ++i)
                        {
                            // An exponential sweep from 20 Hz towards 20 kHz, passing about 632 Hz
                            // halfway. The phase is summed step by step, because computing it from
                            // the current frequency times i would make it run ahead of the sweep.
                            const double hz = 20.0 * std::pow (1000.0, (double) i / length);
                            phase += juce::MathConstants<double>::twoPi * hz / rate;
                            const float y = filter->processSample ((float) std::sin (phase));
                            // std::max (peak, NaN) returns peak, since a comparison with NaN is
                            // false, so a bad sample has to be stored by hand for the check after
                            // the loop to see it.
                            if (! std::isfinite (y))
                            {
                                peak = y;
                                break;
                            }
                            peak = std::max (peak, std::abs (y));
                        }

                        // The unified type's eight resonant stages reach their state limit by design.
                        EXPECT_TRUE (std::isfinite (peak) && peak < (type == FilterTypes::unifiedSVF ? 1.0e11f : 1.0e5f))
                            << "type " << type << " mode " << mode << " rate " << rate << " cutoff " << cutoff
                            << " knob3 " << fourth << " peak " << peak;

                        // The curve is asked for after the sweep, so it must stay finite at these
                        // settings whatever state the signal has left behind.
                        const float m = filter->getMagnitudeForFrequency (1000.0f, (float) rate);
                        EXPECT_TRUE (std::isfinite (m) && m >= 0.0f) << "type " << type << " mode " << mode;
                    }
        }
}

TEST (FilterFactory, MeasuredResponseMatchesTheCurveOfTheLinearTypes)
{
    // Types that are linear at a small level, with knob settings away from their extremes.
    struct Case { int type; int mode; float cutoff, resonance, drive, slope; };
    const Case cases[] = {
        { 16, 1, 1000, 2.0f, 50, 24 }, { 16, 2, 3000, 1.0f, 40, 12 }, { 16, 3, 800, 3.0f, 60, 12 }, { 16, 4, 1500, 5.0f, 50, 12 },
        { 16, 5, 500, 6.0f, 50, 24 }, { 16, 6, 4000, -6.0f, 50, 12 }, { 16, 7, 2000, 9.0f, 50, 36 },
        { 17, 1, 1000, 2.0f, 50, 30 }, { 17, 4, 1000, 2.0f, 50, 12 }, { 17, 5, 300, 9.0f, 40, 24 },
        { 5, 1, 1000, 0.4f, 0, 12 }, { 5, 3, 3000, 0.9f, 0, 12 },
        { 8, 1, 500, 2.0f, 1, 0 }, { 8, 2, 500, 4.0f, 1, 0 }, { 8, 3, 700, 8.0f, 1, 0 }, { 8, 4, 700, 3.0f, 1, 0 }, { 8, 7, 400, 5.0f, 1, 7 },
        { 8, 1, 500, 2.0f, 3, 0 }, { 8, 3, 700, 8.0f, 0.2f, 0 }, { 8, 7, 400, 5.0f, 4, 7 }, { 8, 7, 400, 5.0f, 0.5f, 2 },
        { 15, 1, 1000, 4.0f, 50, 1.5f }, { 15, 1, 1500, 8.0f, 50, 3.2f },
        { 6, 1, 1000, 2.0f, 6, 24 }, { 6, 2, 500, 0.7f, 0, 48 }, { 6, 3, 2000, 4.0f, 0, 12 }, { 6, 4, 1000, 1.0f, 0, 12 },
        { 6, 5, 300, 9.0f, 0.8f, 36 }, { 6, 6, 3000, -9.0f, 0.7f, 12 }, { 6, 7, 1000, 6.0f, 2.0f, 30 },
        { 18, 1, 1000, 3.0f, 0, 24 }, { 18, 3, 1000, 1.0f, 0, 12 }, { 18, 9, 1000, 1.0f, 50, 36 }, { 18, 10, 1000, 1.0f, 25, 12 },
        { 18, 11, 1000, 6.0f, 30, 12 }, { 18, 5, 400, 9.0f, 0, 36 }, { 18, 7, 2000, -9.0f, 10, 12 },
        { 14, 1, 300, 2.0f, 0, 24 }, { 14, 9, 2000, 1.0f, 0, 36 }, { 14, 10, 8000, 1.0f, 0, 12 }, { 14, 6, 2000, 6.0f, 5, 24 },
        { 14, 7, 1000, 9.0f, 0, 12 },
    };

    for (const auto& c : cases)
    {
        auto filter = kova::test::makePreparedFilter (c.type, c.mode, 44100.0, c.cutoff, c.resonance, c.drive, c.slope);

        for (float ratio : { 0.4f, 0.9f, 1.0f, 1.3f, 3.0f })
        {
            const float f = c.cutoff * ratio;
            // Skips frequencies above 19845 Hz, close to or beyond half the sample rate. In this
            // table that drops just the 8000 Hz case at ratio 3, which would be 24000 Hz.
            if (f > 0.45f * 44100.0f)
                continue;

            const double reported = filter->getMagnitudeForFrequency (f, 44100.0f);
            // An amplitude of 0.01 keeps saturating stages close to linear. measureGain resets the
            // filter first, so the tail of the previous frequency does not leak into this reading,
            // then lets it settle for half a second.
            const double measured = kova::test::measureGain (*filter, f, 44100.0, 0.01);
            // The tolerance is 3 percent plus a fixed 0.002. The fixed part carries deep
            // stopbands: a reported gain of 0.001 would otherwise allow an error of just 0.00003.
            EXPECT_NEAR (measured, reported, 0.03 * reported + 2e-3)
                << "type " << c.type << " mode " << c.mode << " at " << f;
        }
    }
}

// A type that reports rest after a reset must give exact silence for
// silence, through any settings pushed meanwhile, and stay at rest: a voice
// between notes skips its filter on that report. A state holding anything
// (a tail, a NaN) is not at rest.
TEST (FilterFactory, ATypeAtRestGivesSilenceForSilenceWhateverItsSettings)
{
    const int modes[] = { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 };
    int typesAtRest = 0;
    for (int type = 0; type < FilterTypes::count; ++type)
    {
        bool typeRests = false;
        for (const int mode : modes)
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
            {
                const auto knob = [&] (int index) { return getFilterParameterInfo (index, type, mode); };
                auto filter = kova::test::makePreparedFilter (type, mode, rate, 1000.0f, knob (1).max, knob (2).max, knob (3).max);
                // A type may decline to report rest, and is then left out. The count of types at
                // the end keeps the test from passing with nothing checked.
                if (! filter->isAtRest())
                    continue;
                typeRests = true;
                // The seed is fixed by type and mode, type 3 in mode 5 giving 305, so a failure
                // repeats with the same settings.
                juce::Random random (type * 100 + mode);
                float loudest = 0.0f;
                for (int i = 0; i < 20000; ++i)
                {
                    // New settings arrive every 37 samples. As 37 and 3 share no factor, every
                    // third push, at multiples of 111, is forced, while the others go through the
                    // normal update cadence.
                    if (i % 37 == 0)
                    {
                        // Cutoffs, knobs and section counts from one end to the other.
                        if (i % 3 == 0)
                            filter->forceUpdate();
                        filter->setParameters (20.0f + 19980.0f * random.nextFloat(),
                                               knob (1).min + (knob (1).max - knob (1).min) * random.nextFloat(),
                                               knob (2).min + (knob (2).max - knob (2).min) * random.nextFloat(),
                                               knob (3).min + (knob (3).max - knob (3).min) * random.nextFloat());
                    }
                    loudest = std::max (loudest, std::abs (filter->processSample (0.0f)));
                }
                // Exactly zero, not merely quiet: a caller that skips a resting filter must get
                // the same output as one that runs it.
                EXPECT_EQ (loudest, 0.0f) << "type " << type << " mode " << mode << " rate " << rate;
                // Changing the settings must not leave anything in the state, or the report would
                // flip during silence.
                EXPECT_TRUE (filter->isAtRest()) << "type " << type << " mode " << mode << " rate " << rate;

                // One sample of signal leaves a tail: no longer at rest.
                filter->processSample (0.5f);
                EXPECT_FALSE (filter->isAtRest()) << "type " << type << " mode " << mode;
                filter->reset();
                // reset has to clear the state completely, since even a tiny remainder counts as
                // not at rest.
                EXPECT_TRUE (filter->isAtRest()) << "type " << type << " mode " << mode;
            }
        // Counts a type once, however many of its modes and rates reported rest.
        typesAtRest += typeRests ? 1 : 0;
    }
    // The clean cascades (the voices' usual filters) report rest.
    EXPECT_TRUE (createFilter (FilterTypes::cleanSVF)->isAtRest());
    // These filters come straight from the factory without prepare, so rest must already hold for
    // a newly built one.
    EXPECT_TRUE (createFilter (FilterTypes::linearSVF)->isAtRest());
    EXPECT_GE (typesAtRest, 2);

    // A NaN that reached a state is no rest either.
    CleanSVF poisoned;
    // Written directly into the state, because NaN compares false with both < and >, and a rest
    // check built on a magnitude limit would miss it.
    poisoned.s2[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (poisoned.isAtRest());
    poisoned.reset();
    // Tiny and negative on purpose: neither a threshold nor a plain test for values above zero
    // would notice it. The reset before has removed the NaN, so this value alone decides the
    // result.
    poisoned.s1[7] = -1.0e-30f; // an idle section's leftover counts too
    EXPECT_FALSE (poisoned.isAtRest());
}
