#include "effects/time/TimeEffectSetup.h"

#include "framework/NonFiniteSamples.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>
#include <limits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace timefx
{
void setUpNestedLfo (WaveGenProcessor& lfo, bool stereo)
{
    auto generator = lfo.getGenerator();
    generator->waveType = 0;
    lfo.setGeneratorFlag (true);
    generator->stereo = stereo;
    lfo.enabledParam.setPlainValue (1.0f);
}

void setUpRate (MidiParam& freq, float lowestBars, float highestBars, float centreBars, float hzNormalised, float bars)
{
    freq.setName ("Freq", true);
    freq.setUnits ("Hz");
    freq.setCurrentAndMaxRange (0.1f, 10.0f);
    freq.setValueNormalised (hzNormalised, false);

    juce::NormalisableRange<float> barRange (lowestBars, highestBars);
    barRange.skew = std::log (0.5f) / std::log ((centreBars - lowestBars) / (highestBars - lowestBars));
    freq.setModeRange (ParameterValueObject::beatMode, barRange, 0, false);
    freq.setBeatQuantise (5);
    freq.setPlainValue (bars);
}

void clearNonFinite (juce::AudioBuffer<float>& buffer)
{
    // Four samples a step; only a group holding a bad one is written.
    NonFiniteSamples::replace (buffer);
}

void clearNonFiniteAndLimit (juce::AudioBuffer<float>& buffer, float limit)
{
    if (buffer.hasBeenCleared())
        return;
    // One pass: a non-finite sample becomes 0, the rest is held within the
    // limit (the same values as the guard followed by a clip).
    const int n = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        int i = 0;
       #if defined (__SSE2__)
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto high = _mm_set1_ps (limit), low = _mm_set1_ps (-limit);
        for (; i + 4 <= n; i += 4)
        {
            const auto v = _mm_loadu_ps (x + i);
            const auto finite = _mm_cmple_ps (_mm_and_ps (v, magnitude), largest);
            _mm_storeu_ps (x + i, _mm_max_ps (_mm_min_ps (_mm_and_ps (v, finite), high), low));
        }
       #endif
        for (; i < n; ++i)
            x[i] = std::isfinite (x[i]) ? juce::jlimit (-limit, limit, x[i]) : 0.0f;
    }
}

void runLfo (WaveGenProcessor& lfo, int n, juce::MidiBuffer& midi, const float* (&wave)[2])
{
    auto& work = lfo.getWorkBuffer();
    work.setSize (2, n, false, false, true);
    // A settled LFO (no MIDI, nothing fading or loading) skips the guards of
    // its frame, with the very samples the frame would give.
    if (! (midi.isEmpty() && lfo.processSettledBlock (work)))
        lfo.processBlock (work, midi);
    wave[0] = work.getReadPointer (0);
    wave[1] = work.getReadPointer (1);
}

juce::AudioProcessorEditor* makeEditor (InternalPlugin& effect, juce::Colour seed, juce::Point<int> size)
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (seed.interpolatedWith (juce::Colour (0xffee82ee), 0.8f).withBrightness (0.1f));
    auto* content = effect.createInternalEditor();
    if (content != nullptr && size.x > 0)
        content->setSize (size.x, size.y);
    return new AP_Editor (content, &effect);
}
} // namespace timefx
