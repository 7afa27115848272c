/*
 * Keeps a musical position and shares it between threads through a sequence counter. Once
 * constructed, it changes the position through write(), which edits the working copy and then
 * stores its bytes in atomic words while the counter is odd. read() copies those words and retries
 * until the counter was even and unchanged around the copy. advance() and advanceWhilePlaying()
 * run the clock themselves, while updateFromPlugin() takes the position from a host. A tempo from
 * setBpm() waits in requestedBpm until a write gets through, and getPosition() lays it over its
 * copy meanwhile.
 */
#include "framework/CustomPlayHead.h"

#include <cstring>
#include <thread>
#include <type_traits>

CustomPlayHead::CustomPlayHead()
{
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (30));
    position.setBpm (120.0);
    position.setPpqPosition (0.0);
    position.setPpqPositionOfLastBarStart (0.0);
    position.setIsPlaying (true);
    publish();
}

static_assert (std::is_trivially_copyable_v<juce::AudioPlayHead::PositionInfo>,
               "the position is published as raw words");

void CustomPlayHead::publish()
{
    std::array<std::uint64_t, numWords> words {};
    std::memcpy (words.data(), &position, sizeof (PositionInfo));
    for (size_t i = 0; i < numWords; ++i)
        published[i].store (words[i], std::memory_order_relaxed);
}

juce::AudioPlayHead::PositionInfo CustomPlayHead::read() const
{
    std::array<std::uint64_t, numWords> words {};
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1u) == 0)
        {
            for (size_t i = 0; i < numWords; ++i)
                words[i] = published[i].load (std::memory_order_relaxed);
            // Keeps the relaxed word loads above ahead of the second look at the counter; without
            // it a torn copy could pass as whole.
            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == before)
            {
                PositionInfo copy;
                std::memcpy (static_cast<void*> (&copy), words.data(), sizeof (PositionInfo));
                return copy;
            }
        }
        std::this_thread::yield();
    }
}

template <typename Fn>
void CustomPlayHead::write (Fn&& change)
{
    // A thread that finds the flag taken drops its change instead of waiting. Acquire here pairs
    // with the release store at the end, so the working copy passes intact from one writer to the
    // next.
    if (writing.exchange (true, std::memory_order_acquire))
        return;

    // The pending tempo is taken once and before the change runs, so a tempo reported by the host
    // in updateFromPlugin() wins over it.
    if (const auto bpm = requestedBpm.exchange (0.0); bpm > 0.0)
        position.setBpm (bpm);
    change();

    // The working copy changes outside the sequence; only its publication
    // is bracketed by it.
    sequence.fetch_add (1, std::memory_order_relaxed);
    // Orders the odd count before the new words: a reader that picked up any of them then finds
    // the counter changed and tries again.
    std::atomic_thread_fence (std::memory_order_release);
    publish();
    sequence.fetch_add (1, std::memory_order_release);
    writing.store (false, std::memory_order_release);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    auto copy = read();
    if (const auto bpm = requestedBpm.load(); bpm > 0.0)
        copy.setBpm (bpm);
    return copy;
}

void CustomPlayHead::advance (int numSamples, float sampleRate)
{
    write ([&]
    {
        position.setIsPlaying (true);
        moveOn (numSamples, sampleRate);
    });
}

void CustomPlayHead::advanceWhilePlaying (int numSamples, float sampleRate)
{
    write ([&]
    {
        if (position.getIsPlaying())
            moveOn (numSamples, sampleRate);
    });
}

void CustomPlayHead::moveOn (int numSamples, float sampleRate)
{
    const auto samples = position.getTimeInSamples().orFallback (0) + numSamples;
    position.setTimeInSamples (samples);

    previousPpq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (120.0);
    // Quarter notes covered by the block: 480 samples at 48000 Hz and 120 bpm give 2 * 0.01 =
    // 0.02.
    const float increment = (float) bpm / 60.0f * (float) numSamples / sampleRate;
    const double ppq = previousPpq + (double) increment;
    position.setPpqPosition (ppq);

    const double lastBarStart = position.getPpqPositionOfLastBarStart().orFallback (0.0);
    const int numerator = position.getTimeSignature().hasValue() ? position.getTimeSignature()->numerator : 4;
    // In 4/4 with the last bar at 0, a position of 4.01 moves the bar start to 4; exactly 4.0 does
    // not move it yet.
    if ((float) (ppq - lastBarStart) > (float) numerator)
        position.setPpqPositionOfLastBarStart (std::floor (ppq));

    if (sampleRate > 0.0f)
        position.setTimeInSeconds ((double) ((float) samples / sampleRate));
}

void CustomPlayHead::updateFromPlugin (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto hostPosition = host->getPosition();
    if (! hostPosition.hasValue())
        return;

    write ([&]
    {
        if (const auto signature = hostPosition->getTimeSignature())
            position.setTimeSignature (*signature);

        position.setBpm (hostPosition->getBpm().orFallback (position.getBpm().orFallback (120.0)));
        position.setIsPlaying (hostPosition->getIsPlaying());
        position.setIsRecording (hostPosition->getIsRecording());
        position.setIsLooping (hostPosition->getIsLooping());

        // A host that gives no musical position leaves the stored one in place of a jump to zero.
        const double ppq = hostPosition->getPpqPosition().orFallback (previousPpq);
        position.setPpqPosition (ppq);
        previousPpq = ppq;

        position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));

        if (const auto frameRate = hostPosition->getFrameRate())
            position.setFrameRate (*frameRate);
        else
            position.setFrameRate ({});

        // These are passed on as optionals, so a host without them clears the old times, and
        // moveOn() then counts samples from zero.
        position.setTimeInSeconds (hostPosition->getTimeInSeconds());
        position.setTimeInSamples (hostPosition->getTimeInSamples());
    });
}

void CustomPlayHead::setBpm (float bpm)
{
    // Stored before the write attempt: if another writer makes that attempt return early, the
    // request stays pending for the next write.
    requestedBpm.store ((double) bpm);
    // Apply at once when no audio thread is writing, so readers see it even
    // while nothing processes.
    write ([] {});
}

int CustomPlayHead::getNumerator() const
{
    const auto signature = read().getTimeSignature();
    return signature.hasValue() ? signature->numerator : 4;
}

int CustomPlayHead::getBeatInBar() const
{
    const auto current = read();
    const int numerator = current.getTimeSignature().hasValue() ? current.getTimeSignature()->numerator : 4;
    if (numerator == 0)
        return 1;
    // Counted from position zero, not from the last bar start: 5.7 in 4/4 gives 5 % 4 + 1 = beat
    // 2.
    const auto beat = (int) (float) current.getPpqPosition().orFallback (0.0);
    return beat % numerator + 1;
}
