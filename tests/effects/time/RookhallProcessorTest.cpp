#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "effects/InternalEffectFactory.h"
#include "effects/time/ConvolutionProcessor.h"
#include "effects/time/FIRImpulseFilterUI.h"
#include "framework/PresetFiles.h"
#include "effects/time/RookhallProcessor.h"
#include "effects/time/RookhallUI.h"
#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/DamagedStates.h"
#include "support/TestEnvironment.h"
#include "TimeFxTestSupport.h"

namespace
{
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// A small synthesised room: rookhallProcessorNoise under an exponential decay.
juce::AudioBuffer<float> room (double rate, double seconds, juce::int64 seed)
{
    const int length = (int) (rate * seconds);
    juce::AudioBuffer<float> impulse (2, length);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            impulse.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-6.0f * (float) i / (float) length));
    return impulse;
}

juce::AudioBuffer<float> pulseAtStart()
{
    juce::AudioBuffer<float> impulse (1, 64);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    return impulse;
}

void rookhallProcessorSettle (InternalPlugin& processor)
{
    kova::test::runMessageLoop (30);
    ASSERT_TRUE (processor.waitForLoadToFinish (5000));
    kova::test::runMessageLoop (20);
}

// A restore reaches the nested equaliser through a load job of its own, which
// the reverb's job only starts: wait for that one too.
void rookhallProcessorSettle (RookhallProcessor& processor)
{
    rookhallProcessorSettle (static_cast<InternalPlugin&> (processor));
    ASSERT_TRUE (processor.equaliser.waitForLoadToFinish (5000));
    kova::test::runMessageLoop (20);
}

juce::AudioBuffer<float> rookhallProcessorNoise (int length, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

juce::AudioBuffer<float> rookhallProcessorRun (InternalPlugin& processor, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);
    juce::MidiBuffer midi;
    for (int start = 0; start + block <= output.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, block);
        processor.processBlock (view, midi);
    }
    return output;
}

// Sets the working rate that the impulse limit follows, for one test.
struct ScopedWorkingRate
{
    explicit ScopedWorkingRate (float rate) : shared (getSharedData()), previous (shared->preparedSampleRate.load())
    {
        shared->preparedSampleRate = rate;
    }
    ~ScopedWorkingRate() { shared->preparedSampleRate = previous; }
    void set (float rate) { shared->preparedSampleRate = rate; }
    std::shared_ptr<MySharedData> shared;
    float previous;
};
} // namespace

