#include <gtest/gtest.h>

#include "dsp/PartitionedConvolver.h"
#include "effects/InternalEffectFactory.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/GraphicEQProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/dynamics/MultiBandEQProcessor.h"
#include "effects/dynamics/VeyraAP.h"
#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/ChorusProcessor.h"
#include "effects/time/SaffraProcessor.h"
#include "effects/time/StereoizerProcessor.h"
#include "effects/time/Vocoder.h"
#include "services/MySharedData.h"
#include "support/SameBits.h"
#include "support/TestEnvironment.h"
#include "support/WavetableWait.h"

#include <cmath>
#include <functional>

// The effects' outputs held to what they were before their inner loops were
// made faster: a fixed input and parameter set at 48 kHz in blocks of mixed
// lengths, against stored samples. Paths that only reorganise the loops must
// give the same bits; paths that reorder sums (another transform) must stay
// within -120 dB of the signal. The one exception is the pitch-shifting
// vocoder: it silences bins below a fixed magnitude and carries phases on
// from frame to frame, so rounding-level differences in a transform decide
// whether a quiet bin sounds; it is held to -85 dB. KOVA_RECORD_EFFECT_REFERENCES=1 writes the
// references instead (only ever from a build whose sound is the one to keep).
namespace
{
constexpr double effectReferenceRate = 48000.0;
constexpr int preparedBlock = 1024;
constexpr int totalFrames = 8192;
constexpr int blockPattern[] = { 512, 512, 96, 1024, 32, 480, 333, 512, 1000, 64 };

juce::File referenceFile (const juce::String& name)
{
    // tests/services/fixtures -> tests/effects/references
    return juce::File (KOVA_TEST_FIXTURES_DIR).getParentDirectory().getParentDirectory()
               .getChildFile ("effects").getChildFile ("references").getChildFile (name + ".f32");
}

bool recording()
{
    return juce::SystemStats::getEnvironmentVariable ("KOVA_RECORD_EFFECT_REFERENCES", {}) == "1";
}

juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, totalFrames);
    juce::Random random (20261215);
    double phase = 0.0;
    for (int i = 0; i < totalFrames; ++i)
    {
        // A rising sweep over noise, the channels apart.
        phase += 2.0 * juce::MathConstants<double>::pi * (40.0 + 12000.0 * i / totalFrames) / effectReferenceRate;
        const float sweep = 0.4f * (float) std::sin (phase);
        input.setSample (0, i, sweep + 0.2f * (random.nextFloat() - 0.5f));
        input.setSample (1, i, 0.7f * sweep + 0.3f * (random.nextFloat() - 0.5f));
    }
    return input;
}

// Renders input through process in the block pattern; between blocks
// `between` may change parameters (block index given).
juce::AudioBuffer<float> render (const std::function<void (juce::AudioBuffer<float>&)>& process,
                                 const std::function<void (int)>& between)
{
    auto output = makeInput();
    int block = 0;
    for (int start = 0; start < totalFrames; ++block)
    {
        const int length = juce::jmin (blockPattern[(size_t) block % std::size (blockPattern)], totalFrames - start);
        if (between)
            between (block);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, length);
        process (view);
        start += length;
    }
    return output;
}

juce::AudioBuffer<float> renderEffect (InternalPlugin& effect, const std::function<void (int)>& between = {})
{
    effect.prepareToPlay (effectReferenceRate, preparedBlock);
    juce::MidiBuffer midi;
    return render ([&] (juce::AudioBuffer<float>& block) { effect.processBlock (block, midi); }, between);
}

struct Comparison
{
    double errorDb = 0.0;
    int differentBits = 0;
};

Comparison effectReferenceCompare (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& result)
{
    Comparison comparison;
    double worst = -400.0;
    for (int c = 0; c < 2; ++c)
    {
        double signal = 0.0, error = 0.0;
        for (int i = 0; i < totalFrames; ++i)
        {
            const float a = reference.getSample (c, i), b = result.getSample (c, i);
            signal += (double) a * a;
            error += ((double) a - b) * ((double) a - b);
            if (! kova::test::sameBits (a, b))
                ++comparison.differentBits;
        }
        if (! std::isfinite (error))
            worst = 0.0;
        else if (error > 0.0)
            worst = juce::jmax (worst, 10.0 * std::log10 (error / juce::jmax (signal, 1.0e-30)));
    }
    comparison.errorDb = worst;
    return comparison;
}

