/*
 * Checks the rules that decide which account values are kept, first one value at a time through
 * AccountFields::isAcceptable, then through setUserData on the shared data. The second test feeds
 * whole answers and shows that the filter works field by field: wrong values are left out while
 * the rest of the answer is taken over. Values kept earlier survive a later wrong one.
 */
#include <gtest/gtest.h>

#include "services/AccountFields.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"

#include <limits>

// Each account field has its form; a value of another form is never kept.
TEST (AccountFieldsTest, EachFieldHoldsOnlyValuesOfItsForm)
{
    // Builds text of an exact length, so a limit can be tested on both sides, as with 256 and 257
    // letters for a name.
    const auto longText = [] (int n) { return juce::var (juce::String::repeatedString ("a", n)); };
    struct Case
    {
        const char* field;
        // Keeps the type as well as the value: true is refused as a balance although it could be
        // converted to a number, while the text 12.50 is accepted.
        juce::var value;
        bool kept;
    };
    // Web addresses need http or https, a host, a numeric port if one is given, and no user part,
    // blank or control character. A balance must be finite and within a range, which 1e308 exceeds
    // although it is a valid double. An id is a whole number, as number or text, with -1 still
    // allowed and -2 not; 1e12 does not fit an int.
    const Case cases[] = {
        { "profile_image", "https://cdn.example.com/u/7.jpg", true },
        { "profile_image", "http://127.0.0.1:8000/p.png", true },
        { "profile_image", "", true }, // clears the picture
        { "profile_image", "file:///etc/shadow", false },
        { "profile_image", "javascript:alert(1)", false },
        { "profile_image", "data:image/png;base64,AAAA", false },
        { "profile_image", "https://trusted.example@evil.example/p.jpg", false },
        { "profile_image", "https:///p.jpg", false },
        { "profile_image", "https://cdn.example.com/a b.jpg", false },
        { "profile_image", "https://cdn.example.com/\n.jpg", false },
        { "profile_image", "https://cdn.example.com:x/p.jpg", false },
        { "profile_image", 12, false },
        { "userURL", "https://www.example.com/ann", true },
        { "userURL", "HTTPS://WWW.EXAMPLE.COM", true },
        { "userURL", "javascript:alert(1)", false },
        { "userURL", "www.example.com", false },
        { "userURL", juce::var ("https://x.example/" + juce::String::repeatedString ("a", 3000)), false },
        { "balance", 12.5, true },
        { "balance", 0, true },
        { "balance", -3, true },
        { "balance", "12.50", true },
        { "balance", 1e308, false },
        { "balance", std::numeric_limits<double>::infinity(), false },
        { "balance", std::numeric_limits<double>::quiet_NaN(), false },
        { "balance", "12 credits", false },
        { "balance", true, false },
        { "id", 7, true },
        { "id", -1, true },
        { "id", "42", true },
        { "id", 7.5, false },
        { "id", 1e12, false },
        { "id", -2, false },
        { "id", "seven", false },
        { "userId", (juce::int64) std::numeric_limits<int>::max(), true },
        { "name", "Ann", true },
        { "name", longText (256), true },
        { "name", longText (257), false },
        { "name", "Ann\x07", false },
        { "user_name", 5, false },
        { "email", "ann@example.com", true },
        { "email", longText (300), false },
        { "userHeadline", longText (1024), true },
        { "userHeadline", longText (1025), false },
        { "password", "hunter2", false }, // never kept, whatever its form
        { "session_token", "abc", false },
    };
    // Cuts the value to 60 characters in the message, so a failing case with thousands of letters
    // stays readable.
    for (const auto& c : cases)
        EXPECT_EQ (AccountFields::isAcceptable (c.field, c.value), c.kept) << c.field << " = " << c.value.toString().substring (0, 60);
}

TEST (AccountFieldsTest, AnAnswerKeepsOnlyFieldsOfTheirForm)
{
    // Declared before the shared data, so it is destroyed after it and the scoped folders outlast
    // its use.
    kova::test::ScopedDataFolders folders;
    auto shared = getSharedData();
    juce::ValueTree answer ("response");
    // Mixes two good fields with three bad ones, so the test can tell dropping a field from
    // refusing the whole answer.
    answer.setProperty ("id", 7, nullptr)
          .setProperty ("profile_image", "file:///etc/shadow", nullptr)
          .setProperty ("userURL", "javascript:alert(1)", nullptr)
          .setProperty ("balance", 1e308, nullptr)
          .setProperty ("name", "Ann", nullptr);
    shared->setUserData (answer);
    EXPECT_EQ (shared->getUserId(), 7);
    EXPECT_EQ (shared->getUserName(), "Ann");
    for (const auto* dropped : { "profile_image", "userURL", "balance" })
        EXPECT_FALSE (shared->userData.hasProperty (dropped)) << dropped;

    // Values of the right form replace what was kept; a wrong one later leaves it.
    answer.setProperty ("profile_image", "https://cdn.example.com/7.jpg", nullptr)
          .setProperty ("userURL", "https://ann.example", nullptr)
          .setProperty ("balance", 12.5, nullptr);
    shared->setUserData (answer);
    // The picture alone turns bad; the other fields keep the good values set just before.
    answer.setProperty ("profile_image", "file:///etc/passwd", nullptr);
    shared->setUserData (answer);
    // The address from the previous answer must still be there: a refused value neither overwrites
    // nor clears it.
    EXPECT_EQ (shared->userData["profile_image"].toString(), "https://cdn.example.com/7.jpg");
    EXPECT_EQ (shared->userData["userURL"].toString(), "https://ann.example");
    EXPECT_DOUBLE_EQ ((double) shared->userData["balance"], 12.5);
    // Ends the session on the shared object, so that no signed-in user is left behind for a later
    // test.
    shared->logout();
}