TEST (Rookhall, TheFactoryMakesItAsTypeThirtyNineAndRestoresTheFormerThirtySix)
{
    kova::test::ScopedDataFolders folders;
    for (int type : { 39, 36 })
    {
        auto made = createInternalEffect (type);
        ASSERT_NE (made, nullptr) << type;
        EXPECT_EQ (made->getName(), "Rookhall");
        EXPECT_EQ (made->effectType, 39);
        juce::PluginDescription description;
        made->fillInPluginDescription (description);
        EXPECT_EQ (description.uniqueId, 39); // what a saved chain names, and makes again
        EXPECT_NE (createInternalEffect (description.uniqueId), nullptr);
    }

    RookhallProcessor rookhall;
    const char* names[] = { "Mix", "Push", "PreDelay", "Hi", "Mid Hi", "Mid", "Lo", "Out" };
    ASSERT_EQ (rookhall.getNumParams(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (rookhall.getExistingParam (i)->getDisplayName(), names[i]) << i;
    EXPECT_FLOAT_EQ (rookhall.mixParam.getPlainValue(), 85.0f);
    EXPECT_FLOAT_EQ (rookhall.out.getPlainValue(), 0.0f);
    EXPECT_FLOAT_EQ (rookhall.compressor.threshold.getPlainValue(), -16.0f);
}

// A unit impulse file is trimmed, normalised (a single pulse becomes 0.125)
// and gives the input back that much quieter, exactly the reported latency
// later, at every rate and block size.
TEST (Rookhall, TheEngineWithAUnitImpulseDelaysByExactlyItsReportedLatency)
{
    kova::test::ScopedDataFolders folders;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ScopedWorkingRate working ((float) rate);
        const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("pulse.wav");
        writeWav (file, pulseAtStart(), rate);
        for (int block : { 32, 256, 8192 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            ConvolutionProcessor engine;
            ASSERT_TRUE (engine.loadImpulseResponse (file));
            engine.prepareToPlay (rate, block);
            const int latency = engine.getLatencySamples();
            EXPECT_EQ (latency, juce::nextPowerOfTwo (juce::jmax (16, block)));
            EXPECT_EQ (engine.getImpulseLength(), 1);

            const auto input = rookhallProcessorNoise (block * ((3 * 8192) / block + 2), 4);
            const auto output = rookhallProcessorRun (engine, input, block);
            // The frame fades in from the dry signal for 50 ms after a prepare.
            const int settled = juce::jmax (latency, (int) (rate * 0.06));
            for (int c = 0; c < 2; ++c)
            {
                for (int i = settled; i < output.getNumSamples(); ++i)
                    ASSERT_NEAR (output.getSample (c, i), 0.125f * input.getSample (c, i - latency), 1.0e-6f) << i;
            }
        }
    }
}

// At most three seconds of the working rate are read from a file: a five
// second room at 48 kHz keeps 144000 samples; prepared next at 96 kHz with
// that working rate, the same file is read again with the new limit (all
// 240000 of its samples), resampled to 480000.
TEST (Rookhall, AnImpulseLongerThanThreeSecondsOfTheWorkingRateIsCut)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    auto impulse = room (48000.0, 5.0, 3);
    for (int c = 0; c < 2; ++c)
        impulse.setSample (c, impulse.getNumSamples() - 1, 0.5f); // no silence to trim at the end
    const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("long.wav");
    writeWav (file, impulse, 48000.0);

    ConvolutionProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (engine.loadImpulseResponse (file));
    EXPECT_EQ (engine.getImpulseLength(), 144000);

    working.set (96000.0f);
    engine.prepareToPlay (96000.0, 512);
    EXPECT_NEAR (engine.getImpulseLength(), 480000, 1);
}

// Names from states and answers are file names in the cache and nothing
// else: relative climbs, absolute paths and the other separator all end in
// the cache folder, and a file outside it is never read.
TEST (Rookhall, StoredImpulsePathsNeverLeaveTheCache)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    const auto cache = ConvolutionProcessor::getCacheFolder();
    const auto outside = cache.getChildFile ("../../x.wav");
    writeWav (outside, room (48000.0, 0.2, 1), 48000.0);
    writeWav (userDataFolder().getChildFile ("x.wav"), room (48000.0, 0.2, 1), 48000.0);
    ASSERT_TRUE (outside.existsAsFile());
    ASSERT_FALSE (cache.getChildFile ("x.wav").exists());

    for (const auto* stored : { "../../x.wav", "..\\..\\x.wav", "/x.wav", "C:\\x.wav", "..", "../", "%2e%2e/x.wav" })
    {
        SCOPED_TRACE (stored);
        EXPECT_TRUE (ConvolutionProcessor::cacheFileFor (stored) == juce::File()
                     || ConvolutionProcessor::cacheFileFor (stored).getParentDirectory() == cache);
        ConvolutionProcessor engine;
        juce::ValueTree state ("state");
        state.setProperty ("file", stored, nullptr);
        state.setProperty ("preset_name", "", nullptr);
        engine.readExtraState (state);
        EXPECT_EQ (engine.getImpulseFile(), juce::File());

        RookhallProcessor rookhall;
        juce::ValueTree session ("state");
        session.setProperty ("convFile", stored, nullptr);
        rookhall.readExtraState (session);
        EXPECT_EQ (rookhall.convolution.getImpulseFile(), juce::File());
    }

    // The same name inside the cache is what it stands for.
    writeWav (cache.getChildFile ("x.wav"), room (48000.0, 0.2, 2), 48000.0);
    ConvolutionProcessor engine;
    juce::ValueTree state ("state");
    state.setProperty ("file", "../../x.wav", nullptr);
    engine.readExtraState (state);
    EXPECT_EQ (engine.getImpulseFile(), cache.getChildFile ("x.wav"));
}