// Stores or checks; sameBitsWanted for the paths that must not change a bit.
void checkAgainstReference (const juce::String& name, const juce::AudioBuffer<float>& result, bool sameBitsWanted,
                            double boundDb = -120.0)
{
    const auto file = referenceFile (name);
    if (recording())
    {
        file.getParentDirectory().createDirectory();
        juce::MemoryBlock data;
        for (int c = 0; c < 2; ++c)
            data.append (result.getReadPointer (c), sizeof (float) * (size_t) totalFrames);
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize())) << file.getFullPathName();
        return;
    }

    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data)) << "no reference at " << file.getFullPathName();
    ASSERT_EQ (data.getSize(), 2 * sizeof (float) * (size_t) totalFrames) << name;
    juce::AudioBuffer<float> reference (2, totalFrames);
    for (int c = 0; c < 2; ++c)
        std::memcpy (reference.getWritePointer (c), static_cast<const char*> (data.getData()) + c * sizeof (float) * totalFrames,
                     sizeof (float) * (size_t) totalFrames);

    // The reference carries sound, not silence: the comparison means something.
    EXPECT_GT (reference.getRMSLevel (0, 0, totalFrames), 1.0e-3f) << name;

    const auto comparison = effectReferenceCompare (reference, result);
    EXPECT_LT (comparison.errorDb, boundDb) << name;
    if (sameBitsWanted)
    {
        EXPECT_EQ (comparison.differentBits, 0) << name << " (error " << comparison.errorDb << " dB)";
    }
}

class EffectReferenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rateBefore = shared->deviceSetup.sampleRate;
        shared->deviceSetup.sampleRate = effectReferenceRate;
    }
    void TearDown() override { shared->deviceSetup.sampleRate = rateBefore; }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    double rateBefore = 0.0;
};
} // namespace

TEST_F (EffectReferenceTest, GraphicEqualiserKeepsItsBits)
{
    GraphicEQProcessor eq;
    const float gains[] = { 6.0f, -12.0f, 0.0f, -100.0f, 3.0f };
    for (int b = 0; b < eq.getBandCount(); ++b)
        eq.getBandGain (b).setPlainValue (gains[b % 5]);
    const auto output = renderEffect (eq, [&] (int block)
    {
        // Ramps mid-stream, all bands at once and one alone.
        if (block == 3)
            for (int b = 0; b < eq.getBandCount(); ++b)
                eq.getBandGain (b).setPlainValue (gains[(b + 2) % 5]);
        if (block == 7)
            eq.getBandGain (10).setPlainValue (18.0f);
    });
    checkAgainstReference ("graphic-equalizer", output, true);
}

// The Saffra's low-pass runs a long block as spans side by side, each later
// one completed by the decay of its predecessor's end state: the same filter
// to within rounding, not to the bit.
TEST_F (EffectReferenceTest, SaffraStaysWithinAMillionth)
{
    SaffraProcessor saffra;
    saffra.enabled.setPlainValue (1.0f);
    saffra.useLimiter.setPlainValue (1.0f);
    for (int b = 0; b < (int) saffra.bandGains.size(); ++b)
        saffra.bandGains[(size_t) b]->setPlainValue (b % 3 == 0 ? 9.0f : -4.0f);
    checkAgainstReference ("saffra", renderEffect (saffra), false);
}

TEST_F (EffectReferenceTest, MultiBandEqualiserKeepsItsBits)
{
    MultiBandEQProcessor eq;
    eq.low.setPlainValue (3.0f);
    eq.mid.setPlainValue (-6.0f);
    eq.hi.setPlainValue (-20.0f);
    const auto output = renderEffect (eq, [&] (int block)
    {
        if (block == 2)
        {
            eq.freqLo.setPlainValue (600.0f);
            eq.midHi.setPlainValue (4.0f);
        }
        if (block == 6)
            eq.freqHi.setPlainValue (3000.0f);
    });
    checkAgainstReference ("multiband-eq", output, true);
}

