/*
 * Keeps a picture of the history in an image and brings it up to date while painting. Each paint
 * asks the history how far it has come, copies the frames not yet drawn, turns each into a column
 * through columnValue, and stretches the image over the view. The cursor, frequency grid,
 * background and bevel are then painted on top. The drawn position is the link between paints: it
 * decides which columns are stale.
 */
#include "ui/Spectrogram.h"

#include "framework/FFT_History.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "ui/GraphBackground.h"

#include <cmath>

namespace
{
constexpr int defaultFrameCount = 1000;

// A strip `thickness` pixels to each side of one edge of the bounds, its
// ends mitred so the four strips meet at the corners. Edges: 0 top, 1 right,
// 2 bottom, 3 left.
juce::Path makeEdgePath (juce::Rectangle<float> b, int edge, float thickness)
{
    // With bounds of 100 by 50 at the origin and t = 2, edge 0 runs from (-2, -2) to (102, -2)
    // outside and from (98, 2) to (2, 2) inside. The next edge shares its slanted end.
    const float t = thickness;
    const float x = b.getX(), y = b.getY(), r = b.getRight(), bottom = b.getBottom();
    const juce::Point<float> corners[4][4] = {
        { { x - t, y - t }, { r + t, y - t }, { r - t, y + t }, { x + t, y + t } },
        { { r + t, y - t }, { r + t, bottom + t }, { r - t, bottom - t }, { r - t, y + t } },
        { { r + t, bottom + t }, { x - t, bottom + t }, { x + t, bottom - t }, { r - t, bottom - t } },
        { { x - t, bottom + t }, { x - t, y - t }, { x + t, y + t }, { x + t, bottom - t } },
    };
    juce::Path path;
    path.addQuadrilateral (corners[edge][0].x, corners[edge][0].y, corners[edge][1].x, corners[edge][1].y,
                           corners[edge][2].x, corners[edge][2].y, corners[edge][3].x, corners[edge][3].y);
    return path;
}

float valueAt (const float* values, int count, float v, float scale = 1.0f)
{
    // At v = 1 the index equals the count, one past the last value, so the check returns 0 there
    // instead of reading beyond the array.
    const int index = (int) ((float) count * v);
    return juce::isPositiveAndBelow (index, count) ? values[index] * scale : 0.0f;
}
} // namespace

// Without a history the image starts with 1000 columns and 512 rows. With one, its height starts
// at half the frame size, until resized fits it to the view.
Spectrogram::Spectrogram (FFT_History* historyToShow)
    : history (historyToShow),
      image (createUnbackedImage (juce::Image::ARGB, defaultFrameCount,
                                  juce::jmax (1, (historyToShow != nullptr ? historyToShow->getFrameSize() : 1024) / 2), true))
{
    const char* modeNames[] = { "FFT Mag", "FFT Phase", "FFT Change", "Mel FFT", "Mel Change", "MFCC", "MFCC Change" };
    // The ids run from 1 in the order of the Mode enum, because the selected id is passed on as
    // the mode. Names and enum must stay in step.
    for (int i = 0; i < 7; ++i)
        modeBox.addItem (modeNames[i], i + 1);
    modeBox.setSelectedId (fftMagnitude, juce::sendNotificationAsync);
    addChildComponent (modeBox);

    setInterceptsMouseClicks (true, true);
    setOpaque (true);
    setColour (juce::TextButton::buttonColourId, juce::Colours::white);
}

Spectrogram::~Spectrogram() = default;

void Spectrogram::resized()
{
    if (getWidth() > 20 && getHeight() > 20)
    {
        const int frames = history != nullptr ? history->getNumFrames() : defaultFrameCount;
        // Taller views keep 720 rows and let paint stretch them, which bounds the work per column.
        const int rows = juce::jmin (getHeight(), 720);
        if (image.getWidth() != frames || image.getHeight() != rows)
            image = createUnbackedImage (juce::Image::ARGB, juce::jmax (frames, 10), juce::jmax (rows, 10), true);
    }
    modeBox.setBounds (4, 4, 100, 20);
    secondBox.setBounds (4, 28, 100, 20);
}

