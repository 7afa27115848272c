#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// Draws an ARGB image, enlarged by a zoom about a centre, over another of
// the same size: bilinear as the renderer's smooth transformed drawing is,
// and blended as it blends premultiplied pixels, but from column and row
// tables made once per size, in fixed point, two colour channels at a time.
// The scope's trail is this zoom of the whole picture every frame; the
// renderer's general transformed drawing of it cost more than all the rest
// of the editor's frame. Message thread; allocates only when the size changes.
class TrailZoom
{
public:
    // `fade` is then laid over every target pixel in the same pass, as a
    // fill of the whole target with it blends (see-through: no fade).
    // Returns false, drawing nothing, for pictures it cannot draw.
    bool drawOver (const juce::Image& source, juce::Image& target, float zoom, float centreX, float centreY,
                   juce::Colour fade = juce::Colours::transparentBlack);

    // One target row: the two stretched source rows mixed by `fraction`
    // (0..256, the lower row's weight), laid over the row's pixels, and the
    // premultiplied `fade` laid over that, several pixels at a time where
    // the processor allows.
    static void blendRow (juce::uint32* row, const juce::uint32* upper, const juce::uint32* lower, juce::uint32 fraction, int width,
                          juce::uint32 fade = 0);
    // The same, a pixel at a time: what the row above must equal bit for bit.
    static void blendRowByPixel (juce::uint32* row, const juce::uint32* upper, const juce::uint32* lower, juce::uint32 fraction, int width,
                                 juce::uint32 fade = 0);

private:
    struct Table
    {
        std::vector<int> first;              // the lower source index of each target index
        std::vector<juce::uint32> fraction;  // 0..256: the weight of the one after it
        // Per index the two weights as 16-bit lanes, four of 256 - fraction
        // then four of fraction (one per channel of each of the two pixels).
        std::vector<std::int16_t> lanes;
        int size = 0;
        float zoom = 0.0f, centre = 0.0f;
        void make (int newSize, float newZoom, float newCentre);
    };

    Table columns, rows;
    std::vector<juce::uint32> upperRow, lowerRow;
};
