/*
 * Checks the hashing, encoding and random verifiers behind a proof-key login against published
 * values and worked bytes. The random source is passed in, which lets one test count its calls and
 * fill in known bytes.
 */
#include <gtest/gtest.h>

#include "services/Pkce.h"

namespace
{
juce::String hexOf (const std::array<juce::uint8, 32>& digest)
{
    // A group size of 0 puts no spaces between the bytes, so 32 bytes give 64 digits in a row.
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0);
}

juce::String sha256Hex (const std::string& text)
{
    return hexOf (Pkce::sha256 (text.data(), text.size()));
}
} // namespace

TEST (PkceTest, Sha256MatchesTheStandardVectors)
{
    struct Case { std::string input; const char* digest; };
    // The sizes cover the padding cases of 64-byte blocks. The million bytes fill exactly 15625
    // blocks, so their padding needs a block of its own.
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // 56 bytes: the length no longer fits the block, padding takes a second one.
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sha256Hex (c.input), c.digest) << c.input.size() << " bytes";
}

TEST (PkceTest, ChallengeOfTheStandardExample)
{
    // The worked example of the proof-key standard.
    EXPECT_EQ (Pkce::challengeFor ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
               "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST (PkceTest, Base64UrlUsesTheUrlAlphabetWithoutPadding)
{
    // In groups of six bits these bytes are 62, 63, 62, 63, the two values where the URL alphabet
    // has "-" and "_" instead of "+" and "/". Shorter inputs fill the last group with zero bits:
    // one byte gives 62 and 48, "-w".
    const juce::uint8 bytes[] = { 0xfb, 0xff, 0xbf };
    EXPECT_EQ (Pkce::base64Url (bytes, 3), "-_-_");
    EXPECT_EQ (Pkce::base64Url (bytes, 2), "-_8");
    EXPECT_EQ (Pkce::base64Url (bytes, 1), "-w");
    EXPECT_EQ (Pkce::base64Url (bytes, 0), "");
}

TEST (PkceTest, VerifiersAreFromTheGivenSourceAndOfTheRightShape)
{
    int calls = 0;
    const Pkce::RandomBytes counting = [&] (juce::uint8* data, size_t size)
    {
        ++calls;
        for (size_t i = 0; i < size; ++i)
            data[i] = (juce::uint8) i;
    };
    const auto verifier = Pkce::makeVerifier (counting);
    EXPECT_EQ (calls, 1);
    // 43 characters are what 32 bytes encode to without padding: 256 bits / 6, rounded up.
    EXPECT_EQ (verifier.length(), 43);
    EXPECT_TRUE (verifier.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));

    const auto system = Pkce::systemRandom();
    // Two verifiers from one source must differ, as each login needs its own.
    EXPECT_NE (Pkce::makeVerifier (system), Pkce::makeVerifier (system));
}