float Spectrogram::columnValue (const FftFrame& frame, int mode, float v, double sampleRate)
{
    switch (mode)
    {
        case fftMagnitude:
        case fftPhase:
        case fftChange:
        {
            // The bin that holds the axis frequency. Bins from Nyquist on
            // mirror the ones below and show nothing.
            const int n = frame.getSize();
            const double frequency = spectrumFrequencyRange.convertFrom0to1 (v);
            // At 44100 Hz and a frame of 2048, 1000 Hz gives 46.4 and so bin 46. The check below
            // also covers a frame whose bin array is shorter than half its size.
            const int index = (int) (frequency / sampleRate * (double) n);
            if (! juce::isPositiveAndBelow (index, juce::jmin (n / 2, (int) frame.bins.size())))
                return 0.0f;
            const auto& bin = frame.bins[(size_t) index];
            if (mode == fftMagnitude)
                return bin.magnitude;
            // Quiet bins are shown black, as their phase means little. For the others, adding 1
            // puts a deviation of 0 at a middling brightness; one below -1 comes out negative,
            // which drawColumn treats specially.
            if (mode == fftPhase)
                return bin.magnitude > 0.01f ? bin.phaseDeviation + 1.0f : 0.0f;
            return bin.magnitudeChange;
        }
        case melFft:
        case mfccChange:
            return valueAt (frame.mel.data(), FftFrame::numMelPoints, v);
        case melChange:
            return valueAt (frame.melChange.data(), FftFrame::numMelPoints, v);
        case mfcc:
            return valueAt (frame.cepstrum.data(), FftFrame::numCepstrum, v, 0.25f);
        default:
            return 0.0f;
    }
}

void Spectrogram::drawColumn (const FftFrame& frame, int index, int frameCount, int mode, double sampleRate)
{
    const int rows = image.getHeight(), width = image.getWidth();
    // With as many pixels as frames, frame 5 fills columns 5 and 6, and frame 6 then overwrites
    // the second. With 4 frames on 10 pixels, frame 1 fills 2 to 5. The last column is clamped to
    // the image.
    const int x0 = index * width / frameCount;
    const int x1 = juce::jmin ((index + 1) * width / frameCount, width - 1);
    if (x0 > x1)
        return;

    // Opened write-only, so the old pixels may not be readable. The loops below therefore set each
    // pixel of the strip.
    juce::Image::BitmapData pixels (image, x0, 0, x1 - x0 + 1, rows, juce::Image::BitmapData::writeOnly);
    float brightness = 0.0f;
    for (int i = 0; i < rows; ++i)
    {
        const float v = 1.0f - (float) i / (float) rows;
        const float value = columnValue (frame, mode, v, sampleRate);
        // A negative value leaves the brightness of the row above in force, since rows are drawn
        // from the top down. Otherwise 1.25 gives half brightness, and 2.5 or more gives full.
        if (value >= 0.0f)
            brightness = juce::jlimit (0.0f, 1.0f, value / 2.5f);
        // The hue makes one full turn over the height, so colour marks the position on the axis
        // and brightness the value.
        const auto colour = juce::Colour (0xff800080).withRotatedHue (v).withBrightness (brightness);
        for (int x = 0; x <= x1 - x0; ++x)
            pixels.setPixelColour (x, i, colour);
    }
}

void Spectrogram::drawNewColumns()
{
    if (history == nullptr)
        return;
    const int frameCount = history->getNumFrames();
    if (frameCount <= 0)
        return;

    const int mode = modeBox.getSelectedId();
    const float rate = sharedData != nullptr ? sharedData->getSampleRate() : 0.0f;
    const double sampleRate = rate > 0.0f ? (double) rate : 44100.0;

    // Counted in frames, not ring indices: a history that went a whole lap
    // (or more) round since the last paint is back at the same index, yet
    // every column is stale. Each is drawn once then, oldest first.
    const auto position = history->getFramePosition();
    // With 1000 frames, 500 drawn and a position of 2700, 2200 are new but only 1000 still exist:
    // 1700 to 2699 are drawn. If the position has moved back, the count is negative, the loop is
    // skipped and drawing goes on from the new position.
    const auto fresh = juce::jmin (position - drawnPosition, (juce::int64) frameCount);
    for (auto p = position - fresh; p < position; ++p)
    {
        const int index = (int) (p % frameCount);
        // A frame that cannot be copied leaves its column as it was, and the position still moves
        // past it.
        if (history->copyFrame (index, frameCopy))
            drawColumn (frameCopy, index, frameCount, mode, sampleRate);
    }
    drawnPosition = position;
}

