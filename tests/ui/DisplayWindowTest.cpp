#include <gtest/gtest.h>

#include "framework/MidiLearner.h"
#include "ui/DisplayWindow.h"

#include <thread>

namespace
{
int countDisplayWindows()
{
    int count = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            ++count;
    return count;
}

bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

TEST (DisplayWindow, ShowsItsTextAndDeletesItself)
{
    juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow ("Mapped Key: A"));
    EXPECT_EQ (window->getText(), "Mapped Key: A");
    EXPECT_EQ (window->getWidth(), 13 * 15 + 80);
    EXPECT_EQ (window->getHeight(), 60);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    ASSERT_NE (window.getComponent(), nullptr);
    EXPECT_EQ (window->isOnDesktop(), hasDisplay());

    juce::MessageManager::getInstance()->runDispatchLoopUntil (2300);
    EXPECT_EQ (window.getComponent(), nullptr);
}

TEST (DisplayWindow, NotificationsFromOtherThreadsAreShownOnTheMessageThread)
{
    MidiLearner::setNotificationHandler (nullptr);
    const int before = countDisplayWindows();
    std::thread worker ([] { MidiLearner::showNotification ("from a worker"); });
    worker.join();
    EXPECT_EQ (countDisplayWindows(), before);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    if (hasDisplay())
    {
        EXPECT_EQ (countDisplayWindows(), before + 1);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2300);
    EXPECT_EQ (countDisplayWindows(), before);
}
} // namespace
