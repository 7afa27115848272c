/*
 * Checks how a click with or without modifier keys creates, resets or removes the link between a
 * parameter and a modulator, and how the parameter's linkCount follows. A table covers the
 * single-call cases, and separate tests cover forwarding copies, held keys, null arguments, a
 * concurrent reader, repeated delivery of one press and two modulators on one parameter. Links
 * belong to the modulator while the count belongs to the parameter's value object, so the tests
 * look at both sides after a toggle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "ui/ModulationLinkToggle.h"

namespace
{
struct ToggleCase
{
    const char* name;
    juce::ModifierKeys mods;
    std::optional<float> existingDepth; // none: no link yet
    // Given apart from the link itself, so a case can start with a link that the count does not
    // include.
    int countBefore;
    std::optional<float> depthAfter;    // none: no link afterwards
    int countAfter;
};

const juce::ModifierKeys plain {};
const juce::ModifierKeys modulationLinkToggleShift { juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier };
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };

class ToggleTable : public ::testing::TestWithParam<ToggleCase>
{
protected:
    std::shared_ptr<MySharedData> shared = getSharedData();
    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
    MidiParam other { "Other", { 0.0f, 1.0f } };
    // Held through the counted pointer type, while the toggle itself is handed the raw pointer
    // from get().
    AutoMod::Ptr lfo { new AutoMod() };
};
} // namespace

TEST_P (ToggleTable, LinksUnlinksOrResetsTheDepth)
{
    const auto& c = GetParam();
    lfo->addLink (&other, 0.3f); // an unrelated link stays as it is
    if (c.existingDepth)
        lfo->addLink (&cutoff, *c.existingDepth);
    // Set after addLink, so the case starts from this number whatever linking did to the count.
    cutoff.getValueObject()->linkCount = c.countBefore;

    toggleModulationLink (&cutoff, lfo.get(), c.mods);

    const auto links = lfo->getLinks();
    // The unrelated link was added first and must still be at index 0; the check on the size keeps
    // the index valid.
    ASSERT_GE (links.size(), 1u);
    EXPECT_EQ (links[0].target.get(), &other);
    EXPECT_FLOAT_EQ (links[0].depth, 0.3f);
    if (c.depthAfter)
    {
        ASSERT_EQ (links.size(), 2u);
        EXPECT_EQ (links[1].target.get(), &cutoff);
        EXPECT_FLOAT_EQ (links[1].depth, *c.depthAfter);
    }
    else
    {
        EXPECT_EQ (links.size(), 1u);
    }
    EXPECT_EQ (cutoff.getValueObject()->linkCount, c.countAfter);
}

// Plain resets any existing link to 0.5, while Shift, Ctrl and Alt remove a live one. Depth 0
// counts as not live: Alt wakes it to 0.5 and raises the count from 0 to 1, but plain wakes it and
// leaves the count at 0. In the last row a live link is removed with the count already at 0, and
// it stays 0 instead of becoming -1.
INSTANTIATE_TEST_SUITE_P (
    Cases, ToggleTable,
    ::testing::Values (
        ToggleCase { "PlainCreates",                plain, std::nullopt, 0, 0.5f,         1 },
        ToggleCase { "PlainResetsADepth",           plain, 0.8f,         1, 0.5f,         1 },
        ToggleCase { "PlainWakesAZeroLinkUncounted", plain, 0.0f,        0, 0.5f,         0 },
        ToggleCase { "ShiftRemovesALiveLink",       modulationLinkToggleShift, -0.4f,        1, std::nullopt, 0 },
        ToggleCase { "CtrlRemovesALiveLink",        ctrl,  0.8f,         2, std::nullopt, 1 },
        ToggleCase { "AltWakesAZeroLink",           alt,   0.0f,         0, 0.5f,         1 },
        ToggleCase { "ShiftCreatesAMissingLink",    modulationLinkToggleShift, std::nullopt, 0, 0.5f,         1 },
        ToggleCase { "CountNeverGoesBelowZero",     alt,   0.8f,         0, std::nullopt, 0 }),
    [] (const ::testing::TestParamInfo<ToggleCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ModulationLinkToggle, AForwardingCopyLinksItsMaster)
{
    auto shared = getSharedData();
    MidiParam main ("Cutoff", { 0.0f, 1.0f });
    // The walker hands main to the visitor as the only main parameter. It captures main by
    // reference, so it must not be used once main is gone.
    MidiParam::setMainParameterWalker ([&main] (const MidiParam::MainParameterVisitor& visit) { visit (main); });
    MidiParam copy ("Cutoff", main);
    AutoMod::Ptr lfo (new AutoMod());

    toggleModulationLink (&copy, lfo.get(), {});
    auto links = lfo->getLinks();
    ASSERT_EQ (links.size(), 1u);
    // The link's target is the master, although the toggle was given the copy.
    EXPECT_EQ (links[0].target.get(), &main);
    EXPECT_EQ (main.getValueObject()->linkCount, 1);

    // The master's link is found through the copy too: Shift removes it.
    toggleModulationLink (&copy, lfo.get(), modulationLinkToggleShift);
    EXPECT_EQ (lfo->getNumLinks(), 0);
    EXPECT_EQ (main.getValueObject()->linkCount, 0);
    // Cleared while main still exists, since the walker is set on the class and would otherwise
    // outlast the local it refers to.
    MidiParam::setMainParameterWalker (nullptr);
}

TEST (ModulationLinkToggle, OneHeldShiftTogglesOncePerCall)
{
    // However many key repeats arrive while Shift is held, the link changes
    // only when a click calls the toggle.
    auto shared = getSharedData();
    MidiParam cutoff ("Cutoff", { 0.0f, 1.0f });
    AutoMod::Ptr lfo (new AutoMod());
    // The current modifiers are global to the process, so they are put back at the end or later
    // tests would see Shift held.
    const auto saved = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = modulationLinkToggleShift;

    // With the third argument left out, the toggle takes the modifiers from the global state set
    // above.
    toggleModulationLink (&cutoff, lfo.get());
    EXPECT_EQ (lfo->getNumLinks(), 1) << "the held Shift is read from the current modifiers";
    toggleModulationLink (&cutoff, lfo.get());
    EXPECT_EQ (lfo->getNumLinks(), 0);
    juce::ModifierKeys::currentModifiers = saved;
}

TEST (ModulationLinkToggle, NothingWithoutAParameterOrModulator)
{
    auto shared = getSharedData();
    MidiParam cutoff ("Cutoff", { 0.0f, 1.0f });
    AutoMod::Ptr lfo (new AutoMod());
    // Each null is tried alone with the other argument valid, and neither call may add a link or
    // touch the count.
    toggleModulationLink (nullptr, lfo.get(), {});
    toggleModulationLink (&cutoff, nullptr, {});
    EXPECT_EQ (lfo->getNumLinks(), 0);
    EXPECT_EQ (cutoff.getValueObject()->linkCount, 0);
}

TEST (ModulationLinkToggle, TogglingWhileTheAudioThreadReadsTheLinks)
{
    auto shared = getSharedData();
    MidiParam a ("A", { 0.0f, 1.0f });
    MidiParam b ("B", { 0.0f, 1.0f });
    AutoMod::Ptr lfo (new AutoMod());

    // Shared with the reader thread, hence atomic; the checks on the counters wait until that
    // thread has been joined.
    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 }, badLinks { 0 };
    std::thread reader ([&]
    {
        while (! stop.load())
        {
            lfo->forEachLink ([&] (const ModulationLink& link)
            {
                // Creating and resetting both give depth 0.5, so any other depth seen here would
                // be a half-written link.
                if (link.depth != 0.5f)
                    ++badLinks;
            });
            ++passes;
        }
    });

    // The two remainders repeat every six steps, and both parameters get Shift and plain calls.
    // Parameter a, for example, is created at i = 0, reset at 3 and removed at 6, so the reader
    // meets links being added, changed and taken away.
    for (int i = 0; i < 5000; ++i)
        toggleModulationLink ((i % 3) == 0 ? &a : &b, lfo.get(), (i % 2) == 0 ? modulationLinkToggleShift : plain);
    // The toggles may finish before the reader has made many passes, so it gets up to 10 seconds
    // to reach 100. The deadline keeps a stalled reader from hanging the test.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (passes.load() < 100 && juce::Time::getMillisecondCounter() < end)
        std::this_thread::yield();
    stop = true;
    // The thread uses locals by reference and a joinable std::thread may not be destroyed, so
    // nothing may return from the test before this join.
    reader.join();

    EXPECT_GE (passes.load(), 100);
    EXPECT_EQ (badLinks.load(), 0) << "every link seen was whole";
    EXPECT_GE (a.getValueObject()->linkCount, 0);
    EXPECT_LE (lfo->getNumLinks(), 2);
}

TEST (ModulationLinkToggle, OnePressTogglesOnceHoweverManyListenersHearIt)
{
    auto shared = getSharedData();
    MidiParam cutoff ("Cutoff", { 0.0f, 1.0f });
    MidiParam other ("Other", { 0.0f, 1.0f });
    AutoMod::Ptr lfo (new AutoMod());
    juce::Component knob;

    // Builds a press on the knob whose event time is the given number of milliseconds. The two
    // Shift presses below, at 5000 and 5300, differ in that time alone.
    auto pressAt = [&] (juce::int64 ms, juce::ModifierKeys mods)
    {
        const juce::Time when (ms);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &knob, &knob, when, {}, when, 1, false);
    };

    const auto first = pressAt (5000, modulationLinkToggleShift);
    EXPECT_TRUE (toggleModulationLinkForPress (first, &cutoff, lfo.get()));
    for (int listener = 0; listener < 3; ++listener)
        EXPECT_FALSE (toggleModulationLinkForPress (first, &cutoff, lfo.get()));
    // Had all four calls toggled, Shift would have linked, unlinked, linked and unlinked, leaving
    // 0 links.
    EXPECT_EQ (lfo->getNumLinks(), 1) << "linked once, not linked and unlinked";
    EXPECT_EQ (cutoff.getValueObject()->linkCount, 1);

    // The same press for another parameter or modulator is another toggle.
    EXPECT_TRUE (toggleModulationLinkForPress (first, &other, lfo.get()));
    EXPECT_EQ (lfo->getNumLinks(), 2);

    // The next press toggles again: Shift unlinks.
    EXPECT_TRUE (toggleModulationLinkForPress (pressAt (5300, modulationLinkToggleShift), &cutoff, lfo.get()));
    EXPECT_EQ (lfo->getNumLinks(), 1);
    EXPECT_EQ (cutoff.getValueObject()->linkCount, 0);
    EXPECT_FALSE (toggleModulationLinkForPress (first, nullptr, lfo.get()));
    EXPECT_FALSE (toggleModulationLinkForPress (first, &cutoff, nullptr));
}

TEST (ModulationLinkToggle, AParameterLinkedByAnotherModulatorGetsALinkOfItsOwn)
{
    auto shared = getSharedData();
    MidiParam cutoff ("Cutoff", { 0.0f, 1.0f });
    AutoMod::Ptr lfo (new AutoMod()), other (new AutoMod());
    toggleModulationLink (&cutoff, other.get(), {});
    // Moved away from the default 0.5, so a reset that reached the wrong modulator would show.
    other->setLinkDepth (0, -0.25f);

    struct Step { juce::ModifierKeys mods; int lfoLinks, count; };
    // The steps build on each other and the count starts at 1 from the other modulator's link,
    // which gives 2, 2, 1, 2.
    const Step steps[] = { { plain, 1, 2 },   // added beside the other modulator's
                           { plain, 1, 2 },   // reset, not added again
                           { modulationLinkToggleShift, 0, 1 },   // removed: only this modulator's
                           { ctrl,  1, 2 } }; // added back
    for (const auto& step : steps)
    {
        toggleModulationLink (&cutoff, lfo.get(), step.mods);
        EXPECT_EQ (lfo->getNumLinks(), step.lfoLinks);
        EXPECT_EQ (cutoff.getValueObject()->linkCount, step.count);
        ASSERT_EQ (other->getNumLinks(), 1);
        EXPECT_FLOAT_EQ (other->getLinks()[0].depth, -0.25f) << "the other modulator's link stays as it was";
    }
}
