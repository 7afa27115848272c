/*
 * Turns a picture file into pixels through checks ordered from cheap to costly: extension, file
 * size, completeness, the size the header declares, and only then the decoding. The two header
 * readers work on raw bytes without a decoder, so an oversized picture is refused before its
 * pixels are decoded. Thumbnails and JPEG output are separate steps that take an image already
 * decoded. Failure comes back as an empty rectangle, an invalid image or false.
 */
#include "browser/ProfilePicture.h"

#include "services/ImageFileCheck.h"
#include "services/SafeFileWriter.h"

#include <cstring>
#include <limits>

namespace
{
int bigEndian16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }

// Widened to 64 bits so that a first byte of 0x80 or more stays positive: ff ff ff ff reads as
// 4294967295, not -1, and pngSize can reject it as too large for an int.
juce::int64 bigEndian32 (const juce::uint8* p)
{
    return ((juce::int64) p[0] << 24) | ((juce::int64) p[1] << 16) | ((juce::int64) p[2] << 8) | (juce::int64) p[3];
}

juce::Rectangle<int> pngSize (const juce::uint8* bytes, size_t size)
{
    static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // The 8 signature bytes, a 4-byte chunk length and "IHDR" put the width at byte 16 and the
    // height at byte 20, hence the minimum of 24. The length is tested first so that the
    // comparisons stay inside the block.
    if (size < 24 || std::memcmp (bytes, signature, sizeof (signature)) != 0 || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return {};
    const auto w = bigEndian32 (bytes + 16), h = bigEndian32 (bytes + 20);
    if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return {};
    return { (int) w, (int) h };
}

juce::Rectangle<int> jpegSize (const juce::uint8* bytes, size_t size)
{
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return {};

    // Walks the marker segments up to the first frame header.
    size_t i = 2;
    while (i + 4 <= size)
    {
        if (bytes[i] != 0xff)
            return {};
        const auto marker = bytes[i + 1];
        // A marker may be preceded by extra 0xff fill bytes, so one byte is skipped and the next
        // is tried as the marker.
        if (marker == 0xff) { ++i; continue; }
        // These markers stand alone with no length field; reading one would take unrelated bytes
        // for a length.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { i += 2; continue; }
        if (marker == 0xd9 || marker == 0xda)
            return {};
        // The length counts its own two bytes but not the marker, so anything below 2 is damaged.
        // With i = 2 and a length of 16, the next marker is expected at 20.
        const auto length = (size_t) bigEndian16 (bytes + i + 2);
        if (length < 2)
            return {};
        // c4, c8 and cc lie inside the frame range but are not frame headers, so they are skipped
        // like other segments.
        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame)
        {
            if (length < 7 || i + 9 > size)
                return {};
            const int h = bigEndian16 (bytes + i + 5), w = bigEndian16 (bytes + i + 7);
            return w > 0 && h > 0 ? juce::Rectangle<int> (w, h) : juce::Rectangle<int>();
        }
        i += 2 + length;
    }
    return {};
}
} // namespace

juce::Rectangle<int> ProfilePicture::declaredSize (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    if (auto size = pngSize (bytes, data.getSize()); ! size.isEmpty())
        return size;
    return jpegSize (bytes, data.getSize());
}

juce::Image ProfilePicture::load (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension != ".jpg" && extension != ".jpeg" && extension != ".png")
        return {};
    const auto bytes = file.getSize();
    if (! file.existsAsFile() || bytes <= 0 || bytes > maxFileBytes || ! isImageFileComplete (file))
        return {};

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    // The header is read before decoding because a small file can still expand to a huge bitmap.
    const auto size = declaredSize (data);
    if (size.isEmpty() || size.getWidth() > maxSide || size.getHeight() > maxSide)
        return {};

    // The first bytes pick the decoder: a PNG named ".jpg" still reads.
    juce::MemoryInputStream in (data, false);
    auto* format = juce::ImageFileFormat::findImageFormatForStream (in);
    if (format == nullptr)
        return {};
    in.setPosition (0);
    auto image = format->decodeImage (in);
    // The limits were checked against the declared size, so a decoder that yields another size is
    // refused.
    if (! image.isValid() || image.getWidth() != size.getWidth() || image.getHeight() != size.getHeight())
        return {};
    return image;
}

juce::Image ProfilePicture::squareThumbnail (const juce::Image& source, int side)
{
    if (! source.isValid() || side <= 0)
        return {};
    // The shorter side sets the crop: 300 x 200 gives a 200 pixel square starting at x = 50, y =
    // 0.
    const int s = juce::jmin (source.getWidth(), source.getHeight());
    const auto square = source.getClippedImage ({ (source.getWidth() - s) / 2, (source.getHeight() - s) / 2, s, s });
    // Drawn onto an opaque canvas: a JPEG has no transparency to keep.
    juce::Image thumbnail (juce::Image::RGB, side, side, true);
    juce::Graphics g (thumbnail);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImage (square, 0, 0, side, side, 0, 0, s, s);
    return thumbnail;
}

bool ProfilePicture::saveAsJpeg (const juce::Image& image, const juce::File& target)
{
    if (! image.isValid())
        return false;
    return SafeFileWriter::write (target, [&image] (juce::OutputStream& out)
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.9f);
        return jpeg.writeImageToStream (image, out);
    });
}