// Finished downloads: the newest one sounds, every impulse answer is used up
// (removed), and an answer naming a file outside the download folders is
// dropped without being read.
TEST (Rookhall, DownloadedImpulsesLoadNewestFirstAndAnswersAreRemoved)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    const auto older = userDownloadsFolder().getChildFile ("Older Hall.wav");
    const auto newer = userDownloadsFolder().getChildFile ("Newer Hall.wav");
    const auto stray = userDataFolder().getChildFile ("Stray.wav");
    writeWav (older, room (48000.0, 0.3, 1), 48000.0);
    writeWav (newer, room (48000.0, 0.1, 2), 48000.0);
    writeWav (stray, room (48000.0, 0.2, 3), 48000.0);

    ConvolutionProcessor engine;
    auto& api = engine.getApi();
    juce::uint32 now = 1000;
    api.clock = [&now] { return now; };
    api.storeResponse (juce::URL (older), older.getFullPathName());
    now = 2000;
    api.storeResponse (juce::URL (newer), newer.getFullPathName());
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return engine.getImpulseFile() != juce::File(); }, 10000));
    kova::test::runMessageLoop (50);
    EXPECT_EQ (engine.getImpulseFile(), newer);
    EXPECT_EQ (engine.getImpulseLength(), 4800);
    EXPECT_EQ (api.getResponses().size(), 0);

    now = 3000;
    api.storeResponse (juce::URL (stray), stray.getFullPathName());
    kova::test::runMessageLoop (100);
    EXPECT_EQ (engine.getImpulseFile(), newer);
    EXPECT_EQ (api.getResponses().size(), 0);
}

// A session holds the parameters, the equaliser and the name of the impulse
// (the user's own file was copied into the cache): a new Rookhall restored
// from it is the same effect, down to the bits of its output. Damaged
// copies of the state restore without harm.
TEST (Rookhall, ASessionRestoresItsSettingsAndItsImpulse)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    const auto ownFile = userDataFolder().getChildFile ("Mine").getChildFile ("My Room.wav");
    writeWav (ownFile, room (48000.0, 0.4, 9), 48000.0);

    RookhallProcessor source;
    rookhallProcessorSettle (source);
    ASSERT_TRUE (source.loadImpulseFile (ownFile));
    EXPECT_EQ (source.convolution.getImpulseFile(), ConvolutionProcessor::getCacheFolder().getChildFile ("My Room.wav"));
    source.mixParam.setPlainValue (60.0f);
    source.push.setPlainValue (6.0f);
    source.preDelay.setPlainValue (20.0f);
    source.midHi.setPlainValue (-6.0f);
    source.equaliser.freqLo.setValueNormalised (0.3f, false);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    RookhallProcessor copy;
    rookhallProcessorSettle (copy);
    copy.setStateInformation (saved.getData(), (int) saved.getSize());
    rookhallProcessorSettle (copy);
    EXPECT_EQ (copy.convolution.getImpulseFile(), source.convolution.getImpulseFile());
    EXPECT_FLOAT_EQ (copy.mixParam.getPlainValue(), 60.0f);
    EXPECT_FLOAT_EQ (copy.push.getPlainValue(), 6.0f);
    EXPECT_NEAR (copy.preDelay.getPlainValue(), 20.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (copy.midHi.getPlainValue(), -6.0f);
    EXPECT_FLOAT_EQ (copy.equaliser.freqLo.getValue(), source.equaliser.freqLo.getValue());

    source.prepareToPlay (48000.0, 256);
    copy.prepareToPlay (48000.0, 256);
    const auto input = rookhallProcessorNoise (48000, 5);
    const auto a = rookhallProcessorRun (source, input, 256);
    const auto b = rookhallProcessorRun (copy, input, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;

    juce::Random random (77);
    for (const auto& damaged : kova::test::damagedCopies (saved, random))
    {
        copy.setStateInformation (damaged.getData(), (int) damaged.getSize());
        rookhallProcessorSettle (copy);
        const auto out = rookhallProcessorRun (copy, rookhallProcessorNoise (4096, 6), 256);
        EXPECT_TRUE (kova::test::timefx::allFinite (out));
    }
}

// The frame mixes once, its dry path delayed by the engine's latency: Mix 0
// is the input exactly that late, any other Mix is the straight line between
// the dry and the fully wet output, and "Out" scales the whole output once.
TEST (Rookhall, MixAndOutAreAppliedOnceAndTheDryPathKeepsTheLatency)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("room.wav");
    writeWav (file, room (48000.0, 0.25, 4), 48000.0);
    const int block = 512;
    const auto input = rookhallProcessorNoise (block * 94, 8);

    auto render = [&] (float mix, float outDb)
    {
        RookhallProcessor rookhall;
        rookhallProcessorSettle (rookhall);
        rookhall.loadImpulseFile (file);
        rookhall.mixParam.setPlainValue (mix);
        rookhall.out.setPlainValue (outDb);
        rookhall.prepareToPlay (48000.0, block);
        EXPECT_EQ (rookhall.getLatencySamples(), block);
        return rookhallProcessorRun (rookhall, input, block);
    };

    const auto dry = render (0.0f, 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (dry.getSample (c, i), 0.0f) << i;
        for (int i = block; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (dry.getSample (c, i), input.getSample (c, i - block), 1.0e-5f) << i;
    }

    const auto wet = render (100.0f, 0.0f);
    const auto half = render (50.0f, 0.0f);
    const auto quieter = render (50.0f, -6.0f);
    double wetEnergy = 0.0;
    const float outGain = juce::Decibels::decibelsToGain (-6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 4800; i < input.getNumSamples(); ++i)
        {
            ASSERT_NEAR (half.getSample (c, i), 0.5f * (wet.getSample (c, i) + dry.getSample (c, i)), 1.0e-4f) << i;
            ASSERT_NEAR (quieter.getSample (c, i), outGain * half.getSample (c, i), 1.0e-4f) << i;
            wetEnergy += wet.getSample (c, i) * wet.getSample (c, i);
        }
    EXPECT_GT (wetEnergy, 1.0); // the wet path does sound
}

// The pre-delay moves the wet path by whole samples of the prepared rate.
TEST (Rookhall, PreDelayDelaysTheWetPathBySamplesOfThePreparedRate)
{
    kova::test::ScopedDataFolders folders;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ScopedWorkingRate working ((float) rate);
        const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("pulse.wav");
        writeWav (file, pulseAtStart(), rate);
        const int block = 256;
        // After the frame's fade-in of 50 ms, in which the dry signal shows.
        const int pulseAt = (int) (rate * 0.1);
        juce::AudioBuffer<float> input (2, (int) rate);
        input.clear();
        input.setSample (0, pulseAt, 1.0f);
        input.setSample (1, pulseAt, 1.0f);

        int peaks[2] {};
        for (int k : { 0, 1 })
        {
            RookhallProcessor rookhall;
            rookhallProcessorSettle (rookhall);
            rookhall.loadImpulseFile (file);
            rookhall.mixParam.setPlainValue (100.0f);
            rookhall.preDelay.setPlainValue (k == 0 ? 0.0f : 200.0f);
            rookhall.prepareToPlay (rate, block);
            const auto out = rookhallProcessorRun (rookhall, input, block);
            for (int i = 0; i < out.getNumSamples(); ++i)
                if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peaks[k])))
                    peaks[k] = i;
        }
        // The latency, then the equaliser's crossover smears the pulse by a sample or two.
        EXPECT_GE (peaks[0], pulseAt + block);
        EXPECT_LE (peaks[0], pulseAt + block + 3);
        EXPECT_EQ (peaks[1] - peaks[0], (int) (rate * 0.2)) << rate << " Hz";
    }
}

