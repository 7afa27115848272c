#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "framework/ParameterValueObject.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "ui/QL_Slider.h"
#include "ui/SharedKnobPoll.h"

#include <memory>
#include <vector>

// Still knobs look out for modulation on one shared slow tick, not on timers
// of their own: an editor full of knobs then wakes the message thread a few
// times a second instead of many times more.
TEST (SharedKnobPollTest, StillKnobsShareOneTickAndAModulatedOneLeavesIt)
{
    auto shared = getSharedData();
    const int before = SharedKnobPoll::size();
    std::vector<std::unique_ptr<MidiParam>> params;
    std::vector<std::unique_ptr<QL_Slider>> knobs;
    for (int i = 0; i < 40; ++i)
    {
        params.push_back (std::make_unique<MidiParam> ("Knob " + juce::String (i + 1), juce::NormalisableRange<float> { 0.0f, 1.0f }));
        knobs.push_back (std::make_unique<QL_Slider> (params.back().get()));
        knobs.back()->setSize (50, 50);
    }
    // One knob without a parameter goes quiet as well.
    knobs.push_back (std::make_unique<QL_Slider> (nullptr));

    for (const auto& knob : knobs)
        EXPECT_EQ (knob->getPollInterval(), QL_Slider::pollMs) << "a new knob polls at the full rate";
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return SharedKnobPoll::size() == before + 41; }, 15000));
    for (const auto& knob : knobs)
        EXPECT_EQ (knob->getPollInterval(), QL_Slider::slowPollMs);

    // Modulation on one knob: it alone goes back to its own full-rate timer
    // and draws the trail; the others stay on the shared tick.
    auto* object = params[7]->getValueObject();
    ASSERT_NE (object, nullptr);
    object->audioRateMaximum = 0.25f;
    object->audioRateMinimum = -0.5f;
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return knobs[7]->getModulationTrail().count >= 2; }, 5000));
    EXPECT_EQ (knobs[7]->getPollInterval(), QL_Slider::pollMs);
    EXPECT_EQ (SharedKnobPoll::size(), before + 40);
    EXPECT_EQ (knobs[8]->getPollInterval(), QL_Slider::slowPollMs);
    EXPECT_FLOAT_EQ (knobs[7]->getModulationTrail().upper[0], 0.25f);
    EXPECT_FLOAT_EQ (knobs[7]->getModulationTrail().lower[0], -0.5f);

    // Deleted knobs leave the list (nineteen listed ones and the modulated
    // one here), the others are still polled; the last one out stops the tick.
    knobs.erase (knobs.begin(), knobs.begin() + 20);
    EXPECT_EQ (SharedKnobPoll::size(), before + 21);
    kova::test::runMessageLoop (2 * SharedKnobPoll::intervalMs);
    EXPECT_EQ (SharedKnobPoll::size(), before + 21);
    knobs.clear();
    EXPECT_EQ (SharedKnobPoll::size(), before);
}