void Spectrogram::paint (juce::Graphics& g)
{
    updateColours();
    const int width = getWidth(), height = getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f,
                                             findColour (10001), 0.0f, (float) height, false));
    g.fillAll();

    // Must come before drawImage, or this paint would show the picture without the newest frames.
    drawNewColumns();
    g.drawImage (image, 0, 0, width, height, 0, 0, image.getWidth(), image.getHeight());

    if (history != nullptr && history->getNumFrames() > 0)
    {
        const float x = (float) history->getCurrentFrameIndex() / (float) history->getNumFrames() * (float) width;
        g.setColour (juce::Colour (0xffffd700).withAlpha (0.5f));
        g.drawLine (x, 4.0f, x, (float) height - 4.0f, 2.5f);
    }

    paintFrequencyGrid (g);
    paintGraphBackground (g, *this);
    paintBevelEdges (g);
}

void Spectrogram::paintFrequencyGrid (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    g.setFont (11.0f);
    const auto line = [&] (int frequency)
    {
        // The axis is turned over here: the lowest frequency of the range lands at the full
        // height, the highest at 0.
        const int y = (int) ((float) height * (1.0f - spectrumFrequencyRange.convertTo0to1 ((float) frequency)));
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        // The lines start at 30, where the label box, 26 px wide from x = 4, ends.
        g.drawHorizontalLine (y, 30.0f, (float) width - 4.0f);
        if (frequency == 100 || frequency == 1000 || frequency == 10000)
        {
            g.setColour (juce::Colours::white.withAlpha (0.3f));
            g.drawText (juce::String (frequency), 4, y - 10, 26, 20, juce::Justification::centred);
        }
    };
    // The step grows with the frequency: 10 up to 100, 100 up to 1000, 1000 up to 10000, then
    // 2000.
    for (int f = 30; f <= 100; f += 10)
        line (f);
    for (int f = 200; f <= 1000; f += 100)
        line (f);
    for (int f = 2000; f <= 10000; f += 1000)
        line (f);
    for (int f = 12000; f <= 20000; f += 2000)
        line (f);
}

void Spectrogram::paintBevelEdges (juce::Graphics& g)
{
    // Lit from the window's centre: edges facing it are brighter.
    juce::Point<float> offset;
    // A view that is its own top level keeps a zero offset. Then h is 0 and the four edges have
    // the same brightness and no shift.
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        offset = getScreenBounds().toFloat().getCentre() - top->getScreenBounds().toFloat().getCentre();

    // Measured clockwise from straight up, to match the edge numbers: an offset of (100, 0) gives
    // a quarter turn, the direction of edge 1. The strength h is then 0.25, and it stays at 0.5
    // from 200 px on.
    const float angle = std::atan2 (offset.x, -offset.y);
    const float h = 0.5f * juce::jmin (offset.getDistanceFromOrigin() / 200.0f, 1.0f);
    // Moves the strips slightly towards the window's centre: an offset of 200 px on a view 400
    // wide shifts them by half a pixel.
    const auto shift = juce::AffineTransform::translation (-offset / (float) juce::jmax (1, getWidth()));
    const auto colour = findColour (10001);
    const auto bounds = getLocalBounds().toFloat();
    for (int edge = 0; edge < 4; ++edge)
    {
        const float facing = angle - (float) edge * juce::MathConstants<float>::halfPi;
        g.setColour (colour.withMultipliedBrightness (1.0f + h * std::cos (facing)));
        g.fillPath (makeEdgePath (bounds, edge, 2.0f), shift);
    }
}