// Hostile blocks (NaN, infinities, absurd magnitudes) at every rate and at
// short and long blocks: the output stays finite, and once the damaged block
// has passed (its latency included) the output is bit for bit that of a rookhallProcessorRun
// with silence in its place: nothing inside kept it.
TEST (Rookhall, HostileBlocksAreForgottenOnceTheyHavePassed)
{
    kova::test::ScopedDataFolders folders;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 1024, 8192 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            ScopedWorkingRate working ((float) rate);
            const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("room.wav");
            writeWav (file, room (rate, 0.2, 4), rate);

            auto make = [&]
            {
                auto rookhall = std::make_unique<RookhallProcessor>();
                rookhall->loadImpulseFile (file);
                rookhall->prepareToPlay (rate, block);
                return rookhall;
            };
            auto damaged = make();
            auto clean = make();

            const int total = block * juce::jmax (8, (int) (rate * 0.3) / block);
            auto input = rookhallProcessorNoise (total, 2);
            auto silent = input;
            const int from = 2 * block;
            const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 1.0e30f };
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    input.setSample (c, from + i, hostile[(size_t) (i + c) % std::size (hostile)]);
                    silent.setSample (c, from + i, 0.0f);
                }

            const auto a = rookhallProcessorRun (*damaged, input, block);
            const auto b = rookhallProcessorRun (*clean, silent, block);
            EXPECT_TRUE (kova::test::timefx::allFinite (a));
            const int forgottenFrom = from + block + damaged->getLatencySamples();
            for (int c = 0; c < 2; ++c)
                for (int i = forgottenFrom; i < total; ++i)
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;
        }
}

