/*
 * Checks the shared constants and conversions against fixed numbers: the mel-based mapping between
 * 20 Hz to 20 kHz and 0 to 1, the snapping of button values, and the paths of the data folders.
 * The folder tests redirect the roots first, so that the expected paths do not depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "support/TestEnvironment.h"

TEST (MelScale, ConstantsMatchTheMelFormula)
{
    EXPECT_NEAR (melOf20Hz, 31.748414, 1e-6);
    EXPECT_NEAR (melOf20000Hz, 3816.9136, 1e-4);
    EXPECT_NEAR (melOf800Hz, 858.92740, 1e-5);
    // The power puts 800 Hz at the middle: (858.927 - 31.748) / (3816.914 - 31.748) is about
    // 0.2185, and 0.2185 raised to 0.45577 is 0.5.
    EXPECT_NEAR (melSkewPower, 0.45577088f, 1e-7f);
}

TEST (MelScale, FrequencyToNormalised)
{
    // Inputs outside 20 Hz to 20 kHz must land on the nearer end. At -1000 Hz the mel formula
    // would take the logarithm of a negative number, so limiting the result alone would not do.
    struct Case { float hz; float expected; };
    const Case cases[] = { { 20.0f, 0.0f }, { 800.0f, 0.5f }, { 20000.0f, 1.0f },
                           { 5.0f, 0.0f }, { 0.0f, 0.0f }, { -1000.0f, 0.0f }, { 30000.0f, 1.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (convertSpectrumNormalized_Mel (20.0f, 20000.0f, c.hz), c.expected, 1e-5f) << c.hz << " Hz";
}

TEST (MelScale, NormalisedToFrequency)
{
    // The tolerance belongs to each case because some expected values are rounded, such as 145.3
    // and 3598.
    struct Case { float normalised; float expectedHz; float tolerance; };
    const Case cases[] = { { 0.0f, 20.0f, 1e-3f }, { 0.25f, 145.3f, 0.1f }, { 0.5f, 800.0f, 0.05f },
                           { 0.75f, 3598.0f, 1.0f }, { 1.0f, 20000.0f, 0.05f },
                           { -0.5f, 20.0f, 1e-3f }, { 1.5f, 20000.0f, 0.05f } };
    for (const auto& c : cases)
        EXPECT_NEAR (convertSpectrumFullRange_Mel (0.0f, 1.0f, c.normalised), c.expectedHz, c.tolerance) << c.normalised;
}

TEST (MelScale, RangeRoundTripsAndIgnoresItsEnds)
{
    // The tolerance is relative, about 0.005 Hz at 50 Hz and 1.2 Hz at 12345 Hz, since float error
    // grows with the value.
    for (float hz : { 50.0f, 440.0f, 1000.0f, 12345.0f })
        EXPECT_NEAR (spectrumFrequencyRange.convertFrom0to1 (spectrumFrequencyRange.convertTo0to1 (hz)), hz, hz * 1e-4f);
    EXPECT_FLOAT_EQ (spectrumFrequencyRange.interval, 0.1f);
    // 800 Hz lies outside 100 to 200, yet gives the same result: the first two arguments have no
    // influence.
    EXPECT_FLOAT_EQ (convertSpectrumNormalized_Mel (100.0f, 200.0f, 800.0f), convertSpectrumNormalized_Mel (20.0f, 20000.0f, 800.0f));
}

TEST (ButtonRange, SnapsAtOneHalf)
{
    // Exactly one half belongs to the upper value.
    EXPECT_EQ (buttonSnap (0.0f, 1.0f, 0.49f), 0.0f);
    EXPECT_EQ (buttonSnap (0.0f, 1.0f, 0.5f), 1.0f);
    EXPECT_EQ (buttonRange.snapToLegalValue (0.49f), 0.0f);
    EXPECT_EQ (buttonRange.snapToLegalValue (0.51f), 1.0f);
}

TEST (DataFolders, FoldersHangBelowTheOverriddenRoots)
{
    kova::test::ScopedDataFolders folders;
    EXPECT_EQ (userDataFolder(), folders.userRoot().getChildFile ("Application Support/Quillon Software"));
    EXPECT_EQ (commonDataFolder(), folders.commonRoot().getChildFile ("Application Support/Quillon Software"));
    EXPECT_EQ (settingsFolder(), userDataFolder().getChildFile ("Settings"));
    EXPECT_EQ (apiMediaFolder(), userDataFolder().getChildFile ("Downloads/API/Media"));
    EXPECT_EQ (commonPresetsFolder(), commonDataFolder().getChildFile ("Presets"));
    // This comes after the calls above, so it would also catch a getter that had created Settings
    // or Downloads, which both lie below this folder.
    EXPECT_FALSE (userDataFolder().exists()) << "folders are paths only";
}

TEST (DataFolders, EnvironmentVariableMovesTheRootWhenNoOverride)
{
    kova::test::ScopedDataFolders folders;
    // An empty File removes the override, which leaves the environment variable to decide the
    // root.
    DataFolders::setUserRootOverride ({});
    ::setenv (DataFolders::userRootVariable, "/tmp/kova-env-root", 1);
    EXPECT_EQ (userDataFolder().getFullPathName(), "/tmp/kova-env-root/Application Support/Quillon Software");
    ::unsetenv (DataFolders::userRootVariable);
    // The root must change as soon as the variable is gone, so it cannot be remembered from the
    // earlier call.
    EXPECT_NE (DataFolders::getUserRoot().getFullPathName(), "/tmp/kova-env-root");
}
