/*
 * Turns random bytes into a text secret and derives a hash from it that can be shown without
 * revealing the secret. makeVerifier encodes 32 bytes drawn through the function it is handed;
 * challengeFor hashes that text with sha256 and encodes the digest the same way. Nothing is kept
 * between calls, so the caller must hold on to the verifier behind a challenge.
 */
#include "services/Pkce.h"

#include <cstring>
#include <fstream>

namespace
{
constexpr juce::uint32 roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// n must stay between 1 and 31: at 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
constexpr juce::uint32 rotateRight (juce::uint32 x, int n) { return (x >> n) | (x << (32 - n)); }

void compress (juce::uint32 state[8], const juce::uint8 block[64])
{
    juce::uint32 w[64];
    // Read big-endian whatever the machine's byte order: 01 02 03 04 becomes 0x01020304. Without
    // the casts a high byte would be shifted as a signed int.
    for (int i = 0; i < 16; ++i)
        w[i] = (juce::uint32) block[4 * i] << 24 | (juce::uint32) block[4 * i + 1] << 16
             | (juce::uint32) block[4 * i + 2] << 8 | (juce::uint32) block[4 * i + 3];
    for (int i = 16; i < 64; ++i)
    {
        const auto s0 = rotateRight (w[i - 15], 7) ^ rotateRight (w[i - 15], 18) ^ (w[i - 15] >> 3);
        const auto s1 = rotateRight (w[i - 2], 17) ^ rotateRight (w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    auto a = state[0], b = state[1], c = state[2], d = state[3];
    auto e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i)
    {
        const auto t1 = h + (rotateRight (e, 6) ^ rotateRight (e, 11) ^ rotateRight (e, 25)) + ((e & f) ^ (~e & g))
                      + roundConstants[i] + w[i];
        const auto t2 = (rotateRight (a, 2) ^ rotateRight (a, 13) ^ rotateRight (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each value is passed on before it is overwritten, and e needs the old
        // d.
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}
} // namespace

std::array<juce::uint8, 32> Pkce::sha256 (const void* data, size_t size)
{
    juce::uint32 state[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t done = 0;
    for (; size - done >= 64; done += 64)
        compress (state, bytes + done);

    // The tail, the 0x80 marker and the length in bits fill one or two last blocks.
    juce::uint8 tail[128] = {};
    const auto rest = size - done;
    // With an empty input data may be null, which memcpy must not be given even for zero bytes.
    if (rest > 0)
        std::memcpy (tail, bytes + done, rest);
    tail[rest] = 0x80;
    // The marker takes one byte and the length eight, so up to 55 bytes fit one block: marker at
    // 55, length at 56 to 63. A rest of 56 needs a second block, with the length at 120 to 127.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const auto bits = (juce::uint64) size * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - (size_t) i] = (juce::uint8) (bits >> (8 * i));
    compress (state, tail);
    if (tailSize == 128)
        compress (state, tail + 64);

    std::array<juce::uint8, 32> digest {};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[(size_t) (4 * i + j)] = (juce::uint8) (state[i] >> (24 - 8 * j));
    return digest;
}

juce::String Pkce::base64Url (const void* data, size_t size)
{
    // 32 bytes encode to 44 characters ending in one '=', which leaves 43.
    return juce::Base64::toBase64 (data, size).replaceCharacter ('+', '-').replaceCharacter ('/', '_')
                                              .trimCharactersAtEnd ("=");
}

Pkce::RandomBytes Pkce::systemRandom()
{
    return [] (juce::uint8* data, size_t size)
    {
        // A short read puts the stream in a failed state, so its bytes are accepted only when all
        // arrived.
        std::ifstream source ("/dev/urandom", std::ios::binary);
        if (source.read (reinterpret_cast<char*> (data), (std::streamsize) size))
            return;
        // No system source: a generator seeded from the clock and the process, better than nothing.
        juce::Random random;
        random.setSeedRandomly();
        for (size_t i = 0; i < size; ++i)
            data[i] = (juce::uint8) random.nextInt (256);
    };
}

juce::String Pkce::makeVerifier (const RandomBytes& random)
{
    juce::uint8 bytes[32] = {};
    random (bytes, sizeof (bytes));
    return base64Url (bytes, sizeof (bytes));
}

juce::String Pkce::challengeFor (const juce::String& verifier)
{
    // S256 hashes the verifier's characters, not the random bytes they encode.
    const auto text = verifier.toStdString();
    const auto digest = sha256 (text.data(), text.size());
    return base64Url (digest.data(), digest.size());
}