// The compressors turn levels into dB and dB into gains with vectorised
// logarithms and powers, a few units in the last place from the standard
// ones: within -120 dB, not to the bit.
TEST_F (EffectReferenceTest, CompressorsStayWithinAMillionth)
{
    CompressorProcessor compressor;
    compressor.threshold.setPlainValue (-24.0f);
    compressor.ratio.setPlainValue (0.75f);
    checkAgainstReference ("compressor", renderEffect (compressor), false);

    MBandCompressorProcessor multiband;
    for (auto& band : multiband.bandCompressors)
        band.threshold.setPlainValue (-20.0f);
    multiband.bandCompressors[0].lookahead.setPlainValue (2.0f);
    checkAgainstReference ("multiband-compressor", renderEffect (multiband), false);
}

// The dynamics held to the bit on every road through their detectors (each
// curve mode, peak and RMS, fixed and automatic release, stereo link,
// mid/side, lookahead, automatic make-up) and through the frame's mix
// leaving 100 % and coming back, stand-alone and as bands of the multiband
// compressor.
TEST_F (EffectReferenceTest, DynamicsKeepTheirBitsOnEveryRoad)
{
    const auto check = [] (const juce::String& name, const juce::AudioBuffer<float>& result)
    {
        checkAgainstReference (name, result, true);
    };
    // A compressor in each mode and detector road, stand-alone.
    const auto compressorCase = [] (CompressorProcessor& c, int k)
    {
        c.threshold.setPlainValue (-30.0f + 4.0f * (float) k);
        c.ratio.setPlainValue (0.8f - 0.1f * (float) k);
        c.attack.setPlainValue (k == 2 ? 0.05f : 3.0f);
        c.release.setPlainValue (k == 1 ? 20.0f : 80.0f);
        c.knee.setPlainValue (k == 1 ? 0.0f : 0.7f);
        c.setCompressorMode (k);
        c.usePeak.setPlainValue (k % 2 == 0 ? 0.0f : 1.0f);
        c.autoRelease.setPlainValue (k == 0 || k == 3 ? 1.0f : 0.0f);
        c.stereoLink.setPlainValue (k == 2 ? 50.0f : (k == 3 ? 100.0f : 0.0f));
        c.lookahead.setPlainValue (k == 3 ? 3.0f : 0.0f);
        c.autoMakeup.setPlainValue (k == 3 ? 1.0f : 0.0f);
        c.preGain.setPlainValue (k == 1 ? 6.0f : 0.0f);
        if (k == 2)
        {
            c.useMidSideMode = true;
            c.midCompBy = CompressorProcessor::midDetector;
            c.sideCompBy = CompressorProcessor::sideDetector;
        }
    };
    // The mix leaves 100 % for a while and comes back.
    const auto mixMoves = [] (MidiParam& mix)
    {
        return [&mix] (int block)
        {
            if (block == 3)
                mix.setPlainValue (40.0f);
            if (block == 7)
                mix.setPlainValue (100.0f);
        };
    };
    for (int k = 0; k < 4; ++k)
    {
        CompressorProcessor compressor;
        compressorCase (compressor, k);
        check ("dynamics-compressor-" + juce::String (k), renderEffect (compressor));
    }
    {
        CompressorProcessor compressor;
        compressorCase (compressor, 1);
        compressor.alwaysApplyMix = true; // as a band of the multiband compressor
        check ("dynamics-compressor-mix", renderEffect (compressor, mixMoves (compressor.mix)));
    }
    const auto multibandCase = [] (MBandCompressorProcessor& m)
    {
        for (auto& band : m.bandCompressors)
            band.threshold.setPlainValue (-24.0f);
        auto& low = m.bandCompressors[MBandCompressorProcessor::low];
        low.autoRelease.setPlainValue (1.0f);
        low.ratio.setPlainValue (0.9f);
        m.bandCompressors[MBandCompressorProcessor::middle].mix.setPlainValue (50.0f);
        m.bandCompressors[MBandCompressorProcessor::high].lookahead.setPlainValue (2.0f);
        m.bandCompressors[MBandCompressorProcessor::high].usePeak.setPlainValue (0.0f);
    };
    {
        MBandCompressorProcessor multiband;
        multibandCase (multiband);
        check ("dynamics-multiband", renderEffect (multiband));
    }
    {
        // Every band fully wet, the frame's own mix moving.
        MBandCompressorProcessor multiband;
        multiband.alwaysApplyMix = true;
        for (auto& band : multiband.bandCompressors)
            band.threshold.setPlainValue (-30.0f);
        check ("dynamics-multiband-mix", renderEffect (multiband, mixMoves (multiband.mixParam)));
    }
}

