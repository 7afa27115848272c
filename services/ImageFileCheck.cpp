/*
 * Tells a cut-off image from a whole one by looking at both ends of the file: the first four
 * bytes, or the extension, pick the format, and readTail fetches the last bytes to compare with
 * that format's fixed ending.
 */
#include "services/ImageFileCheck.h"

namespace
{
// The last `count` bytes; fewer when the read comes up short.
juce::MemoryBlock readTail (juce::FileInputStream& stream, int count)
{
    juce::MemoryBlock tail;
    if (! stream.setPosition (stream.getTotalLength() - count))
        return tail;
    tail.setSize ((size_t) count);
    const auto got = stream.read (tail.getData(), count);
    tail.setSize ((size_t) juce::jmax (0, got));
    return tail;
}
} // namespace

bool isImageFileComplete (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() == 0)
        return false;
    juce::FileInputStream stream (file);
    if (! stream.openedOk() || stream.getTotalLength() < 4)
        return false;

    unsigned char head[4] {};
    if (stream.read (head, 4) != 4)
        return false;
    const bool pngHead = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
    const bool jpegHead = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const auto extension = file.getFileExtension().toLowerCase();
    // The content outranks the name: a JPEG saved as .png is tested as a JPEG.
    const bool png = pngHead || (! jpegHead && extension == ".png");
    const bool jpeg = ! png && (jpegHead || extension == ".jpg" || extension == ".jpeg");

    if (png)
    {
        if (stream.getTotalLength() < 12)
            return false;
        const auto tail = readTail (stream, 12);
        // A tail that could not be read proves nothing, so the file passes.
        if (tail.getSize() < 12)
            return true;
        // IEND carries no data, so the last 12 bytes are a 4-byte length, the type at 4 to 7 and a
        // 4-byte checksum.
        return tail[4] == 'I' && tail[5] == 'E' && tail[6] == 'N' && tail[7] == 'D';
    }
    if (jpeg)
    {
        const auto tail = readTail (stream, 2);
        if (tail.getSize() < 2)
            return true;
        return (unsigned char) tail[0] == 0xFF && (unsigned char) tail[1] == 0xD9;
    }
    return true;
}
