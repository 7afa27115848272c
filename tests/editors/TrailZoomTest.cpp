#include <gtest/gtest.h>

#include "editors/TrailZoom.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

// The scope's trail zoom looks as the renderer's smooth transformed drawing
// of the same enlargement does, pixel for pixel within rounding.

namespace
{
// A premultiplied picture of partly transparent noise and soft shapes.
juce::Image makePicture (int w, int h, int seed)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Random random (seed);
    juce::Graphics g (image);
    for (int i = 0; i < 40; ++i)
    {
        g.setColour (juce::Colour ((juce::uint32) random.nextInt()).withAlpha (random.nextFloat()));
        g.fillEllipse (random.nextFloat() * (float) w, random.nextFloat() * (float) h,
                       random.nextFloat() * (float) w / 2.0f, random.nextFloat() * (float) h / 2.0f);
    }
    for (int k = 0; k < w * h / 8; ++k)
        image.setPixelAt (random.nextInt (w), random.nextInt (h), juce::Colour ((juce::uint32) random.nextInt()));
    return image;
}

struct Difference
{
    int largest = 0;
    double mean = 0.0;
    double shareOver3 = 0.0; // of the channel values, those more than 3 apart
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    double sum = 0.0, over = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (const int e : { std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                 std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) })
            {
                d.largest = juce::jmax (d.largest, e);
                sum += e;
                over += e > 3 ? 1.0 : 0.0;
            }
        }
    d.mean = sum / juce::jmax (1.0, 4.0 * a.getWidth() * a.getHeight());
    d.shareOver3 = over / juce::jmax (1.0, 4.0 * a.getWidth() * a.getHeight());
    return d;
}
} // namespace

TEST (TrailZoom, MatchesTheRenderersSmoothEnlargementOverAPicture)
{
    struct Case { int w, h; float zoom; };
    for (const auto c : { Case { 540, 358, 1.1f }, Case { 97, 31, 1.1f }, Case { 64, 64, 1.5f }, Case { 2, 2, 1.1f }, Case { 1, 1, 1.1f } })
    {
        const auto source = makePicture (c.w, c.h, c.w * 7 + c.h);
        const auto under = makePicture (c.w, c.h, c.w + 3);
        const float cx = (float) (c.w / 2), cy = (float) (c.h / 2) - 1.5f;

        auto expected = under.createCopy();
        {
            juce::Graphics g (expected);
            g.drawImageTransformed (source, juce::AffineTransform::scale (c.zoom, c.zoom, cx, cy));
        }
        auto drawn = under.createCopy();
        TrailZoom zoom;
        zoom.drawOver (source, drawn, c.zoom, cx, cy);
        if (c.w < 3 || c.h < 3)
            continue; // only: nothing breaks on the smallest pictures

        // Inside a pixel of the edges, where the renderer's own edge
        // handling differs. Single noise pixels may land a sample step
        // apart (the renderer steps its positions incrementally): a few
        // channel values differ much, nearly all by rounding only.
        const auto inner = juce::Rectangle<int> (c.w, c.h).reduced (1);
        const auto d = compare (drawn.getClippedImage (inner), expected.getClippedImage (inner));
        EXPECT_LT (d.shareOver3, 0.02) << c.w << "x" << c.h;
        EXPECT_LT (d.mean, 0.6) << c.w << "x" << c.h;
    }
}

TEST (TrailZoom, RepeatedFramesFadeTheTrailAsTheRendererDoes)
{
    // Twenty frames of the scope's own recipe: the last picture enlarged over
    // the one before, then a tenth of the backdrop over all.
    const int w = 300, h = 120;
    const auto backdrop = juce::Colour (0xff14181c).withAlpha (0.1f);
    auto ours = makePicture (w, h, 5), theirs = ours.createCopy();
    TrailZoom zoom;
    for (int frame = 0; frame < 20; ++frame)
    {
        auto nextOurs = ours.createCopy(), nextTheirs = theirs.createCopy();
        zoom.drawOver (ours, nextOurs, 1.1f, (float) (w / 2), (float) (h / 2) - 1.5f);
        {
            juce::Graphics g (nextTheirs);
            g.drawImageTransformed (theirs, juce::AffineTransform::scale (1.1f, 1.1f, (float) (w / 2), (float) (h / 2) - 1.5f));
            g.fillAll (backdrop);
        }
        juce::Graphics (nextOurs).fillAll (backdrop);
        ours = nextOurs;
        theirs = nextTheirs;
    }
    const auto inner = juce::Rectangle<int> (w, h).reduced (2);
    const auto d = compare (ours.getClippedImage (inner), theirs.getClippedImage (inner));
    EXPECT_LE (d.largest, 6);
    EXPECT_LT (d.mean, 1.0);
}

