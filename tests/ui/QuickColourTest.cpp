#include <gtest/gtest.h>

#include "ui/QuickColour.h"

#include <memory>

// The views' per-frame change checks read colours through QuickColour: it
// must find what juce::Component::findColour finds in every case.
namespace
{
struct QuickColourTree
{
    QuickColourTree()
    {
        top.addAndMakeVisible (middle);
        middle.addAndMakeVisible (leaf);
        middle.addAndMakeVisible (ownLook);
        ownLook.addAndMakeVisible (underOwnLook);
        ownLook.setLookAndFeel (&look);
        look.setColour (10005, juce::Colour (0xff102030));
        top.setColour (10021, juce::Colour (0xff0a0b0c));
        top.setColour (10005, juce::Colour (0xffaabbcc));
        middle.setColour (10006, juce::Colour (0x80112233));
        leaf.setColour (10034, juce::Colour (0x00000000));
        underOwnLook.setColour (0x7fffffff, juce::Colour (0xff445566));
    }
    ~QuickColourTree() { ownLook.setLookAndFeel (nullptr); }

    juce::LookAndFeel_V4 look;
    juce::Component top, middle, leaf, ownLook, underOwnLook;
};
} // namespace

TEST (QuickColourTest, FindsWhatFindColourFindsOnEveryRoad)
{
    QuickColourTree tree;
    juce::Component loose;
    const juce::Component* components[] = { &tree.top, &tree.middle, &tree.leaf, &tree.ownLook, &tree.underOwnLook, &loose };
    // Set on the component, on a parent, on a look and feel of a component
    // in between, on nobody (the default look and feel's, or black), a
    // transparent colour, the highest id, and ids that no one knows.
    const int ids[] = { 10021, 10005, 10006, 10034, 0x7fffffff, juce::Slider::thumbColourId, 0, -1, 12345 };
    int compared = 0;
    for (const auto* component : components)
        for (const int id : ids)
            for (const bool inherit : { false, true })
            {
                EXPECT_EQ (QuickColour::find (*component, id, inherit).getARGB(), component->findColour (id, inherit).getARGB())
                    << "component " << compared / 18 << ", id " << id << ", inherit " << inherit;
                ++compared;
            }

    // Inherited through the middle, past the leaf's own colours.
    EXPECT_EQ (QuickColour::find (tree.leaf, 10021, true).getARGB(), 0xff0a0b0cu);
    EXPECT_EQ (QuickColour::find (tree.leaf, 10006, true).getARGB(), 0x80112233u);
    // The look and feel set in between names 10005: the search ends there.
    EXPECT_EQ (QuickColour::find (tree.underOwnLook, 10005, true).getARGB(), 0xff102030u);
    EXPECT_EQ (QuickColour::find (tree.leaf, 10005, true).getARGB(), 0xffaabbccu);
}

TEST (QuickColourTest, FollowsAColourChangedOrRemovedAfterTheFirstLookUp)
{
    QuickColourTree tree;
    EXPECT_EQ (QuickColour::find (tree.leaf, 10021, true).getARGB(), 0xff0a0b0cu);
    tree.middle.setColour (10021, juce::Colour (0xff123456));
    EXPECT_EQ (QuickColour::find (tree.leaf, 10021, true).getARGB(), 0xff123456u);
    tree.leaf.setColour (10021, juce::Colour (0x01020304));
    EXPECT_EQ (QuickColour::find (tree.leaf, 10021, true).getARGB(), 0x01020304u);
    tree.leaf.removeColour (10021);
    tree.middle.removeColour (10021);
    EXPECT_EQ (QuickColour::find (tree.leaf, 10021, true).getARGB(), tree.leaf.findColour (10021, true).getARGB());
    EXPECT_EQ (QuickColour::find (tree.leaf, 10021, true).getARGB(), 0xff0a0b0cu);
    EXPECT_EQ (QuickColour::propertyNameOf (10021).toString(), "jcclr_2725");
}
