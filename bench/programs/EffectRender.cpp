// Renders every built-in effect over the same stereo noise and writes or
// compares the outputs, so that a change meant to speed an effect up can show
// it leaves the sound alone:
//   kova_effect_render <folder>                 writes <folder>/<type>-<pass>.raw
//   kova_effect_render <folder> <earlier folder> also prints, per effect, the
//                                                largest difference in dBFS
// Pass 0 keeps the defaults; pass 1 sets every parameter to 0.3 and pass 2 to
// 0.8 of its range, so that more of each effect's paths are heard; pass 3
// starts at the defaults and moves every parameter to 0.8 half way through.
#include "effects/InternalEffectFactory.h"
#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/RingModProcessor.h"
#include "effects/time/StereoizerProcessor.h"
#include "framework/InternalPlugin.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocks = 400;

std::vector<float> render (int type, int pass)
{
    auto effect = createInternalEffect (type);
    if (effect == nullptr)
        return {};
    // The random sources drawn from, seeded, so that two renders can match.
    if (auto* stereoizer = dynamic_cast<StereoizerProcessor*> (effect.get()))
        stereoizer->seedPhases (11);
    if (auto* crusher = dynamic_cast<BitCrusherProcessor*> (effect.get()))
    {
        crusher->noiseRandom.setSeed (13);
        crusher->stereoizer.seedPhases (11);
    }
    if (auto* ringMod = dynamic_cast<RingModProcessor*> (effect.get()))
        ringMod->stereo.seedPhases (11);
    const auto setAll = [&effect] (float value)
    {
        for (auto* parameter : effect->getParameters())
            parameter->setValueNotifyingHost (value);
    };
    if (pass == 1 || pass == 2)
        setAll (pass == 1 ? 0.3f : 0.8f);
    effect->prepareToPlay (rate, blockSize);

    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve ((size_t) (2 * blockSize * blocks));
    for (int b = 0; b < blocks; ++b)
    {
        if (pass == 3 && b == blocks / 2)
            setAll (0.8f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        effect->processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back (buffer.getSample (c, i));
    }
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: kova_effect_render <folder> [earlier folder]\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    int worse = 0;
    for (int type : getInternalEffectTypes())
    {
        for (int pass = 0; pass < 4; ++pass)
        {
            const auto out = render (type, pass);
            const auto name = juce::String (type) + "-" + juce::String (pass) + ".raw";
            auto file = folder.getChildFile (name);
            file.replaceWithData (out.data(), out.size() * sizeof (float));
            if (argc < 3)
                continue;
            juce::MemoryBlock earlier;
            juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])).getChildFile (name).loadFileAsData (earlier);
            const auto* before = static_cast<const float*> (earlier.getData());
            const auto count = earlier.getSize() / sizeof (float);
            double difference = count == out.size() ? 0.0 : 1.0e9;
            double peak = 0.0;
            for (size_t i = 0; i < std::min (count, out.size()); ++i)
            {
                const double d = std::abs ((double) out[i] - (double) before[i]);
                difference = std::isfinite (d) ? std::max (difference, d) : 1.0e9;
                peak = std::max (peak, (double) std::abs (before[i]));
            }
            const double dB = difference > 0 ? 20.0 * std::log10 (difference) : -999.0;
            if (dB > -120.0)
                ++worse;
            std::printf ("%3d %-28s pass %d  peak %8.4f  largest difference %7.1f dBFS%s\n", type,
                         createInternalEffect (type)->getName().toRawUTF8(), pass, peak, dB, dB > -120.0 ? "  <<" : "");
        }
    }
    return worse > 0 ? 1 : 0;
}