TEST (TrailZoom, LeavesMismatchedPicturesAlone)
{
    const auto source = makePicture (50, 40, 1);
    auto other = makePicture (40, 50, 2);
    const auto before = other.createCopy();
    TrailZoom zoom;
    zoom.drawOver (source, other, 1.1f, 20.0f, 20.0f);
    EXPECT_EQ (compare (other, before).largest, 0) << "another size";

    juce::Image rgb (juce::Image::RGB, 50, 40, true, juce::SoftwareImageType());
    auto target = makePicture (50, 40, 3);
    const auto kept = target.createCopy();
    zoom.drawOver (rgb, target, 1.1f, 25.0f, 20.0f);
    EXPECT_EQ (compare (target, kept).largest, 0) << "another format";

    // Hostile zooms and centres leave the picture finite and whole.
    for (const float z : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        zoom.drawOver (source, target, z, std::numeric_limits<float>::quiet_NaN(), 1.0e30f);
}

TEST (TrailZoom, ARowBlendedSeveralPixelsAtATimeEqualsItPixelByPixel)
{
    // Bit for bit, over every width's tail, the extreme weights, and pixels
    // of every kind: clear, opaque, and channels above their alpha (not
    // premultiplied: the clamp to 255 must act the same).
    juce::Random random (49);
    auto pixel = [&]
    {
        switch (random.nextInt (5))
        {
            case 0: return 0u;
            case 1: return 0xff000000u | (juce::uint32) random.nextInt (0x1000000);
            case 2: return 0xffffffffu;
            case 3: return (juce::uint32) random.nextInt();
            default:
            {
                const auto a = (juce::uint32) random.nextInt (256);
                const auto c = [&] { return (juce::uint32) random.nextInt ((int) a + 1); };
                return (a << 24) | (c() << 16) | (c() << 8) | c();
            }
        }
    };
    for (const int width : { 0, 1, 3, 4, 5, 7, 8, 17, 539, 1078 })
        for (const juce::uint32 fraction : { 0u, 1u, 127u, 128u, 200u, 255u, 256u })
        {
            std::vector<juce::uint32> upper ((size_t) width), lower ((size_t) width), row ((size_t) width);
            for (int x = 0; x < width; ++x)
            {
                upper[(size_t) x] = pixel();
                lower[(size_t) x] = pixel();
                row[(size_t) x] = pixel();
            }
            // No fade, a tenth of a dark backdrop, half a red, an opaque
            // colour, and channels above the alpha.
            for (const juce::uint32 fade : { 0u, 0x1a020304u, 0x80400000u, 0xff102030u, 0x10ffffffu })
            {
                auto laid = row, byPixel = row;
                TrailZoom::blendRow (laid.data(), upper.data(), lower.data(), fraction, width, fade);
                TrailZoom::blendRowByPixel (byPixel.data(), upper.data(), lower.data(), fraction, width, fade);
                EXPECT_EQ (laid, byPixel) << width << " wide, fraction " << fraction << ", fade " << fade;
            }
        }

    // And pixel by pixel is the renderer's own blend of the mixed pixel.
    for (int i = 0; i < 2000; ++i)
    {
        const auto a = pixel(), b = pixel(), under = pixel();
        const juce::uint32 fraction = (juce::uint32) random.nextInt (257);
        const auto fade = i % 2 == 0 ? 0u : pixel();
        auto ours = under;
        TrailZoom::blendRowByPixel (&ours, &a, &b, fraction, 1, fade);
        juce::uint32 mixed = 0;
        for (int shift = 0; shift < 32; shift += 8)
            mixed |= ((((a >> shift) & 0xffu) * (256u - fraction) + ((b >> shift) & 0xffu) * fraction + 0x80u) >> 8) << shift;
        auto toPixel = [] (juce::uint32 v)
        {
            return juce::PixelARGB ((juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v);
        };
        auto theirs = toPixel (under);
        theirs.blend (toPixel (mixed));
        if (fade != 0)
            theirs.blend (toPixel (fade));
        EXPECT_EQ (ours, theirs.getNativeARGB()) << i;
    }
}

TEST (TrailZoom, AFadeInTheSamePassEqualsAFillAfterIt)
{
    // Bit for bit: the fade laid in the zoom's pass, and a fill of the whole
    // picture with it afterwards, frame after frame.
    struct Case { int w, h; juce::uint32 argb; float alpha; };
    for (const auto c : { Case { 539, 358, 0xff14181c, 0.1f }, Case { 97, 31, 0xffe0f0ff, 0.1f }, Case { 64, 40, 0xff808080, 0.5f },
                          Case { 33, 17, 0xff102030, 1.0f }, Case { 40, 20, 0xff000000, 0.0f }, Case { 3, 3, 0xff00ff00, 0.3f } })
    {
        const auto fade = juce::Colour (c.argb).withAlpha (c.alpha);
        auto source = makePicture (c.w, c.h, c.w + c.h);
        auto filled = makePicture (c.w, c.h, 11), fused = filled.createCopy();
        TrailZoom first, second;
        for (int frame = 0; frame < 4; ++frame)
        {
            const float cx = (float) (c.w / 2), cy = (float) (c.h / 2) - 1.5f;
            ASSERT_TRUE (first.drawOver (source, filled, 1.1f, cx, cy));
            juce::Graphics (filled).fillAll (fade);
            ASSERT_TRUE (second.drawOver (source, fused, 1.1f, cx, cy, fade));
            EXPECT_EQ (compare (fused, filled).largest, 0) << c.w << "x" << c.h << " frame " << frame;
            source = fused.createCopy();
        }
    }
    // Nothing drawn, nothing faded: its caller fills by itself then.
    const auto source = makePicture (50, 40, 1);
    auto other = makePicture (40, 50, 2);
    const auto before = other.createCopy();
    TrailZoom zoom;
    EXPECT_FALSE (zoom.drawOver (source, other, 1.1f, 20.0f, 20.0f, juce::Colours::red));
    EXPECT_EQ (compare (other, before).largest, 0);
}

namespace
{
// Where a target index samples the source: the lower source index and the
// next one's weight in 1/256, the pixel centre mapped back through the zoom
// and clamped into the picture.
std::pair<int, juce::uint32> sampleAt (int t, int size, float zoom, float centre)
{
    const double at = ((double) t + 0.5 - (double) centre) / (double) zoom + (double) centre - 0.5;
    const int fixed = (int) std::floor (juce::jlimit (0.0, (double) juce::jmax (0, size - 1), at) * 256.0);
    if ((fixed >> 8) >= size - 1)
        return { juce::jmax (0, size - 2), size > 1 ? 256u : 0u };
    return { fixed >> 8, (juce::uint32) (fixed & 255) };
}

juce::uint32 channelMix (juce::uint32 a, juce::uint32 b, juce::uint32 f)
{
    juce::uint32 mixed = 0;
    for (int shift = 0; shift < 32; shift += 8)
        mixed |= ((((a >> shift) & 0xffu) * (256u - f) + ((b >> shift) & 0xffu) * f + 0x80u) >> 8) << shift;
    return mixed;
}
} // namespace

TEST (TrailZoom, EveryPixelIsTheBilinearSampleLaidOverAsTheRendererBlends)
{
    // Bit for bit against a pixel-at-a-time reference: columns, then rows,
    // then laid over the target with the renderer's own blend.
    struct Case { int w, h; float zoom; };
    for (const auto c : { Case { 539, 358, 1.1f }, Case { 97, 31, 1.1f }, Case { 64, 64, 1.5f }, Case { 5, 3, 1.1f }, Case { 2, 2, 1.1f },
                          Case { 1, 1, 1.1f }, Case { 1, 7, 1.1f } })
    {
        const auto source = makePicture (c.w, c.h, c.w * 3 + c.h);
        const auto under = makePicture (c.w, c.h, c.h + 5);
        const float cx = (float) (c.w / 2), cy = (float) (c.h / 2) - 1.5f;
        auto drawn = under.createCopy();
        TrailZoom zoom;
        ASSERT_TRUE (zoom.drawOver (source, drawn, c.zoom, cx, cy));

        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData was (under, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData now (drawn, juce::Image::BitmapData::readOnly);
        auto at = [] (const juce::Image::BitmapData& d, int x, int y) { return reinterpret_cast<const juce::uint32*> (d.getLinePointer (y))[x]; };
        auto toPixel = [] (juce::uint32 v)
        {
            return juce::PixelARGB ((juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v);
        };
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
        {
            const auto [top, fy] = sampleAt (y, c.h, c.zoom, cy);
            const int bottom = juce::jmin (top + 1, c.h - 1);
            for (int x = 0; x < c.w; ++x)
            {
                const auto [left, fx] = sampleAt (x, c.w, c.zoom, cx);
                const int right = juce::jmin (left + 1, c.w - 1);
                const auto upper = channelMix (at (from, left, top), at (from, right, top), fx);
                const auto lower = channelMix (at (from, left, bottom), at (from, right, bottom), fx);
                auto expected = toPixel (at (was, x, y));
                expected.blend (toPixel (channelMix (upper, lower, fy)));
                wrong += at (now, x, y) != expected.getNativeARGB() ? 1 : 0;
            }
        }
        EXPECT_EQ (wrong, 0) << c.w << "x" << c.h << " zoom " << c.zoom;
    }
}
