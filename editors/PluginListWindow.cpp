/*
 * Shows JUCE's plug-in list component on the shared format manager and known list. The constructor
 * also puts the window on screen, and closing deletes it, so it must be created with new.
 */
#include "editors/PluginListWindow.h"

#include "services/KovaConstants.h"
#include "services/MySharedData.h"

namespace
{
// The look's window background and highlight colours.
constexpr int backgroundColourId = 10000;
constexpr int titleColourId = 10005;
} // namespace

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (backgroundColourId),
                            juce::DocumentWindow::closeButton, true),
      sharedData (getSharedData())
{
    // Plug-ins that crashed a scan are remembered here and listed as failed next time.
    const auto crashList = settingsFolder().getChildFile ("RecentlyCrashedPluginsList");
    crashList.getParentDirectory().createDirectory();
    // The window owns the component and takes its size from it, which centreWithSize() below
    // relies on.
    setContentOwned (new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPluginList,
                                                    crashList, nullptr, true),
                     true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);

    auto& look = getLookAndFeel();
    setBackgroundColour (look.findColour (backgroundColourId));
    setColour (juce::DocumentWindow::textColourId, look.findColour (titleColourId));
}

PluginListWindow::~PluginListWindow()
{
    // The content uses objects inside sharedData, so it is deleted here, before that member gives
    // up its reference; the base class would delete it only afterwards.
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    // No member may be touched after this.
    delete this;
}
