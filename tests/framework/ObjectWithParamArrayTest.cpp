/*
 * Checks an indexed array of parameters in two roles: holding parameters that something else owns,
 * and mirroring another array through placeholders of its own. Asking getParam for a missing index
 * grows the array, while getExistingParam only looks. Mirroring points the placeholders at the
 * source's value objects, so both sides read and write the same value, and a placeholder left
 * without a source gets a value object that is not shared. The last test reads the array on one
 * thread while another grows it.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"

#include <thread>

namespace
{
// An owner with parameters of its own, as a processor or an effect has.
struct Owner : ObjectWithParamArray
{
    explicit Owner (const juce::StringArray& names)
    {
        for (const auto& name : names)
        {
            owned.push_back (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 10.0f)));
            addParam (owned.back().get());
        }
    }
    // The array is handed raw pointers, so this vector is what keeps the parameters alive. The
    // unique_ptrs keep each one at its address when the vector reallocates.
    std::vector<std::unique_ptr<MidiParam>> owned;
};

TEST (ObjectWithParamArray, GetParamAppendsNumberedPlaceholders)
{
    ObjectWithParamArray owner;
    // A negative index gives null and must not grow the array.
    EXPECT_EQ (owner.getParam (-1), nullptr);
    EXPECT_EQ (owner.getNumParams(), 0);

    // Index 2 of an empty array also fills 0 and 1, so the count goes from 0 to 3.
    auto* third = owner.getParam (2);
    ASSERT_EQ (owner.getNumParams(), 3);
    EXPECT_EQ (third, owner.getExistingParam (2));
    for (int i = 0; i < 3; ++i)
    {
        auto* p = owner.getExistingParam (i);
        const auto name = "Parameter" + juce::String (i);
        EXPECT_EQ (p->getIdentifier().toString(), name);
        EXPECT_EQ (p->getParameterID(), name);
        EXPECT_EQ (p->getName (100), name);
        // Placeholders take their ID and name from their index, but have no display name until
        // mirroring gives them one.
        EXPECT_EQ (p->getDisplayName(), "");
        EXPECT_EQ (p->getMaxRange().end, 1.0f);
    }
    EXPECT_EQ (owner.getParam (1), owner.getExistingParam (1));
    EXPECT_EQ (owner.getNumParams(), 3);
}

TEST (ObjectWithParamArray, IndexAddressingAndValueObjects)
{
    Owner owner ({ "A", "B" });
    EXPECT_EQ (owner.getNumParams(), 2);
    EXPECT_EQ (owner.getExistingParam (1), owner.owned[1].get());
    EXPECT_EQ (owner.getParamValueObject (0), owner.owned[0]->getValueObject());
    EXPECT_EQ (owner.getParamValueObject (2), nullptr);
    EXPECT_EQ (owner.getParamValueObject (-1), nullptr);
    // Looking up index 5 of two parameters gives null and leaves the count at 2, where getParam
    // (5) would have appended four placeholders.
    EXPECT_EQ (owner.getExistingParam (5), nullptr);
    EXPECT_EQ (owner.getNumParams(), 2);
}

TEST (ObjectWithParamArray, MirroringSkipsEnabledAndLinksByDisplayName)
{
    Owner source ({ "Drive", "Enabled", "Tone", "Mix", "Level" });
    ObjectWithParamArray mirror;
    mirror.mirrorParams (&source);

    ASSERT_EQ (mirror.getNumParams(), 5);
    // Placeholders made by mirroring are numbered from 1, unlike those from getParam, which start
    // at 0.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (mirror.getExistingParam (i)->getIdentifier().toString(), "Parameter" + juce::String (i + 1));

    // Source index 1 is "Enabled" and is passed over, so mirrors 0 to 3 take the value objects of
    // 0, 2, 3 and 4.
    const int linked[] = { 0, 2, 3, 4 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (mirror.getParamValueObject (i), source.getParamValueObject (linked[i])) << i;
        EXPECT_EQ (mirror.getExistingParam (i)->getDisplayName(), source.owned[(size_t) linked[i]]->getDisplayName());
    }
    EXPECT_EQ (mirror.getExistingParam (3)->getDisplayName(), "Level");
    // The last mirror keeps the value object it had.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE (mirror.getParamValueObject (4), source.getParamValueObject (i));

    // Mirror 1 shares the value object of source 2, so a value set on the source is read through
    // the mirror without another mirrorParams call.
    source.owned[2]->setPlainValue (7.0f);
    EXPECT_FLOAT_EQ (mirror.getExistingParam (1)->getPlainValue(), 7.0f);
}

TEST (ObjectWithParamArray, MirroringASmallerSourceResetsTheSurplus)
{
    Owner big ({ "A", "B", "C", "D" });
    Owner small ({ "X", "Y" });
    ObjectWithParamArray mirror;
    mirror.mirrorParams (&big);
    mirror.mirrorParams (&small);

    ASSERT_EQ (mirror.getNumParams(), 4);
    EXPECT_EQ (mirror.getParamValueObject (0), small.getParamValueObject (0));
    EXPECT_EQ (mirror.getParamValueObject (1), small.getParamValueObject (1));
    // The array does not shrink with its source. Mirrors 2 and 3 are disabled and lose their
    // names, and they must let go of the value objects borrowed from big, or they would go on
    // changing its values.
    for (int i = 2; i < 4; ++i)
    {
        auto* p = mirror.getExistingParam (i);
        EXPECT_FALSE (p->isEnabled());
        EXPECT_EQ (p->getDisplayName(), "");
        for (int j = 0; j < 4; ++j)
            EXPECT_NE (p->getValueObject(), big.getParamValueObject (j));
    }

    // A null source releases every mirror. Each still has a value object afterwards, so code that
    // reads through the array does not meet a null.
    mirror.mirrorParams (nullptr);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (mirror.getExistingParam (i)->isEnabled());
        EXPECT_NE (mirror.getParamValueObject (i), nullptr);
    }
    EXPECT_NE (mirror.getParamValueObject (0), small.getParamValueObject (0));
}

TEST (ObjectWithParamArray, GroupNamesPreferTheLastAddedGroup)
{
    ObjectWithParamArray owner;
    owner.addParamGroup (0, 9, "Oscillator");
    // This range lies inside the first one. Index 6 is in both and takes the later name, 3 is only
    // in the first, and 10 is in neither and gives an empty name.
    owner.addParamGroup (5, 7, "Unison");
    EXPECT_EQ (owner.getGroupName (3), "Oscillator");
    EXPECT_EQ (owner.getGroupName (6), "Unison");
    EXPECT_EQ (owner.getGroupName (10), "");
}

TEST (ObjectWithParamArray, PlaceholdersDieWithTheirOwner)
{
    // Weak references turn null when their parameter is deleted, so they can watch its lifetime
    // without prolonging it.
    juce::WeakReference<MidiParam> placeholder, mirrorPlaceholder;
    Owner source ({ "A" });
    {
        ObjectWithParamArray owner;
        placeholder = owner.getParam (0);
        ObjectWithParamArray mirror;
        mirror.mirrorParams (&source);
        mirrorPlaceholder = mirror.getExistingParam (0);
        ASSERT_NE (placeholder.get(), nullptr);
        ASSERT_NE (mirrorPlaceholder.get(), nullptr);
    }
    EXPECT_EQ (placeholder.get(), nullptr);
    EXPECT_EQ (mirrorPlaceholder.get(), nullptr);
    EXPECT_NE (source.getExistingParam (0), nullptr); // an owner's own parameters are not touched
}

TEST (ObjectWithParamArray, ReadersSeeOnlyCompleteParametersWhileTheArrayGrows)
{
    ObjectWithParamArray owner;
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 };
    std::thread audio ([&]
                       {
                           while (! done.load())
                           {
                               // The count is read first and every index below it is then looked
                               // up. If the array raised its count before the new entry and its
                               // value object were in place, this loop would find a null.
                               const int n = owner.getNumParams();
                               for (int i = 0; i < n; ++i)
                                   if (owner.getExistingParam (i) == nullptr || owner.getParamValueObject (i) == nullptr)
                                       ++bad;
                           }
                       });
    // A single call appends 2000 placeholders, which gives the reading thread a long stretch of
    // growth to run against.
    owner.getParam (1999);
    done = true;
    audio.join();
    EXPECT_EQ (bad.load(), 0);
    EXPECT_EQ (owner.getNumParams(), 2000);
    EXPECT_EQ (owner.getExistingParam (1999)->getIdentifier().toString(), "Parameter1999");
}
} // namespace