// Uploading the user's impulse needs the user's consent, and asked for on
// the message thread it runs elsewhere: the call returns at once.
TEST (Rookhall, TheImpulseIsUploadedOnlyWithConsentAndNeverOnTheMessageThread)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("room.wav");
    writeWav (file, room (48000.0, 0.2, 4), 48000.0);
    RookhallProcessor rookhall;
    rookhallProcessorSettle (rookhall);
    ASSERT_TRUE (rookhall.loadImpulseFile (file));

    EXPECT_FALSE (rookhall.startAssetUpload());
    rookhall.refreshAsset (true);
    EXPECT_EQ (rookhall.getApi().getNumTransfers(), 0);

    rookhall.setUploadConsent (true);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    rookhall.refreshAsset (true);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);
    EXPECT_TRUE (rookhall.waitForUpload (60000));
}

// The audio thread's part: blocks of the whole chain, a new impulse taken
// over and crossfaded in between them, allocate, free and wait for nothing.
TEST (Rookhall, ItsBlocksAllocateNothingEvenWhileANewImpulseFadesIn)
{
    kova::test::ScopedDataFolders folders;
    ScopedWorkingRate working (48000.0f);
    const auto first = ConvolutionProcessor::getCacheFolder().getChildFile ("first.wav");
    const auto second = ConvolutionProcessor::getCacheFolder().getChildFile ("second.wav");
    writeWav (first, room (48000.0, 0.5, 1), 48000.0);
    writeWav (second, room (48000.0, 1.0, 2), 48000.0);

    RookhallProcessor rookhall;
    rookhallProcessorSettle (rookhall);
    ASSERT_TRUE (rookhall.loadImpulseFile (first));
    rookhall.prepareToPlay (48000.0, 256);
    auto input = rookhallProcessorNoise (256, 3);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto block = [&]
    {
        buffer.makeCopyOf (input, true);
        rookhall.processBlock (buffer, midi);
    };
    for (int i = 0; i < 200; ++i)
        block();

    ASSERT_TRUE (rookhall.loadImpulseFile (second));
    size_t allocations = 0, frees = 0, waits = 0;
    for (int i = 0; i < 40; ++i)
    {
        kova::test::ScopedAllocationCounter counter;
        block();
        allocations += counter.getAllocations();
        frees += counter.getDeallocations();
        waits += counter.getLockWaits();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
    EXPECT_EQ (waits, 0u);
    EXPECT_FALSE (rookhall.convolution.getEngine().isSwapping());
    EXPECT_EQ (rookhall.convolution.getImpulseLength(), 48000);
}

// The user is asked before the impulse file leaves the machine: nothing is
// uploaded before an answer or after a refusal, and agreeing sends the upload
// that asked, on a thread of its own, whoever asked for it.
class RookhallConsent : public kova::test::OnlineTest
{
};

TEST_F (RookhallConsent, NothingIsUploadedUntilTheUserSharesThenTheUploadRunsOffTheMessageThread)
{
    ScopedWorkingRate working (48000.0f);
    kova::test::StandInService::Route route;
    route.path = "clip/upload_audio/";
    route.body = R"({"id": 77, "title": "Room"})";
    route.delaySeconds = 1.5; // longer than the message thread may ever wait
    service->setRoute (route);
    const auto file = ConvolutionProcessor::getCacheFolder().getChildFile ("room.wav");
    writeWav (file, room (48000.0, 0.2, 4), 48000.0);

    {
        // Refused: the question goes and is not asked again.
        RookhallProcessor rookhall;
        rookhallProcessorSettle (rookhall);
        ASSERT_TRUE (rookhall.loadImpulseFile (file));
        RookhallUI ui (rookhall);
        logIn (5, "owner@example.com"); // after the clients that share the account are made
        EXPECT_FALSE (ui.getConsentPrompt().isVisible());
        rookhall.refreshAsset (false);
        EXPECT_TRUE (rookhall.isConsentQuestionWaiting());
        EXPECT_FALSE (rookhall.startAssetUpload());
        ASSERT_TRUE (kova::test::pollUntil ([&] { return ui.getConsentPrompt().isVisible(); }));
        ui.getKeepPrivateButton().onClick();
        EXPECT_FALSE (ui.getConsentPrompt().isVisible());
        rookhall.refreshAsset (true);
        EXPECT_FALSE (rookhall.isConsentQuestionWaiting());
        EXPECT_FALSE (rookhall.startAssetUpload());
        EXPECT_TRUE (rookhall.waitForUpload (1000));
        EXPECT_NE (rookhall.getAssetId(), 77);
    }

    RookhallProcessor rookhall;
    rookhallProcessorSettle (rookhall);
    ASSERT_TRUE (rookhall.loadImpulseFile (file));
    // A save on another thread asks; it never waits for the user.
    double askedWithin = 0.0;
    std::thread saver ([&]
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        rookhall.refreshAsset (true);
        askedWithin = juce::Time::getMillisecondCounterHiRes() - start;
    });
    saver.join();
    EXPECT_LT (askedWithin, 500.0);
    EXPECT_TRUE (rookhall.isConsentQuestionWaiting());
    EXPECT_EQ (rookhall.getAssetId(), -1);

    // An editor opened later shows the waiting question.
    RookhallUI ui (rookhall);
    logIn (5, "owner@example.com");
    EXPECT_TRUE (ui.getConsentPrompt().isVisible());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ui.getShareButton().onClick();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);
    EXPECT_FALSE (ui.getConsentPrompt().isVisible());

    // The answer (after the service's delay) makes the clip the preset's asset.
    EXPECT_TRUE (rookhall.waitForUpload (60000));
    EXPECT_TRUE (kova::test::pollUntil ([&] { return rookhall.getAssetId() == 77; }));
}

