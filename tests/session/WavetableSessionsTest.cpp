#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/WavetableManager.h"
#include "app/PluginFactory.h"

#include <memory>

// A host (or a benchmark run) may end its JUCE session and start another in
// the same process; the wavetable store lives on between them. Whatever was
// posted to a session that ended, the next session's instances must get
// their tables rendered.
namespace
{
// Runs the message loop until the store is idle, 30 s at most.
bool deliverUntilIdle (const WavetableManager& store)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + 30000;
    while (! store.isIdle() && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return store.isIdle();
}

void openAndCloseInstance()
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    processor->releaseResources();
}
} // namespace

TEST (WavetableSessions, AStartDroppedWithItsSessionIsPostedAgainInTheNext)
{
    WavetableManager store;
    store.requestAlgorithmicWavetable (2);
    {
        const juce::ScopedJuceInitialiser_GUI session;
        store.triggerRender();
        // Ends with the start message undelivered.
    }
    EXPECT_FALSE (store.isThreadRunning());

    // Outside any session nothing can be posted; a later call tries again.
    store.triggerRender();
    EXPECT_FALSE (store.isThreadRunning());

    const juce::ScopedJuceInitialiser_GUI session;
    store.triggerRender();
    ASSERT_TRUE (deliverUntilIdle (store));
    EXPECT_TRUE (store.isThreadRunning());
    const auto grid = store.findWavetable ("ALG_2");
    ASSERT_NE (grid, nullptr);
    EXPECT_EQ (grid->numFrames, WavetableManager::algorithmicFrames);
}

// The order the benchmark program ran into: a session whose instance asked
// for the store ends before its messages are delivered, then the next
// session's instances wait for their tables.
TEST (WavetableSessions, InstancesOfEverySessionGetTheirTablesRendered)
{
    const auto store = WavetableManager::getInstance();
    ASSERT_FALSE (store->isThreadRunning()) << "this test needs a process where no session started the thread";

    {
        const juce::ScopedJuceInitialiser_GUI first;
        openAndCloseInstance();
    }
    EXPECT_FALSE (store->isThreadRunning());
    EXPECT_FALSE (store->isIdle()) << "the instance asked for its table";

    {
        const juce::ScopedJuceInitialiser_GUI second;
        openAndCloseInstance();
        ASSERT_TRUE (deliverUntilIdle (*store));
        EXPECT_NE (store->findWavetable (WavetableManager::algorithmicName (0)), nullptr);
    }

    // Sessions that end and start again keep the thread serving new tables.
    for (const int table : { 7, 11 })
    {
        const juce::ScopedJuceInitialiser_GUI next;
        openAndCloseInstance();
        store->requestAlgorithmicWavetable (table);
        ASSERT_TRUE (deliverUntilIdle (*store)) << table;
        EXPECT_NE (store->findWavetable (WavetableManager::algorithmicName (table)), nullptr) << table;
        EXPECT_TRUE (store->isThreadRunning());
    }
}
