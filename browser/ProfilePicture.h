#pragma once

#include <juce_graphics/juce_graphics.h>

// Profile pictures come from the user's file dialog and from the online
// service: neither is trusted. A file is decoded only when it is small enough,
// complete, of a picture kind its name and first bytes agree on, and its
// header declares a size worth decoding (a tiny file can declare a huge one).
class ProfilePicture
{
public:
    // The decoded picture, or an invalid image for anything else.
    static juce::Image load (const juce::File& file);

    // The centred square of the picture, rescaled to side x side.
    static juce::Image squareThumbnail (const juce::Image& source, int side = thumbnailSide);

    // The pixel size a PNG or JPEG header declares; empty when the bytes are
    // neither or the header is damaged.
    static juce::Rectangle<int> declaredSize (const juce::MemoryBlock& data);

    // Writes the picture as a JPEG without ever leaving a half-written file.
    static bool saveAsJpeg (const juce::Image& image, const juce::File& target);

    static constexpr int thumbnailSide = 80;
    static constexpr juce::int64 maxFileBytes = 20 * 1024 * 1024;
    static constexpr int maxSide = 8192;
};
