#include "editors/TrailZoom.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void TrailZoom::Table::make (int newSize, float newZoom, float newCentre)
{
    if (newSize == size && newZoom == zoom && newCentre == centre)
        return;
    size = newSize;
    zoom = newZoom;
    centre = newCentre;
    first.assign ((size_t) newSize, 0);
    fraction.assign ((size_t) newSize, 0);
    for (int t = 0; t < newSize; ++t)
    {
        // The pixel centre's place in the source, in 1/256 pixel, as the
        // renderer samples it.
        const double at = ((double) t + 0.5 - (double) newCentre) / (double) newZoom + (double) newCentre - 0.5;
        const int fixed = (int) std::floor (juce::jlimit (0.0, (double) juce::jmax (0, newSize - 1), at) * 256.0);
        int lower = fixed >> 8;
        juce::uint32 weight = (juce::uint32) (fixed & 255);
        if (lower >= newSize - 1)
        {
            lower = juce::jmax (0, newSize - 2);
            weight = newSize > 1 ? 256u : 0u;
        }
        first[(size_t) t] = lower;
        fraction[(size_t) t] = weight;
    }
    lanes.assign ((size_t) newSize * 8, 0);
    for (size_t t = 0; t < (size_t) newSize; ++t)
        for (size_t k = 0; k < 4; ++k)
        {
            lanes[t * 8 + k] = (std::int16_t) (256u - fraction[t]);
            lanes[t * 8 + 4 + k] = (std::int16_t) fraction[t];
        }
}

