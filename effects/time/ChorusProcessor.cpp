/*
 * Gives the swept delay its chorus settings: parameter ranges and defaults, the LFO setup, and the
 * mix of input and delayed signal. The constructor adds the parameters first, then ties depth and
 * delay to the sweep and registers them. The destructor undoes the listener and shuts down while
 * the members still exist.
 */
#include "effects/time/ChorusProcessor.h"

#include "effects/time/ChorusUI.h"
#include "effects/time/TimeEffectSetup.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

ChorusProcessor::ChorusProcessor()
    : SweptDelayEffect (1.0, true)
{
    effectType = type;
    timefx::setUpNestedLfo (lfo, true);

    timefx::setUpRate (freq, 0.125f, 2.0f, 0.5f, 0.1f, 0.25f);
    delay.setUnits ("ms");
    delay.setCurrentAndMaxRange (10.0f, 40.0f);
    delay.setValueNormalised (0.5f, false);
    depth.setName ("Depth", true);
    setDepthRange();
    depth.setValueNormalised (0.5f, false);
    stereo.makeSwitch (MidiParam::toggleSwitch);
    if (stereo.getValueObject() != nullptr)
        stereo.getValueObject()->integerFlag = true;
    stereo.setPlainValue (0.0f);

    // This order fixes the indices the panel relies on: 1 is "Freq", 3 is "Depth" and 4 is
    // "Stereo".
    for (auto* p : { &mix, &freq, &delay, &depth, &stereo })
        addParam (p);
    stereo.addListener (this);
    sweepWith (depth, delay);
    registerParameters();
}

ChorusProcessor::~ChorusProcessor()
{
    stereo.removeListener (this);
    // Has to run here: the parameters are members of this class and are destroyed before the base
    // class destructor starts.
    shutDown();
}

void ChorusProcessor::setDepthRange()
{
    depth.setUnits ("%");
    depth.setCurrentAndMaxRange (0.0f, 100.0f);
    depth.setRange (0.0f, 100.0f);
}

void ChorusProcessor::parameterValueChanged (int index, float value)
{
    // "Stereo" is kept and saved, and acts on nothing: the LFO clears its
    // generator's stereo flag before every block it renders, on the audio
    // thread, so a write from here would only race that one.
    InternalPlugin::parameterValueChanged (index, value);
}

void ChorusProcessor::prepareInternal (double sampleRate, int blockSize)
{
    lfo.setGeneratorFlag (true);
    SweptDelayEffect::prepareInternal (sampleRate, blockSize);
}

void ChorusProcessor::readExtraState (juce::ValueTree tree)
{
    lfo.readExtraState (tree);
    // Set again after the LFO has read its state, so "Depth" ends up as 0 to 100 % whatever range
    // the restore left.
    setDepthRange();
}

void ChorusProcessor::mixWet (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& delayed)
{
    const int n = buffer.getNumSamples();
    const bool silent = buffer.hasBeenCleared();
    // Channels past the second are left as they are, without the gain.
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        if (silent)
        {
            // A buffer marked as cleared holds only zeros, so the scaled delayed signal alone is
            // the result and the input need not be read.
            buffer.copyFrom (c, 0, delayed, c, 0, n);
            buffer.applyGain (c, 0, n, level);
            continue;
        }
        // What applyGain then addFrom with the level give, in one pass.
        float* x = buffer.getWritePointer (c);
        const float* w = delayed.getReadPointer (c);
        int i = 0;
       #if defined (__SSE2__)
        const auto gain = _mm_set1_ps (level);
        // Unaligned loads and stores accept any buffer address. With n = 10 this loop handles 0 to
        // 7 and the scalar loop 8 and 9; without SSE2 the scalar loop does everything.
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (x + i, _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (x + i), gain), _mm_mul_ps (_mm_loadu_ps (w + i), gain)));
       #endif
        for (; i < n; ++i)
            x[i] = x[i] * level + w[i] * level;
    }
}

juce::AudioProcessorEditor* ChorusProcessor::createEditor()
{
    return timefx::makeEditor (*this, juce::Colour (0xffffff00), {});
}

juce::Component* ChorusProcessor::createInternalEditor()
{
    return new ChorusUI (*this);
}
