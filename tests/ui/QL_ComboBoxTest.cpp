/*
 * Checks that a QL_ComboBox and its MidiParam keep in step in both directions. A choice in the box
 * writes the plain value inside one gesture; a change of the parameter, on whatever thread,
 * reaches the box later through the message loop and opens no gesture. The value object's
 * gestureCounter tells the two apart. Other tests rebind the box, or delete the box or the
 * parameter, and check that the other side carries on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/ComponentTestSupport.h"
#include "ui/QL_ComboBox.h"

using kova::test::runMessageLoopUntil;

namespace
{
// A four-way choice: item i stands for the plain value i.
struct BoundBox : ::testing::Test
{
    BoundBox()
    {
        // Ids start at 10 so that an id can't pass for an index: index 1 has id 11.
        for (int i = 0; i < 4; ++i)
            box.addItem ("Mode " + juce::String (i), i + 10);
        box.setParameter (&param);
    }

    int gestures() const { return param.getValueObject()->gestureCounter.load(); }

    MidiParam param { "Mode", { 0.0f, 3.0f } };
    QL_ComboBox box { "mode" };
};

TEST_F (BoundBox, AChoiceSetsTheParameterInOneGesture)
{
    const int before = gestures();
    box.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 2.0f);
    EXPECT_EQ (gestures(), before + 1);
    EXPECT_FALSE (param.isGestureActive());

    box.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 3.0f);
}

TEST_F (BoundBox, FollowsTheParameterFromAnyThreadWithoutWritingBack)
{
    param.setPlainValue (3.0f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.getSelectedItemIndex() == 3; }));

    const int before = gestures();
    // The thread is joined before the loop runs, so the value is already set and the loop merely
    // delivers the news.
    std::thread other ([&] { param.setPlainValue (1.0f); });
    other.join();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.getSelectedItemIndex() == 1; }));
    EXPECT_EQ (box.getSelectedId(), 11);
    EXPECT_EQ (gestures(), before) << "following the parameter must not be taken for a choice";
    EXPECT_FLOAT_EQ (param.getPlainValue(), 1.0f);
}

TEST_F (BoundBox, BindingShowsTheValueAndRebindingOrDeletingStopsListening)
{
    MidiParam other ("Other", { 0.0f, 3.0f });
    other.setPlainValue (2.0f);
    box.setParameter (&other);
    EXPECT_EQ (box.getSelectedItemIndex(), 2);
    EXPECT_EQ (box.getParameter(), &other);

    param.setPlainValue (0.0f);
    // A fixed wait, since there is no condition to wait for when nothing is meant to happen.
    kova::test::runMessageLoop (50);
    EXPECT_EQ (box.getSelectedItemIndex(), 2) << "the old parameter no longer moves the box";

    auto temporary = std::make_unique<QL_ComboBox> ("temp", &other);
    temporary->addItem ("a", 1);
    temporary.reset();
    other.setPlainValue (1.0f);
    kova::test::runMessageLoop (50); // a deleted box must get no message
    // This box is still bound to other and follows it, which shows that the change was delivered
    // after the temporary one had gone.
    EXPECT_EQ (box.getSelectedItemIndex(), 1);
}

TEST_F (BoundBox, AGoneParameterIsLeftAlone)
{
    auto gone = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 3.0f));
    QL_ComboBox orphan ("orphan", gone.get());
    orphan.addItem ("a", 1);
    orphan.addItem ("b", 2);
    gone.reset();
    EXPECT_EQ (orphan.getParameter(), nullptr);
    orphan.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (orphan.getSelectedId(), 2);
}

TEST (QL_ComboBox, NameLabelAndColoursReachTheChildren)
{
    QL_ComboBox box ("topology");
    EXPECT_EQ (box.getName(), "QL combobox");
    EXPECT_EQ (box.getNameLabel().getName(), "namelabel");
    EXPECT_EQ (box.getNameLabel().getText(), "topology");
    EXPECT_FALSE (box.getNameLabel().isVisible());
    EXPECT_FALSE (box.getNameLabel().getWantsKeyboardFocus());
    EXPECT_EQ (box.getNameLabel().getParentComponent(), nullptr);

    box.setColour (10006, juce::Colours::red);
    // Fatal, because with no children the loop below would pass without checking anything.
    ASSERT_GT (box.getNumChildComponents(), 0);
    for (auto* child : box.getChildren())
        EXPECT_EQ (child->findColour (10006), juce::Colours::red) << child->getName();
}
} // namespace