TEST_F (EffectReferenceTest, VocoderStaysWithinAMillionthUnshiftedAndInaudiblyCloseShifted)
{
    for (float shift : { 0.0f, 7.0f })
    {
        Vocoder vocoder;
        vocoder.pitchShift.setPlainValue (shift);
        if (shift == 0.0f)
            checkAgainstReference ("vocoder-unshifted", renderEffect (vocoder), false);
        else
            checkAgainstReference ("vocoder-fifth-up", renderEffect (vocoder), false, -85.0);
    }
}

TEST_F (EffectReferenceTest, AVocoderShiftThatStartsAfterUnshiftedFramesTakesUpTheirPhases)
{
    // Unshifted frames pass their bins through; the phases a shift carries
    // on from (each bin's last and last sounding one) must be the ones those
    // frames would have left.
    Vocoder vocoder;
    const auto output = renderEffect (vocoder, [&] (int block)
    {
        if (block == 6)
            vocoder.pitchShift.setPlainValue (7.0f);
    });
    checkAgainstReference ("vocoder-shift-starts", output, false);
}

TEST_F (EffectReferenceTest, StereoizerAndBitCrusherStayWithinAMillionth)
{
    // Each stereoizer draws its phase offsets afresh; at no width they are
    // not applied, and the frames' transforms alone shape the output.
    StereoizerProcessor stereoizer;
    stereoizer.width.setPlainValue (0.0f);
    checkAgainstReference ("stereoizer", renderEffect (stereoizer), false);

    // At a spread of 100 % the crusher's own stereoizer (with its drawn
    // phases) stays out of the path. Its noise takes its logarithms, sines
    // and cosines four at a time, a float step or two from the standard
    // library's: the same draws, a few samples a rounding apart.
    BitCrusherProcessor crusher;
    crusher.noiseRandom.setSeed (5);
    crusher.bits.setPlainValue (10.0f);
    crusher.rateReduction.setPlainValue (3.0f);
    crusher.spread.setPlainValue (100.0f);
    checkAgainstReference ("bitcrusher", renderEffect (crusher), false);
}

TEST_F (EffectReferenceTest, ChorusKeepsItsBitsAndVeyraStaysWithinAMillionth)
{
    ChorusProcessor chorus;
    // Its LFO asks the shared wavetable store for its shape when made, and
    // computes the shape until the store has rendered it: the two differ at
    // about -92 dB, so the render waits for the store, whatever ran before.
    ASSERT_TRUE (kova::test::waitForWavetables());
    checkAgainstReference ("chorus", renderEffect (chorus), true);
    // Veyra's level and gain conversions are vectorised as the compressors' are.
    VeyraAP veyra;
    checkAgainstReference ("veyra", renderEffect (veyra), false);
}

TEST_F (EffectReferenceTest, PartitionedConvolutionStaysWithinAMillionth)
{
    // A decaying noise tail long enough for three stages of partitions.
    juce::AudioBuffer<float> impulse (2, 24000);
    juce::Random random (77);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            impulse.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 6000.0f));
    PartitionedConvolver convolver (impulse, 2, 128);
    const auto output = render ([&] (juce::AudioBuffer<float>& block)
    {
        convolver.process (block.getArrayOfReadPointers(), block.getArrayOfWritePointers(), 2, block.getNumSamples());
    }, {});
    checkAgainstReference ("partitioned-convolution", output, false);
}
