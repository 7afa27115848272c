#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>

// The module's one timing source: a copy of the host's position (plug-ins) or
// its own clock (standalone). Written once per block by a main processor's
// audio thread, read everywhere. The position is published through a sequence
// counter so readers never see half of an update and writers never wait: a
// second writer arriving mid-update (two main instances in one host) skips
// its update, the other one has just written the same host time.
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();

    juce::Optional<PositionInfo> getPosition() const override;
    bool canControlTransport() override { return false; }
    void transportPlay (bool) override {}
    void transportRecord (bool) override {}
    void transportRewind() override {}

    void advance (int numSamples, float sampleRate);
    // Moves on only while the transport plays (a later frame of a host block).
    void advanceWhilePlaying (int numSamples, float sampleRate);
    void updateFromPlugin (juce::AudioPlayHead* host);
    void setBpm (float bpm);

    int getNumerator() const;
    int getBeatInBar() const;

private:
    PositionInfo read() const;
    void moveOn (int numSamples, float sampleRate);
    template <typename Fn> void write (Fn&& change);

    void publish();

    // The writer's working copy, touched only by the thread holding `writing`.
    PositionInfo position;
    double previousPpq = 0.0;

    // What readers copy: the position's bytes in atomic words, so a reader
    // racing a writer gets a torn copy it then throws away, never a data race.
    static constexpr size_t numWords = (sizeof (PositionInfo) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);
    std::array<std::atomic<std::uint64_t>, numWords> published {};
    mutable std::atomic<unsigned> sequence { 0 };
    std::atomic<bool> writing { false };
    std::atomic<double> requestedBpm { 0.0 }; // set from the message thread; 0 = none pending
};