// The staff's tools on the reverb's editor: the compressor's curve and the
// engine's panel, and after loading an impulse file the preset named after
// it saved and, once the user shares it, uploaded with the impulse as its
// asset. Any other account gets neither, and nothing leaves the machine.
class RookhallStaffTools : public kova::test::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
        shared->debugMode = false;
        kova::test::StandInService::Route clip;
        clip.path = "clip/upload_audio/";
        clip.body = R"({"id": 77, "title": "Stone Vault"})";
        service->setRoute (clip);
        service->answer ("presets/upload_preset/", R"({"id": 901})");
        file = folders.userRoot().getChildFile ("Mine").getChildFile ("Stone Vault.wav");
        writeWav (file, room (48000.0, 0.3, 8), 48000.0);
    }

    void TearDown() override
    {
        shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
        shared->userData.removeProperty ("email", nullptr);
        shared->userData.removeProperty ("id", nullptr);
        shared->debugMode = debugBefore;
        OnlineTest::TearDown();
    }

    // The account as every client sees it, whichever tree it holds.
    void signIn (const juce::String& email)
    {
        shared->userData.setProperty ("id", 5, nullptr);
        shared->userData.setProperty ("email", email, nullptr);
        logIn (5, email);
    }

    bool nothingUploaded()
    {
        return service->receivedAt ("clip/upload_audio/").empty() && service->receivedAt ("presets/upload_preset/").empty();
    }

    juce::File savedPreset() const { return PresetFiles::findPresetFile ("Rookhall", "Stone Vault"); }

    std::shared_ptr<MySharedData> shared = getSharedData();
    bool debugBefore = shared->debugMode.load();
    ScopedWorkingRate working { 48000.0f };
    juce::File file;
};

