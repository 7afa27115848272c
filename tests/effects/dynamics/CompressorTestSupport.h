#pragma once

#include "services/MySharedData.h"

namespace kova::test::compressor
{
// The shared play head reports a playing transport while one of these lives.
class PlayingTransport
{
public:
    PlayingTransport() { set (true); }
    ~PlayingTransport() { set (false); }

private:
    struct Host : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    void set (bool playing)
    {
        host.info.setBpm (120.0);
        host.info.setIsPlaying (playing);
        getSharedData()->playHead.updateFromPlugin (&host);
    }

    Host host;
};
} // namespace kova::test::compressor
