#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

// The proof key of a browser sign-in: a random verifier that stays in the
// program and its S256 challenge, which travels with the authorisation
// request, so a code caught on the way is useless to whoever caught it.
class Pkce
{
public:
    // Random bytes from the caller's source (tests give their own).
    using RandomBytes = std::function<void (juce::uint8* data, size_t size)>;
    // The operating system's generator (/dev/urandom), else JUCE's seeded one.
    static RandomBytes systemRandom();

    // 43 characters of the unreserved set: 32 random bytes, base64url.
    static juce::String makeVerifier (const RandomBytes& random);
    // BASE64URL (SHA-256 (verifier)), without padding.
    static juce::String challengeFor (const juce::String& verifier);

    static std::array<juce::uint8, 32> sha256 (const void* data, size_t size);
    // Base64 with '-' and '_' for '+' and '/', without '=' padding.
    static juce::String base64Url (const void* data, size_t size);
};
