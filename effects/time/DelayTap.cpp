/*
 * Sets up one delay tap and keeps track of which part of its ring may hold sound. The constructor
 * gives the knobs their ranges and starting values and sets the filter to band-pass. Each write
 * into the ring has to be reported through noteWritten(), which widens one circular span; clear()
 * zeroes just that span and empties it. A write left unreported would still sound after clear().
 */
#include "effects/time/DelayTap.h"

namespace
{
juce::String numbered (const char* name, int number)
{
    return juce::String (name) + " " + juce::String (number);
}
} // namespace

// The filter is declared before the knobs, so it is already built when the last four take its
// parameters here.
DelayTap::DelayTap (int number)
    : gain (numbered ("Gain", number), { 0.0f, 1.0f }),
      feedback (numbered ("Feedback", number), { 0.0f, 1.0f }),
      time (numbered ("Time", number), { 0.0f, 1.0f }),
      offset (numbered ("Offset", number), { 0.0f, 1.0f }),
      pan (numbered ("Pan", number), { 0.0f, 1.0f }),
      sweep (numbered ("Sweep", number), filter.freq),
      res (numbered ("Res", number), filter.res),
      filterGain (numbered ("Filter Gain", number), filter.drive),
      filterShape (numbered ("Filter Shape", number), filter.slope)
{
    // A new AudioBuffer holds undefined samples, so the ring must be zeroed before noteSilent()
    // may call it silent.
    ring.clear();
    scratch.clear();
    noteSilent();

    // A level knob whose middle sits near -12 dB; the plain value follows the
    // skew from the position it had on the linear range.
    gain.setName (numbered ("Mix", number), false);
    gain.setUnits ("dB");
    gain.setRange (-80.0f, 0.0f);
    // On the linear range -10 sits at 70 / 80 = 0.875 of the travel. The skew comes after it, so
    // swapping the two calls could change the level.
    gain.setPlainValue (-10.0f);
    gain.setSkewForCentre (-12.0f);
    gain.setDefaultValue (-6.0f, false);

    feedback.setUnits ("%");
    feedback.setRange (0.0f, 97.0f);
    feedback.setPlainValue (0.5f);
    feedback.setDefaultValue (0.0f, true);

    time.setUnits ("meas");
    time.setRange (1.0f / 64.0f, 1.0f);
    time.setBeatQuantise (5);
    time.setDefaultValue (0.25f, false);
    time.setPlainValue (0.25f);
    time.setSkewForCentre (0.25f);

    offset.setUnits ("meas");
    offset.setCurrentAndMaxRange (0.0f, 1.0f);
    offset.setRange (0.0f, 1.0f);
    offset.setValueNormalised (0.0f, false);
    offset.setBeatQuantise (5);
    offset.setDefaultValue (0.0f, true);

    pan.setUnits ("%");
    pan.setPlainValue (0.0f);
    pan.setRange (-100.0f, 100.0f);
    pan.setDefaultValue (0.5f, true);

    sweep.setName (numbered ("Freq", number), false);
    sweep.setUnits ("Hz");
    res.setName (numbered ("Res", number), false);
    res.setPlainValue (0.5f);
    // The tap's level knob was renamed Mix above, which leaves Gain free for the filter's knob.
    filterGain.setName (numbered ("Gain", number), false);
    filterGain.setPlainValue (0.5f);
    filterShape.setName (numbered ("Shape", number), false);
    filterShape.setPlainValue (0.5f);

    filter.enabledShare.setPlainValue (1.0f);
    filter.setFilterType (FilterModes::bandpass);
    filter.loadsDefaultPreset = false;
}

MidiParam* DelayTap::filterKnob (int k)
{
    MidiParam* knobs[] = { &sweep, &res, &filterGain, &filterShape };
    // Any k outside 0 to 3, negative ones included, gives nullptr.
    return juce::isPositiveAndBelow (k, 4) ? knobs[k] : nullptr;
}

void DelayTap::noteWritten (int start, int n)
{
    const int m = ring.getNumSamples();
    if (m <= 0 || n <= 0)
        return;
    n = juce::jmin (n, m);
    // % keeps the sign of a negative start, hence the second wrap: with m = 100, -5 becomes 95.
    start = ((start % m) + m) % m;
    // An emptied span keeps its old start, which means nothing, so the first write replaces both
    // values.
    if (writtenLength == 0)
    {
        writtenStart = start;
        writtenLength = n;
        return;
    }

    // The span grows by the shorter way round that covers the new samples.
    const int ahead = ((start - writtenStart) % m + m) % m;
    if (ahead + n <= writtenLength)
        return;
    const int grownForward = ahead + n;
    // With m = 100 and a span of 20 from 90, writing 10 at 5 gives ahead 15, so forward needs 25
    // and backward 105: the span becomes 25 from 90. Any gap between old and new samples is
    // counted as written, which costs only clearing time.
    const int behind = ((writtenStart - start) % m + m) % m;
    const int grownBackward = juce::jmax (n, behind + writtenLength);
    if (grownForward <= grownBackward)
    {
        writtenLength = juce::jmin (m, grownForward);
    }
    else
    {
        writtenStart = start;
        writtenLength = juce::jmin (m, grownBackward);
    }
}

void DelayTap::clear()
{
    const int m = ring.getNumSamples();
    if (writtenLength >= m)
    {
        ring.clear();
    }
    else if (writtenLength > 0)
    {
        // A span past the ring's end is cleared in two pieces: 25 samples from 90 in a ring of 100
        // are 10 at the end and 15 at the start. Without a wrap the second piece is empty.
        const int first = juce::jmin (writtenLength, m - writtenStart);
        for (int c = 0; c < ring.getNumChannels(); ++c)
        {
            auto* samples = ring.getWritePointer (c);
            juce::FloatVectorOperations::clear (samples + writtenStart, first);
            juce::FloatVectorOperations::clear (samples, writtenLength - first);
        }
    }
    writtenLength = 0;
    scratch.clear();
    previousOutputGain[0] = previousOutputGain[1] = 0.0;
    previousFeedbackGain = 0.0f;
    filter.getFilter().reset();
}
