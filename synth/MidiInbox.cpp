#include "synth/MidiInbox.h"

bool MidiInbox::post (const juce::MidiMessage& message) noexcept
{
    return post (message.getRawData(), message.getRawDataSize());
}

bool MidiInbox::post (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 1 || numBytes > 3 || data[0] < 0x80 || data[0] >= 0xf0)
        return false;

    std::uint32_t packed = (std::uint32_t) numBytes << 24;
    for (int i = 0; i < numBytes; ++i)
        packed |= (std::uint32_t) data[i] << (8 * i);

    const auto w = writeCount.load (std::memory_order_relaxed);
    auto r = readCount.load();
    if (w - r >= (std::uint64_t) capacity)
    {
        // Full: push out the oldest. When the consumer has just taken it
        // instead, the exchange fails and there is room all the same.
        if (readCount.compare_exchange_strong (r, r + 1))
            dropped.fetch_add (1);
    }
    slots[(size_t) (w % capacity)].store (packed);
    writeCount.store (w + 1);
    return true;
}

bool MidiInbox::pop (juce::uint8 (&data)[3], int& numBytes) noexcept
{
    for (;;)
    {
        auto r = readCount.load();
        if (r >= writeCount.load())
            return false;
        const auto packed = slots[(size_t) (r % capacity)].load();
        // A producer that pushed this message out (and may be rewriting its
        // slot) has moved the read count on: then the next one is tried.
        if (! readCount.compare_exchange_strong (r, r + 1))
            continue;
        numBytes = (int) (packed >> 24);
        for (int i = 0; i < 3; ++i)
            data[i] = (juce::uint8) (packed >> (8 * i));
        return true;
    }
}

int MidiInbox::getNumWaiting() const noexcept
{
    const auto r = readCount.load();
    const auto w = writeCount.load();
    return w > r ? (int) (w - r) : 0;
}
