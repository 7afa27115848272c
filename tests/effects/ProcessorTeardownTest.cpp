#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "effects/InternalEffectFactory.h"
#include "framework/InternalPlugin.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

namespace
{
// Destroys a processor while its worker is held inside a session load (in
// the enabled switch's value callback, the first thing the load sets) for
// longer than the destructor would take on its own. Once let go, the worker
// goes on with the load: the processor it works on must still be the whole
// processor, whose virtual hooks are its own. Returns the name the worker
// saw there.
juce::String nameSeenByALoadOutlivingTheDestructor (std::unique_ptr<InternalPlugin> processor,
                                                    bool& destroyedBeforeRelease)
{
    processor->enabledParam.setPlainValue (1.0f);
    processor->state = processor->writePluginState();
    processor->enabledParam.setPlainValue (0.0f);

    std::atomic<bool> entered { false }, released { false };
    juce::String seenName;
    auto* raw = processor.get();
    processor->enabledParam.valueCallback = [&]
    {
        // Only the worker is held: a load may also move the switch from the
        // message thread, which must go on to let the test run.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread() || entered.exchange (true))
            return;
        for (int waited = 0; ! released.load() && waited < 10000; ++waited)
            juce::Thread::sleep (1);
        seenName = raw->getName();
    };
    processor->startLoadJob();
    if (! kova::test::runMessageLoopUntil ([&] { return entered.load(); }))
    {
        released = true;
        destroyedBeforeRelease = false;
        return {};
    }

    std::thread releaser ([&]
    {
        juce::Thread::sleep (50); // the destructor is under way by now
        released = true;
    });
    processor.reset();
    destroyedBeforeRelease = ! released.load();
    releaser.join();
    return seenName;
}
} // namespace

TEST (ProcessorTeardown, EveryProcessorStopsItsLoadJobBeforeItsOwnPartsGo)
{
    kova::test::ScopedDataFolders folders;
    std::vector<std::function<std::unique_ptr<InternalPlugin>()>> makers {
        [] { return std::make_unique<kova::test::PassThroughProcessor>(); }
    };
    for (int type : getInternalEffectTypes())
        makers.push_back ([type] { return createInternalEffect (type); });

    for (auto& make : makers)
    {
        auto processor = make();
        ASSERT_NE (processor, nullptr);
        const auto name = processor->getName();
        SCOPED_TRACE (name.toStdString());
        bool destroyedBeforeRelease = true;
        EXPECT_EQ (nameSeenByALoadOutlivingTheDestructor (std::move (processor), destroyedBeforeRelease), name);
        EXPECT_FALSE (destroyedBeforeRelease);
    }
}