namespace
{
// (a * (256 - f) + b * f) / 256, rounded, for the two channels of each
// 0x00ff00ff half of a pixel at once.
inline juce::uint32 lerpPixels (juce::uint32 a, juce::uint32 b, juce::uint32 f)
{
    const juce::uint32 g = 256u - f;
    const juce::uint32 rb = ((((a & 0x00ff00ffu) * g + (b & 0x00ff00ffu) * f) + 0x00800080u) >> 8) & 0x00ff00ffu;
    const juce::uint32 ag = (((((a >> 8) & 0x00ff00ffu) * g + ((b >> 8) & 0x00ff00ffu) * f) + 0x00800080u) >> 8) & 0x00ff00ffu;
    return rb | (ag << 8);
}

// A premultiplied pixel drawn over another, as the renderer blends.
inline juce::uint32 blendOver (juce::uint32 under, juce::uint32 over)
{
    const juce::uint32 keep = 256u - (over >> 24);
    if (keep == 1u)
        return over;
    auto clamp = [] (juce::uint32 x) { return (x | (0x01000100u - ((x >> 8) & 0x00ff00ffu))) & 0x00ff00ffu; };
    const juce::uint32 rb = (over & 0x00ff00ffu) + ((((under & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    const juce::uint32 ag = ((over >> 8) & 0x00ff00ffu) + (((((under >> 8) & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    return clamp (rb) | (clamp (ag) << 8);
}
} // namespace

bool TrailZoom::drawOver (const juce::Image& source, juce::Image& target, float zoom, float centreX, float centreY, juce::Colour fade)
{
    const int w = target.getWidth(), h = target.getHeight();
    if (! (zoom > 0.0f) || ! std::isfinite (zoom) || ! std::isfinite (centreX) || ! std::isfinite (centreY))
        return false;
    if (w <= 0 || h <= 0 || source.getWidth() != w || source.getHeight() != h
        || source.getFormat() != juce::Image::ARGB || target.getFormat() != juce::Image::ARGB)
        return false;
    columns.make (w, zoom, centreX);
    rows.make (h, zoom, centreY);
    upperRow.resize ((size_t) w);
    lowerRow.resize ((size_t) w);

    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const int last = w - 1;
    // Premultiplied, as a fill blends it.
    const juce::uint32 fadePixel = fade.getAlpha() == 0 ? 0u : fade.getPixelARGB().getNativeARGB();
    auto stretchRow = [&] (int y, std::vector<juce::uint32>& into)
    {
        const auto* line = reinterpret_cast<const juce::uint32*> (from.getLinePointer (y));
        int x = 0;
#if defined(__SSE2__)
        // Two target pixels at a time, each from its two neighbouring source
        // pixels read at once (the lower index is at most w - 2, so the pair
        // lies in the row), with the same sums as lerpPixels in 16-bit lanes.
        if (w >= 2)
        {
            const auto zero = _mm_setzero_si128(), half = _mm_set1_epi16 (0x80);
            const auto* weights = columns.lanes.data();
            auto weighed = [&] (int column)
            {
                const auto pair = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (line + columns.first[(size_t) column])), zero);
                const auto sums = _mm_mullo_epi16 (pair, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (weights + 8 * column)));
                return _mm_add_epi16 (sums, _mm_srli_si128 (sums, 8));
            };
            for (; x + 2 <= w; x += 2)
            {
                const auto both = _mm_srli_epi16 (_mm_add_epi16 (_mm_unpacklo_epi64 (weighed (x), weighed (x + 1)), half), 8);
                _mm_storel_epi64 (reinterpret_cast<__m128i*> (into.data() + x), _mm_packus_epi16 (both, zero));
            }
        }
#endif
        for (; x < w; ++x)
        {
            const int i = columns.first[(size_t) x];
            into[(size_t) x] = lerpPixels (line[i], line[juce::jmin (i + 1, last)], columns.fraction[(size_t) x]);
        }
    };

    // Neighbouring target rows mostly read the same two source rows: each is
    // stretched once.
    int upperIndex = -1, lowerIndex = -1;
    for (int y = 0; y < h; ++y)
    {
        const int top = rows.first[(size_t) y];
        const int bottom = juce::jmin (top + 1, h - 1);
        if (top != upperIndex)
        {
            if (top == lowerIndex)
                std::swap (upperRow, lowerRow);
            else
                stretchRow (top, upperRow);
            upperIndex = top;
        }
        if (bottom != lowerIndex || lowerIndex == upperIndex)
        {
            stretchRow (bottom, lowerRow);
            lowerIndex = bottom;
        }
        blendRow (reinterpret_cast<juce::uint32*> (to.getLinePointer (y)), upperRow.data(), lowerRow.data(), rows.fraction[(size_t) y], w,
                  fadePixel);
    }
    return true;
}

void TrailZoom::blendRowByPixel (juce::uint32* row, const juce::uint32* upper, const juce::uint32* lower, juce::uint32 fraction, int width,
                                 juce::uint32 fade)
{
    if (fade == 0)
    {
        for (int x = 0; x < width; ++x)
            row[x] = blendOver (row[x], lerpPixels (upper[x], lower[x], fraction));
        return;
    }
    for (int x = 0; x < width; ++x)
        row[x] = blendOver (blendOver (row[x], lerpPixels (upper[x], lower[x], fraction)), fade);
}

// Four pixels at a time, each channel in a 16-bit lane: the same sums as a
// pixel at a time (none exceeds 16 bits: 255 × 256 + 128 at most), and the
// clamp of a blended channel to 255 is the pack's saturation.
void TrailZoom::blendRow (juce::uint32* row, const juce::uint32* upper, const juce::uint32* lower, juce::uint32 fraction, int width,
                          juce::uint32 fade)
{
    int x = 0;
#if defined(__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto f = _mm_set1_epi16 ((short) fraction), g = _mm_set1_epi16 ((short) (256u - fraction));
    const auto half = _mm_set1_epi16 (0x80), whole = _mm_set1_epi16 (256);
    // The fade's channels, and what it keeps of those under it.
    const auto fadeLanes = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) fade), zero);
    const auto fadeKeeps = _mm_set1_epi16 ((short) (256u - (fade >> 24)));
    const auto full = _mm_set1_epi16 (255);
    auto mix = [&] (__m128i a, __m128i b, __m128i under)
    {
        const auto over = _mm_srli_epi16 (_mm_add_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (a, g), _mm_mullo_epi16 (b, f)), half), 8);
        // Each pixel's alpha (its fourth channel) in all four of its lanes.
        const auto alpha = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (over, 0xff), 0xff);
        const auto kept = _mm_srli_epi16 (_mm_mullo_epi16 (under, _mm_sub_epi16 (whole, alpha)), 8);
        const auto laid = _mm_add_epi16 (over, kept);
        if (fade == 0)
            return laid;
        // Clamped as a blend stores it, then the fade over it.
        return _mm_add_epi16 (fadeLanes, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_min_epi16 (laid, full), fadeKeeps), 8));
    };
    for (; x + 4 <= width; x += 4)
    {
        const auto a = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (upper + x));
        const auto b = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lower + x));
        const auto under = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (row + x));
        const auto low = mix (_mm_unpacklo_epi8 (a, zero), _mm_unpacklo_epi8 (b, zero), _mm_unpacklo_epi8 (under, zero));
        const auto high = mix (_mm_unpackhi_epi8 (a, zero), _mm_unpackhi_epi8 (b, zero), _mm_unpackhi_epi8 (under, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (row + x), _mm_packus_epi16 (low, high));
    }
#endif
    blendRowByPixel (row + x, upper + x, lower + x, fraction, width - x, fade);
}