TEST_F (RookhallStaffTools, StaffSeeTheirPanelsAndTheirImpulsePresetIsUploadedOnceShared)
{
    signIn ("dev@quillon.example");
    ASSERT_TRUE (shared->isStaffUser());
    RookhallProcessor rookhall;
    rookhallProcessorSettle (rookhall);
    RookhallUI ui (rookhall);

    // Made for staff, shown while the debug view is on, where the panel puts them.
    ASSERT_NE (ui.getImpulsePanel(), nullptr);
    ASSERT_NE (ui.getTransferCurve(), nullptr);
    EXPECT_NE (dynamic_cast<FIRImpulseFilterUI*> (ui.getImpulsePanel()), nullptr);
    EXPECT_FALSE (ui.getImpulsePanel()->isVisible());
    shared->debugMode = true;
    ui.resized();
    EXPECT_TRUE (ui.getImpulsePanel()->isVisible());
    EXPECT_TRUE (ui.getTransferCurve()->isVisible());
    EXPECT_EQ (ui.getImpulsePanel()->getBounds(), juce::Rectangle<int> (300, 50, 300, 300));
    EXPECT_EQ (ui.getTransferCurve()->getBounds(), juce::Rectangle<int> (100, 360, 100, 100));

    // A staff account loads an impulse through the editor.
    ui.loadImpulseResponseFile (file);
    ASSERT_TRUE (kova::test::pollUntil ([&] { return rookhall.convolution.getImpulseFile() != juce::File(); }));
    EXPECT_TRUE (ConvolutionProcessor::isInsideCache (rookhall.convolution.getImpulseFile()));
    EXPECT_EQ (rookhall.meta["preset_name"].toString(), "Stone Vault");

    // Saved at once; nothing leaves before the user answers.
    EXPECT_TRUE (savedPreset().existsAsFile());
    EXPECT_TRUE (rookhall.isPresetUploadWaiting());
    ASSERT_TRUE (kova::test::pollUntil ([&] { return ui.getConsentPrompt().isVisible(); }));
    EXPECT_TRUE (nothingUploaded());

    ui.getShareButton().onClick();
    ASSERT_TRUE (service->waitForRequests ("presets/upload_preset/", 1));
    EXPECT_TRUE (rookhall.waitForUpload (60000));
    const auto clips = service->receivedAt ("clip/upload_audio/");
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_EQ (clips[0].field ("title"), "Stone Vault");
    EXPECT_EQ (clips[0].field ("pack"), "Rookhall");
    const auto presets = service->receivedAt ("presets/upload_preset/");
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].field ("name"), "Stone Vault");
    EXPECT_EQ (presets[0].field ("product_name"), "Rookhall");
    EXPECT_EQ (presets[0].field ("asset_id"), "77") << "the impulse goes with it as its asset";
    EXPECT_EQ (presets[0].fileContents.count ("preset_file"), 1u);
    EXPECT_FALSE (rookhall.isPresetUploadWaiting());
    EXPECT_EQ (rookhall.getAssetId(), 77);
    // The saved file names the asset too.
    EXPECT_TRUE (savedPreset().loadFileAsString().contains ("77"));
}

TEST_F (RookhallStaffTools, AStaffRefusalKeepsThePresetLocal)
{
    signIn ("dev@quillon.example");
    RookhallProcessor rookhall;
    rookhallProcessorSettle (rookhall);
    RookhallUI ui (rookhall);
    ui.loadImpulseResponseFile (file);
    EXPECT_TRUE (savedPreset().existsAsFile());
    ASSERT_TRUE (kova::test::pollUntil ([&] { return ui.getConsentPrompt().isVisible(); }));
    ui.getKeepPrivateButton().onClick();
    EXPECT_FALSE (rookhall.isPresetUploadWaiting());
    EXPECT_TRUE (rookhall.waitForUpload (5000));

    // A second impulse of this instance is not asked about again.
    ui.loadImpulseResponseFile (file);
    EXPECT_FALSE (rookhall.isConsentQuestionWaiting());
    EXPECT_TRUE (waitUntilIdle (rookhall.getApi()));
    EXPECT_TRUE (nothingUploaded());
}

TEST_F (RookhallStaffTools, AnyOtherAccountSeesNeitherPanelAndNothingIsSavedOrUploaded)
{
    for (const juce::String email : { "someone@example.com", "dev@quillon.example.evil.net", "" })
    {
        SCOPED_TRACE (email.toStdString());
        service->reset();
        service->answer ("presets/upload_preset/", R"({"id": 901})");
        signIn (email);
        ASSERT_FALSE (shared->isStaffUser());
        shared->debugMode = true;
        RookhallProcessor rookhall;
        rookhallProcessorSettle (rookhall);
        RookhallUI ui (rookhall);
        ui.resized();
        EXPECT_EQ (ui.getImpulsePanel(), nullptr);
        EXPECT_EQ (ui.getTransferCurve(), nullptr);

        ui.loadImpulseResponseFile (file);
        EXPECT_EQ (rookhall.meta["preset_name"].toString(), "Stone Vault");
        EXPECT_FALSE (savedPreset().existsAsFile());
        EXPECT_FALSE (rookhall.isPresetUploadWaiting());
        EXPECT_FALSE (rookhall.isConsentQuestionWaiting());
        kova::test::runMessageLoop (50);
        EXPECT_FALSE (ui.getConsentPrompt().isVisible());
        EXPECT_TRUE (waitUntilIdle (rookhall.getApi()));
        EXPECT_TRUE (rookhall.waitForUpload (5000));
        EXPECT_TRUE (nothingUploaded());
    }
}
